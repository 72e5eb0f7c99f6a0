// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "templates/renderer.h"


#include <fstream>
#include <regex>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/process.h"

namespace templates {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using json = nlohmann::json;

// Runs a Python script with `input` on its standard input and returns what it
// printed: the generated YAML is read by a parser other than ours.
std::string runPython(const std::string& script, const std::string& input) {
  // Needs python3 on the path, with the yaml module for the scripts below. A failing script is
  // recorded with EXPECT, since the ASSERT macros cannot be used in a function that returns a
  // value; the caller then gets whatever was printed.
  testsupport::ProcessResult r = testsupport::Run({"python3", "-c", script}, {}, input);
  EXPECT_EQ(r.status, 0) << "python3 failed on:\n" << input << r.err;
  return r.out;
}

// Every document of the stream, as JSON.
json parseYAML(const std::string& text) {
  // The documents become one JSON array in stream order, so a test can address a document by its
  // position.
  std::string out = runPython("import yaml,sys,json; json.dump(list(yaml.safe_load_all(sys.stdin)), sys.stdout)", text);
  // With exceptions off, unreadable output gives a discarded value instead of a throw. Callers
  // therefore check is_array() before they index into the result.
  return json::parse(out, nullptr, false);
}

// A file that cannot be opened gives an empty string, so a missing fixture is reported by
// expectFixture as a difference.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Compares with tests/templates/fixtures/<name>; on a difference the text is
// left in the build tree for review.
void expectFixture(const std::string& name, const std::string& got) {
  std::string want = readFile(std::string(VELCTL_SOURCE_DIR) + "/tests/templates/fixtures/" + name);
  if (got != want) {
    std::string actual = std::string(VELCTL_BINARY_DIR) + "/" + name + ".actual";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the failure message names it.
    std::ofstream(actual, std::ios::binary) << got;
    ADD_FAILURE() << "output differs from fixture " << name << "; written to " << actual;
  }
}

// The volume name is a fresh UUID on every rendering.
std::string withoutVolumeName(const std::string& text, std::string* uuid = nullptr) {
  // The pattern asks for a quoted version 4 UUID after name:, so other names in the stack are left
  // alone. Being static, it is compiled only once.
  static const std::regex volume(
      "name: \"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})\"");
  std::smatch m;
  EXPECT_TRUE(std::regex_search(text, m, volume)) << text;
  // Group 1 is the UUID without its quotes. The caller can compare it with that of another
  // rendering.
  if (uuid != nullptr && !m.empty()) *uuid = m[1];
  // Each match is replaced by the same word, which makes two renderings, or a rendering and its
  // fixture, comparable as text.
  return std::regex_replace(text, volume, "name: \"UUID\"");
}

Config baseConfig() {
  Config c;
  c.Cluster = "prod";
  c.TLS.BundlePath = "./bundle.zip";
  // The length is given because the literal holds a NUL, at which a plain C string would end. The
  // NUL, the 0xff byte, the newline and the template braces make it clear that the bundle is raw
  // data, not text to be expanded.
  c.TLS.Bundle = std::string("PK\x03\x04\x00\xff\n{{x}}\"", 12);
  return c;
}

// For renderings that should succeed. An error is recorded as a test failure and the text written
// up to then is still returned.
std::string render(const Renderer& r, std::string_view component, const Config& c) {
  base::StringWriter out;
  base::Error err = r.Render(out, component, c);
  EXPECT_FALSE(err) << err.Message();
  return out.Text();
}

// Kubernetes renders controllers and proxies in one stream and wants both counts above zero; its
// component is the empty name. Swarm has one stack for each and wants exactly one of them. A
// negative count alone is treated as not given, but for Swarm -1 next to 2 is reported as both
// given.
TEST(RendererTest, GetComponentChecksTheCounts) {
  struct Case {
    std::int64_t controllers, proxies;
    std::string kubernetes, swarm;  // component, or the error message
  };
  const std::string both = "controllers and proxies must both be given";
  const std::string together = "controllers and proxies cannot be given at the same time";
  const std::string neither = "either controller or proxies must be given";
  const Case cases[] = {
      {3, 2, "", together},
      {3, 0, both, "controllers"},
      {0, 2, both, "proxies"},
      {0, 0, both, neither},
      {-1, 0, both, neither},
      {0, -1, both, neither},
      {-1, 2, both, together},
  };
  for (const Case& c : cases) {
    auto k = KubernetesRenderer().GetComponent(c.controllers, c.proxies);
    // A row has one column per platform: the component on success, the error message otherwise. No
    // message equals a component name, so the two cannot be confused.
    EXPECT_EQ(k ? *k : k.error().Message(), c.kubernetes) << c.controllers << "," << c.proxies;
    auto s = SwarmRenderer().GetComponent(c.controllers, c.proxies);
    EXPECT_EQ(s ? *s : s.error().Message(), c.swarm) << c.controllers << "," << c.proxies;
  }
}

TEST(RendererTest, UnknownComponentsAreRefused) {
  base::StringWriter out;
  // The accepted names differ by platform: "controllers" is known to Swarm but not to Kubernetes,
  // and the empty name the other way round. "api-proxies" is a service inside the Swarm
  // controllers stack, not a component.
  EXPECT_EQ(KubernetesRenderer().Render(out, "controllers", baseConfig()).Message(),
            "component \"controllers\" is not supported");
  EXPECT_EQ(SwarmRenderer().Render(out, "", baseConfig()).Message(), "component \"\" is not supported");
  EXPECT_EQ(SwarmRenderer().Render(out, "api-proxies", baseConfig()).Message(),
            "component \"api-proxies\" is not supported");
  // The three calls share one writer, so this shows that an unknown component is refused before
  // any output is written.
  EXPECT_EQ(out.Text(), "");
}

TEST(RendererTest, KubernetesStream) {
  Config c = baseConfig();
  c.Kubernetes.Namespace = "velmora";
  c.Controllers = 3;
  c.Proxies = 2;
  std::string text = render(KubernetesRenderer(), "", c);
  expectFixture("kubernetes.yaml", text);

  json docs = parseYAML(text);
  ASSERT_TRUE(docs.is_array()) << text;
  // Kinds and names are gathered in stream order, since the order of the documents is part of what
  // is checked.
  std::vector<std::string> kinds, names;
  for (const json& d : docs) {
    kinds.push_back(d["kind"]);
    names.push_back(d["metadata"]["name"]);
    bool unlabelled = d["kind"] == "Namespace" || d["kind"] == "CustomResourceDefinition";
    if (unlabelled) {
      EXPECT_FALSE(d["metadata"].contains("labels")) << d["metadata"];
    } else {
      // The inner parentheses are needed: the preprocessor does not treat braces as grouping, so
      // the commas in the initializer would split it into several macro arguments.
      EXPECT_EQ(d["metadata"]["labels"], (json{{"app", "velmora"}, {"release", "prod"}})) << d["metadata"];
    }
    // Cluster roles and their bindings belong to no namespace, so among the labelled documents
    // only the others must name one.
    if (!unlabelled && d["kind"] != "ClusterRole" && d["kind"] != "ClusterRoleBinding") {
      EXPECT_EQ(d["metadata"]["namespace"], "velmora") << d["metadata"];
    }
  }
  // The definitions and the namespace come before the objects that depend on them, so the stream
  // can be applied from top to bottom. The positions are used below: 0 to 4 are the definitions, 7
  // the cluster role, 11 the controllers and 13 the proxies.
  EXPECT_THAT(kinds, ElementsAre("CustomResourceDefinition", "CustomResourceDefinition", "CustomResourceDefinition",
                                 "CustomResourceDefinition", "CustomResourceDefinition", "Namespace", "ServiceAccount",
                                 "ClusterRole", "ClusterRoleBinding", "Secret", "Service", "StatefulSet", "Service",
                                 "Deployment"));
  const std::string group(CustomResourceGroup);
  EXPECT_THAT(names, ElementsAre("ingressroutes." + group, "middlewares." + group, "tlsoptions." + group,
                                 "ingressroutetcps." + group, "korvaneservices." + group, "velmora", "prod-svc-acc",
                                 "prod-svc-acc-role", "prod-svc-acc", "prod-mtls", "prod-ctrl-svc", "prod-controller",
                                 "prod-proxy-svc", "prod-proxy"));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(docs[i]["spec"]["group"], group);
  // The cluster role grants on the same group as the definitions.
  EXPECT_EQ(docs[7]["rules"].back()["apiGroups"], json::array({group}));

  const json& controllers = docs[11]["spec"];
  EXPECT_EQ(controllers["replicas"], 3);
  const json& controller = controllers["template"]["spec"]["containers"][0];
  EXPECT_EQ(controller["name"], "prod-controller");
  EXPECT_EQ(controller["image"], std::string(Image));
  // $(POD_NAME) and $(POD_NAMESPACE) stay as they are in the output, because Kubernetes fills them
  // in when the container starts. The expected bootstrap count follows Controllers, here 3, and
  // the log flags are written even when their values are empty.
  EXPECT_THAT(controller["command"].get<std::vector<std::string>>(),
              ElementsAre("/velmora", "controller", "--name=$(POD_NAME)",
                          "--advertise=$(POD_NAME).prod-ctrl-svc.$(POD_NAMESPACE):4242",
                          "--discovery.dns.bootstrapexpected=3", "--discovery.dns.domain=prod-ctrl-svc.$(POD_NAMESPACE)",
                          "--jointoken.kubernetes.prefix=prod", "--jointoken.kubernetes.namespace=velmora",
                          "--log.level=", "--log.filepath=", "--log.format=",
                          "--api.bundle=/var/run/mtls/bundle.zip"));
  // The init container waits for the DNS name of the controller service, which is the last
  // argument of its command.
  EXPECT_EQ(controllers["template"]["spec"]["initContainers"][0]["command"].back(),
            "prod-ctrl-svc.velmora.svc.cluster.local");

  const json& proxies = docs[13]["spec"];
  EXPECT_EQ(proxies["replicas"], 2);
  const json& proxy = proxies["template"]["spec"]["containers"][0];
  EXPECT_THAT(proxy["command"].get<std::vector<std::string>>(),
              ElementsAre("/velmora", "proxy", "--name=$(POD_NAME)",
                          "--discovery.dns.domain=prod-ctrl-svc.$(POD_NAMESPACE)",
                          "--jointoken.file.path=/var/run/secrets", "--log.level=", "--log.filepath=", "--log.format="));
  // The secret prod-tokens is not among the documents listed above, so the proxy pods refer to a
  // secret that this stream does not create.
  EXPECT_EQ(proxies["template"]["spec"]["volumes"][1]["secret"]["secretName"], "prod-tokens");
  // The probe is commented out in the YAML and so invisible to the parser; it can only be looked
  // for in the raw text.
  EXPECT_THAT(text, HasSubstr("          # readinessProbe:\n"));
}

TEST(RendererTest, KubernetesSecretHoldsTheBundleBytes) {
  Config c = baseConfig();
  c.Kubernetes.Namespace = "velmora";
  c.Controllers = c.Proxies = 1;
  // Appends every byte value once to the 12 bytes of baseConfig, 268 bytes in all, so that no
  // value can be lost or changed in the encoding unnoticed.
  for (unsigned i = 0; i < 256; ++i) c.TLS.Bundle.push_back(static_cast<char>(i));
  // With validate=True Python refuses characters outside the base64 alphabet instead of skipping
  // them. The bytes are printed as hex because raw binary would not pass through text output
  // unchanged.
  std::string hex = runPython(
      "import yaml,sys,base64\n"
      "for d in yaml.safe_load_all(sys.stdin):\n"
      "  if d[\"kind\"] == \"Secret\": print(base64.b64decode(d[\"data\"][\"bundle.zip\"], validate=True).hex())",
      render(KubernetesRenderer(), "", c));
  std::string want;
  // Read as unsigned char, so that bytes from 0x80 up count as 128 to 255 and give two digits
  // each.
  for (unsigned char ch : c.TLS.Bundle) want += fmt::format("{:02x}", ch);
  // The newline is the one that Python's print adds.
  EXPECT_EQ(hex, want + "\n");
}

// Values from the operator may hold YAML, shell or template syntax; they must
// come out as the same values without changing the documents around them.
TEST(RendererTest, OperatorValuesCannotChangeTheStructure) {
  Config c = baseConfig();
  // The quote would close a string in YAML or in the shell, the semicolon would start a second
  // command, and the # would hide the rest of the line.
  c.Cluster = "x\"; touch /tmp/p #";
  c.Kubernetes.Namespace = "ns\n  evil: true";
  c.Log = {"debug\n    - --privileged", "{{Image}}", "a: b"};
  c.Controllers = c.Proxies = 1;
  json docs = parseYAML(render(KubernetesRenderer(), "", c));
  ASSERT_TRUE(docs.is_array());
  // The same number of documents as with plain values, so the fixed positions used below still
  // hold.
  ASSERT_EQ(docs.size(), 14u);
  EXPECT_EQ(docs[5]["metadata"], (json{{"name", "ns\n  evil: true"}}));
  const json& pod = docs[11]["spec"]["template"]["spec"];
  // The script is constant and the host name reaches it as $1, so the shell never parses the
  // cluster name or the namespace as code. "wait-dns" only fills $0.
  EXPECT_THAT(pod["initContainers"][0]["command"].get<std::vector<std::string>>(),
              ElementsAre("sh", "-c",
                          "until nslookup -type=a \"$1\"; do echo \"waiting for published dns records\"; sleep 1; done",
                          "wait-dns", "x\"; touch /tmp/p #-ctrl-svc.ns\n  evil: true.svc.cluster.local"));
  std::vector<std::string> args = pod["containers"][0]["command"];
  ASSERT_EQ(args.size(), 12u);
  // Arguments 8 to 10 are the log flags. The line break and dash in the level did not add an item
  // to the list, and {{Image}} in the path was not expanded, which shows that inserted values are
  // not read as template text again.
  EXPECT_THAT(std::vector<std::string>(args.begin() + 8, args.begin() + 11),
              ElementsAre("--log.level=debug\n    - --privileged", "--log.filepath={{Image}}", "--log.format=a: b"));

  c.TLS.BundlePath = "b: c\n#d";
  c.Swarm.Nodes = {"n1\n  - x"};
  c.Swarm.UCPBundleFiles = {"dir/ca: pem"};
  c.Proxies = 0;
  // The component is passed directly, without GetComponent, and Controllers is still 1 from above,
  // so the stack holds one controller for the one node.
  json stack = parseYAML(render(SwarmRenderer(), "controllers", c));
  ASSERT_TRUE(stack.is_array());
  EXPECT_EQ(stack[0]["secrets"]["bundle"]["file"], "b: c\n#d");
  // The secret is named "ucp-" plus the last part of the path, so dir/ca: pem gives "ucp-ca: pem",
  // while file keeps the whole path.
  EXPECT_EQ(stack[0]["secrets"]["ucp-ca: pem"]["file"], "dir/ca: pem");
  EXPECT_EQ(stack[0]["services"]["controller-0"]["deploy"]["placement"]["constraints"],
            json::array({"node.id == n1\n  - x"}));
}

TEST(RendererTest, SwarmControllers) {
  Config c = baseConfig();
  c.Controllers = 3;
  // One node more than there are controllers: controller i is pinned to node i, and node-d stays
  // unused.
  c.Swarm.Nodes = {"node-a", "node-b", "node-c", "node-d"};
  c.Log = {"DEBUG", "/var/log/velmora.log", "json"};
  std::string first, second;
  // The UUID is taken out before the text is compared with the fixture, and kept in first for the
  // comparison with the second rendering.
  std::string text = withoutVolumeName(render(SwarmRenderer(), "controllers", c), &first);
  expectFixture("swarm-controllers.yaml", text);
  // A new volume name on every rendering, nothing else changes.
  EXPECT_EQ(withoutVolumeName(render(SwarmRenderer(), "controllers", c), &second), text);
  EXPECT_NE(first, second);

  json stack = parseYAML(text);
  ASSERT_TRUE(stack.is_array());
  ASSERT_EQ(stack.size(), 1u);
  const json& services = stack[0]["services"];
  std::vector<std::string> names;
  for (const auto& [name, service] : services.items()) names.push_back(name);
  EXPECT_THAT(names, ElementsAre("api-proxies", "controller-0", "controller-1", "controller-2"));  // sorted keys
  for (int i = 0; i < 3; ++i) {
    const json& s = services["controller-" + std::to_string(i)];
    EXPECT_EQ(s["deploy"]["placement"]["constraints"], json::array({"node.id == " + c.Swarm.Nodes[i]}));
    // Without UCP files the controllers get the Docker socket of their node as a mount.
    EXPECT_EQ(s["volumes"], json::array({"velmora:/var/lib/velmora", "/var/run/docker.sock:/var/run/docker.sock"}));
  }
  // The middle controller shows best that the peer list leaves out the controller itself:
  // controller-1 gets 0 and 2. The same list in controller-0 would hold 1 and 2.
  EXPECT_THAT(services["controller-1"]["command"].get<std::vector<std::string>>(),
              ElementsAre("controller", "--name=controller-1", "--advertise=controller-1:4242",
                          "--discovery.static.peers=controller-0:4242,controller-2:4242",
                          "--jointoken.swarm.prefix=prod", "--log.level=DEBUG",
                          "--log.filepath=/var/log/velmora.log", "--log.format=json",
                          "--api.bundle=/var/run/mtls/bundle.zip"));
  // Unlike the peer list of a controller, the services list names all the controllers.
  EXPECT_THAT(services["api-proxies"]["command"].get<std::vector<std::string>>(),
              ElementsAre("api-proxy", "--bind=:55055",
                          "--services=controller-0:55055,controller-1:55055,controller-2:55055"));
  EXPECT_EQ(services["api-proxies"]["ports"], json::array({"55055:55055"}));
}

TEST(RendererTest, SwarmControllersWithUCP) {
  Config c = baseConfig();
  c.Controllers = 1;
  c.Swarm.Nodes = {"node-a"};
  c.Swarm.UCPBundleFiles = {"assets/ca.pem", "assets/cert.pem", "assets/key.pem"};
  c.Swarm.UCPEndpoint = "tcp://ucp.example:443";
  std::string text = withoutVolumeName(render(SwarmRenderer(), "controllers", c));
  expectFixture("swarm-controllers-ucp.yaml", text);

  json stack = parseYAML(text);
  ASSERT_TRUE(stack.is_array());
  // The bundle keeps its plain name. The UCP files get the ucp- prefix, which keeps their names
  // apart from it.
  EXPECT_EQ(stack[0]["secrets"], (json{{"bundle", {{"file", "./bundle.zip"}}},
                                       {"ucp-ca.pem", {{"file", "assets/ca.pem"}}},
                                       {"ucp-cert.pem", {{"file", "assets/cert.pem"}}},
                                       {"ucp-key.pem", {{"file", "assets/key.pem"}}}}));
  const json& s = stack[0]["services"]["controller-0"];
  // With UCP files the Docker socket is no longer mounted; the controller gets an endpoint and a
  // certificate directory instead.
  EXPECT_EQ(s["volumes"], json::array({"velmora:/var/lib/velmora"}));
  // The targets drop the ucp- prefix and lie together in /var/run/ucp, the directory that the
  // certpath flag below points to. A change to one has to be made in the other.
  EXPECT_EQ(s["secrets"], (json::array({{{"source", "bundle"}, {"target", "/var/run/mtls/bundle.zip"}},
                                        {{"source", "ucp-ca.pem"}, {"target", "/var/run/ucp/ca.pem"}},
                                        {{"source", "ucp-cert.pem"}, {"target", "/var/run/ucp/cert.pem"}},
                                        {{"source", "ucp-key.pem"}, {"target", "/var/run/ucp/key.pem"}}})));
  // A single controller has no peers, but the flag is still written, with an empty value.
  EXPECT_THAT(s["command"].get<std::vector<std::string>>(),
              ElementsAre("controller", "--name=controller-0", "--advertise=controller-0:4242",
                          "--discovery.static.peers=", "--jointoken.swarm.prefix=prod",
                          "--jointoken.swarm.certpath=/var/run/ucp",
                          "--jointoken.swarm.endpoint=tcp://ucp.example:443", "--log.level=", "--log.filepath=",
                          "--log.format=", "--api.bundle=/var/run/mtls/bundle.zip"));
}

TEST(RendererTest, SwarmProxies) {
  Config c = baseConfig();
  c.Proxies = 4;
  // No UUID has to be taken out here, so the text is compared with the fixture as rendered.
  std::string text = render(SwarmRenderer(), "proxies", c);
  expectFixture("swarm-proxies.yaml", text);

  json stack = parseYAML(text);
  ASSERT_TRUE(stack.is_array());
  // The join token is external: Swarm expects a config named prod-proxy to exist when the stack is
  // deployed, and does not create it.
  EXPECT_EQ(stack[0]["configs"], (json{{"proxy-join-token", {{"external", true}, {"name", "prod-proxy"}}}}));
  const json& s = stack[0]["services"]["proxies"];
  // The proxies are replicas of one service, whereas each controller is a service of its own.
  EXPECT_EQ(s["deploy"]["replicas"], 4);
  EXPECT_EQ(s["ports"], json::array({"80:80", "443:443"}));
  // controller-0 is the only peer given, although this test sets no controller count.
  EXPECT_THAT(s["command"].get<std::vector<std::string>>(),
              ElementsAre("proxy", "--discovery.static.peers=controller-0:4242",
                          "--jointoken.file.path=/var/run/secrets", "--log.level=", "--log.filepath=",
                          "--log.format="));
}

TEST(RendererTest, ExecutionFailuresAreWrapped) {
  Config c = baseConfig();
  c.Controllers = 3;
  c.Swarm.Nodes = {"node-a", "node-b"};
  base::StringWriter out;
  // Three controllers need nodes 0, 1 and 2, but there are only two nodes, so the lookup for the
  // third fails. The message names the template, since the failure lies in its execution.
  EXPECT_EQ(SwarmRenderer().Render(out, "controllers", c).Message(),
            "unable to render template: controllers.yaml.tmpl: error calling index: index out of range: 2");

  // A writer that fails on the first write, as a full disk would.
  struct FailingWriter final : base::Writer {
    base::Error Write(std::string_view) override { return base::Error::New("write /dev/full: no space left on device"); }
  } full;
  c.Controllers = c.Proxies = 1;
  // The error of the writer is wrapped without a template name, which tells it apart from a failed
  // lookup such as the one above.
  EXPECT_EQ(KubernetesRenderer().Render(full, "", c).Message(),
            "unable to render template: write /dev/full: no space left on device");
}

TEST(RendererDeathTest, BrokenBuiltInTemplateAborts) {
  // The renderer takes its template lookup as an argument. This one returns a section that is
  // never closed, whatever name is asked for.
  SwarmRenderer broken([](std::string_view) -> std::string_view { return "{{#controllers}}\nunclosed\n"; });
  Config c = baseConfig();
  base::StringWriter out;
  // A template that does not parse is a mistake in the program, not in the input, so Render aborts
  // instead of returning an error. The component "proxies" selects proxies.yaml.tmpl, which the
  // message names.
  EXPECT_DEATH((void)broken.Render(out, "proxies", c), "template: proxies.yaml.tmpl: ");
}

}  // namespace
}  // namespace templates
