// The YAML renderer: libyaml's emitter does the layout (block style, two-space
// indentation, sequences at their key's indentation, "[]" and "{}" for empty
// collections, plain strings folded at 80 columns, quoting where a plain
// scalar is not allowed). What libyaml leaves to its caller is written here:
// which strings must be quoted because a reader would take them for another
// type, the scalar text of numbers and durations, and the key order of maps.
#include <yaml.h>

#include <algorithm>
#include <array>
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
  // A character no notation uses rules a text out at once.
  static constexpr auto numeric = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : std::string_view("0123456789abcdefABCDEFxXoO_.:+-")) table[c] = true;
    return table;
  }();
  if (!std::all_of(s.begin(), s.end(), [](char c) { return numeric[static_cast<unsigned char>(c)]; })) return false;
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
  // Every such text starts with one of these (or is empty): most names and
  // identifiers are done with here.
  if (!s.empty() && std::string_view("~nNyYtTfFoO.+-<=0123456789").find(s[0]) == std::string_view::npos) return false;
  static constexpr std::string_view words[] = {
      "",      "~",     "null",  "Null",  "NULL",  "y",      "Y",      "yes",    "Yes",   "YES",   "n",
      "N",     "no",    "No",    "NO",    "true",  "True",   "TRUE",   "false",  "False", "FALSE", "on",
      "On",    "ON",    "off",   "Off",   "OFF",   ".inf",   ".Inf",   ".INF",   "+.inf", "+.Inf", "+.INF",
      "-.inf", "-.Inf", "-.INF", ".nan",  ".NaN",  ".NAN",   "<<",     "="};
  if (s.size() <= 5 && std::find(std::begin(words), std::end(words), s) != std::end(words)) return true;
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
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(s);
  }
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

// Texts keep their line breaks in a literal block where the emitter allows
// one; texts a reader would take for another type are double-quoted. A text
// ending in several line breaks is quoted too: its literal block would need
// the emitter to close the document with an end marker.
yaml_scalar_style_t styleOf(std::string_view valid) {
  if (valid.ends_with("\n\n")) return YAML_DOUBLE_QUOTED_SCALAR_STYLE;
  if (valid.find('\n') != std::string_view::npos) return YAML_LITERAL_SCALAR_STYLE;
  if (readsAsOtherType(valid)) return YAML_DOUBLE_QUOTED_SCALAR_STYLE;
  return YAML_PLAIN_SCALAR_STYLE;
}

int collect(void* data, unsigned char* buffer, size_t size) {
  static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
  return 1;
}

// Block style, two-space indentation, lines folded at 80 columns, output
// appended to `out`.
void setUp(yaml_emitter_t& emitter, std::string& out) {
  yaml_emitter_initialize(&emitter);
  yaml_emitter_set_output(&emitter, &collect, &out);
  yaml_emitter_set_unicode(&emitter, 1);
  yaml_emitter_set_indent(&emitter, 2);
  yaml_emitter_set_width(&emitter, 80);
  yaml_emitter_set_break(&emitter, YAML_LN_BREAK);
}

// One plain-implicit scalar event; false when libyaml refuses it.
bool emitScalar(yaml_emitter_t& emitter, std::string_view text, yaml_scalar_style_t style) {
  yaml_event_t event;
  auto* bytes = reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data()));
  return yaml_scalar_event_initialize(&event, nullptr, nullptr, bytes, static_cast<int>(text.size()), 1, 1, style) !=
             0 &&
         yaml_emitter_emit(&emitter, &event) != 0;
}

class Emitter {
 public:
  Emitter() { setUp(emitter_, out_); }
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
    return endDocument();
  }

  // The same document for a list of records whose fields are all strings, the
  // shape of every listing: libyaml writes each "key: value" pair once, in a
  // second emitter held at the indentation and column of a row's pairs, and
  // the rows are joined from those pieces. Repeated values (status, role and
  // the like) are looked up instead of written again. Returns false, with
  // nothing written, where the shape or a piece does not allow it (a value
  // over several lines, say); the caller then emits the document event by
  // event.
  bool Rows(reflect::Value v) {
    if (v.kind() != reflect::Kind::Slice || v.type->elem->kind != reflect::Kind::Struct ||
        v.type->elem->special != reflect::Special::none) {
      return false;
    }
    size_t n = v.type->length(v.address);
    if (n == 0) return false;
    const std::vector<EncodedField>& fields = fields_.Of(*v.type->elem);
    std::vector<std::string> keys;
    std::vector<yaml_scalar_style_t> keyStyles;
    for (const EncodedField& f : fields) {
      reflect::Value probe = FieldValue(f, v.type->at(v.address, 0));
      if (!probe || probe.kind() != reflect::Kind::String || probe.type->special != reflect::Special::none) return false;
      keys.push_back(validUTF8(f.key));
      keyStyles.push_back(styleOf(keys.back()));
    }
    Probe pairs(true);
    Probe values(false);
    if (!pairs.Ready() || !values.Ready()) return false;
    // What libyaml writes for each key before a value, from a pair whose
    // value is one plain letter.
    std::vector<std::string> keyParts;
    for (size_t i = 0; i < keys.size(); ++i) {
      std::string_view pair = pairs.Write(keys[i], keyStyles[i], "a", YAML_PLAIN_SCALAR_STYLE);
      if (!pair.ends_with(" a")) return false;
      pair.remove_suffix(2);
      keyParts.emplace_back(pair);
    }
    std::vector<std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>> seen(fields.size());
    std::string text;
    for (size_t row = 0; row < n; ++row) {
      void* record = v.type->at(v.address, row);
      bool first = true;
      for (size_t i = 0; i < fields.size(); ++i) {
        reflect::Value fv = FieldValue(fields[i], record);
        if (!fv || fv.kind() != reflect::Kind::String) return false;
        if (fields[i].omitEmpty && IsEmpty(fv, RecordEmptiness::whenAllFieldsEmpty)) continue;
        text += first ? (row == 0 ? "- " : "\n- ") : "\n  ";
        first = false;
        std::string_view value = fv.type->getString(fv.address);
        auto& known = seen[i];
        if (auto it = known.find(value); it != known.end()) {
          text += it->second;
          continue;
        }
        std::string valid = validUTF8(value);
        const size_t start = text.size();
        // The line width matters only where a value could be folded, at a
        // space; other values are written on their own, after the key's text.
        if (valid.find(' ') == std::string::npos) {
          std::string_view written = values.Write(valid, styleOf(valid));
          if (written.empty()) return false;
          text += keyParts[i];
          text += written;
        } else {
          std::string_view pair = pairs.Write(keys[i], keyStyles[i], valid, styleOf(valid));
          if (pair.empty()) return false;
          text += pair;
        }
        if (known.size() < kKnownValues) known.emplace(std::string(value), text.substr(start));
      }
      if (first) return false;  // a record with no field written is "{}"
    }
    text += '\n';
    // The pieces must join to what the emitter writes for the whole list;
    // the first row is checked against it, event by event.
    Emitter whole;
    if (whole.Document(reflect::Value{v.type, v.address}, 1) || !text.starts_with(whole.Text())) return false;
    out_ = std::move(text);
    return true;
  }

  // Emits the document of the first `rows` elements of list `v` only.
  base::Error Document(reflect::Value v, size_t rows) {
    yaml_event_t event;
    yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
    if (base::Error err = emit(event)) return err;
    yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
    if (base::Error err = emit(event)) return err;
    yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
    if (base::Error err = emit(event)) return err;
    for (size_t i = 0; i < rows; ++i) {
      if (base::Error err = value({v.type->elem, v.type->at(v.address, i)})) return err;
    }
    yaml_sequence_end_event_initialize(&event);
    if (base::Error err = emit(event)) return err;
    return endDocument();
  }

  const std::string& Text() const { return out_; }

 private:
  // Distinct values remembered per field: enough for the few states a column
  // takes, without holding a copy of a column of names.
  static constexpr size_t kKnownValues = 64;

  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  // A second emitter in a list, inside a mapping of it for pairs: what it
  // writes for a key and its value, or for a list item, is the text that
  // follows a line break and the indentation ("  ") or the dash ("-"). Write
  // returns that text, or nothing when it takes more than one line (the next
  // line's indentation then depends on it).
  class Probe {
   public:
    explicit Probe(bool mapping) {
      setUp(emitter_, out_);
      yaml_event_t event;
      yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
      ready_ = yaml_emitter_emit(&emitter_, &event) != 0;
      yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
      ready_ = ready_ && yaml_emitter_emit(&emitter_, &event) != 0;
      yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
      ready_ = ready_ && yaml_emitter_emit(&emitter_, &event) != 0;
      if (mapping) {
        yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
        ready_ = ready_ && yaml_emitter_emit(&emitter_, &event) != 0;
      }
      // The emitter looks up to three events past a collection's start
      // before it writes anything; after these it writes each as it comes.
      for (int i = 0; i < 4; ++i) ready_ = ready_ && emitScalar(emitter_, "a", YAML_PLAIN_SCALAR_STYLE);
      ready_ = ready_ && yaml_emitter_flush(&emitter_) != 0;
    }
    ~Probe() { yaml_emitter_delete(&emitter_); }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    bool Ready() const { return ready_; }

    // A pair in the mapping.
    std::string_view Write(std::string_view key, yaml_scalar_style_t keyStyle, std::string_view value,
                           yaml_scalar_style_t valueStyle) {
      out_.clear();
      if (!emitScalar(emitter_, key, keyStyle)) return {};
      return write(value, valueStyle, "\n  ");
    }

    // An item of the list.
    std::string_view Write(std::string_view value, yaml_scalar_style_t style) {
      out_.clear();
      return write(value, style, "\n-");
    }

   private:
    std::string_view write(std::string_view value, yaml_scalar_style_t style, std::string_view lead) {
      if (!emitScalar(emitter_, value, style) || yaml_emitter_flush(&emitter_) == 0) return {};
      std::string_view written = out_;
      if (!written.starts_with(lead)) return {};
      written.remove_prefix(lead.size());
      if (written.find('\n') != std::string_view::npos) return {};
      return written;
    }

    yaml_emitter_t emitter_;
    std::string out_;
    bool ready_ = false;
  };



  base::Error endDocument() {
    yaml_event_t event;
    yaml_document_end_event_initialize(&event, 1);
    if (base::Error err = emit(event)) return err;
    yaml_stream_end_event_initialize(&event);
    if (base::Error err = emit(event)) return err;
    if (yaml_emitter_flush(&emitter_) == 0) return problem();
    return {};
  }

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
    for (const EncodedField& f : fields_.Of(*v.type)) {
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

  base::Error string(std::string_view text) {
    std::string valid = validUTF8(text);
    return scalar(valid, styleOf(valid));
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

  yaml_emitter_t emitter_;
  std::string out_;
  FieldCache fields_{"yaml", Embedding::nest, KeyCase::lower};
};

}  // namespace

base::Error RenderYAML(base::Writer& out, reflect::Value value) {
  Emitter emitter;
  if (emitter.Rows(value)) return out.Write(emitter.Text());
  if (base::Error err = emitter.Document(value)) return err;
  return out.Write(emitter.Text());
}

}  // namespace render
