// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "cli/completion.h"

#include <gtest/gtest.h>

namespace cli::completion {
namespace {

// Asks for completions of partly typed command lines against a small command tree and compares the
// replies. The option structs describe their fields through reflection, and the completer derives
// option names and candidate values from those names, types and tags. The fixture builds the tree
// anew for each test, and its helper adds a lookup for cluster names. The last word passed in is
// the one being completed, so an empty last word means that a new word has just begun.
struct serverOptions {
  std::string URL;
  static constexpr std::string_view TypeName = "test.serverOptions";
  static std::vector<reflect::Field> Fields() {
    using Self = serverOptions;
    return reflect::FieldList<Self>(VELCTL_FIELD(URL, R"(description:"Address")"));
  }
};

struct sectionOptions {
  // Nested under Swarm, this field is offered as "--swarm.port".
  long long Port;
  static constexpr std::string_view TypeName = "test.sectionOptions";
  static std::vector<reflect::Field> Fields() {
    using Self = sectionOptions;
    return reflect::FieldList<Self>(VELCTL_FIELD(Port, R"(description:"Port")"));
  }
};

// Options of every kind that completion tells apart.
struct testOptions {
  std::string Cluster;
  std::string Format;
  std::string Level;
  std::string Mode;
  std::string Note;
  std::string Output;
  bool Force;
  // A section is normally reached through its fields, but the "allowEmpty" label on this one also
  // makes "--swarm" an option by itself, with true and false as values.
  std::unique_ptr<sectionOptions> Swarm;
  // A list of structs is offered by its name and with a sample index, as "--servers" and
  // "--servers[0].url".
  std::vector<serverOptions> Servers;
  // A map gets no entry among the offered options.
  std::map<std::string, std::string> Labels;

  static constexpr std::string_view TypeName = "test.testOptions";
  static std::vector<reflect::Field> Fields() {
    using Self = testOptions;
    // Candidate values come from several places: a list in the "complete" tag, as "tar|zip"; a
    // name there that is looked up, as "cluster"; or a list with "|" in the description, either in
    // brackets or after a colon. The brackets in Note hold no such list, so it yields nothing.
    return reflect::FieldList<Self>(
        VELCTL_FIELD(Cluster, R"(description:"Name of the cluster" complete:"cluster")"),
        VELCTL_FIELD(Format, R"~(description:"The output format (json | yaml)")~"),
        VELCTL_FIELD(Level, R"(description:"Log level: debug | info")"),
        VELCTL_FIELD(Mode, R"(description:"Mode" complete:"tar|zip")"),
        VELCTL_FIELD(Note, R"~(description:"(Swarm only) a note (not a list)")~"),
        VELCTL_FIELD(Output, R"(description:"Path" complete:"file")"), VELCTL_FIELD(Force, R"(description:"Force")"),
        VELCTL_FIELD(Swarm, R"(description:"Swarm" label:"allowEmpty")"),
        VELCTL_FIELD(Servers, R"(description:"Servers")"), VELCTL_FIELD(Labels, R"(description:"Labels")"));
  }
};

class CompleteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.Name = "velctl";
    auto run = std::make_unique<Command>();
    run->Name = "run";
    run->Configure(std::make_shared<testOptions>());
    run->Run = [](const Args&) { return base::Error{}; };
    auto hidden = std::make_unique<Command>();
    hidden->Name = "secret";
    // Hidden commands are left out of the offers, yet their children are completed once the name
    // has been typed.
    hidden->Hidden = true;
    auto child = std::make_unique<Command>();
    child->Name = "inner";
    (void)hidden->AddCommand(std::move(child));
    (void)root_.AddCommand(std::move(run));
    (void)root_.AddCommand(std::move(hidden));
  }

  Reply complete(const Args& words) {
    // The lookup returns all the names; narrowing them to the typed prefix is left to Complete, so
    // "s" leaves "staging".
    return Complete(root_, words, {{"cluster", [] { return std::vector<std::string>{"prod", "staging"}; }}});
  }

  Command root_;
};

using Words = std::vector<std::string>;

TEST_F(CompleteTest, WordsForEachPosition) {
  // The order is part of the check: names come out sorted, not as declared, so "--force" precedes
  // "--format".
  const Words allOptions = {"--cluster", "--force",   "--format",         "--level", "--mode",      "--note",
                            "--output",  "--servers", "--servers[0].url", "--swarm", "--swarm.port"};
  struct Case {
    Args words;
    Words want;
  } cases[] = {
      {{""}, {"run"}},              // hidden commands are not offered
      {{"velctl", "r"}, {"run"}},   // the root's own name may lead
      {{"secret", ""}, {"inner"}},  // but are walked when typed
      {{"run", ""}, allOptions},    // no sub-command: the options
      {{"run", "--f"}, {"--force", "--format"}},
      {{"run", "-fo"}, {"-force", "-format"}},  // one dash stays one dash
      {{"run", "--format", ""}, {"json", "yaml"}},
      {{"run", "--FORMAT=y"}, {"--FORMAT=yaml"}},  // names ignore case
      {{"run", "--level", ""}, {"debug", "info"}},
      {{"run", "--note", ""}, {}},  // a description in brackets that is no list
      {{"run", "--mode", ""}, {"tar", "zip"}},
      {{"run", "--cluster", "s"}, {"staging"}},
      {{"run", "--force", ""}, allOptions},  // a boolean takes no following value
      {{"run", "--force="}, {"--force=true", "--force=false"}},
      {{"run", "--swarm="}, {"--swarm=true", "--swarm=false"}},
      {{"run", "--format", "json", "-h", "--mo"}, {"--mode"}},
      {{"run", "--format=json", "x", ""}, {}},  // a plain word ends the options
      {{"run", "--", ""}, {}},
      {{"run", "--bogus="}, {}},
  };
  for (const Case& c : cases) {
    // With "--force" and an empty word the options are offered again, because a boolean does not
    // use up the next word; its values are offered after "=" instead. Words offered after "="
    // repeat the option as it was typed, so "--FORMAT=y" gives "--FORMAT=yaml".
    Reply r = complete(c.words);
    EXPECT_EQ(r.kind, Reply::Kind::words) << ::testing::PrintToString(c.words);
    EXPECT_EQ(r.words, c.want) << ::testing::PrintToString(c.words);
  }
}

TEST_F(CompleteTest, PathsAreLeftToTheShell) {
  EXPECT_EQ(complete({"run", "--output", "a"}).kind, Reply::Kind::files);
  EXPECT_EQ(complete({"run", "--output=a"}).kind, Reply::Kind::files);
  // The formatted reply starts with a line for its kind, followed by one candidate per line. For
  // paths that first line is all, as the shell does the matching.
  EXPECT_EQ(Format(complete({"run", "--output="})), ":files\n");
  EXPECT_EQ(Format(complete({"run", "--mode="})), ":words\n--mode=tar\n--mode=zip\n");
}

}  // namespace
}  // namespace cli::completion
