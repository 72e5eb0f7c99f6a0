// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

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

// A record's fields as YAML names them: embedded records nest, keys are lower case.
constexpr std::string_view kTagKey = "yaml";
std::vector<EncodedField> yamlFields(const reflect::Type& record) {
  return EncodedFields(record, kTagKey, Embedding::nest, KeyCase::lower);
}

// Writes a document event by event through libyaml.
class Emitter {
 public:
  Emitter() { setUp(emitter_, out_); }
  ~Emitter() { yaml_emitter_delete(&emitter_); }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  base::Error Document(reflect::Value v) {
    if (base::Error err = startDocument()) return err;
    if (base::Error err = value(v)) return err;
    return endDocument();
  }

  // The document of a list holding the one record `row`: the text a list
  // gives that row, since each item of a top-level list starts on a line of
  // its own at the left margin whatever the item before it held.
  base::Error Row(reflect::Value row) {
    if (base::Error err = startDocument()) return err;
    yaml_event_t event;
    yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
    if (base::Error err = emit(event)) return err;
    if (base::Error err = value(row)) return err;
    yaml_sequence_end_event_initialize(&event);
    if (base::Error err = emit(event)) return err;
    return endDocument();
  }

  const std::string& Text() const { return out_; }

 private:
  base::Error startDocument() {
    yaml_event_t event;
    yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING);
    if (base::Error err = emit(event)) return err;
    yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1);
    return emit(event);
  }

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
  FieldCache fields_{kTagKey, Embedding::nest, KeyCase::lower};
};

// A listing's rows written one at a time, as the emitter would write them in
// a list: libyaml writes each key once and each value's shape once, and the
// rows are joined from those pieces. A row the pieces cannot make (a value
// over several lines, a record with no field written) is written by an
// emitter of its own, as is every row if the first one joined from pieces
// differs from the emitter's text for it.
class RowStream {
 public:
  // Records whose YAML fields are all strings or booleans: the listings.
  static bool Fits(const reflect::Type& type) {
    if (type.kind != reflect::Kind::Struct || type.special != reflect::Special::none) return false;
    for (const EncodedField& f : yamlFields(type)) {
      const reflect::Type* t = f.path.back()->type;
      if (f.path.size() != 1 || t->special != reflect::Special::none ||
          (t->kind != reflect::Kind::String && t->kind != reflect::Kind::Bool)) {
        return false;
      }
    }
    return true;
  }

  explicit RowStream(const reflect::Type& type)
      : type_(type),
        fields_(yamlFields(type)),
        pairs_(true),
        values_(false) {
    ready_ = pairs_.Ready() && values_.Ready();
    for (const EncodedField& f : fields_) {
      if (!ready_) break;
      keys_.push_back(validUTF8(f.key));
      keyStyles_.push_back(styleOf(keys_.back()));
      // What libyaml writes for the key before a value, from a pair whose
      // value is one plain letter.
      std::string_view pair = pairs_.Write(keys_.back(), keyStyles_.back(), "a", YAML_PLAIN_SCALAR_STYLE);
      ready_ = pair.ends_with(" a");
      keyParts_.emplace_back(pair.substr(0, pair.size() - std::min<size_t>(pair.size(), 2)));
    }
    for (bool b : {false, true}) {
      std::string_view written = values_.Write(b ? "true" : "false", YAML_PLAIN_SCALAR_STYLE);
      ready_ = ready_ && !written.empty();
      bools_[b] = written;
    }
  }
  RowStream(const RowStream&) = delete;
  RowStream& operator=(const RowStream&) = delete;

  bool Ready() const { return ready_; }

  // Appends the row's text, "- key: value" and a line for each further pair.
  base::Error Append(void* row, std::string& text) {
    const size_t start = text.size();
    if (joined_ && pieces(row, text)) {
      if (checked_) return {};
      checked_ = true;
      Emitter whole;
      if (base::Error err = whole.Row({&type_, row})) return err;
      if (std::string_view(text).substr(start) == whole.Text()) return {};
      joined_ = false;
      text.resize(start);
      text += whole.Text();
      return {};
    }
    text.resize(start);
    Emitter whole;
    if (base::Error err = whole.Row({&type_, row})) return err;
    text += whole.Text();
    return {};
  }

 private:
  // How a value of a given shape is written after its key: as it is, or
  // between quotes; or neither, and then it is written on its own.
  struct Shaped {
    bool fits = false;
    char quote = 0;
  };

  // Shapes remembered: enough for the few forms the values of a column take
  // (names, addresses, states), without holding a copy of a column of names.
  static constexpr size_t kKnownShapes = 1024;
  static constexpr size_t kLongestShape = 256;

  bool pieces(void* row, std::string& text) {
    bool first = true;
    for (size_t i = 0; i < fields_.size(); ++i) {
      reflect::Value fv = FieldValue(fields_[i], row);
      if (!fv) return false;
      if (fields_[i].omitEmpty && IsEmpty(fv, RecordEmptiness::whenAllFieldsEmpty)) continue;
      text += first ? "- " : "  ";
      first = false;
      text += keyParts_[i];
      if (fv.kind() == reflect::Kind::Bool) {
        text += bools_[fv.type->getBool(fv.address)];
      } else if (!string(i, fv.type->getString(fv.address), text)) {
        return false;
      }
      text += '\n';
    }
    return !first;  // a record with no field written is "{}"
  }

  // Appends the value of field `i` after its key: " value", quoted as
  // libyaml quoted a value of its shape.
  bool string(size_t i, std::string_view value, std::string& text) {
    // The shape of a value: every ASCII letter and digit replaced by "a".
    // libyaml treats them all alike, so values of one shape ("node-17",
    // "node-42") are quoted alike and fold at the same places. The type a
    // reader would take a value for is decided on the value itself.
    shape_.resize(value.size());
    bool ascii = true;
    bool spaced = false;
    for (size_t k = 0; k < value.size(); ++k) {
      char c = value[k];
      auto u = static_cast<unsigned char>(c);
      bool alnum = (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z');
      if (u == '\n') return false;
      ascii = ascii && u < 0x80;
      spaced = spaced || c == ' ';
      shape_[k] = alnum ? 'a' : c;
    }
    std::string repaired;
    if (!ascii) {
      repaired = validUTF8(value);
      value = repaired;
      shape_.assign(value);
      for (char& c : shape_) {
        auto u = static_cast<unsigned char>(c);
        if ((u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'z')) c = 'a';
      }
    }
    yaml_scalar_style_t style = styleOf(value);

    // Only a value with a space can fold, and where depends on its key.
    key_.clear();
    key_.push_back(static_cast<char>('0' + style));
    if (spaced) key_ += std::to_string(i);
    key_.push_back('|');
    key_ += shape_;
    Shaped shaped;
    if (auto it = shapes_.find(key_); it != shapes_.end()) {
      shaped = it->second;
    } else if (shapes_.size() < kKnownShapes && shape_.size() <= kLongestShape) {
      std::string_view written = write(i, spaced, shape_, style);
      if (written.size() == shape_.size() + 1 && written[0] == ' ' && written.substr(1) == shape_) {
        shaped = {.fits = true};
      } else if (written.size() == shape_.size() + 3 && written[0] == ' ' &&
                 (written[1] == '"' || written[1] == '\'') && written.back() == written[1] &&
                 written.substr(2, shape_.size()) == shape_) {
        shaped = {.fits = true, .quote = written[1]};
      }
      shapes_.emplace(key_, shaped);
    }
    if (shaped.fits) {
      text.push_back(' ');
      if (shaped.quote != 0) text.push_back(shaped.quote);
      text += value;
      if (shaped.quote != 0) text.push_back(shaped.quote);
      return true;
    }
    std::string_view written = write(i, spaced, value, style);
    if (written.empty()) return false;
    text += written;
    return true;
  }

  // What libyaml writes for `value` after the key of field `i`, or nothing
  // when it takes more than one line.
  std::string_view write(size_t i, bool spaced, std::string_view value, yaml_scalar_style_t style) {
    if (!spaced) return values_.Write(value, style);
    std::string_view pair = pairs_.Write(keys_[i], keyStyles_[i], value, style);
    if (!pair.starts_with(keyParts_[i])) return {};
    return pair.substr(keyParts_[i].size());
  }

  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  const reflect::Type& type_;
  std::vector<EncodedField> fields_;
  std::vector<std::string> keys_;
  std::vector<yaml_scalar_style_t> keyStyles_;
  std::vector<std::string> keyParts_;
  std::string bools_[2];
  Probe pairs_;
  Probe values_;
  bool ready_ = false;
  bool joined_ = true;    // rows are joined from pieces
  bool checked_ = false;  // the first such row was compared with the emitter's
  std::string shape_;
  std::string key_;
  std::unordered_map<std::string, Shaped, TextHash, std::equal_to<>> shapes_;
};

}  // namespace

bool StreamYAML(base::Writer& out, const RowSource& rows, base::Error& err) {
  if (rows.size == 0 || !RowStream::Fits(*rows.type)) return false;
  RowStream stream(*rows.type);
  if (!stream.Ready()) return false;
  std::string buffer;
  rows.each([&](void* row) {
    if (err) return;
    err = stream.Append(row, buffer);
    if (!err && buffer.size() >= kWriteChunk) {
      err = out.Write(buffer);
      buffer.clear();
    }
  });
  if (!err && !buffer.empty()) err = out.Write(buffer);
  return true;
}

base::Error RenderYAML(base::Writer& out, reflect::Value value) {
  // A list of records is written row by row where their shape allows.
  if (value.kind() == reflect::Kind::Slice) {
    RowSource rows{value.type->elem, value.type->length(value.address), [&](const std::function<void(void*)>& visit) {
                     for (size_t i = 0, n = value.type->length(value.address); i < n; ++i) {
                       visit(value.type->at(value.address, i));
                     }
                   }};
    base::Error err;
    if (StreamYAML(out, rows, err)) return err;
  }
  Emitter emitter;
  if (base::Error err = emitter.Document(value)) return err;
  return out.Write(emitter.Text());
}

}  // namespace render
