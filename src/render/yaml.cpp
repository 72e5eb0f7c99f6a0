// The YAML renderer: libyaml's emitter does the layout (block style, two-space
// indentation, sequences at their key's indentation, "[]" and "{}" for empty
// collections, plain strings folded at 80 columns, quoting where a plain
// scalar is not allowed). What libyaml leaves to its caller is written here:
// which strings must be quoted because a reader would take them for another
// type, the scalar text of numbers and durations, and the key order of maps.
#include <yaml.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "base/duration.h"
#include "base/gotext.h"
#include "render/fields.h"
#include "render/renderers.h"

namespace render {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allOf(std::string_view s, std::string_view chars) {
  return !s.empty() && s.find_first_not_of(chars) == std::string_view::npos;
}

// Numbers in any notation a YAML 1.1 or 1.2 reader accepts: decimal, octal,
// hexadecimal and binary integers, floats with or without exponent, and the
// base-60 forms ("1:20").
bool looksNumeric(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  if (s.size() > 2 && s[0] == '0') {
    std::string_view digits = s.substr(2);
    switch (s[1]) {
      case 'x':
      case 'X':
        return allOf(digits, "0123456789abcdefABCDEF_");
      case 'o':
      case 'O':
        return allOf(digits, "01234567_");
      case 'b':
      case 'B':
        return allOf(digits, "01_");
      default:
        break;
    }
  }
  if (s.find(':') != std::string_view::npos) {
    if (!isDigit(s[0])) return false;
    size_t colon = s.find(':');
    if (!allOf(s.substr(0, colon), "0123456789_")) return false;
    while (colon != std::string_view::npos) {
      std::string_view part = s.substr(colon + 1);
      size_t next = part.find(':');
      std::string_view group = part.substr(0, next);
      std::string_view sixty = group.substr(0, group.find('.'));
      if (sixty.empty() || sixty.size() > 2 || !allOf(sixty, "0123456789")) return false;
      if (next == std::string_view::npos) {
        return sixty.size() == group.size() || allOf(group.substr(sixty.size() + 1), "0123456789_") ||
               sixty.size() + 1 == group.size();
      }
      if (sixty.size() != group.size()) return false;
      colon += 1 + next;
    }
    return false;
  }
  size_t exp = s.find_first_of("eE");
  std::string_view mantissa = s.substr(0, exp);
  if (mantissa.empty() || !(isDigit(mantissa[0]) || mantissa[0] == '.')) return false;
  if (!allOf(mantissa, "0123456789_.") || mantissa.find_first_of("0123456789") == std::string_view::npos ||
      mantissa.find('.') != mantissa.rfind('.')) {
    return false;
  }
  if (exp == std::string_view::npos) return true;
  std::string_view exponent = s.substr(exp + 1);
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.remove_prefix(1);
  return allOf(exponent, "0123456789");
}

// Dates and times: YYYY-M-D, alone or followed by a time.
bool looksLikeTimestamp(std::string_view s) {
  if (s.size() < 8 || !allOf(s.substr(0, 4), "0123456789") || s[4] != '-') return false;
  size_t i = 5;
  for (int part = 0; part < 2; ++part) {
    size_t start = i;
    while (i < s.size() && isDigit(s[i]) && i - start < 2) ++i;
    if (i == start) return false;
    if (part == 0) {
      if (i >= s.size() || s[i] != '-') return false;
      ++i;
    }
  }
  return i == s.size() || s[i] == 'T' || s[i] == 't' || s[i] == ' ' || s[i] == '\t';
}

// Whether a plain scalar with this text would read back as something other
// than a string under YAML 1.1 rules (which also cover YAML 1.2 readers).
bool readsAsOtherType(std::string_view s) {
  static constexpr std::string_view words[] = {
      "",      "~",     "null",  "Null",  "NULL",  "y",      "Y",      "yes",    "Yes",   "YES",   "n",
      "N",     "no",    "No",    "NO",    "true",  "True",   "TRUE",   "false",  "False", "FALSE", "on",
      "On",    "ON",    "off",   "Off",   "OFF",   ".inf",   ".Inf",   ".INF",   "+.inf", "+.Inf", "+.INF",
      "-.inf", "-.Inf", "-.INF", ".nan",  ".NaN",  ".NAN",   "<<",     "="};
  if (std::find(std::begin(words), std::end(words), s) != std::end(words)) return true;
  return looksNumeric(s) || looksLikeTimestamp(s);
}

// Map keys in natural order: runs of digits compare by their value, so
// "web2" sorts before "web10".
bool naturalLess(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      size_t ia = i;
      size_t jb = j;
      while (i < a.size() && isDigit(a[i])) ++i;
      while (j < b.size() && isDigit(b[j])) ++j;
      std::string_view ra = a.substr(ia, i - ia);
      std::string_view rb = b.substr(jb, j - jb);
      std::string_view va = ra.substr(std::min(ra.find_first_not_of('0'), ra.size()));
      std::string_view vb = rb.substr(std::min(rb.find_first_not_of('0'), rb.size()));
      if (va.size() != vb.size()) return va.size() < vb.size();
      if (va != vb) return va < vb;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) return j < b.size();
  return a < b;  // equal values written differently ("07", "7")
}

// Floats keep a decimal point or an exponent with one, so that every YAML
// reader takes them back as floats ("5.0", "1.0e+06").
std::string floatText(double f, int bits) {
  if (std::isnan(f)) return ".nan";
  if (std::isinf(f)) return f > 0 ? ".inf" : "-.inf";
  std::string text = base::FormatFloat(f, 'g', bits);
  if (text.find('.') != std::string::npos) return text;
  size_t e = text.find('e');
  if (e == std::string::npos) return text + ".0";
  text.insert(e, ".0");
  return text;
}

// Invalid UTF-8 is replaced rune by rune, since the emitter refuses it.
std::string validUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    base::DecodedRune r = base::DecodeRune(s, i);
    if (r.rune == base::kRuneError && r.width == 1) {
      base::AppendRune(out, base::kRuneError);
    } else {
      out.append(s.substr(i, static_cast<size_t>(r.width)));
    }
    i += static_cast<size_t>(r.width);
  }
  return out;
}

int collect(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

class Emitter {
 public:
  Emitter() {
    yaml_emitter_initialize(&emitter_);
    yaml_emitter_set_output(&emitter_, &collect, &out_);
    yaml_emitter_set_unicode(&emitter_, 1);
    yaml_emitter_set_indent(&emitter_, 2);
    yaml_emitter_set_width(&emitter_, 80);
    yaml_emitter_set_break(&emitter_, YAML_LN_BREAK);
  }
  ~Emitter() { yaml_emitter_delete(&emitter_); }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  base::Error Document(reflect::Value v) {
    yaml_event_t event;
    yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
    if (base::Error err = emit(event)) return err;
    yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
    if (base::Error err = emit(event)) return err;
    if (base::Error err = value(v)) return err;
    yaml_document_end_event_initialize(&event, 1);
    if (base::Error err = emit(event)) return err;
    yaml_stream_end_event_initialize(&event);
    if (base::Error err = emit(event)) return err;
    if (yaml_emitter_flush(&emitter_) == 0) return problem();
    return {};
  }

  const std::string& Text() const { return out_; }

 private:
  base::Error value(reflect::Value v) {
    using reflect::Kind;
    Kind kind = v.kind();
    if (v.type->special != reflect::Special::none) return plain(base::FormatDuration(v.type->getInt(v.address)));
    switch (kind) {
      case Kind::Ptr: {
        void* target = v.type->target(v.address);
        if (target == nullptr) return plain("null");
        return value({v.type->elem, target});
      }
      case Kind::String:
        return string(v.type->getString(v.address));
      case Kind::Bool:
        return plain(v.type->getBool(v.address) ? "true" : "false");
      case Kind::Float32:
      case Kind::Float64:
        return plain(floatText(v.type->getFloat(v.address), kind == Kind::Float32 ? 32 : 64));
      case Kind::Slice:
        return list(v);
      case Kind::Map:
        return map(v);
      case Kind::Struct:
        return record(v);
      default:
        break;
    }
    if (reflect::IsSignedInt(kind) || reflect::IsUnsignedInt(kind)) return plain(FormatScalar(v));
    return base::Errorf("yaml: cannot marshal type: {}", v.type->name);
  }

  base::Error list(reflect::Value v) {
    yaml_event_t event;
    yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
    if (base::Error err = emit(event)) return err;
    size_t n = v.type->length(v.address);
    for (size_t i = 0; i < n; ++i) {
      if (base::Error err = value({v.type->elem, v.type->at(v.address, i)})) return err;
    }
    yaml_sequence_end_event_initialize(&event);
    return emit(event);
  }

  base::Error map(reflect::Value v) {
    std::vector<std::string> keys = v.type->keys(v.address);
    std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) { return naturalLess(a, b); });
    if (base::Error err = startMapping()) return err;
    for (const std::string& key : keys) {
      if (base::Error err = string(key)) return err;
      if (base::Error err = value({v.type->elem, v.type->find(v.address, key)})) return err;
    }
    return endMapping();
  }

  base::Error record(reflect::Value v) {
    if (base::Error err = startMapping()) return err;
    for (const EncodedField& f : fieldsOf(*v.type)) {
      reflect::Value fv = FieldValue(f, v.address);
      if (!fv || (f.omitEmpty && IsEmpty(fv, RecordEmptiness::whenAllFieldsEmpty))) continue;
      if (base::Error err = string(f.key)) return err;
      if (base::Error err = value(fv)) return err;
    }
    return endMapping();
  }

  base::Error startMapping() {
    yaml_event_t event;
    yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
    return emit(event);
  }

  base::Error endMapping() {
    yaml_event_t event;
    yaml_mapping_end_event_initialize(&event);
    return emit(event);
  }

  // Texts keep their line breaks in a literal block where the emitter allows
  // one; texts a reader would take for another type are double-quoted. A text
  // ending in several line breaks is quoted too: its literal block would need
  // the emitter to close the document with an end marker.
  base::Error string(std::string_view text) {
    std::string valid = validUTF8(text);
    yaml_scalar_style_t style = YAML_PLAIN_SCALAR_STYLE;
    if (valid.ends_with("\n\n")) {
      style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    } else if (valid.find('\n') != std::string::npos) {
      style = YAML_LITERAL_SCALAR_STYLE;
    } else if (readsAsOtherType(valid)) {
      style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    }
    return scalar(valid, style);
  }

  base::Error plain(std::string_view text) { return scalar(text, YAML_PLAIN_SCALAR_STYLE); }

  base::Error scalar(std::string_view text, yaml_scalar_style_t style) {
    yaml_event_t event;
    auto* bytes = reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data()));
    if (yaml_scalar_event_initialize(&event, nullptr, nullptr, bytes, static_cast<int>(text.size()), 1, 1, style) ==
        0) {
      return base::Error::New("yaml: unable to create a scalar event");
    }
    return emit(event);
  }

  base::Error emit(yaml_event_t& event) {
    // The emitter takes the event over, also when it fails.
    if (yaml_emitter_emit(&emitter_, &event) == 0) return problem();
    return {};
  }

  base::Error problem() const {
    return base::Errorf("yaml: {}", emitter_.problem != nullptr ? emitter_.problem : "emitter error");
  }

  const std::vector<EncodedField>& fieldsOf(const reflect::Type& record) {
    auto it = fields_.find(&record);
    if (it == fields_.end()) {
      it = fields_.emplace(&record, EncodedFields(record, "yaml", Embedding::nest, KeyCase::lower)).first;
    }
    return it->second;
  }

  yaml_emitter_t emitter_;
  std::string out_;
  std::unordered_map<const reflect::Type*, std::vector<EncodedField>> fields_;
};

}  // namespace

base::Error RenderYAML(base::Writer& out, reflect::Value value) {
  Emitter emitter;
  if (base::Error err = emitter.Document(value)) return err;
  return out.Write(emitter.Text());
}

}  // namespace render
