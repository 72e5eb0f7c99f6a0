// YAML reading and writing of the cluster configuration file, through the
// records' type descriptions: the shared YAML layer reads the document and
// fills the record, the YAML renderer writes it. The error texts follow the
// reader the files were first written for, so that messages stay as they were.
#include "base/gotext.h"
#include "base/writer.h"
#include "cluster/config.h"
#include "render/render.h"
#include "yaml/decode.h"

namespace cluster {
namespace {

constexpr yaml::Limits kLimits{.maxDepth = 64};

// libyaml's problems with the line the reader has always reported: the
// scanner's line is the one before it moved on.
base::Error problemError(const yaml::Problem& p) {
  using Kind = yaml::Problem::Kind;
  switch (p.kind) {
    case Kind::Depth: return base::Errorf("yaml: exceeded max depth of {}", kLimits.maxDepth);
    case Kind::UnknownAnchor: return base::Errorf("yaml: unknown anchor '{}' referenced", p.anchor);
    case Kind::Aliasing: return base::Error::New("yaml: document contains excessive aliasing");
    default: break;
  }
  size_t line = 0;
  if (p.rawLine != 0) {
    line = p.rawLine + (p.scanner ? 1 : 0);
  } else if (p.rawContextLine != 0) {
    line = p.rawContextLine;
  }
  std::string where = line != 0 ? fmt::format("line {}: ", line) : "";
  return base::Error::New(
      fmt::format("yaml: {}{}", where, p.text.empty() ? "unknown problem parsing YAML content" : p.text));
}

// Whether every text in the value is UTF-8, which a YAML file must be: the
// file is refused rather than written with replaced bytes.
bool validTexts(reflect::Value v) {
  using reflect::Kind;
  switch (v.kind()) {
    case Kind::String: {
      const std::string_view s = v.type->getString(v.address);
      for (size_t i = 0; i < s.size();) {
        const base::DecodedRune r = base::DecodeRune(s, i);
        if (r.rune == base::kRuneError && r.width == 1) return false;
        i += static_cast<size_t>(r.width);
      }
      return true;
    }
    case Kind::Ptr: {
      void* target = v.type->target(v.address);
      return target == nullptr || validTexts({v.type->elem, target});
    }
    case Kind::Slice:
      for (size_t i = 0; i < v.type->length(v.address); ++i) {
        if (!validTexts({v.type->elem, v.type->at(v.address, i)})) return false;
      }
      return true;
    case Kind::Struct:
      for (const reflect::Field& f : v.type->fields) {
        if (!validTexts(v.Field(f))) return false;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace

base::Result<Config> DecodeConfig(std::string_view text) {
  yaml::Document doc;
  if (!doc.Load(text, kLimits)) return base::Fail(problemError(doc.Problem()));
  Config config;
  if (base::Error err = yaml::Unmarshal(doc.Root(), reflect::ValueOf(config))) return base::Fail(err);
  return config;
}

base::Result<std::string> EncodeConfig(const Config& c) {
  if (!validTexts(reflect::ValueOf(const_cast<Config&>(c)))) return base::Fail(base::Error::New("yaml: invalid text for a YAML scalar"));
  base::StringWriter out;
  if (base::Error err = render::Struct("yaml", out, c)) return base::Fail(err);
  return out.Text();
}

}  // namespace cluster
