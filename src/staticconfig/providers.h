// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The providers section of the static configuration: where the proxy learns
// its routes from (Docker, files, Kubernetes, Marathon, Rancher, a REST
// endpoint, Consul catalog).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "reflect/type.h"

namespace staticconfig {

// The routing rule of containers, applications and services that set none: a
// template that turns the name into a host rule.
inline constexpr std::string_view kDefaultRule = "Host(`{{ normalize .Name }}`)";

namespace types {

// TLS towards a provider's endpoint.
struct ClientTLS {
  // CA is for checking the server. Cert and Key work in the other direction and belong together: a
  // TLS client proves its identity with a certificate and the matching private key, so one without
  // the other is not enough.
  std::string CA;
  // The bools in this struct have no initializers. Create the object with make_unique or with
  // empty braces, which set them to false; a plain local variable would leave them indeterminate.
  // Adding an empty user-written constructor would take that zeroing away. The same holds for the
  // provider structs below.
  bool CAOptional;
  std::string Cert;
  std::string Key;
  // When true, the server's certificate is not verified, so the contents of CA no longer decide
  // whether a connection is accepted.
  bool InsecureSkipVerify;

  // A literal in the form namespace, dot, struct name. Renaming the struct leaves it as it is.
  static constexpr std::string_view TypeName = "types.ClientTLS";
  // Describes the struct as data, with one entry per data member in declaration order. Each entry
  // pairs a member with a tag string that holds a description for people and the member's key in
  // JSON, TOML and YAML. A member missing from the list still exists in C++ but cannot be seen by
  // code that works from Fields(), so a new setting needs both a declaration and an entry.
  static std::vector<reflect::Field> Fields() {
    using Self = ClientTLS;
    // The keys are written out by hand: CA becomes ca and CAOptional becomes caOptional. Editing a
    // key changes the configuration format, while renaming a member and keeping its tag does not.
    // The tags are raw strings because they are full of double quotes; a closing parenthesis
    // directly followed by a double quote inside a description would end the string early.
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            CA, R"(description:"Certificate authority." json:"ca,omitempty" toml:"ca,omitempty" yaml:"ca,omitempty")"),
        VELCTL_FIELD(
            CAOptional,
            R"(description:"The certificate authority is optional." json:"caOptional,omitempty" toml:"caOptional,omitempty" yaml:"caOptional,omitempty")"),
        VELCTL_FIELD(
            Cert,
            R"(description:"Client certificate." json:"cert,omitempty" toml:"cert,omitempty" yaml:"cert,omitempty")"),
        VELCTL_FIELD(Key,
                     R"(description:"Client key." json:"key,omitempty" toml:"key,omitempty" yaml:"key,omitempty")"),
        VELCTL_FIELD(
            InsecureSkipVerify,
            R"(description:"Skip server certificate verification." json:"insecureSkipVerify,omitempty" toml:"insecureSkipVerify,omitempty" yaml:"insecureSkipVerify,omitempty")"));
  }
};

}  // namespace types

namespace docker {

// Settings for reading routes from Docker. After SetDefaults it points at the local socket,
// watches for events and exposes containers, so it is usable without further input. The TLS
// pointer makes the struct move-only: hand it on by reference or with std::move.
struct Provider {
  std::string Constraints;
  bool Watch;
  std::string Endpoint;
  // Holds its own copy of the text: kDefaultRule is a string_view, and assigning it to a
  // std::string copies the characters. Changing the rule of one provider therefore leaves the
  // others alone.
  std::string DefaultRule;
  // Owned here and null until something creates it, since SetDefaults does not. Check it before
  // reading through it.
  std::unique_ptr<staticconfig::types::ClientTLS> TLS;
  // Decides whether containers opt out or opt in. With the preset true, a container that says
  // nothing is exposed; with false, it has to ask for it.
  bool ExposedByDefault;
  bool UseBindPortIP;
  bool SwarmMode;
  std::string Network;
  // Despite its name this is a duration and not a count of seconds: SetDefaults stores 15 *
  // base::kSecond. The Rancher provider's RefreshSeconds is a bare integer that holds 15, so
  // moving a value between the two needs the kSecond factor.
  base::ConfigDuration SwarmModeRefreshSeconds;

  // Fills five of the ten fields. UseBindPortIP and SwarmMode are not among them, so they are
  // false only if the object was value-initialized before the call.
  void SetDefaults();
  static constexpr std::string_view TypeName = "docker.Provider";
  static std::vector<reflect::Field> Fields() {
    using Self = Provider;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            Constraints,
            R"(description:"Expression matched against container labels to decide whether a container gets routes." json:"constraints,omitempty" toml:"constraints,omitempty" yaml:"constraints,omitempty")"),
        VELCTL_FIELD(
            Watch,
            R"(description:"Watch Docker events." json:"watch,omitempty" toml:"watch,omitempty" yaml:"watch,omitempty")"),
        VELCTL_FIELD(
            Endpoint,
            R"(description:"Docker endpoint: a TCP address or a local socket." json:"endpoint,omitempty" toml:"endpoint,omitempty" yaml:"endpoint,omitempty")"),
        VELCTL_FIELD(
            DefaultRule,
            R"(description:"Rule of containers that set none." json:"defaultRule,omitempty" toml:"defaultRule,omitempty" yaml:"defaultRule,omitempty")"),
        VELCTL_FIELD(
            TLS,
            R"(description:"TLS to the Docker endpoint." json:"tls,omitempty" toml:"tls,omitempty" yaml:"tls,omitempty")"),
        VELCTL_FIELD(
            ExposedByDefault,
            R"(description:"Expose containers that do not say otherwise." json:"exposedByDefault,omitempty" toml:"exposedByDefault,omitempty" yaml:"exposedByDefault,omitempty")"),
        VELCTL_FIELD(
            UseBindPortIP,
            R"(description:"Use the address of the bound port instead of the inner network's address." json:"useBindPortIP,omitempty" toml:"useBindPortIP,omitempty" yaml:"useBindPortIP,omitempty")"),
        VELCTL_FIELD(
            SwarmMode,
            R"(description:"Use Docker in Swarm mode." json:"swarmMode,omitempty" toml:"swarmMode,omitempty" yaml:"swarmMode,omitempty")"),
        VELCTL_FIELD(
            Network,
            R"(description:"Default Docker network." json:"network,omitempty" toml:"network,omitempty" yaml:"network,omitempty")"),
        VELCTL_FIELD(
            SwarmModeRefreshSeconds,
            R"(description:"Polling interval in Swarm mode." json:"swarmModeRefreshSeconds,omitempty" toml:"swarmModeRefreshSeconds,omitempty" yaml:"swarmModeRefreshSeconds,omitempty")"));
  }
};

}  // namespace docker

namespace file {

// Settings for reading routes from disk. Directory and Filename are the two ways to name the
// source, and neither has a preset, so there is nothing to load until one of them is given. This
// matches its entry in Providers, which lacks the allowEmpty label that the Docker entry has.
struct Provider {
  std::string Directory;
  bool Watch;
  std::string Filename;
  bool DebugLogGeneratedTemplate;

  // Sets Watch alone. Both paths stay as they were, and DebugLogGeneratedTemplate is false only
  // through value-initialization.
  void SetDefaults();
  static constexpr std::string_view TypeName = "file.Provider";
  static std::vector<reflect::Field> Fields() {
    using Self = Provider;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            Directory,
            R"(description:"Load dynamic configuration from the TOML or YAML files of this directory." json:"directory,omitempty" toml:"directory,omitempty" yaml:"directory,omitempty")"),
        VELCTL_FIELD(
            Watch,
            R"(description:"Watch the file or directory." json:"watch,omitempty" toml:"watch,omitempty" yaml:"watch,omitempty")"),
        VELCTL_FIELD(
            Filename,
            R"(description:"Load dynamic configuration from this file." json:"filename,omitempty" toml:"filename,omitempty" yaml:"filename,omitempty")"),
        VELCTL_FIELD(
            DebugLogGeneratedTemplate,
            R"(description:"Log the configuration generated from templates." json:"debugLogGeneratedTemplate,omitempty" toml:"debugLogGeneratedTemplate,omitempty" yaml:"debugLogGeneratedTemplate,omitempty")"));
  }
};

}  // namespace file

namespace crd {

// Settings for reading routes from Kubernetes custom resources. There is no SetDefaults, so the
// starting values are those of value-initialization, and they carry meaning: empty Endpoint, Token
// and CertAuthFilePath suit a process inside the cluster, and an empty Namespaces list selects all
// namespaces.
struct Provider {
  std::string Endpoint;
  std::string Token;
  std::string CertAuthFilePath;
  // Phrased as a negative so that false, the value-initialized state, keeps the Host header being
  // passed on. Turning it into a positive flag would require a SetDefaults that sets it to true.
  bool DisablePassHostHeaders;
  // An empty list widens the selection instead of narrowing it. Code that filters this list down
  // must not let it become empty by accident, as that would mean every namespace.
  std::vector<std::string> Namespaces;
  std::string LabelSelector;
  std::string IngressClass;
  // Applies to this provider's own refreshes. It is separate from ProvidersThrottleDuration in
  // Providers, which spaces out provider events before a new configuration is applied; setting one
  // does not set the other.
  base::ConfigDuration ThrottleDuration;

  static constexpr std::string_view TypeName = "crd.Provider";
  static std::vector<reflect::Field> Fields() {
    using Self = Provider;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            Endpoint,
            R"(description:"Kubernetes API server endpoint; needed outside the cluster." json:"endpoint,omitempty" toml:"endpoint,omitempty" yaml:"endpoint,omitempty")"),
        VELCTL_FIELD(
            Token,
            R"(description:"Bearer token; not needed inside the cluster." json:"token,omitempty" toml:"token,omitempty" yaml:"token,omitempty")"),
        VELCTL_FIELD(
            CertAuthFilePath,
            R"(description:"Certificate authority file; not needed inside the cluster." json:"certAuthFilePath,omitempty" toml:"certAuthFilePath,omitempty" yaml:"certAuthFilePath,omitempty")"),
        VELCTL_FIELD(
            DisablePassHostHeaders,
            R"(description:"Do not pass the Host header on." json:"disablePassHostHeaders,omitempty" toml:"disablePassHostHeaders,omitempty" yaml:"disablePassHostHeaders,omitempty")"),
        VELCTL_FIELD(
            Namespaces,
            R"(description:"Namespaces to watch; all when empty." json:"namespaces,omitempty" toml:"namespaces,omitempty" yaml:"namespaces,omitempty")"),
        VELCTL_FIELD(
            LabelSelector,
            R"(description:"Label selector of the watched objects." json:"labelSelector,omitempty" toml:"labelSelector,omitempty" yaml:"labelSelector,omitempty")"),
        VELCTL_FIELD(
            IngressClass,
            R"(description:"Value of the Kubernetes ingress-class annotation to watch for." json:"ingressClass,omitempty" toml:"ingressClass,omitempty" yaml:"ingressClass,omitempty")"),
        VELCTL_FIELD(
            ThrottleDuration,
            R"(description:"Minimum time between two refreshes." json:"throttleDuration,omitempty" toml:"throttleDuration,omitempty" yaml:"throttleDuration,omitempty")"));
  }
};

}  // namespace crd

namespace ingress {

// What the provider writes into the status of the Ingress objects.
struct EndpointIngress {
  // IP and Hostname are values given directly, while PublishedService names a Service whose status
  // is copied. The struct accepts all three at once and does not encode which of them wins.
  std::string IP;
  std::string Hostname;
  std::string PublishedService;

  static constexpr std::string_view TypeName = "ingress.EndpointIngress";
  static std::vector<reflect::Field> Fields() {
    using Self = EndpointIngress;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            IP,
            R"(description:"IP used for Kubernetes Ingress endpoints." json:"ip,omitempty" toml:"ip,omitempty" yaml:"ip,omitempty")"),
        VELCTL_FIELD(
            Hostname,
            R"(description:"Hostname used for Kubernetes Ingress endpoints." json:"hostname,omitempty" toml:"hostname,omitempty" yaml:"hostname,omitempty")"),
        VELCTL_FIELD(
            PublishedService,
            R"(description:"Published Kubernetes Service to copy status from." json:"publishedService,omitempty" toml:"publishedService,omitempty" yaml:"publishedService,omitempty")"));
  }
};

// Settings for reading routes from Ingress objects. It repeats the eight settings of crd::Provider
// and adds IngressEndpoint. The two structs share no base, so a change to a common setting has to
// be made in both to keep their keys alike. As in crd::Provider, there is no SetDefaults and empty
// values are meaningful.
struct Provider {
  std::string Endpoint;
  std::string Token;
  std::string CertAuthFilePath;
  bool DisablePassHostHeaders;
  std::vector<std::string> Namespaces;
  std::string LabelSelector;
  std::string IngressClass;
  // Null until something creates it. The member and its key are called ingressEndpoint while the
  // type is EndpointIngress, with the two words swapped, which is easy to mix up. Owning it
  // through unique_ptr makes this provider move-only.
  std::unique_ptr<staticconfig::ingress::EndpointIngress> IngressEndpoint;
  base::ConfigDuration ThrottleDuration;

  static constexpr std::string_view TypeName = "ingress.Provider";
  static std::vector<reflect::Field> Fields() {
    using Self = Provider;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            Endpoint,
            R"(description:"Kubernetes API server endpoint; needed outside the cluster." json:"endpoint,omitempty" toml:"endpoint,omitempty" yaml:"endpoint,omitempty")"),
        VELCTL_FIELD(
            Token,
            R"(description:"Bearer token; not needed inside the cluster." json:"token,omitempty" toml:"token,omitempty" yaml:"token,omitempty")"),
        VELCTL_FIELD(
            CertAuthFilePath,
            R"(description:"Certificate authority file; not needed inside the cluster." json:"certAuthFilePath,omitempty" toml:"certAuthFilePath,omitempty" yaml:"certAuthFilePath,omitempty")"),
        VELCTL_FIELD(
            DisablePassHostHeaders,
            R"(description:"Do not pass the Host header on." json:"disablePassHostHeaders,omitempty" toml:"disablePassHostHeaders,omitempty" yaml:"disablePassHostHeaders,omitempty")"),
        VELCTL_FIELD(
            Namespaces,
            R"(description:"Namespaces to watch; all when empty." json:"namespaces,omitempty" toml:"namespaces,omitempty" yaml:"namespaces,omitempty")"),
        VELCTL_FIELD(
            LabelSelector,
            R"(description:"Label selector of the watched objects." json:"labelSelector,omitempty" toml:"labelSelector,omitempty" yaml:"labelSelector,omitempty")"),
        VELCTL_FIELD(
            IngressClass,
            R"(description:"Value of the Kubernetes ingress-class annotation to watch for." json:"ingressClass,omitempty" toml:"ingressClass,omitempty" yaml:"ingressClass,omitempty")"),
        VELCTL_FIELD(
            IngressEndpoint,
            R"(description:"Endpoint written into the status of the Ingress objects." json:"ingressEndpoint,omitempty" toml:"ingressEndpoint,omitempty" yaml:"ingressEndpoint,omitempty")"),
        VELCTL_FIELD(
            ThrottleDuration,
            R"(description:"Minimum time between two refreshes." json:"throttleDuration,omitempty" toml:"throttleDuration,omitempty" yaml:"throttleDuration,omitempty")"));
  }
};

}  // namespace ingress

namespace marathon {

// Basic authentication towards Marathon.
struct Basic {
  // The keys of the pair are not built alike: this one is httpBasicAuthUser, but the password's is
  // httpBasicPassword, without Auth. Deriving one from the other gives a key that is not in the
  // list.
  std::string HTTPBasicAuthUser;
  std::string HTTPBasicPassword;

  static constexpr std::string_view TypeName = "marathon.Basic";
  static std::vector<reflect::Field> Fields() {
    using Self = Basic;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            HTTPBasicAuthUser,
            R"(description:"Basic authentication User." json:"httpBasicAuthUser,omitempty" toml:"httpBasicAuthUser,omitempty" yaml:"httpBasicAuthUser,omitempty")"),
        VELCTL_FIELD(
            HTTPBasicPassword,
            R"(description:"Basic authentication Password." json:"httpBasicPassword,omitempty" toml:"httpBasicPassword,omitempty" yaml:"httpBasicPassword,omitempty")"));
  }
};

// Settings for reading routes from Marathon. SetDefaults supplies a loopback endpoint and the HTTP
// timeouts, so the struct can be used without further input. Credentials, TLS and constraints have
// no presets, and the two owned pointers make the struct move-only.
struct Provider {
  std::string Constraints;
  bool Trace;
  bool Watch;
  std::string Endpoint;
  std::string DefaultRule;
  bool ExposedByDefault;
  // HTTP basic authentication also travels in the Authorization header, so a token that overrides
  // this header displaces the credentials from Basic.
  std::string DCOSToken;
  std::unique_ptr<staticconfig::types::ClientTLS> TLS;
  // This and the next two durations limit successive stages of a request. With the presets,
  // connecting may take 5 seconds, the TLS handshake 5 and the wait for response headers 60. One
  // slow request over TLS can thus last 5 + 5 + 60 = 70 seconds before it fails, not counting the
  // time to send it.
  base::ConfigDuration DialerTimeout;
  base::ConfigDuration ResponseHeaderTimeout;
  base::ConfigDuration TLSHandshakeTimeout;
  // Unlike the three durations above, this is a period and not a limit: it concerns probes on an
  // open TCP connection, with a preset of 10 seconds, and does not cut off a slow answer.
  base::ConfigDuration KeepAlive;
  bool ForceTaskHostname;
  // The member has the same name as its type, which is why the type is written with its full
  // namespace. A bare Basic as the template argument would change its meaning inside the class
  // once the member is declared, and C++ does not allow that.
  std::unique_ptr<staticconfig::marathon::Basic> Basic;
  bool RespectReadinessChecks;

  // Fills eight of the fifteen fields. The flags Trace, ForceTaskHostname and
  // RespectReadinessChecks are left out, so they depend on value-initialization to be false.
  void SetDefaults();
  static constexpr std::string_view TypeName = "marathon.Provider";
  static std::vector<reflect::Field> Fields() {
    using Self = Provider;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            Constraints,
            R"(description:"Expression matched against application labels." json:"constraints,omitempty" toml:"constraints,omitempty" yaml:"constraints,omitempty")"),
        VELCTL_FIELD(
            Trace,
            R"(description:"Additional provider logs." json:"trace,omitempty" toml:"trace,omitempty" yaml:"trace,omitempty")"),
        VELCTL_FIELD(
            Watch,
            R"(description:"Watch the provider." json:"watch,omitempty" toml:"watch,omitempty" yaml:"watch,omitempty")"),
        VELCTL_FIELD(
            Endpoint,
            R"(description:"Marathon endpoint; several may be given." json:"endpoint,omitempty" toml:"endpoint,omitempty" yaml:"endpoint,omitempty")"),
        VELCTL_FIELD(
            DefaultRule,
            R"(description:"Rule of applications that set none." json:"defaultRule,omitempty" toml:"defaultRule,omitempty" yaml:"defaultRule,omitempty")"),
        VELCTL_FIELD(
            ExposedByDefault,
            R"(description:"Expose applications that do not say otherwise." json:"exposedByDefault,omitempty" toml:"exposedByDefault,omitempty" yaml:"exposedByDefault,omitempty")"),
        VELCTL_FIELD(
            DCOSToken,
            R"(description:"DC/OS token; overrides the Authorization header." json:"dcosToken,omitempty" toml:"dcosToken,omitempty" yaml:"dcosToken,omitempty")"),
        VELCTL_FIELD(
            TLS, R"(description:"TLS to Marathon." json:"tls,omitempty" toml:"tls,omitempty" yaml:"tls,omitempty")"),
        VELCTL_FIELD(
            DialerTimeout,
            R"(description:"Connection timeout." json:"dialerTimeout,omitempty" toml:"dialerTimeout,omitempty" yaml:"dialerTimeout,omitempty")"),
        VELCTL_FIELD(
            ResponseHeaderTimeout,
            R"(description:"Response header timeout." json:"responseHeaderTimeout,omitempty" toml:"responseHeaderTimeout,omitempty" yaml:"responseHeaderTimeout,omitempty")"),
        VELCTL_FIELD(
            TLSHandshakeTimeout,
            R"(description:"TLS handshake timeout." json:"tlsHandshakeTimeout,omitempty" toml:"tlsHandshakeTimeout,omitempty" yaml:"tlsHandshakeTimeout,omitempty")"),
        VELCTL_FIELD(
            KeepAlive,
            R"(description:"TCP keep-alive period." json:"keepAlive,omitempty" toml:"keepAlive,omitempty" yaml:"keepAlive,omitempty")"),
        VELCTL_FIELD(
            ForceTaskHostname,
            R"(description:"Use the task's host name." json:"forceTaskHostname,omitempty" toml:"forceTaskHostname,omitempty" yaml:"forceTaskHostname,omitempty")"),
        VELCTL_FIELD(
            Basic,
            R"(description:"Basic authentication." json:"basic,omitempty" toml:"basic,omitempty" yaml:"basic,omitempty")"),
        VELCTL_FIELD(
            RespectReadinessChecks,
            R"(description:"Leave out tasks whose readiness checks failed during deployments." json:"respectReadinessChecks,omitempty" toml:"respectReadinessChecks,omitempty" yaml:"respectReadinessChecks,omitempty")"));
  }
};

}  // namespace marathon

namespace rancher {

// Settings for reading routes from the Rancher metadata service. There is no endpoint or TLS
// field; Prefix is the one setting here that concerns how the service is reached. SetDefaults
// fills six of the eight fields and leaves Constraints and IntervalPoll as they were.
struct Provider {
  std::string Constraints;
  bool Watch;
  std::string DefaultRule;
  bool ExposedByDefault;
  // Preset to true, so unhealthy and inactive services are left out unless the configuration turns
  // this off explicitly. Without SetDefaults, a value-initialized object has the opposite
  // behavior.
  bool EnableServiceHealthFilter;
  // A bare number of seconds with no unit in its type: 15 means 15 seconds and one minute is 60.
  // Storing a value already multiplied by base::kSecond would be wrong here, unlike in the
  // ConfigDuration fields of the other providers.
  long long RefreshSeconds;
  // Selects between polling and watching. It stays false after SetDefaults on a value-initialized
  // object, so watching is the normal mode, and the preset of 15 in RefreshSeconds describes the
  // interval once this is true.
  bool IntervalPoll;
  std::string Prefix;

  void SetDefaults();
  static constexpr std::string_view TypeName = "rancher.Provider";
  static std::vector<reflect::Field> Fields() {
    using Self = Provider;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            Constraints,
            R"(description:"Expression matched against container labels." json:"constraints,omitempty" toml:"constraints,omitempty" yaml:"constraints,omitempty")"),
        VELCTL_FIELD(
            Watch,
            R"(description:"Watch the provider." json:"watch,omitempty" toml:"watch,omitempty" yaml:"watch,omitempty")"),
        VELCTL_FIELD(
            DefaultRule,
            R"(description:"Rule of services that set none." json:"defaultRule,omitempty" toml:"defaultRule,omitempty" yaml:"defaultRule,omitempty")"),
        VELCTL_FIELD(
            ExposedByDefault,
            R"(description:"Expose containers that do not say otherwise." json:"exposedByDefault,omitempty" toml:"exposedByDefault,omitempty" yaml:"exposedByDefault,omitempty")"),
        VELCTL_FIELD(
            EnableServiceHealthFilter,
            R"(description:"Leave out unhealthy and inactive services." json:"enableServiceHealthFilter,omitempty" toml:"enableServiceHealthFilter,omitempty" yaml:"enableServiceHealthFilter,omitempty")"),
        VELCTL_FIELD(
            RefreshSeconds,
            R"(description:"Polling interval, in seconds." json:"refreshSeconds,omitempty" toml:"refreshSeconds,omitempty" yaml:"refreshSeconds,omitempty")"),
        VELCTL_FIELD(
            IntervalPoll,
            R"(description:"Poll the Rancher metadata service every refreshSeconds instead of watching it." json:"intervalPoll,omitempty" toml:"intervalPoll,omitempty" yaml:"intervalPoll,omitempty")"),
        VELCTL_FIELD(
            Prefix,
            R"(description:"Prefix used to reach the Rancher metadata service." json:"prefix,omitempty" toml:"prefix,omitempty" yaml:"prefix,omitempty")"));
  }
};

}  // namespace rancher

namespace rest {

// Settings of the REST provider, a single switch. There is no SetDefaults, so a value-initialized
// object has Insecure false: enabling the provider does not by itself serve it directly on the
// entry point, and that has to be asked for.
struct Provider {
  bool Insecure;

  static constexpr std::string_view TypeName = "rest.Provider";
  static std::vector<reflect::Field> Fields() {
    using Self = Provider;
    return reflect::FieldList<Self>(VELCTL_FIELD(
        Insecure,
        R"(description:"Serve the REST provider directly on the entry point named korvane." json:"insecure,omitempty" toml:"insecure,omitempty" yaml:"insecure,omitempty")"));
  }
};

}  // namespace rest

namespace consulcatalog {

// Basic authentication towards Consul.
struct EndpointHTTPAuthConfig {
  std::string Username;
  std::string Password;

  static constexpr std::string_view TypeName = "consulcatalog.EndpointHTTPAuthConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = EndpointHTTPAuthConfig;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            Username,
            R"(description:"Basic Auth username." json:"username,omitempty" toml:"username,omitempty" yaml:"username,omitempty")"),
        VELCTL_FIELD(
            Password,
            R"(description:"Basic Auth password." json:"password,omitempty" toml:"password,omitempty" yaml:"password,omitempty")"));
  }
};

// How to reach Consul.
struct EndpointConfig {
  std::string Address;
  std::string Scheme;
  // The key is datacenter, in lower case throughout, although the member is DataCenter. Following
  // the camel case of keys such as httpAuth would give dataCenter, which is not the key in the
  // list.
  std::string DataCenter;
  // An ACL token for Consul itself, independent of the basic authentication in HTTPAuth. They are
  // separate fields, so both can be set at the same time.
  std::string Token;
  std::unique_ptr<staticconfig::types::ClientTLS> TLS;
  std::unique_ptr<staticconfig::consulcatalog::EndpointHTTPAuthConfig> HTTPAuth;
  // Zero is a valid setting that hands the choice to the agent, so do not treat it as an error or
  // as a wait of no length. SetDefaults does not touch it.
  base::ConfigDuration EndpointWaitTime;

  // Fills in Address and nothing else. The provider's own SetDefaults calls it on the endpoint it
  // has just created, so a preset added here also reaches a provider set up that way.
  void SetDefaults();
  static constexpr std::string_view TypeName = "consulcatalog.EndpointConfig";
  static std::vector<reflect::Field> Fields() {
    using Self = EndpointConfig;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            Address,
            R"(description:"Consul server address." json:"address,omitempty" toml:"address,omitempty" yaml:"address,omitempty")"),
        VELCTL_FIELD(
            Scheme,
            R"(description:"URI scheme of the Consul server." json:"scheme,omitempty" toml:"scheme,omitempty" yaml:"scheme,omitempty")"),
        VELCTL_FIELD(
            DataCenter,
            R"(description:"Data center; the agent's own when empty." json:"datacenter,omitempty" toml:"datacenter,omitempty" yaml:"datacenter,omitempty")"),
        VELCTL_FIELD(
            Token,
            R"(description:"Per-request ACL token, overriding the agent's default token." json:"token,omitempty" toml:"token,omitempty" yaml:"token,omitempty")"),
        VELCTL_FIELD(TLS,
                     R"(description:"TLS to Consul." json:"tls,omitempty" toml:"tls,omitempty" yaml:"tls,omitempty")"),
        VELCTL_FIELD(
            HTTPAuth,
            R"(description:"Basic authentication to Consul." json:"httpAuth,omitempty" toml:"httpAuth,omitempty" yaml:"httpAuth,omitempty")"),
        VELCTL_FIELD(
            EndpointWaitTime,
            R"(description:"How long a watch may block; the agent's default when 0." json:"endpointWaitTime,omitempty" toml:"endpointWaitTime,omitempty" yaml:"endpointWaitTime,omitempty")"));
  }
};

// Settings for reading routes from the Consul catalog. The connection details live in the nested
// EndpointConfig and the fields here govern what is read and how often. Its presets come in two
// layers, as SetDefaults creates the endpoint and then has it fill in its own address.
struct Provider {
  std::string Constraints;
  // Null in an object that was merely value-initialized, and set after SetDefaults. Code that
  // reads the address without a check therefore relies on SetDefaults having run and on nothing
  // having reset the pointer since.
  std::unique_ptr<staticconfig::consulcatalog::EndpointConfig> Endpoint;
  std::string Prefix;
  base::ConfigDuration RefreshInterval;
  // This flag and Stale ask for opposite things: Consul's consistent mode adds a check with the
  // leader's peers, while its stale mode lets any server answer, possibly with older data. With
  // both false, Consul's default mode applies.
  bool RequireConsistent;
  bool Stale;
  bool Cache;
  bool ExposedByDefault;
  std::string DefaultRule;

  // Fills five of the nine fields. RequireConsistent, Stale and Cache are left to
  // value-initialization. Each call allocates a new Endpoint, so pointers or references into the
  // previous one become dangling.
  void SetDefaults();
  static constexpr std::string_view TypeName = "consulcatalog.Provider";
  static std::vector<reflect::Field> Fields() {
    using Self = Provider;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            Constraints,
            R"(description:"Expression matched against service tags." json:"constraints,omitempty" toml:"constraints,omitempty" yaml:"constraints,omitempty")"),
        VELCTL_FIELD(
            Endpoint,
            R"(description:"How to reach Consul." json:"endpoint,omitempty" toml:"endpoint,omitempty" yaml:"endpoint,omitempty")"),
        VELCTL_FIELD(
            Prefix,
            R"(description:"Prefix of the Consul service tags that the proxy reads." json:"prefix,omitempty" toml:"prefix,omitempty" yaml:"prefix,omitempty")"),
        VELCTL_FIELD(
            RefreshInterval,
            R"(description:"Interval between two reads of the Consul catalog." json:"refreshInterval,omitempty" toml:"refreshInterval,omitempty" yaml:"refreshInterval,omitempty")"),
        VELCTL_FIELD(
            RequireConsistent,
            R"(description:"Fully consistent reads." json:"requireConsistent,omitempty" toml:"requireConsistent,omitempty" yaml:"requireConsistent,omitempty")"),
        VELCTL_FIELD(
            Stale,
            R"(description:"Stale-consistency reads." json:"stale,omitempty" toml:"stale,omitempty" yaml:"stale,omitempty")"),
        VELCTL_FIELD(
            Cache,
            R"(description:"Use the local agent's cache." json:"cache,omitempty" toml:"cache,omitempty" yaml:"cache,omitempty")"),
        VELCTL_FIELD(
            ExposedByDefault,
            R"(description:"Expose services that do not say otherwise." json:"exposedByDefault,omitempty" toml:"exposedByDefault,omitempty" yaml:"exposedByDefault,omitempty")"),
        VELCTL_FIELD(
            DefaultRule,
            R"(description:"Rule of services that set none." json:"defaultRule,omitempty" toml:"defaultRule,omitempty" yaml:"defaultRule,omitempty")"));
  }
};

}  // namespace consulcatalog

// The providers of routes. Its throttle duration is preset by the apply command,
// so it has no defaults of its own.
struct Providers {
  // As nothing in this struct sets it, code that builds a Providers object by a route other than
  // the apply command has to choose a value itself.
  base::ConfigDuration ProvidersThrottleDuration;
  // Each pointer from here on is both a switch and a container: null stands for a provider that is
  // not enabled, and an object holds the settings of one that is. Several can be set together.
  // Creating an object does not run its SetDefaults, so that is a separate step for the types that
  // have one.
  std::unique_ptr<staticconfig::docker::Provider> Docker;
  std::unique_ptr<staticconfig::file::Provider> File;
  std::unique_ptr<staticconfig::marathon::Provider> Marathon;
  std::unique_ptr<staticconfig::ingress::Provider> KubernetesIngress;
  std::unique_ptr<staticconfig::crd::Provider> KubernetesCRD;
  std::unique_ptr<staticconfig::rest::Provider> Rest;
  std::unique_ptr<staticconfig::rancher::Provider> Rancher;
  std::unique_ptr<staticconfig::consulcatalog::Provider> ConsulCatalog;

  // The prefix is static although the namespace is staticconfig, because static is a C++ keyword
  // and cannot name a namespace. The string therefore cannot be derived from the C++ name.
  static constexpr std::string_view TypeName = "static.Providers";
  // Six of the eight provider entries carry the allowEmpty label, and their descriptions promise
  // default settings. File and ConsulCatalog have neither. When adding a provider, keep its label
  // and description in step, and check that its value-initialized or preset state is usable before
  // giving it the label.
  static std::vector<reflect::Field> Fields() {
    using Self = Providers;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            ProvidersThrottleDuration,
            R"(description:"Minimum time between two provider events before a new configuration is applied." json:"providersThrottleDuration,omitempty" toml:"providersThrottleDuration,omitempty" yaml:"providersThrottleDuration,omitempty")"),
        VELCTL_FIELD(
            Docker,
            R"(description:"Enable the Docker provider with default settings." label:"allowEmpty" json:"docker,omitempty" toml:"docker,omitempty" yaml:"docker,omitempty")"),
        VELCTL_FIELD(
            File,
            R"(description:"Enable the file provider." json:"file,omitempty" toml:"file,omitempty" yaml:"file,omitempty")"),
        VELCTL_FIELD(
            Marathon,
            R"(description:"Enable the Marathon provider with default settings." label:"allowEmpty" json:"marathon,omitempty" toml:"marathon,omitempty" yaml:"marathon,omitempty")"),
        VELCTL_FIELD(
            KubernetesIngress,
            R"(description:"Enable the Kubernetes Ingress provider with default settings." label:"allowEmpty" json:"kubernetesIngress,omitempty" toml:"kubernetesIngress,omitempty" yaml:"kubernetesIngress,omitempty")"),
        VELCTL_FIELD(
            KubernetesCRD,
            R"(description:"Enable the Kubernetes CRD provider with default settings." label:"allowEmpty" json:"kubernetesCRD,omitempty" toml:"kubernetesCRD,omitempty" yaml:"kubernetesCRD,omitempty")"),
        VELCTL_FIELD(
            Rest,
            R"(description:"Enable the REST provider with default settings." label:"allowEmpty" json:"rest,omitempty" toml:"rest,omitempty" yaml:"rest,omitempty")"),
        VELCTL_FIELD(
            Rancher,
            R"(description:"Enable the Rancher provider with default settings." label:"allowEmpty" json:"rancher,omitempty" toml:"rancher,omitempty" yaml:"rancher,omitempty")"),
        VELCTL_FIELD(
            ConsulCatalog,
            R"(description:"Enable the Consul catalog provider." json:"consulCatalog,omitempty" toml:"consulCatalog,omitempty" yaml:"consulCatalog,omitempty")"));
  }
};

}  // namespace staticconfig
