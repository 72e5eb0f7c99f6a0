// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The row types of the resource and support listings, declared once: the commands render
// them, and the renderer tests and benchmark use the very types users see.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "reflect/type.h"

namespace commands::resource {

// One line of the node listing. The membership details are filled only on
// request; "omitempty" then drops their columns and keys altogether.
struct node {
  std::string ID;
  std::string Name;
  std::string Membership;
  std::string Status;
  std::string Availability;
  std::string Role;
  std::string IP;
  std::string Reachability;

  static constexpr std::string_view TypeName = "resource.node";
  static std::vector<reflect::Field> Fields() {
    using Self = node;
    return reflect::FieldList<Self>(
        VELCTL_FIELD(ID, R"(json:"id" yaml:"id")"), VELCTL_FIELD(Name, R"(json:"name" yaml:"name")"),
        VELCTL_FIELD(Membership, R"(text:",omitempty" json:"membership,omitempty" yaml:"membership,omitempty")"),
        VELCTL_FIELD(Status, R"(json:"status" yaml:"status")"),
        VELCTL_FIELD(Availability, R"(text:",omitempty" json:"availability,omitempty" yaml:"availability,omitempty")"),
        VELCTL_FIELD(Role, R"(json:"role" yaml:"role")"),
        VELCTL_FIELD(IP, R"(text:",omitempty" json:"ip,omitempty" yaml:"ip,omitempty")"),
        VELCTL_FIELD(Reachability, R"(text:",omitempty" json:"reachability,omitempty" yaml:"reachability,omitempty")"));
  }
};

// One line of the TLS certificate listing. "SANs" gets an explicit header:
// the generic column naming would split it into "SA NS".
struct tlsCert {
  std::string ID;
  std::string CommonName;
  std::string SANs;
  std::string NotAfter;
  std::string Store;
  bool Default;

  static constexpr std::string_view TypeName = "resource.tlsCert";
  static std::vector<reflect::Field> Fields() {
    using Self = tlsCert;
    return reflect::FieldList<Self>(VELCTL_FIELD(ID, R"(json:"id" yaml:"id")"),
                                    VELCTL_FIELD(CommonName, R"(text:"CN" json:"common_name" yaml:"common_name")"),
                                    VELCTL_FIELD(SANs, R"(text:"SANs" json:"sans" yaml:"sans")"),
                                    VELCTL_FIELD(NotAfter, R"(json:"not_after" yaml:"not_after")"),
                                    VELCTL_FIELD(Store, R"(json:"store" yaml:"store")"),
                                    VELCTL_FIELD(Default, R"(json:"default" yaml:"default")"));
  }
};

// One line of the ACME certificate listing. It carries no tags: its keys are
// the renderers' defaults (the identifiers in JSON, lower-cased in YAML).
struct acmeCertificate {
  std::string ID;
  std::string CN;
  std::string SANS;
  std::string NotAfter;

  static constexpr std::string_view TypeName = "resource.acmeCertificate";
  static std::vector<reflect::Field> Fields() {
    using Self = acmeCertificate;
    return reflect::FieldList<Self>(VELCTL_FIELD(ID, ""), VELCTL_FIELD(CN, ""), VELCTL_FIELD(SANS, ""),
                                    VELCTL_FIELD(NotAfter, ""));
  }
};

}  // namespace commands::resource

namespace commands::support {

// Rows of the support listings, copied field by field from the controller's
// answers.
struct config {
  std::string ID;
  std::string Name;
  std::string Created;

  static constexpr std::string_view TypeName = "support.config";
  static std::vector<reflect::Field> Fields() {
    using Self = config;
    return reflect::FieldList<Self>(VELCTL_FIELD(ID, R"(json:"id" yaml:"id")"),
                                    VELCTL_FIELD(Name, R"(json:"name" yaml:"name")"),
                                    VELCTL_FIELD(Created, R"(json:"created" yaml:"created")"));
  }
};

struct service {
  std::string ID;
  std::string Name;
  std::string Instances;

  static constexpr std::string_view TypeName = "support.service";
  static std::vector<reflect::Field> Fields() {
    using Self = service;
    return reflect::FieldList<Self>(VELCTL_FIELD(ID, R"(json:"id" yaml:"id")"),
                                    VELCTL_FIELD(Name, R"(json:"name" yaml:"name")"),
                                    VELCTL_FIELD(Instances, R"(json:"instances,omitempty" yaml:"instances,omitempty")"));
  }
};

struct task {
  std::string ID;
  std::string Service;
  std::string DesiredState;
  std::string LastState;
  std::string Node;

  static constexpr std::string_view TypeName = "support.task";
  static std::vector<reflect::Field> Fields() {
    using Self = task;
    return reflect::FieldList<Self>(VELCTL_FIELD(ID, R"(json:"id" yaml:"id")"),
                                    VELCTL_FIELD(Service, R"(json:"service" yaml:"service")"),
                                    VELCTL_FIELD(DesiredState, R"(json:"desired_state" yaml:"desired_state")"),
                                    VELCTL_FIELD(LastState, R"(json:"last_state" yaml:"last_state")"),
                                    VELCTL_FIELD(Node, R"(json:"node" yaml:"node")"));
  }
};

}  // namespace commands::support
