// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The JSON writer is ours rather than nlohmann's: keys must follow declaration
// order, and strings and floats must read byte for byte as Go writes them
// (HTML-safe escapes, U+FFFD for invalid UTF-8, 'f' or 'e' float forms).
#include <cmath>
#include <unordered_map>

#include "base/gotext.h"
#include "render/fields.h"
#include "render/json.h"

namespace render {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Walks the bytes with start at the first one not yet copied, so that a run needing no escape is
// appended by flush in one piece. Each escape branch has to flush up to i before it writes and
// then move start past the input it replaced, or text would be lost or written twice. DEL (0x7f)
// passes unchanged.
void appendJSONString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t start = 0;
  size_t i = 0;
  auto flush = [&](size_t upTo) { out.append(s.substr(start, upTo - start)); };
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
        ++i;
        continue;
      }
      flush(i);
      out.push_back('\\');
      switch (b) {
        case '"':
        case '\\':
          out.push_back(static_cast<char>(b));
          break;
        case '\n':
          out.push_back('n');
          break;
        case '\r':
          out.push_back('r');
          break;
        case '\t':
          out.push_back('t');
          break;
        default:
          out.append("u00");
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    base::DecodedRune r = base::DecodeRune(s, i);
    // Width 1 tells an undecodable byte from a U+FFFD that is really in the text: that one takes
    // three bytes and is copied as it stands.
    if (r.rune == base::kRuneError && r.width == 1) {
      flush(i);
      out.append("\\ufffd");
      start = ++i;
      continue;
    }
    // Line and paragraph separators break JavaScript string literals.
    if (r.rune == 0x2028 || r.rune == 0x2029) {
      flush(i);
      out.append(r.rune == 0x2028 ? "\\u2028" : "\\u2029");
      i += static_cast<size_t>(r.width);
      start = i;
      continue;
    }
    i += static_cast<size_t>(r.width);
  }
  flush(i);
  out.push_back('"');
}

// Appends to a string it does not own, recursing through Encode for elements, map values and
// fields. After an error the text appended so far stays in the string, so the caller has to
// discard it.
class Encoder {
 public:
  explicit Encoder(std::string& out) : out_(out) {}

  base::Error Encode(reflect::Value v) {
    using reflect::Kind;
    Kind kind = v.kind();
    switch (kind) {
      case Kind::Bool:
        out_.append(v.type->getBool(v.address) ? "true" : "false");
        return {};
      case Kind::String:
        appendJSONString(out_, v.type->getString(v.address));
        return {};
      case Kind::Float32:
      case Kind::Float64:
        return encodeFloat(v.type->getFloat(v.address), kind == Kind::Float32 ? 32 : 64);
      case Kind::Ptr: {
        void* target = v.type->target(v.address);
        if (target == nullptr) {
          out_.append("null");
          return {};
        }
        return Encode({v.type->elem, target});
      }
      case Kind::Slice:
        return encodeList(v);
      case Kind::Map:
        return encodeMap(v);
      case Kind::Struct:
        return encodeRecord(v);
      default:
        break;
    }
    if (reflect::IsSignedInt(kind)) {
      out_.append(std::to_string(v.type->getInt(v.address)));
      return {};
    }
    if (reflect::IsUnsignedInt(kind)) {
      out_.append(std::to_string(v.type->getUint(v.address)));
      return {};
    }
    return base::Errorf("json: unsupported type: {}", v.type ? v.type->name : "nil");
  }

 private:
  base::Error encodeFloat(double f, int bits) {
    // JSON has no notation for NaN or the infinities, so they end the encoding with an error.
    if (std::isnan(f) || std::isinf(f)) {
      return base::Errorf("json: unsupported value: {}", base::FormatFloat(f, 'g', bits));
    }
    double a = std::fabs(f);
    char format = 'f';
    // Zero is below the lower limit too, but has to keep the 'f' form.
    if (a != 0) {
      // A 32-bit value is compared as a float: 1e-6f widened to double is slightly below 1e-6 and
      // would wrongly count as tiny.
      bool tiny = bits == 64 ? a < 1e-6 : static_cast<float>(a) < 1e-6f;
      bool huge = bits == 64 ? a >= 1e21 : static_cast<float>(a) >= 1e21f;
      if (tiny || huge) format = 'e';
    }
    std::string text = base::FormatFloat(f, format, bits);
    if (format == 'e') {
      // e-09 reads better as e-9.
      size_t n = text.size();
      // For 1e-7 the text "1e-07" loses its zero and becomes "1e-7"; "1e-10" and "1e+21" do not
      // match and stay.
      if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') text.erase(n - 2, 1);
    }
    out_.append(text);
    return {};
  }

  base::Error encodeList(reflect::Value v) {
    out_.push_back('[');
    size_t n = v.type->length(v.address);
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) out_.push_back(',');
      if (base::Error err = Encode({v.type->elem, v.type->at(v.address, i)})) return err;
    }
    out_.push_back(']');
    return {};
  }

  base::Error encodeMap(reflect::Value v) {
    out_.push_back('{');
    bool first = true;
    for (const std::string& key : v.type->keys(v.address)) {
      if (!first) out_.push_back(',');
      first = false;
      appendJSONString(out_, key);
      out_.push_back(':');
      if (base::Error err = Encode({v.type->elem, v.type->find(v.address, key)})) return err;
    }
    out_.push_back('}');
    return {};
  }

  base::Error encodeRecord(reflect::Value v) {
    out_.push_back('{');
    // A flag rather than the loop index decides on the comma, because the fields before the first
    // written one may have been skipped.
    bool first = true;
    for (const EncodedField& f : fields_.Of(*v.type)) {
      reflect::Value fv = FieldValue(f, v.address);
      if (!fv || (f.omitEmpty && IsEmpty(fv, RecordEmptiness::never))) continue;
      if (!first) out_.push_back(',');
      first = false;
      appendJSONString(out_, f.key);
      out_.push_back(':');
      if (base::Error err = Encode(fv)) return err;
    }
    out_.push_back('}');
    return {};
  }

  std::string& out_;
  // Lives as long as the encoder, so a JSONAppender uses one cache for all the rows it appends.
  FieldCache fields_{"json", Embedding::merge, KeyCase::asDeclared};
};

}  // namespace

struct JSONAppender::State {
  // The encoder keeps a reference to this string, which therefore has to outlive the appender. The
  // caller may clear it between rows, as encoding only ever appends.
  explicit State(std::string& out) : encoder(out) {}
  Encoder encoder;
};

JSONAppender::JSONAppender(std::string& out) : out_(out), state_(std::make_unique<State>(out)) {}
// Defined here, where State is a complete type, since destroying the state needs its full
// definition.
JSONAppender::~JSONAppender() = default;

base::Error JSONAppender::Append(reflect::Value value) {
  if (!value) {
    out_.append("null");
    return {};
  }
  return state_->encoder.Encode(value);
}

base::Result<std::string> EncodeJSON(reflect::Value value) {
  std::string out;
  if (!value) {
    out = "null";
    return out;
  }
  // On failure the partly filled string is dropped and just the error is returned.
  if (base::Error err = Encoder(out).Encode(value)) return base::Fail(err);
  return out;
}

}  // namespace render
