// YAML reading and writing of the cluster configuration file. The shared
// YAML layer reads the document and resolves scalars (YAML 1.1: null, bool,
// int, float, timestamp); the error texts follow the reader the files were
// first written for, so that existing files and messages stay as they were.
#include <yaml.h>

#include <cmath>

#include "cluster/config.h"
#include "yaml/document.h"

namespace cluster {
namespace {

constexpr yaml::Limits kLimits{.maxDepth = 64};

using yaml::Node;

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
  static bool isNull(const Node* n) { return n == nullptr || n->IsNull(); }

  void mismatch(const Node* n, std::string_view into) {
    std::string_view tag;
    std::string value;
    if (n->IsMapping()) {
      tag = "!!map";
    } else if (n->IsSequence()) {
      tag = "!!seq";
    } else {
      value = n->value.size() > 10 ? " `" + n->value.substr(0, 7) + "...`" : " `" + n->value + "`";
      if (!n->tag.empty()) {
        tag = n->ShortTag();
      } else if (!n->plain) {
        tag = "str";
      } else {
        const yaml::Tag resolved = yaml::Resolve(n->value).tag;
        tag = resolved == yaml::Tag::Null ? "str" : yaml::TagName(resolved);
      }
    }
    std::string shown = tag.starts_with("!") ? std::string(tag) : fmt::format("!!{}", tag);
    errors_.push_back(fmt::format("line {}: cannot unmarshal {}{} into {}", n->line, shown, value, into));
  }

  bool expectMapping(const Node* n, std::string_view type) {
    if (n->IsMapping()) return true;
    mismatch(n, type);
    return false;
  }

  template <class F>
  static void forEachKey(const Node* n, F&& f) {
    for (size_t i = 0; i + 1 < n->children.size(); i += 2) {
      const Node* key = n->children[i];
      if (key->IsScalar()) f(key->value, n->children[i + 1]);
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
    } else if (n->IsScalar()) {
      out = n->value;
    } else {
      mismatch(n, "string");
    }
  }

  void decodeData(const Node* n, Data& out) {
    if (isNull(n)) {
      out.clear();
    } else if (n->IsScalar()) {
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
    if (n->IsScalar() && n->tag.empty() && n->plain) {
      const yaml::Resolved r = yaml::Resolve(n->value);
      if (r.tag == yaml::Tag::Int && !r.isUnsigned && r.integer >= 0 && r.integer <= 65535) {
        out = static_cast<uint16_t>(r.integer);
        return;
      }
      if (r.tag == yaml::Tag::Float && r.floating >= 0 && r.floating <= 65535 && std::floor(r.floating) == r.floating) {
        out = static_cast<uint16_t>(r.floating);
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
        if (!v->IsSequence()) {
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
    } else if (yaml::Resolve(text).tag != yaml::Tag::Str || yaml::IsBase60Float(text)) {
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
  yaml::Document doc;
  if (!doc.Load(text, kLimits)) return base::Fail(problemError(doc.Problem()));
  Config config;
  Decoder decoder;
  decoder.Decode(doc.Root(), config);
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
