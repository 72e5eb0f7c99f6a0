// The static configuration as the controller returns it (JSON), decoded into
// the record and printed in every output format of `get static-config`. What
// decodes must survive the JSON round trip unchanged.
#include "base/writer.h"
#include "fuzz_check.h"
#include "render/json.h"
#include "render/render.h"
#include "staticconfig/configuration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  staticconfig::Config config{};
  if (render::DecodeJSON(fuzzing::Text(data, size), config)) return 0;
  for (const char* format : {"json", "yaml", "toml", "env"}) {
    base::StringWriter out;
    (void)render::Struct(format, out, config);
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
