// The row type of the node listing, shared with the render benchmark so that
// it measures the type users see.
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

}  // namespace commands::resource
