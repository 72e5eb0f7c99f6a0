// YAML reading and writing of the cluster configuration file. libyaml does
// the syntax; scalar resolution (YAML 1.1: null, bool, int, float, timestamp)
// and the error texts follow the reader the files were first written for, so
// that existing files and messages stay as they were.
#include <yaml.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <regex>

#include "base/strconv.h"
#include "cluster/config.h"

namespace cluster {
namespace {

// ---- scalar resolution ------------------------------------------------------

enum class Resolved { Null, Bool, Int, Float, Timestamp, Merge, String };

std::string withoutUnderscores(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '_') out.push_back(c);
  }
  return out;
}

// An integer as the reader resolves it: Go's ParseInt(s, 0, 64), then ParseUint.
std::optional<long double> parseInt(std::string_view s) {
  if (auto n = base::ParseInt(s, 0, 64)) return static_cast<long double>(*n);
  if (auto n = base::ParseUint(s, 0, 64)) return static_cast<long double>(*n);
  return std::nullopt;
}

bool isFloat(const std::string& s) {
  static const std::regex pattern(R"(^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$)");
  return std::regex_match(s, pattern);
}

bool isBase60Float(std::string_view s) {
  static const std::regex pattern(R"(^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$)");
  return std::regex_match(s.begin(), s.end(), pattern);
}

bool isTimestamp(std::string_view s) {
  static const std::regex pattern(R"(^[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt ].*)?$)");
  return std::regex_match(s.begin(), s.end(), pattern);
}

struct Resolution {
  Resolved kind = Resolved::String;
  long double number = 0;
};

Resolution resolvePlain(std::string_view s) {
  static const std::map<std::string_view, Resolved, std::less<>> words = [] {
    std::map<std::string_view, Resolved, std::less<>> m;
    for (auto w : {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON", "n", "N", "no", "No",
                   "NO", "false", "False", "FALSE", "off", "Off", "OFF"}) {
      m.emplace(w, Resolved::Bool);
    }
    for (auto w : {"", "~", "null", "Null", "NULL"}) m.emplace(w, Resolved::Null);
    for (auto w : {".nan", ".NaN", ".NAN", ".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf",
                   "-.INF"}) {
      m.emplace(w, Resolved::Float);
    }
    m.emplace("<<", Resolved::Merge);
    return m;
  }();
  if (auto it = words.find(s); it != words.end()) return {it->second};
  char first = s[0];
  if (first != '-' && first != '+' && first != '.' && !(first >= '0' && first <= '9')) return {};
  std::string plain = withoutUnderscores(s);
  if (auto n = parseInt(plain)) return {Resolved::Int, *n};
  if (isFloat(plain)) return {Resolved::Float, std::strtold(plain.c_str(), nullptr)};
  if (first >= '0' && first <= '9' && isTimestamp(s)) return {Resolved::Timestamp};
  return {};
}

// ---- reading ----------------------------------------------------------------

struct Node {
  enum Kind { Scalar, Sequence, Mapping } kind = Scalar;
  std::string value;
  std::string tag;  // explicit tag, if any
  bool plain = false;
  int line = 0;  // 1-based
  std::vector<const Node*> children;  // mappings: key, value, key, value...
};

std::string_view shortTag(std::string_view tag) {
  constexpr std::string_view prefix = "tag:yaml.org,2002:";
  if (tag.starts_with(prefix)) return tag.substr(prefix.size());
  return tag;
}

class Parser {
 public:
  explicit Parser(std::string_view text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  ~Parser() { yaml_parser_delete(&parser_); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // The root of the first document; nullptr for an empty stream.
  base::Result<const Node*> Document() {
    yaml_event_t event;
    for (;;) {
      if (auto err = next(event)) return base::Fail(err);
      yaml_event_type_t type = event.type;
      yaml_event_delete(&event);
      if (type == YAML_STREAM_END_EVENT) return nullptr;
      if (type == YAML_DOCUMENT_START_EVENT) break;
    }
    if (auto err = next(event)) return base::Fail(err);
    return node(event, 0);
  }

 private:
  base::Error next(yaml_event_t& event) {
    if (yaml_parser_parse(&parser_, &event)) return {};
    size_t line = 0;
    if (parser_.problem_mark.line != 0) {
      line = parser_.problem_mark.line;
      // The scanner reports its position before it moves past the line.
      if (parser_.error == YAML_SCANNER_ERROR) ++line;
    } else if (parser_.context_mark.line != 0) {
      line = parser_.context_mark.line;
    }
    std::string where = line != 0 ? fmt::format("line {}: ", line) : "";
    const char* problem = parser_.problem != nullptr ? parser_.problem : "unknown problem parsing YAML content";
    return base::Error::New(fmt::format("yaml: {}{}", where, problem));
  }

  void remember(const yaml_char_t* anchor, const Node* n) {
    if (anchor != nullptr) anchors_[reinterpret_cast<const char*>(anchor)] = n;
  }

  // Builds the node whose first event is `event`, taking ownership of it.
  base::Result<const Node*> node(yaml_event_t& event, int depth) {
    struct EventGuard {
      yaml_event_t* e;
      ~EventGuard() { yaml_event_delete(e); }
    } guard{&event};
    if (depth > 64) return base::Fail(base::Error::New("yaml: exceeded max depth of 64"));
    if (event.type == YAML_ALIAS_EVENT) {
      auto name = reinterpret_cast<const char*>(event.data.alias.anchor);
      auto it = anchors_.find(name);
      if (it == anchors_.end()) return base::Fail(base::Errorf("yaml: unknown anchor '{}' referenced", name));
      return it->second;
    }
    Node& n = nodes_.emplace_back();
    n.line = static_cast<int>(event.start_mark.line) + 1;
    switch (event.type) {
      case YAML_SCALAR_EVENT: {
        n.value.assign(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
        if (event.data.scalar.tag != nullptr) n.tag = reinterpret_cast<const char*>(event.data.scalar.tag);
        n.plain = event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE || event.data.scalar.style == YAML_ANY_SCALAR_STYLE;
        remember(event.data.scalar.anchor, &n);
        return &n;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        bool mapping = event.type == YAML_MAPPING_START_EVENT;
        n.kind = mapping ? Node::Mapping : Node::Sequence;
        const yaml_char_t* tag = mapping ? event.data.mapping_start.tag : event.data.sequence_start.tag;
        if (tag != nullptr) n.tag = reinterpret_cast<const char*>(tag);
        remember(mapping ? event.data.mapping_start.anchor : event.data.sequence_start.anchor, &n);
        yaml_event_type_t endType = mapping ? YAML_MAPPING_END_EVENT : YAML_SEQUENCE_END_EVENT;
        for (;;) {
          yaml_event_t child;
          if (auto err = next(child)) return base::Fail(err);
          if (child.type == endType) {
            yaml_event_delete(&child);
            return &n;
          }
          auto c = node(child, depth + 1);
          if (!c) return c;
          n.children.push_back(*c);
        }
      }
      default:
        return base::Fail(base::Error::New("yaml: unexpected event"));
    }
  }

  yaml_parser_t parser_;
  std::deque<Node> nodes_;
  std::map<std::string, const Node*> anchors_;
};

// Decodes nodes into the record, collecting type mismatches as the line-by-line
// list the reader has always reported.
class Decoder {
 public:
  base::Error Finish() const {
    if (errors_.empty()) return {};
    std::string text = "yaml: unmarshal errors:";
    for (const auto& e : errors_) text += "\n  " + e;
    return base::Error::New(std::move(text));
  }

  void Decode(const Node* n, Config& out) {
    if (isNull(n)) return;
    if (!expectMapping(n, "velctl.Config")) return;
    forEachKey(n, [&](std::string_view key, const Node* v) {
      if (key == "cluster_name") {
        decodeString(v, out.ClusterName);
      } else if (key == "tls") {
        decodeSection(v, out.TLS, "velctl.TLSConfig", [&](TLSConfig& t) { decodeTLS(v, t); });
      } else if (key == "kubernetes") {
        decodeSection(v, out.Kubernetes, "velctl.KubernetesConfig",
                      [&](KubernetesConfig& k) { decodeKubernetes(v, k); });
      } else if (key == "swarm") {
        decodeSection(v, out.Swarm, "velctl.SwarmConfig", [&](SwarmConfig& s) { decodeSwarm(v, s); });
      }
    });
  }

 private:
  static bool isNull(const Node* n) {
    if (n == nullptr) return true;
    if (n->kind != Node::Scalar) return false;
    if (!n->tag.empty()) return shortTag(n->tag) == "null";
    return n->plain && resolvePlain(n->value).kind == Resolved::Null;
  }

  void mismatch(const Node* n, std::string_view into) {
    std::string_view tag;
    std::string value;
    if (n->kind == Node::Mapping) {
      tag = "!!map";
    } else if (n->kind == Node::Sequence) {
      tag = "!!seq";
    } else {
      value = n->value.size() > 10 ? " `" + n->value.substr(0, 7) + "...`" : " `" + n->value + "`";
      if (!n->tag.empty()) {
        tag = shortTag(n->tag);
      } else if (!n->plain) {
        tag = "str";
      } else {
        switch (resolvePlain(n->value).kind) {
          case Resolved::Bool: tag = "bool"; break;
          case Resolved::Int: tag = "int"; break;
          case Resolved::Float: tag = "float"; break;
          case Resolved::Timestamp: tag = "timestamp"; break;
          case Resolved::Merge: tag = "merge"; break;
          default: tag = "str";
        }
      }
    }
    std::string shown = tag.starts_with("!") ? std::string(tag) : fmt::format("!!{}", tag);
    errors_.push_back(fmt::format("line {}: cannot unmarshal {}{} into {}", n->line, shown, value, into));
  }

  bool expectMapping(const Node* n, std::string_view type) {
    if (n->kind == Node::Mapping) return true;
    mismatch(n, type);
    return false;
  }

  template <class F>
  static void forEachKey(const Node* n, F&& f) {
    for (size_t i = 0; i + 1 < n->children.size(); i += 2) {
      const Node* key = n->children[i];
      if (key->kind == Node::Scalar) f(key->value, n->children[i + 1]);
    }
  }

  template <class T, class F>
  void decodeSection(const Node* n, std::optional<T>& out, std::string_view type, F&& fill) {
    if (isNull(n)) {
      out.reset();
      return;
    }
    if (!expectMapping(n, type)) return;
    out.emplace();
    fill(*out);
  }

  void decodeString(const Node* n, std::string& out) {
    if (isNull(n)) {
      out.clear();
    } else if (n->kind == Node::Scalar) {
      out = n->value;
    } else {
      mismatch(n, "string");
    }
  }

  void decodeData(const Node* n, Data& out) {
    if (isNull(n)) {
      out.clear();
    } else if (n->kind == Node::Scalar) {
      out = n->value;
    } else {
      mismatch(n, "string");
    }
  }

  void decodePort(const Node* n, uint16_t& out) {
    if (isNull(n)) {
      out = 0;
      return;
    }
    if (n->kind == Node::Scalar && n->tag.empty() && n->plain) {
      Resolution r = resolvePlain(n->value);
      bool numeric = r.kind == Resolved::Int || r.kind == Resolved::Float;
      if (numeric && r.number >= 0 && r.number <= 65535 && std::floor(r.number) == r.number) {
        out = static_cast<uint16_t>(r.number);
        return;
      }
    }
    mismatch(n, "uint16");
  }

  void decodeTLS(const Node* n, TLSConfig& out) {
    forEachKey(n, [&](std::string_view key, const Node* v) {
      if (key == "cert") decodeData(v, out.Cert);
      else if (key == "key") decodeData(v, out.Key);
      else if (key == "ca") decodeData(v, out.CA);
    });
  }

  void decodeKubernetes(const Node* n, KubernetesConfig& out) {
    forEachKey(n, [&](std::string_view key, const Node* v) {
      if (key == "config_path") decodeString(v, out.KubeConfig);
      else if (key == "namespace") decodeString(v, out.Namespace);
      else if (key == "forwarded_port") decodePort(v, out.ForwardedPort);
    });
  }

  void decodeSwarm(const Node* n, SwarmConfig& out) {
    forEachKey(n, [&](std::string_view key, const Node* v) {
      if (key == "hosts") {
        out.Hosts.clear();
        if (isNull(v)) return;
        if (v->kind != Node::Sequence) {
          mismatch(v, "[]string");
          return;
        }
        for (const Node* item : v->children) decodeString(item, out.Hosts.emplace_back());
      } else if (key == "port") {
        decodePort(v, out.Port);
      }
    });
  }

  std::vector<std::string> errors_;
};

// ---- writing ----------------------------------------------------------------

class Emitter {
 public:
  Emitter() {
    yaml_emitter_initialize(&emitter_);
    yaml_emitter_set_output(&emitter_, &Emitter::write, &out_);
    yaml_emitter_set_unicode(&emitter_, 1);
  }
  ~Emitter() { yaml_emitter_delete(&emitter_); }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  bool StreamStart() {
    yaml_event_t e;
    yaml_stream_start_event_initialize(&e, YAML_UTF8_ENCODING);
    if (!emit(e)) return false;
    yaml_document_start_event_initialize(&e, nullptr, nullptr, nullptr, 1);
    return emit(e);
  }
  bool StreamEnd() {
    yaml_event_t e;
    yaml_document_end_event_initialize(&e, 1);
    if (!emit(e)) return false;
    yaml_stream_end_event_initialize(&e);
    return emit(e) && yaml_emitter_flush(&emitter_);
  }
  bool MappingStart() {
    yaml_event_t e;
    yaml_mapping_start_event_initialize(&e, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE);
    return emit(e);
  }
  bool MappingEnd() {
    yaml_event_t e;
    yaml_mapping_end_event_initialize(&e);
    return emit(e);
  }
  bool SequenceStart() {
    yaml_event_t e;
    yaml_sequence_start_event_initialize(&e, nullptr, nullptr, 1, YAML_BLOCK_SEQUENCE_STYLE);
    return emit(e);
  }
  bool SequenceEnd() {
    yaml_event_t e;
    yaml_sequence_end_event_initialize(&e);
    return emit(e);
  }
  bool Plain(std::string_view text) { return scalar(text, YAML_PLAIN_SCALAR_STYLE); }
  bool Null() { return Plain("null"); }
  // A text that reads back as the same text: multi-line texts as literal
  // blocks, texts a reader would take for another type in double quotes.
  bool String(std::string_view text) {
    yaml_scalar_style_t style = YAML_PLAIN_SCALAR_STYLE;
    if (text.find('\n') != std::string_view::npos) {
      style = YAML_LITERAL_SCALAR_STYLE;
    } else if (text.empty() || resolvePlain(text).kind != Resolved::String || isBase60Float(text)) {
      style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    }
    return scalar(text, style);
  }

  const std::string& Output() const { return out_; }
  std::string Problem() const {
    return emitter_.problem != nullptr ? std::string("yaml: ") + emitter_.problem : "yaml: invalid text for a YAML scalar";
  }

 private:
  static int write(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    return 1;
  }
  bool scalar(std::string_view text, yaml_scalar_style_t style) {
    yaml_event_t e;
    auto* value = reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data()));
    if (!yaml_scalar_event_initialize(&e, nullptr, nullptr, value, static_cast<int>(text.size()), 1, 1, style)) {
      return false;
    }
    return emit(e);
  }
  bool emit(yaml_event_t& e) { return yaml_emitter_emit(&emitter_, &e) != 0; }

  yaml_emitter_t emitter_;
  std::string out_;
};

}  // namespace

base::Result<Config> DecodeConfig(std::string_view text) {
  Parser parser(text);
  auto root = parser.Document();
  if (!root) return base::Fail(root.error());
  Config config;
  Decoder decoder;
  decoder.Decode(*root, config);
  if (auto err = decoder.Finish()) return base::Fail(err);
  return config;
}

base::Result<std::string> EncodeConfig(const Config& c) {
  Emitter e;
  auto port = [](uint16_t p) { return fmt::format("{}", p); };
  bool ok = e.StreamStart() && e.MappingStart() && e.Plain("cluster_name") && e.String(c.ClusterName) &&
            e.Plain("tls");
  if (ok && c.TLS) {
    ok = e.MappingStart() && e.Plain("cert") && e.String(c.TLS->Cert) && e.Plain("key") && e.String(c.TLS->Key) &&
         e.Plain("ca") && e.String(c.TLS->CA) && e.MappingEnd();
  } else if (ok) {
    ok = e.Null();
  }
  if (ok && c.Kubernetes) {
    const auto& k = *c.Kubernetes;
    ok = e.Plain("kubernetes") && e.MappingStart() && e.Plain("config_path") && e.String(k.KubeConfig) &&
         e.Plain("namespace") && e.String(k.Namespace) && e.Plain("forwarded_port") && e.Plain(port(k.ForwardedPort)) &&
         e.MappingEnd();
  }
  if (ok && c.Swarm) {
    ok = e.Plain("swarm") && e.MappingStart() && e.Plain("hosts") && e.SequenceStart();
    for (size_t i = 0; ok && i < c.Swarm->Hosts.size(); ++i) ok = e.String(c.Swarm->Hosts[i]);
    ok = ok && e.SequenceEnd() && e.Plain("port") && e.Plain(port(c.Swarm->Port)) && e.MappingEnd();
  }
  ok = ok && e.MappingEnd() && e.StreamEnd();
  if (!ok) return base::Fail(base::Error::New(e.Problem()));
  return e.Output();
}

}  // namespace cluster
