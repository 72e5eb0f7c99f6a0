// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "render/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "render/fields.h"
#include "python_check.h"
#include "rows.h"

namespace render {
namespace {

using namespace rendertest;

// A writer whose every write fails, to see errors come back.
class BrokenWriter final : public base::Writer {
 public:
  // WriteErrorsComeBack compares this message as a whole, so the text here and the two expected
  // strings there have to change together. PrintAsTheListHoldingThem only asks whether an error
  // came back at all.
  base::Error Write(std::string_view) override { return base::Error::New("write /dev/full: no space left on device"); }
};

// Formats each identifier twice, with a space as for a column header and with an underscore as for
// an environment name. A break falls before a capital that follows a lower-case letter, and before
// the last capital of a run when a lower-case letter follows it: TLSCerts gives TLS CERTS. By the
// same rule SANs gives SA NS. A digit causes no break, so A1B stays whole.
TEST(FormatName, SplitsWordsAtCaseChanges) {
  struct Case {
    std::string_view identifier, header, env;
  };
  // The maxIdle_Conns case differs between its two columns. With a space the identifier's own
  // underscore stays and the separator follows it, while with an underscore the two do not double
  // up: IDLE_CONNS, not IDLE__CONNS.
  const Case cases[] = {
      {"ID", "ID", "ID"},
      {"Name", "NAME", "NAME"},
      {"NotAfter", "NOT AFTER", "NOT_AFTER"},
      {"CommonName", "COMMON NAME", "COMMON_NAME"},
      {"DesiredState", "DESIRED STATE", "DESIRED_STATE"},
      {"IPAddress", "IP ADDRESS", "IP_ADDRESS"},
      {"TLSCerts", "TLS CERTS", "TLS_CERTS"},
      {"A1B", "A1B", "A1B"},
      {"ABc", "A BC", "A_BC"},
      {"SANs", "SA NS", "SA_NS"},
      {"x", "X", "X"},
      {"", "", ""},
      {"maxIdle_Conns", "MAX IDLE_ CONNS", "MAX_IDLE_CONNS"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatName(c.identifier, ' '), c.header) << c.identifier;
    EXPECT_EQ(FormatName(c.identifier, '_'), c.env) << c.identifier;
  }
}

// Slice and Struct run while the case table is being built, in the order of its entries and all on
// one writer. The loop afterwards only compares messages, and the last check then shows that none
// of the refused calls wrote a byte.
TEST(Entry, RejectsWrongShapesAndFormatsBeforeWriting) {
  // One blank row is enough, but it must be there: TOML accepts an empty list and prints nothing,
  // so without the row the last case would get no error.
  std::vector<NodeRow> rows(1);
  std::unique_ptr<NodeRow> nullRow;
  auto row = std::make_unique<NodeRow>();
  std::map<std::string, std::string> labels;
  std::string text;
  auto listRef = std::make_unique<std::vector<NodeRow>>();
  struct Case {
    std::string_view name;
    base::Error err;
    std::string_view want;
  };
  base::StringWriter out;
  // The entries also fix which check comes first. A map with the unknown format xml is reported as
  // a wrong type, so shape is tested before format. Slice does not look through a reference to a
  // list, whereas Struct follows a reference to a record: the one passed with "text" gets as far
  // as the format lookup. Format names are matched by exact case.
  const Case cases[] = {
      {"slice of nothing", Slice("json", out, reflect::Value{}), "cannot render nil"},
      {"slice of a reference", Slice("json", out, listRef), R"(type "ptr" is not a slice)"},
      {"slice of a record", Slice("json", out, *row), R"(type "struct" is not a slice)"},
      {"slice checked before format", Slice("xml", out, labels), R"(type "map" is not a slice)"},
      {"env of a list", Slice("env", out, rows), R"(no renderer found for "env")"},
      {"format in capitals", Slice("JSON", out, rows), R"(no renderer found for "JSON")"},
      {"text of strings", Slice("text", out, std::vector<std::string>{"a"}), R"(cannot render text for slice of "string")"},
      {"struct of nothing", Struct("json", out, reflect::Value{}), "cannot nil"},
      {"struct of a null reference", Struct("json", out, nullRow), "cannot render nil"},
      {"struct of a map", Struct("json", out, labels), R"(type "map" is not a struct)"},
      {"struct of a string", Struct("yaml", out, text), R"(type "string" is not a struct)"},
      {"struct of a list", Struct("env", out, rows), R"(type "slice" is not a struct)"},
      {"text of a record", Struct("text", out, row), R"(no renderer found for "text")"},
      {"toml of a list", Slice("toml", out, rows), "toml: top-level values must be Go maps or structs"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.err.Message(), c.want) << c.name;
  EXPECT_EQ(out.Text(), "");
}

// Renders any list of rows as a text table. A failure is recorded with EXPECT because the ASSERT
// macros need a function returning void; the caller then still gets whatever was written and
// compares it.
std::string text(const auto& rows) {
  base::StringWriter out;
  base::Error err = Slice("text", out, rows);
  EXPECT_FALSE(err) << err.Message();
  return out.Text();
}

// Optional columns are dropped when no row fills them, and a single filled cell keeps one, as
// REACHABILITY shows in the second table. Each column but the last is padded to its widest cell
// plus two spaces: controller-0 has 12 characters, so STATUS starts 14 characters after NAME. An
// empty last cell therefore leaves the two spaces at the end of the line.
TEST(Text, NodeColumnsAppearOnlyWhenARowHasAValue) {
  std::vector<NodeRow> rows = {{"k2v9", "controller-0", "", "Ready", "", "controller (Leader)", "", ""},
                               {"m4q1", "controller-1", "", "Ready", "", "controller", "", ""},
                               {"p7z3", "proxy-0", "", "Down", "", "proxy", "", ""}};
  EXPECT_EQ(text(rows),
            "ID    NAME          STATUS  ROLE\n"
            "k2v9  controller-0  Ready   controller (Leader)\n"
            "m4q1  controller-1  Ready   controller\n"
            "p7z3  proxy-0       Down    proxy\n");

  std::vector<NodeRow> details = {
      {"k2v9", "controller-0", "Accepted", "Ready", "Active", "controller (Leader)", "10.0.0.11", "Reachable"},
      {"p7z3", "proxy-0", "Accepted", "Down", "Active", "proxy", "10.0.0.21", ""}};
  EXPECT_EQ(text(details),
            "ID    NAME          MEMBERSHIP  STATUS  AVAILABILITY  ROLE                 IP         REACHABILITY\n"
            "k2v9  controller-0  Accepted    Ready   Active        controller (Leader)  10.0.0.11  Reachable\n"
            "p7z3  proxy-0       Accepted    Down    Active        proxy                10.0.0.21  \n");

  // With no rows the header is still printed, holding just the columns that are not optional.
  EXPECT_EQ(text(std::vector<NodeRow>{}), "ID  NAME  STATUS  ROLE\n");
}

// Null references stand first and in the middle, so neither the header nor the widths may depend
// on the first element being present. The ID column is sized by b7c, the longest id among the rows
// that are printed.
TEST(Text, NullReferencesAreSkippedEverywhere) {
  std::vector<std::unique_ptr<NodeRow>> rows;
  rows.push_back(nullptr);
  rows.push_back(std::make_unique<NodeRow>(NodeRow{"a7", "controller-0", "", "Ready", "", "controller (Leader)", "", ""}));
  rows.push_back(nullptr);
  rows.push_back(std::make_unique<NodeRow>(NodeRow{"b7c", "proxy-0", "", "Ready", "", "proxy", "", ""}));
  EXPECT_EQ(text(rows),
            "ID   NAME          STATUS  ROLE\n"
            "a7   controller-0  Ready   controller (Leader)\n"
            "b7c  proxy-0       Ready   proxy\n");
}

// The certificate headers CN and SANs must come out exactly as written here; splitting SANs by the
// word rule would give SA NS. An empty cell is filled with spaces to the full column width, which
// keeps the dates aligned.
TEST(Text, TagNamesAndCellFormats) {
  std::vector<TLSCertRow> certs = {{"c1", "svc-a", "svc-b,svc-c", "2030-01-01", "default", true},
                                   {"c22", "svc-d", "", "2029-06-30", "default", false}};
  EXPECT_EQ(text(certs),
            "ID   CN     SANs         NOT AFTER   STORE    DEFAULT\n"
            "c1   svc-a  svc-b,svc-c  2030-01-01  default  true\n"
            "c22  svc-d               2029-06-30  default  false\n");

  // Lists and hidden fields have no column; a 32-bit float prints its widened digits.
  std::vector<Scalars> rows = {{"web", 8080, true, 0.5, 0.1f, 7, 1, {"a"}, "x"},
                               {"wébé", -1, false, 1000000, 2.5f, 255, 2, {}, "y"},
                               {"", 0, false, 0.00001, 0, 0, 0, {}, ""}};
  // Padding counts characters and not bytes: wébé takes six bytes in UTF-8 but lines up as four
  // characters. Large and small ratios switch to exponents, 1000000 to 1e+06 and 0.00001 to 1e-05.
  // OFFSET is missing because its text tag is a dash.
  EXPECT_EQ(text(rows),
            "NAME  PORT  ENABLED  RATIO  WEIGHT               SMALL\n"
            "web   8080  true     0.5    0.10000000149011612  7\n"
            "wébé  -1    false    1e+06  2.5                  255\n"
            "      0     false    1e-05  0                    0\n");
}

// Offset is exported here although the text table hides it, since each format reads its own tag.
// The name for Weight comes from its env tag with the surrounding spaces trimmed. Tags is left out
// for being a list and Internal for its dash tag.
TEST(Env, ExportsScalarFieldsOnly) {
  Scalars s{"web", 8080, true, 0.5, 1.5f, 3, -4, {"a", "b"}, "secret"};
  base::StringWriter out;
  EXPECT_FALSE(Struct("env", out, s));
  EXPECT_EQ(out.Text(),
            "export NAME=web\n"
            "export PORT=8080\n"
            "export ENABLED=true\n"
            "export RATIO=0.5\n"
            "export WEIGHT_F32=1.5\n"
            "export SMALL=3\n"
            "export OFFSET=-4\n");

  // Sections, maps and embedded records print nothing, successfully.
  auto config = std::make_unique<Config>();
  // A section that is really set makes the empty output meaningful, as a null one might be skipped
  // for another reason.
  config->Cluster_ = std::make_unique<Cluster>();
  base::StringWriter none;
  EXPECT_FALSE(Struct("env", none, config));
  EXPECT_EQ(none.Text(), "");
}

// Each format is tried through the entry point that supports it: text lists only, TOML and env
// records only. The message must arrive unchanged, with no prefix added on the way up. One blank
// row and a zeroed record are enough to cause a write.
TEST(Entry, WriteErrorsComeBack) {
  BrokenWriter broken;
  std::vector<NodeRow> rows(1);
  Scalars s{};
  for (std::string_view format : {"text", "json", "yaml"}) {
    EXPECT_EQ(Slice(format, broken, rows).Message(), "write /dev/full: no space left on device") << format;
  }
  for (std::string_view format : {"json", "yaml", "toml", "env"}) {
    EXPECT_EQ(Struct(format, broken, s).Message(), "write /dev/full: no space left on device") << format;
  }
}

}  // namespace
}  // namespace render

namespace render {
namespace {

// A hundred thousand rows go through every list format; the output grows
// with the rows and nothing is lost on the way.
// Values from the cluster that hold control characters: text listings and
// env lines write them as escapes (tab and line feed pass), so that printing
// cannot drive the terminal; JSON and YAML carry them as they are, escaped
// by their own syntax.
TEST(Text, ControlCharactersInValuesAreEscaped) {
  // An empty text means that the value holds only tab and line feed and must pass without escapes.
  // The value with a NUL byte is built with its length, 9, because a plain literal would end at
  // the NUL.
  struct Value {
    std::string raw, text;
  } values[] = {
      {"\x1b]0;title\a\x1b[2J", "\\x1b]0;title\\a\\x1b[2J"},
      {std::string("nul\0del\x7f\r", 9), "nul\\x00del\\x7f\\r"},
      {"csi \u009b31m \u2714 caf\u00e9", "csi \\u009b31m \u2714 caf\u00e9"},
      {"tab\tand\nline", ""},  // passed on to the table, as before: no escapes at all
      {"plain-name_01", "plain-name_01"},
  };
  std::vector<std::string> readBack;  // the value, its JSON listing, its YAML listing; again for each
  for (const Value& v : values) {
    SCOPED_TRACE(v.text);
    const std::string& x = v.raw;
    const std::string& want = v.text;
    // Every text listing, with the value in a column of each, and the cell
    // the text renderer prints for it.
    struct Listing {
      // Optional node fields are left empty on purpose: JSON and YAML omit them, so each string in
      // the record read back equals the raw value, which the Python script relies on. The lambdas
      // hold x by reference and are used only within this pass of the loop.
      const char* name;
      std::function<base::Error(std::string_view, base::Writer&)> render;
    } listings[] = {
        {"nodes", [&](auto f, auto& out) { return Slice(f, out, std::vector<NodeRow>{{x, x, "", x, "", x, "", ""}}); }},
        {"tls certificates",
         [&](auto f, auto& out) { return Slice(f, out, std::vector<TLSCertRow>{{x, x, x, x, x, true}}); }},
        {"acme certificates", [&](auto f, auto& out) { return Slice(f, out, std::vector<ACMERow>{{x, x, x, x}}); }},
        {"support configs",
         [&](auto f, auto& out) { return Slice(f, out, std::vector<SupportConfigRow>{{x, x, x}}); }},
        {"support services",
         [&](auto f, auto& out) { return Slice(f, out, std::vector<SupportServiceRow>{{x, x, x}}); }},
        {"support tasks",
         [&](auto f, auto& out) { return Slice(f, out, std::vector<SupportTaskRow>{{x, x, x, x, x}}); }},
    };
    for (const Listing& l : listings) {
      base::StringWriter text;
      ASSERT_FALSE(l.render("text", text)) << l.name;
      const std::string& printed = text.Text();
      // A line feed splits the cell over two lines, so for that value only its first word is
      // searched for.
      EXPECT_NE(printed.find(want.empty() ? "tab" : want), std::string::npos) << l.name << ": " << printed;
      if (want.empty()) {
        EXPECT_EQ(printed.find('\\'), std::string::npos) << l.name << ": " << printed;
      }
      for (char c : printed) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would fail the
        // comparison with 0x20, hence the conversion.
        auto u = static_cast<unsigned char>(c);
        EXPECT_TRUE(u >= 0x20 ? u != 0x7f : (c == '\t' || c == '\n')) << l.name << ": " << printed;
      }
      // The byte loop cannot catch U+009B, which UTF-8 writes as 0xC2 0x9B, both above 0x7f. It
      // needs this search of its own.
      EXPECT_EQ(printed.find("\u009b"), std::string::npos) << l.name;

      // JSON and YAML must read back to the original value (checked below).
      readBack.push_back(x);
      // JSON has to be stored before YAML, right after the raw value, because the script walks the
      // files in threes and picks the parser by position.
      for (const char* format : {"json", "yaml"}) {
        base::StringWriter out;
        ASSERT_FALSE(l.render(format, out)) << l.name << " " << format;
        readBack.push_back(out.Text());
      }
    }

    // Shell export lines of a record.
    Scalars s{x, 1, true, 0, 0, 0, 0, {}, ""};
    base::StringWriter env;
    ASSERT_FALSE(Struct("env", env, s));
    // Tab and line feed go into the export line as they are. Matching up to the PORT line shows
    // that nothing was added or cut after the value.
    EXPECT_TRUE(env.Text().starts_with("export NAME=" + (want.empty() ? x : want) + "\nexport PORT=1\n"))
        << env.Text();
  }
  // The script prints a line for each mismatch and then the number of triples. Five values in six
  // listings give 30, so the output must be exactly that one line; a Python error would show up in
  // it too. Opening with newline="" stops Python from turning a carriage return into a line feed.
  EXPECT_EQ(RunPython("import sys, json, yaml\n"
                      "a = sys.argv[1:]\n"
                      "for i in range(0, len(a), 3):\n"
                      "    raw = open(a[i], encoding=\"utf-8\", newline=\"\").read()\n"
                      "    for f, load in ((a[i + 1], json.load), (a[i + 2], yaml.safe_load)):\n"
                      "        doc = load(open(f, encoding=\"utf-8\", newline=\"\"))\n"
                      "        got = {v for v in doc[0].values() if isinstance(v, str)}\n"
                      "        if got != {raw}: print(repr(raw), repr(got))\n"
                      "print(len(a) // 3)\n",
                      readBack),
            std::to_string(readBack.size() / 3) + "\n");
}

// Rows handed over one by one print as the list holding them would, in each
// format and shape: cells that break lines, empty and omitted columns, records
// that are not all strings, no rows at all.
TEST(Rows, PrintAsTheListHoldingThem) {
  // Takes Slice as the reference and demands the same text and the same error message from Rows.
  // TOML and env are included although they refuse non-empty lists, so the refusals are compared
  // as well.
  auto same = [](const auto& list) {
    using Row = typename std::decay_t<decltype(list)>::value_type;
    // Starts from the first row whenever it is called, so the rows can be walked more than once.
    // Because each visited row is a temporary, keeping a reference to one after the visit would
    // dangle.
    auto each = [&](const std::function<void(const Row&)>& visit) {
      for (const Row& row : list) visit(Row(row));  // a fresh copy, gone after the call
    };
    for (const char* format : {"text", "json", "yaml", "toml", "env"}) {
      base::StringWriter listed, streamed;
      base::Error want = Slice(format, listed, list);
      base::Error got = Rows<Row>(format, streamed, list.size(), each);
      EXPECT_EQ(got.Message(), want.Message()) << format;
      EXPECT_EQ(streamed.Text(), listed.Text()) << format;
      BrokenWriter broken;
      // A failing writer can only matter if something is written. An error is expected when the
      // format refuses the list or when the listing has text; an empty list in TOML has neither,
      // so there Rows must succeed even here.
      EXPECT_EQ(static_cast<bool>(Rows<Row>(format, broken, list.size(), each)), want || !listed.Text().empty())
          << format;
    }
  };
  // Only the second row has an IP, yet the header and the first row already depend on that column
  // being present.
  same(std::vector<NodeRow>{{"k2v9", "controller-0", "", "Ready", "", "controller (Leader)", "", ""},
                            {"p7z3", "pr\u00f6xy-0", "", "Down", "", "proxy", "10.0.0.21", ""}});
  same(std::vector<NodeRow>{{"k2v9", "tab\there", "", "Ready", "", "new\nline", "", ""},
                            {"p7z3", "\x1b[2J", "", "", "", "proxy", "", ""}});
  same(std::vector<NodeRow>{{}, {}, {}});
  same(std::vector<NodeRow>{});
  same(std::vector<TLSCertRow>{{"a", "b", "c", "d", "e", true}});
}

TEST(Large, HundredThousandRowsInEveryListFormat) {
  constexpr size_t kRows = 100000;
  std::vector<rendertest::NodeRow> rows(kRows);
  for (size_t i = 0; i < kRows; ++i) {
    rows[i] = {"id" + std::to_string(i), "node-" + std::to_string(i), "", "Ready", "", "proxy", "", ""};
  }
  // Setting this on the last row alone means the text header can only be right if the whole list
  // was looked at before printing.
  rows.back().IP = "10.0.0.1";
  struct Case {
    std::string_view format;
    size_t lines;
    std::string_view ending;
  };
  // The text table has a header line on top of the rows. YAML prints id, name, status and role for
  // each row, plus one ip line for the last: 4 × 100000 + 1 = 400001. JSON is a single line
  // whatever the size.
  const Case cases[] = {
      {"text", kRows + 1, "id99999  node-99999  Ready   proxy  10.0.0.1\n"},
      {"json", 1, R"({"id":"id99999","name":"node-99999","status":"Ready","role":"proxy","ip":"10.0.0.1"}])"
                  "\n"},
      {"yaml", kRows * 4 + 1, "  role: proxy\n  ip: 10.0.0.1\n"},
  };
  for (const Case& c : cases) {
    base::StringWriter out;
    ASSERT_FALSE(Slice(c.format, out, rows)) << c.format;
    const std::string& text = out.Text();
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), c.lines) << c.format;
    EXPECT_TRUE(text.ends_with(c.ending)) << c.format << ": " << text.substr(text.size() - 120);
  }
}

}  // namespace
}  // namespace render
