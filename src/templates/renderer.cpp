// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "templates/renderer.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <kainjow/mustache.hpp>

#include "base/gotext.h"
#include "templates/assets.h"
#include "templates/functions.h"

namespace templates {
namespace {

namespace mustache = kainjow::mustache;

// One execution of a template: where its text goes, and the first failure,
// after which nothing more is written.
struct Execution {
  base::Writer& out;
  base::Error err;

  void Fail(base::Error e) {
    if (!err) err = std::move(e);
  }
};

// Mustache data are texts; lists of texts become lists of text values.
mustache::data stringList(const std::vector<std::string>& items) {
  mustache::data list(mustache::data::type::list);
  for (const std::string& item : items) list.push_back(mustache::data(item));
  return list;
}

mustache::data configData(const Config& config) {
  mustache::data log;
  log.set("Level", config.Log.Level);
  log.set("FilePath", config.Log.FilePath);
  log.set("Format", config.Log.Format);

  mustache::data tls;
  tls.set("BundlePath", config.TLS.BundlePath);
  tls.set("Bundle", config.TLS.Bundle);

  mustache::data kubernetes;
  kubernetes.set("Namespace", config.Kubernetes.Namespace);

  mustache::data swarm;
  swarm.set("Nodes", stringList(config.Swarm.Nodes));
  swarm.set("UCPBundleFiles", stringList(config.Swarm.UCPBundleFiles));
  swarm.set("UCPEndpoint", config.Swarm.UCPEndpoint);

  mustache::data data;
  data.set("Cluster", config.Cluster);
  data.set("Controllers", std::to_string(config.Controllers));
  data.set("Proxies", std::to_string(config.Proxies));
  data.set("Log", log);
  data.set("TLS", tls);
  data.set("Kubernetes", kubernetes);
  data.set("Swarm", swarm);
  return data;
}

// The record and image every template sees, and the functions it may call
// on a section's rendered text ({{#quote}}...{{/quote}}). Everything taken
// from the operator goes through quote, so that no value can change the
// structure of the YAML around it.
mustache::data templateData(const Config& config, Execution& exec) {
  mustache::data data;
  data.set("Config", configData(config));
  data.set("Image", std::string(Image));
  data.set("CustomResourceGroup", std::string(CustomResourceGroup));
  data.set("quote", mustache::lambda2([](const std::string& text, const mustache::renderer& render) {
             return base::Quote(render(text));
           }));
  data.set("b64enc", mustache::lambda2([](const std::string& text, const mustache::renderer& render) {
             return B64Enc(render(text));
           }));
  data.set("fileBase", mustache::lambda2([](const std::string& text, const mustache::renderer& render) {
             return std::string(base::PathBase(render(text)));
           }));
  data.set("uuidv4", mustache::lambda([&exec](const std::string&) {
             base::Result<std::string> id = UUIDv4();
             if (!id) {
               exec.Fail(id.error());
               return std::string();
             }
             return std::move(*id);
           }));
  return data;
}

// A line holding nothing but a section tag belongs to the template, not to
// the output. The library drops such lines only around sections it renders,
// so a skipped section would leave blank lines: the tag is joined to the
// next line before parsing instead.
std::string joinStandaloneTags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    std::string_view tag = line;
    while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
    while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
    bool standalone = tag.size() > 4 && tag.starts_with("{{") && tag.ends_with("}}") &&
                      (tag[2] == '#' || tag[2] == '^' || tag[2] == '/' || tag[2] == '!') &&
                      tag.find("}}") == tag.size() - 2;
    if (standalone && end != std::string_view::npos) {
      out += tag;
    } else {
      out += line;
      if (end != std::string_view::npos) out += '\n';
    }
  }
  return out;
}

base::Error execute(std::string_view name, std::string_view text, const mustache::data& data, Execution& exec) {
  mustache::mustache tmpl(joinStandaloneTags(text));
  if (!tmpl.is_valid()) {
    std::fprintf(stderr, "template: %.*s: %s\n", static_cast<int>(name.size()), name.data(),
                 tmpl.error_message().c_str());
    std::abort();
  }
  // The output is YAML, not HTML: values go out as they are (or quoted).
  tmpl.set_custom_escape([](const std::string& s) { return s; });
  tmpl.render(data, [&exec](const std::string& chunk) {
    if (exec.err || chunk.empty()) return;
    if (base::Error e = exec.out.Write(chunk)) exec.Fail(e);
  });
  if (!tmpl.is_valid()) exec.Fail(base::Errorf("{}: {}", name, tmpl.error_message()));
  if (exec.err) return base::Errorf("unable to render template: {}", exec.err);
  return {};
}

base::Error unsupported(std::string_view component) {
  return base::Errorf("component {} is not supported", base::Quote(component));
}

}  // namespace

KubernetesRenderer::KubernetesRenderer() : AssetFunc(kubernetes::MustAsset) {}

base::Result<std::string> KubernetesRenderer::GetComponent(std::int64_t controllers, std::int64_t proxies) const {
  if (controllers > 0 && proxies > 0) return std::string();
  return base::Fail(base::Error::New("controllers and proxies must both be given"));
}

base::Error KubernetesRenderer::Render(base::Writer& out, std::string_view component, const Config& config) const {
  if (!component.empty()) return unsupported(component);

  std::string text;
  for (std::string_view file : {"crd.yaml.tmpl", "namespace.yaml.tmpl", "rbac.yaml.tmpl", "secrets.yaml.tmpl",
                                "controller.yaml.tmpl", "proxy.yaml.tmpl"}) {
    if (!text.empty()) text += "\n---\n";
    text += AssetFunc(file);
  }
  Execution exec{out, {}};
  return execute("kubernetes", text, templateData(config, exec), exec);
}

SwarmRenderer::SwarmRenderer() : AssetFunc(swarm::MustAsset) {}

base::Result<std::string> SwarmRenderer::GetComponent(std::int64_t controllers, std::int64_t proxies) const {
  if (controllers != 0 && proxies != 0) {
    return base::Fail(base::Error::New("controllers and proxies cannot be given at the same time"));
  }
  if (controllers > 0) return std::string("controllers");
  if (proxies > 0) return std::string("proxies");
  return base::Fail(base::Error::New("either controller or proxies must be given"));
}

base::Error SwarmRenderer::Render(base::Writer& out, std::string_view component, const Config& config) const {
  std::string_view file;
  if (component == "controllers") {
    file = "controllers.yaml.tmpl";
  } else if (component == "proxies") {
    file = "proxies.yaml.tmpl";
  } else {
    return unsupported(component);
  }

  Execution exec{out, {}};
  mustache::data data = templateData(config, exec);
  if (component == "controllers") {
    // One service per controller, pinned to its node and peered with all the others.
    std::vector<std::string> nodes;
    for (std::int64_t i = 0; i < config.Controllers; ++i) {
      base::Result<std::string> node = Index(config.Swarm.Nodes, i);
      if (!node) return base::Errorf("unable to render template: {}: {}", file, node.error());
      nodes.push_back(std::move(*node));
    }
    std::vector<std::string> names = ControllerNames(config.Controllers);
    mustache::data controllers(mustache::data::type::list);
    for (size_t i = 0; i < names.size(); ++i) {
      mustache::data controller;
      controller.set("name", names[i]);
      controller.set("node", nodes[i]);
      controller.set("peers", Join(",", Addrs(Without(names, names[i]), "4242")));
      controllers.push_back(controller);
    }
    data.set("controllers", controllers);
    data.set("apiServices", Join(",", Addrs(names, "55055")));
    data.set("ucp", !config.Swarm.UCPBundleFiles.empty());
  } else {
    // Proxies join the cluster through the first controller.
    data.set("proxyPeers", Join(",", Addrs(ControllerNames(1), "4242")));
  }
  return execute(file, AssetFunc(file), data, exec);
}

}  // namespace templates
