// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "yaml/encode.h"

#include <yaml.h>

#include "base/gotext.h"
#include "yaml/scalar.h"

namespace yaml {
namespace {

// Turns a reflected value into YAML text by walking its type description and feeding libyaml
// events to an emitter. Marshal builds a fresh Emitter for each call; Document opens the stream
// and document, lets value recurse through pointers, slices and structs, then closes both and
// returns the collected text. Scalars end in scalar, containers emit their own start and end
// events, and each step reports failure as false, which stops the walk until Document turns it
// into an error.
bool isEmpty(reflect::Value v) {
  using reflect::Kind;
  const Kind kind = v.kind();
  if (kind == Kind::String) return v.type->getString(v.address).empty();
  // Only the reference itself counts: a non-null pointer to 0 is not empty and is still written.
  if (kind == Kind::Ptr || kind == Kind::Slice || kind == Kind::Map) return v.type->isNull(v.address);
  if (kind == Kind::Bool) return !v.type->getBool(v.address);
  if (reflect::IsSignedInt(kind)) return v.type->getInt(v.address) == 0;
  if (reflect::IsUnsignedInt(kind)) return v.type->getUint(v.address) == 0;
  return false;
}

class Emitter {
 public:
  Emitter() {
    yaml_emitter_initialize(&emitter_);
    yaml_emitter_set_output(&emitter_, &Emitter::write, &out_);
    yaml_emitter_set_unicode(&emitter_, 1);
  }
  ~Emitter() { yaml_emitter_delete(&emitter_); }
  // The emitter holds the address of this object's out_, so a copy would go on writing into the
  // original's string.
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  // Good for one call per Emitter, since libyaml accepts no event after the stream end.
  base::Result<std::string> Document(reflect::Value v) {
    yaml_event_t e;
    yaml_stream_start_event_initialize(&e, YAML_UTF8_ENCODING);
    bool ok = emit(e);
    yaml_document_start_event_initialize(&e, nullptr, nullptr, nullptr, 1);
    ok = ok && emit(e) && value(v);
    yaml_document_end_event_initialize(&e, 1);
    ok = ok && emit(e);
    yaml_stream_end_event_initialize(&e);
    ok = ok && emit(e) && yaml_emitter_flush(&emitter_);
    // problem is null when the failure arose before libyaml's emitter saw an event, as when a text
    // is not valid UTF-8; the fixed message covers that case.
    if (!ok) {
      return base::Fail(base::Error::New(emitter_.problem != nullptr ? std::string("yaml: ") + emitter_.problem
                                                                     : "yaml: invalid text for a YAML scalar"));
    }
    return out_;
  }

 private:
  static int write(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    return 1;
  }

  bool value(reflect::Value v) {
    using reflect::Kind;
    const Kind kind = v.kind();
    switch (kind) {
      case Kind::Ptr: {
        void* target = v.type->target(v.address);
        return target == nullptr ? plain("null") : value({v.type->elem, target});
      }
      case Kind::String: return string(v.type->getString(v.address));
      case Kind::Bool: return plain(v.type->getBool(v.address) ? "true" : "false");
      case Kind::Slice: {
        yaml_event_t e;
        yaml_sequence_start_event_initialize(&e, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
        bool ok = emit(e);
        for (size_t i = 0; ok && i < v.type->length(v.address); ++i) ok = value({v.type->elem, v.type->at(v.address, i)});
        yaml_sequence_end_event_initialize(&e);
        return ok && emit(e);
      }
      case Kind::Struct: {
        yaml_event_t e;
        yaml_mapping_start_event_initialize(&e, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
        bool ok = emit(e);
        for (const reflect::Field& f : v.type->fields) {
          if (!ok) break;
          if (!f.exported) continue;
          const std::string tag = reflect::Lookup(f.tag, "yaml");
          const size_t comma = tag.find(',');
          // Without a comma the whole tag is the name, as substr takes npos as "to the end".
          // "port,omitempty" gives "port" with the option set; ",omitempty" gives an empty name,
          // so the lower-cased field name becomes the key.
          const std::string name = tag.substr(0, comma);
          const bool omitEmpty = comma != std::string::npos && tag.find("omitempty", comma) != std::string::npos;
          if (omitEmpty && isEmpty(v.Field(f))) continue;
          ok = plain(name.empty() ? base::ToLower(f.name) : name) && value(v.Field(f));
        }
        yaml_mapping_end_event_initialize(&e);
        return ok && emit(e);
      }
      default: break;
    }
    if (reflect::IsSignedInt(kind)) return plain(std::to_string(v.type->getInt(v.address)));
    if (reflect::IsUnsignedInt(kind)) return plain(std::to_string(v.type->getUint(v.address)));
    return false;
  }

  // A text that reads back as the same text: multi-line texts as literal
  // blocks, texts a reader would take for another type in double quotes.
  bool string(std::string_view text) {
    yaml_scalar_style_t style = YAML_PLAIN_SCALAR_STYLE;
    // Tested before NeedsQuotes because a literal block is never resolved as a plain scalar, so
    // its content needs no quotes.
    if (text.find('\n') != std::string_view::npos) {
      style = YAML_LITERAL_SCALAR_STYLE;
    } else if (NeedsQuotes(text)) {
      style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    }
    return scalar(text, style);
  }

  bool plain(std::string_view text) { return scalar(text, YAML_PLAIN_SCALAR_STYLE); }

  bool scalar(std::string_view text, yaml_scalar_style_t style) {
    yaml_event_t e;
    // libyaml copies the bytes and does not change them, so dropping const is harmless; the
    // explicit length means the view needs no terminating zero.
    auto* bytes = reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data()));
    if (!yaml_scalar_event_initialize(&e, nullptr, nullptr, bytes, static_cast<int>(text.size()), 1, 1, style)) {
      return false;
    }
    return emit(e);
  }

  // libyaml takes over the event and frees its content even on failure, so callers never delete
  // it.
  bool emit(yaml_event_t& e) { return yaml_emitter_emit(&emitter_, &e) != 0; }

  yaml_emitter_t emitter_;
  std::string out_;
};

}  // namespace

base::Result<std::string> Marshal(reflect::Value value) { return Emitter().Document(value); }

}  // namespace yaml
