#include "config/node.h"

#include <fmt/format.h>

#include "base/gotext.h"

namespace config {
namespace {

void appendString(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    base::DecodedRune r = base::DecodeRune(s, i);
    if (r.rune == base::kRuneError && r.width == 1) {
      out += "\\ufffd";
    } else if (r.rune == 0x2028 || r.rune == 0x2029) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(r.rune));
    } else {
      out.append(s.substr(i, static_cast<size_t>(r.width)));
    }
    i += static_cast<size_t>(r.width);
  }
  out.push_back('"');
}

void appendNode(std::string& out, const Node& node) {
  out += "{\"name\":";
  appendString(out, node.Name);
  if (!node.Description.empty()) {
    out += ",\"description\":";
    appendString(out, node.Description);
  }
  out += ",\"fieldName\":";
  appendString(out, node.FieldName);
  if (!node.Value.empty()) {
    out += ",\"value\":";
    appendString(out, node.Value);
  }
  if (node.Disabled) out += ",\"disabled\":true";
  if (node.Kind != reflect::Kind::Invalid) out += fmt::format(",\"kind\":{}", static_cast<int>(node.Kind));
  if (!node.Tag.empty()) {
    out += ",\"tag\":";
    appendString(out, node.Tag);
  }
  if (!node.Children.empty()) {
    out += ",\"children\":[";
    for (size_t i = 0; i < node.Children.size(); ++i) {
      if (i > 0) out.push_back(',');
      appendNode(out, node.Children[i]);
    }
    out.push_back(']');
  }
  out.push_back('}');
}

}  // namespace

std::string MarshalJSON(const Node& node) {
  std::string out;
  appendNode(out, node);
  return out;
}

}  // namespace config
