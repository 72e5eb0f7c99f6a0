// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "reflect/type.h"

#include <gtest/gtest.h>

namespace reflect {
namespace {

// Describes two small records by hand and checks what reflection makes of them. Fields lists a
// record's members with their tags, TypeOf builds a run-time description from that list, and
// ValueOf pairs an object's address with its description, so that members can be read and changed
// without their C++ types. The remaining tests cover the tag text itself: reading one key's value
// and rejecting unknown keys or malformed tags.
struct Inner {
  std::string Name;
  base::ConfigDuration Timeout;
  void SetDefaults() { Name = "default"; }

  static constexpr std::string_view TypeName = "test.inner";
  static std::vector<Field> Fields() {
    using Self = Inner;
    return FieldList<Self>(VELCTL_FIELD(Name, R"(description:"the name" json:"name,omitempty")"),
                           VELCTL_FIELD(Timeout, ""));
  }
};

// Has one member for each composed form under test: embedded record, pointer, list, map and
// integer. It has no SetDefaults, so its description must carry a null setDefaults, unlike
// Inner's.
struct Outer {
  Inner Base;
  std::unique_ptr<Inner> Section;
  std::vector<Inner> List;
  std::map<std::string, std::string> Labels;
  long long Count;

  static constexpr std::string_view TypeName = "test.outer";
  static std::vector<Field> Fields() {
    using Self = Outer;
    return FieldList<Self>(VELCTL_FIELD(Base, "", FieldFlags::embedded), VELCTL_FIELD(Section, R"(label:"allowEmpty")"),
                           VELCTL_FIELD(List, ""), VELCTL_FIELD(Labels, ""), VELCTL_FIELD(Count, ""));
  }
};

TEST(TypeOf, DescribesRecordsAndComposedTypes) {
  const Type& outer = TypeOf<Outer>();
  ASSERT_EQ(outer.fields.size(), 5u);
  EXPECT_EQ(outer.kind, Kind::Struct);
  EXPECT_TRUE(outer.fields[0].embedded);
  EXPECT_EQ(outer.fields[1].type->name, "*test.inner");
  EXPECT_EQ(outer.fields[2].type->name, "[]test.inner");
  EXPECT_EQ(outer.fields[3].type->name, "map[string]string");
  // The kind is named in Go's terms, so a long long is reported as int.
  EXPECT_EQ(KindName(outer.fields[4].type->kind), "int");
  EXPECT_EQ(TypeOf<Inner>().fields[1].type->special, Special::configDuration);
  EXPECT_NE(TypeOf<Inner>().setDefaults, nullptr);
  EXPECT_EQ(outer.setDefaults, nullptr);
}

TEST(TypeOf, OperatesOnValuesThroughTheDescription) {
  Outer o{};
  Value v = ValueOf(o);
  Value section = v.Field(*v.type->FieldByName("Section"));
  // A null section has no record to work on, so allocate comes first: it fills the unique_ptr and
  // returns the new Inner's address. Defaults are then applied by a separate call through that
  // address.
  EXPECT_TRUE(section.type->isNull(section.address));
  void* inner = section.type->allocate(section.address);
  TypeOf<Inner>().setDefaults(inner);
  EXPECT_EQ(o.Section->Name, "default");
  Value labels = v.Field(*v.type->FieldByName("Labels"));
  // insert returns the address of the new entry's value, and the string type's own setString
  // writes through it.
  TypeOf<std::string>().setString(labels.type->insert(labels.address, "app"), "web");
  EXPECT_EQ(o.Labels.at("app"), "web");
  Value list = v.Field(*v.type->FieldByName("List"));
  list.type->resize(list.address, 2);
  EXPECT_EQ(o.List.size(), 2u);
}

TEST(Lookup, ReadsGoStructTags) {
  std::string_view tag = R"(description:"Say \"hi\"" json:"name,omitempty" label:"-")";
  EXPECT_EQ(Lookup(tag, "description"), "Say \"hi\"");
  EXPECT_EQ(Lookup(tag, "json"), "name,omitempty");
  EXPECT_EQ(Lookup(tag, "label"), "-");
  EXPECT_EQ(Lookup(tag, "yaml"), "");
  // A malformed tag gives the same empty result as an absent key.
  EXPECT_EQ(Lookup("bad tag", "bad"), "");
}

// Every record's tags go through TagKeysKnown when it is compiled (a field's
// tag converts to reflect::Tag only if it holds), so these are the rules the
// whole program's declarations keep.
TEST(TagKeysKnown, AcceptsOnlyKnownKeysInWellFormedTags) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"  ", true},
      {R"(description:"Say \"hi\"" json:"name,omitempty" label:"-")", true},
      {R"(yaml:"a" toml:"a" text:"A" env:"A" complete:"file" label-slice-as-struct:"x")", true},
      {R"(jsn:"name")", false},                   // misspelt key
      {R"(json:"name" Description:"x")", false},  // keys are case-sensitive
      {R"(json:name)", false},                    // value not quoted
      {R"(json:"name)", false},                   // value not closed
      {R"(json "name")", false},                  // no colon
      {R"(:"name")", false},                      // no key
  };
  for (const auto& [tag, known] : cases) EXPECT_EQ(TagKeysKnown(tag), known) << tag;
  // Each key in the table is also tried with an empty quoted value, so a key added there is
  // covered without a new case.
  for (std::string_view key : kTagKeys) EXPECT_TRUE(TagKeysKnown(std::string(key) + R"(:"")")) << key;
  static_assert(TagKeysKnown(R"(json:"x")") && !TagKeysKnown(R"(jsn:"x")"), "checked at compile time");
}

}  // namespace
}  // namespace reflect
