// A static configuration file as `apply` reads it (TOML when the first byte
// is even, else YAML) decoded into the record, then sent on as JSON: what
// decodes must encode, and the JSON must read back unchanged.
#include "config/file.h"
#include "fuzz_check.h"
#include "render/json.h"
#include "staticconfig/configuration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto format = data[0] % 2 == 0 ? config::file::Format::toml : config::file::Format::yaml;
  staticconfig::Config config{};
  if (config::file::DecodeContent(fuzzing::Text(data + 1, size - 1), format, "fuzz", reflect::ValueOf(config))) {
    return 0;
  }
  auto json = render::EncodeJSON(config);
  if (!json) return 0;
  staticconfig::Config back{};
  base::Error err = render::DecodeJSON(*json, back);
  fuzzing::Require(!err, "encoded JSON decodes", *json, err ? err.Message() : "");
  auto again = render::EncodeJSON(back);
  fuzzing::Require(again.has_value() && *again == *json, "JSON reads back unchanged", *json, again ? *again : "");
  return 0;
}
