// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Certificate resolvers of the static configuration: certificates obtained
// automatically over ACME.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "reflect/type.h"

namespace staticconfig {
namespace acme {

// The ACME directory a resolver uses when its file names none: the production
// directory of the public certificate authority.
inline constexpr std::string_view kDefaultCAServer = "https://acme-v02.api.letsencrypt.org/directory";

// Held through a pointer in Configuration, so null means the DNS challenge is not configured. It
// has no SetDefaults: DisablePropagationCheck has no initializer either and starts false only in a
// value-initialized object, such as one from std::make_unique<DNSChallenge>().
struct DNSChallenge {
  std::string Provider;
  base::ConfigDuration DelayBeforeCheck;
  std::vector<std::string> Resolvers;
  bool DisablePropagationCheck;

  static constexpr std::string_view TypeName = "acme.DNSChallenge";
  // The list is written by hand and built anew on each call. A member added to the struct is not
  // described until it gets an entry here too.
  static std::vector<reflect::Field> Fields() {
    using Self = DNSChallenge;
    // The tags are raw strings, so inner quotes need no escaping, but a closing parenthesis
    // directly followed by a quote ends the literal: a description must not end in a parenthesis.
    // The key is spelled once per format, so renaming delayBeforeCheck means changing its json,
    // toml and yaml entries together.
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            Provider,
            R"(description:"The DNS provider's name." json:"provider,omitempty" toml:"provider,omitempty" yaml:"provider,omitempty")"),
        VELCTL_FIELD(
            DelayBeforeCheck,
            R"(description:"Assume the DNS record has propagated after this delay instead of querying name servers." json:"delayBeforeCheck,omitempty" toml:"delayBeforeCheck,omitempty" yaml:"delayBeforeCheck,omitempty")"),
        VELCTL_FIELD(
            Resolvers,
            R"(description:"DNS servers used to find the authority." json:"resolvers,omitempty" toml:"resolvers,omitempty" yaml:"resolvers,omitempty")"),
        VELCTL_FIELD(
            DisablePropagationCheck,
            R"(description:"Skip the propagation check." json:"disablePropagationCheck,omitempty" toml:"disablePropagationCheck,omitempty" yaml:"disablePropagationCheck,omitempty")"));
  }
};

struct HTTPChallenge {
  // Stays empty unless it is set: neither this type nor Configuration::SetDefaults gives it a
  // value.
  std::string EntryPoint;

  static constexpr std::string_view TypeName = "acme.HTTPChallenge";
  static std::vector<reflect::Field> Fields() {
    using Self = HTTPChallenge;
    return reflect::FieldList<Self>(VELCTL_FIELD(
        EntryPoint,
        R"(description:"Entry point that answers the challenge." json:"entryPoint,omitempty" toml:"entryPoint,omitempty" yaml:"entryPoint,omitempty")"));
  }
};

// The TLS-ALPN-01 challenge takes no settings: its presence switches it on.
struct TLSChallenge {
  static constexpr std::string_view TypeName = "acme.TLSChallenge";
  static std::vector<reflect::Field> Fields() {
    using Self = TLSChallenge;
    return reflect::FieldList<Self>();
  }
};

// One ACME account and how it proves control of the domains.
struct Configuration {
  std::string Email;
  std::string CAServer;
  std::string Storage;
  std::string KeyType;
  // The types are written with their full namespace because each of these members has the name of
  // its type, and inside this struct the plain name means the member. A null pointer stands for a
  // challenge that is not configured. Owning pointers also make Configuration movable but not
  // copyable.
  std::unique_ptr<staticconfig::acme::DNSChallenge> DNSChallenge;
  std::unique_ptr<staticconfig::acme::HTTPChallenge> HTTPChallenge;
  std::unique_ptr<staticconfig::acme::TLSChallenge> TLSChallenge;

  // Assigns CAServer, Storage and KeyType unconditionally, so it has to run before values from a
  // file are applied; run afterwards, it would put kDefaultCAServer over the file's caServer.
  // Email and the three challenge pointers are left as they are, so no challenge is chosen by
  // default.
  void SetDefaults();
  static constexpr std::string_view TypeName = "acme.Configuration";
  static std::vector<reflect::Field> Fields() {
    using Self = Configuration;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(
            Email,
            R"(description:"E-mail address used for the ACME registration." json:"email,omitempty" toml:"email,omitempty" yaml:"email,omitempty")"),
        VELCTL_FIELD(
            CAServer,
            R"(description:"ACME directory to use." json:"caServer,omitempty" toml:"caServer,omitempty" yaml:"caServer,omitempty")"),
        VELCTL_FIELD(
            Storage,
            R"(description:"Where the certificates are stored." json:"storage,omitempty" toml:"storage,omitempty" yaml:"storage,omitempty")"),
        VELCTL_FIELD(
            KeyType,
            R"(description:"Key type of generated certificate keys: EC256, EC384, RSA2048, RSA4096 or RSA8192." json:"keyType,omitempty" toml:"keyType,omitempty" yaml:"keyType,omitempty")"),
        VELCTL_FIELD(
            DNSChallenge,
            R"(description:"Use the DNS-01 challenge." label:"allowEmpty" json:"dnsChallenge,omitempty" toml:"dnsChallenge,omitempty" yaml:"dnsChallenge,omitempty")"),
        VELCTL_FIELD(
            HTTPChallenge,
            R"(description:"Use the HTTP-01 challenge." label:"allowEmpty" json:"httpChallenge,omitempty" toml:"httpChallenge,omitempty" yaml:"httpChallenge,omitempty")"),
        VELCTL_FIELD(
            TLSChallenge,
            R"(description:"Use the TLS-ALPN-01 challenge." label:"allowEmpty" json:"tlsChallenge,omitempty" toml:"tlsChallenge,omitempty" yaml:"tlsChallenge,omitempty")"));
  }
};

}  // namespace acme

// A named certificate resolver; held by value in its map, so a resolver exists
// once it is named.
struct CertificateResolver {
  // Null for a resolver that is named but has no ACME settings, so test it before use. Nothing in
  // this struct allocates it or calls Configuration::SetDefaults; whoever creates the
  // Configuration has to make that call for the defaults to apply.
  std::unique_ptr<staticconfig::acme::Configuration> ACME;

  static constexpr std::string_view TypeName = "static.CertificateResolver";
  static std::vector<reflect::Field> Fields() {
    using Self = CertificateResolver;
    return reflect::FieldList<Self>(VELCTL_FIELD(
        ACME,
        R"(description:"Obtain certificates automatically over ACME." json:"acme,omitempty" toml:"acme,omitempty" yaml:"acme,omitempty")"));
  }
};

}  // namespace staticconfig
