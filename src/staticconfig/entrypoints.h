// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Entry points (where the proxy listens) and the transport towards back-end
// servers: sections of the static configuration.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/file_or_content.h"
#include "reflect/type.h"

namespace staticconfig {

// Timeouts of requests forwarded to back-ends.
struct ForwardingTimeouts {
  // Preset to 30 seconds. ConfigDuration is a different type from the base::TimeDuration of
  // CleanupConfig, where a bare number counts nanoseconds, so swapping the types may change how a
  // configured number is read.
  base::ConfigDuration DialTimeout;
  // Has no preset: SetDefaults skips it, so a back-end that accepts the connection but is slow to
  // answer is not cut off unless a limit is configured.
  base::ConfigDuration ResponseHeaderTimeout;
  // Preset to 90 seconds. This concerns connections towards back-ends; idle connections from
  // clients are governed by RespondingTimeouts::IdleTimeout.
  base::ConfigDuration IdleConnTimeout;

  // Sets the dial and idle timeouts only. ServersTransport has no SetDefaults that would create
  // this section and call it, so whoever creates the section has to make the call.
  void SetDefaults();
  static constexpr std::string_view TypeName = "static.ForwardingTimeouts";
  static std::vector<reflect::Field> Fields() {
    using Self = ForwardingTimeouts;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            DialTimeout,
            R"(description:"Time allowed to connect to a back-end; 0 means none." json:"dialTimeout,omitempty" toml:"dialTimeout,omitempty" yaml:"dialTimeout,omitempty")"),
        VELCTL_FIELD(
            ResponseHeaderTimeout,
            R"(description:"Time allowed for a back-end's response headers after the request was written; 0 means none." json:"responseHeaderTimeout,omitempty" toml:"responseHeaderTimeout,omitempty" yaml:"responseHeaderTimeout,omitempty")"),
        VELCTL_FIELD(
            IdleConnTimeout,
            R"(description:"Longest time an idle keep-alive connection stays open." json:"idleConnTimeout,omitempty" toml:"idleConnTimeout,omitempty" yaml:"idleConnTimeout,omitempty")"));
  }
};

// How the proxy talks to back-end servers. Its presets come from the apply
// command, so it has no defaults of its own.
struct ServersTransport {
  bool InsecureSkipVerify;
  // Certificates listed here are additional authorities. They matter only while InsecureSkipVerify
  // is false, since otherwise the back-end's certificate is not verified.
  std::vector<base::FileOrContent> RootCAs;
  // The limit counts per host: with a value of 200 and three back-end hosts, up to 600 idle
  // connections may be kept in total.
  long long MaxIdleConnsPerHost;
  // Null until the section is created, so test it before reading a timeout. The qualified type is
  // needed because the member hides the type's name inside the struct.
  std::unique_ptr<staticconfig::ForwardingTimeouts> ForwardingTimeouts;

  static constexpr std::string_view TypeName = "static.ServersTransport";
  static std::vector<reflect::Field> Fields() {
    using Self = ServersTransport;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            InsecureSkipVerify,
            R"(description:"Disable TLS certificate verification of back-ends." json:"insecureSkipVerify,omitempty" toml:"insecureSkipVerify,omitempty" yaml:"insecureSkipVerify,omitempty")"),
        VELCTL_FIELD(
            RootCAs,
            R"(description:"Extra certificate authorities for back-ends." json:"rootCAs,omitempty" toml:"rootCAs,omitempty" yaml:"rootCAs,omitempty")"),
        VELCTL_FIELD(
            MaxIdleConnsPerHost,
            R"(description:"Maximum idle keep-alive connections per host; 0 means the transport's own default." json:"maxIdleConnsPerHost,omitempty" toml:"maxIdleConnsPerHost,omitempty" yaml:"maxIdleConnsPerHost,omitempty")"),
        VELCTL_FIELD(
            ForwardingTimeouts,
            R"(description:"Timeouts of forwarded requests." json:"forwardingTimeouts,omitempty" toml:"forwardingTimeouts,omitempty" yaml:"forwardingTimeouts,omitempty")"));
  }
};

// The two phases of a shutdown, which follow each other: requests are first still accepted, then
// the active ones are given time to finish. The longest wait is the sum of both, so an accept
// phase of 5 seconds and the preset grace of 10 seconds take up to 15 seconds.
struct LifeCycle {
  // SetDefaults leaves this alone; at zero there is no accept phase and the graceful shutdown
  // starts at once.
  base::ConfigDuration RequestAcceptGraceTimeout;
  // Preset to 10 seconds. Note the capital O, which the key graceTimeOut shares, whereas
  // requestAcceptGraceTimeout is spelt without it.
  base::ConfigDuration GraceTimeOut;

  void SetDefaults();
  static constexpr std::string_view TypeName = "static.LifeCycle";
  static std::vector<reflect::Field> Fields() {
    using Self = LifeCycle;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            RequestAcceptGraceTimeout,
            R"(description:"How long requests are still accepted before the graceful shutdown starts." json:"requestAcceptGraceTimeout,omitempty" toml:"requestAcceptGraceTimeout,omitempty" yaml:"requestAcceptGraceTimeout,omitempty")"),
        VELCTL_FIELD(
            GraceTimeOut,
            R"(description:"How long active requests may finish before the instance stops." json:"graceTimeOut,omitempty" toml:"graceTimeOut,omitempty" yaml:"graceTimeOut,omitempty")"));
  }
};

// Limits on the client side of the proxy, as opposed to ForwardingTimeouts on the back-end side.
// Only the idle limit has a preset, of 180 seconds.
struct RespondingTimeouts {
  // Covers the body as well as the headers, so a limit has to leave room for the slowest upload to
  // be accepted: 100 MB at 1 MB per second needs more than 100 seconds.
  base::ConfigDuration ReadTimeout;
  // Has no preset, like ReadTimeout. A limit here also ends long responses, such as streams and
  // large downloads, that are still being written when it expires.
  base::ConfigDuration WriteTimeout;
  base::ConfigDuration IdleTimeout;

  void SetDefaults();
  static constexpr std::string_view TypeName = "static.RespondingTimeouts";
  static std::vector<reflect::Field> Fields() {
    using Self = RespondingTimeouts;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            ReadTimeout,
            R"(description:"Longest time to read a whole request, body included; 0 means none." json:"readTimeout,omitempty" toml:"readTimeout,omitempty" yaml:"readTimeout,omitempty")"),
        VELCTL_FIELD(
            WriteTimeout,
            R"(description:"Longest time before writes of the response time out; 0 means none." json:"writeTimeout,omitempty" toml:"writeTimeout,omitempty" yaml:"writeTimeout,omitempty")"),
        VELCTL_FIELD(
            IdleTimeout,
            R"(description:"Longest time an idle keep-alive connection stays open; 0 means none." json:"idleTimeout,omitempty" toml:"idleTimeout,omitempty" yaml:"idleTimeout,omitempty")"));
  }
};

// Groups the shutdown and client timeouts of one entry point. Each entry point owns its own copy,
// so changing one leaves the others as they are.
struct EntryPointsTransport {
  std::unique_ptr<staticconfig::LifeCycle> LifeCycle;
  std::unique_ptr<staticconfig::RespondingTimeouts> RespondingTimeouts;

  // Creates both sections and lets each fill itself in. Afterwards neither pointer is null, with a
  // grace time of 10 seconds and an idle timeout of 180 seconds; without this call both stay null.
  void SetDefaults();
  static constexpr std::string_view TypeName = "static.EntryPointsTransport";
  static std::vector<reflect::Field> Fields() {
    using Self = EntryPointsTransport;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            LifeCycle,
            R"(description:"Timeouts of the server life cycle." json:"lifeCycle,omitempty" toml:"lifeCycle,omitempty" yaml:"lifeCycle,omitempty")"),
        VELCTL_FIELD(
            RespondingTimeouts,
            R"(description:"Timeouts of incoming requests to the Korvane instance." json:"respondingTimeouts,omitempty" toml:"respondingTimeouts,omitempty" yaml:"respondingTimeouts,omitempty")"));
  }
};

// Says whose PROXY protocol header is believed. That header carries the client's original address,
// so a sender that is believed decides which address the proxy sees as the client's.
struct ProxyProtocol {
  bool Insecure;
  std::vector<std::string> TrustedIPs;

  static constexpr std::string_view TypeName = "static.ProxyProtocol";
  static std::vector<reflect::Field> Fields() {
    using Self = ProxyProtocol;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            Insecure,
            R"(description:"Trust every sender." json:"insecure,omitempty" toml:"insecure,omitempty" yaml:"insecure,omitempty")"),
        VELCTL_FIELD(
            TrustedIPs,
            R"(description:"Trust only these addresses or networks." json:"trustedIPs,omitempty" toml:"trustedIPs,omitempty" yaml:"trustedIPs,omitempty")"));
  }
};

// Has the same two settings as ProxyProtocol but is a separate type with its own TypeName. It
// concerns HTTP headers such as X-Forwarded-For, not the preamble of a connection, so trusting a
// sender in one does not trust it in the other.
struct ForwardedHeaders {
  bool Insecure;
  std::vector<std::string> TrustedIPs;

  static constexpr std::string_view TypeName = "static.ForwardedHeaders";
  static std::vector<reflect::Field> Fields() {
    using Self = ForwardedHeaders;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            Insecure,
            R"(description:"Trust every sender." json:"insecure,omitempty" toml:"insecure,omitempty" yaml:"insecure,omitempty")"),
        VELCTL_FIELD(
            TrustedIPs,
            R"(description:"Trust only these addresses or networks." json:"trustedIPs,omitempty" toml:"trustedIPs,omitempty" yaml:"trustedIPs,omitempty")"));
  }
};

// One listening entry point; the map key of entryPoints is its name.
struct EntryPoint {
  // SetDefaults supplies no address, so it has to come from the configuration. In a form such as
  // :80 the host part is left out and only the port is given.
  std::string Address;
  std::unique_ptr<staticconfig::EntryPointsTransport> Transport;
  // SetDefaults leaves this null, and the pointer tells whether the section was given. An empty
  // section is therefore not the same as none: it exists, but trusts no sender.
  std::unique_ptr<staticconfig::ProxyProtocol> ProxyProtocol;
  std::unique_ptr<staticconfig::ForwardedHeaders> ForwardedHeaders;

  // Fills the whole tree below: Transport with its two timeout sections, and ForwardedHeaders. It
  // replaces existing objects, so calling it on an entry point that is already configured loses
  // those settings.
  void SetDefaults();
  static constexpr std::string_view TypeName = "static.EntryPoint";
  static std::vector<reflect::Field> Fields() {
    using Self = EntryPoint;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            Address,
            R"(description:"Listening address, such as :80." json:"address,omitempty" toml:"address,omitempty" yaml:"address,omitempty")"),
        VELCTL_FIELD(
            Transport,
            R"(description:"Timeouts of the entry point." json:"transport,omitempty" toml:"transport,omitempty" yaml:"transport,omitempty")"),
        VELCTL_FIELD(
            ProxyProtocol,
            R"(description:"Accept the PROXY protocol." label:"allowEmpty" json:"proxyProtocol,omitempty" toml:"proxyProtocol,omitempty" yaml:"proxyProtocol,omitempty")"),
        VELCTL_FIELD(
            ForwardedHeaders,
            R"(description:"Which forwarded headers to trust." json:"forwardedHeaders,omitempty" toml:"forwardedHeaders,omitempty" yaml:"forwardedHeaders,omitempty")"));
  }
};

}  // namespace staticconfig
