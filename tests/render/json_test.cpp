// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "render/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/render.h"
#include "rows.h"

namespace render {
namespace {

using namespace rendertest;

// Checks the JSON writer and reader against exact text, including Go's wording for errors. Values
// take one of two ways out: renderJSON goes through the "json" renderer, which ends its output
// with a newline, while encoded calls EncodeJSON, which adds none. In the other direction
// DecodeJSON fills an object passed by the caller and returns an error that is false on success.
// The sample records come from rows.h, apart from Numbers, which is declared here for range
// checks.
std::string renderJSON(const auto& value) {
  base::StringWriter out;
  base::Error err;
  // A value with a size() is rendered as a list of rows, and anything else as a single record.
  if constexpr (requires { value.size(); }) {
    err = Slice("json", out, value);
  } else {
    err = Struct("json", out, value);
  }
  EXPECT_FALSE(err) << err.Message();
  return out.Text();
}

template <class T>
std::string encoded(const T& value) {
  // An error is returned as text, so failing values can be compared in the same way as good ones.
  base::Result<std::string> text = EncodeJSON(value);
  return text ? *text : "error: " + text.error().Message();
}

TEST(JSONRender, RowsUseTagKeysAndDeclarationOrder) {
  EXPECT_EQ(renderJSON(std::vector<TLSCertRow>{{"c1", "svc-a", "", "2030-01-01", "default", false}}),
            R"([{"id":"c1","common_name":"svc-a","sans":"","not_after":"2030-01-01","store":"default","default":false}])"
            "\n");
  // The literal needs the j delimiter because "controller (Leader)" contains a parenthesis
  // followed by a quote, which would end a plain raw string. NodeRow's empty strings are left out
  // here, while the empty sans of TLSCertRow above is written.
  EXPECT_EQ(renderJSON(std::vector<NodeRow>{{"k2v9", "controller-0", "", "Ready", "", "controller (Leader)", "", ""}}),
            R"j([{"id":"k2v9","name":"controller-0","status":"Ready","role":"controller (Leader)"}])j"
            "\n");
  EXPECT_EQ(renderJSON(std::vector<ACMERow>{{"a1", "svc-a", "svc-x,svc-y", "2030-01-01"}}),
            R"([{"ID":"a1","CN":"svc-a","SANS":"svc-x,svc-y","NotAfter":"2030-01-01"}])"
            "\n");
  EXPECT_EQ(renderJSON(std::vector<ACMERow>{}), "[]\n");
}

TEST(JSONRender, ConfigurationMergesEmbeddedCoreAndWritesNanoseconds) {
  auto config = SampleConfig();
  // The embedded core's keys stand at the top level beside authSources and cluster. Map keys are
  // in byte order, which puts web10 before web2. Durations are whole nanoseconds: 10000000000 is
  // 10 s and 3600000000000 is one hour.
  EXPECT_EQ(renderJSON(config),
            R"({"global":{"checkNewVersion":true},)"
            R"("entryPoints":{"web":{"address":":80","transport":{"graceTimeOut":10000000000,"idleTimeout":180000000000},)"
            R"("trustedIPs":["10.0.0.0/8","192.168.0.1"]},"web10":{"address":":8010"},"web2":{"address":":8002"}},)"
            R"("api":{"dashboard":true},"prometheus":{"buckets":[0.1,0.3,1.2,5],"addEntryPointsLabels":true},)"
            R"("providersThrottleDuration":2000000000,"authSources":{"ldap":{"url":"ldap://x","connPool":{}}},)"
            R"("cluster":{"cleanup":{"gracePeriod":3600000000000}}})"
            "\n");

  Config empty;
  EXPECT_EQ(encoded(empty), "{}");
  // An empty Config writes no keys, but a Cleanup that is present keeps its zero gracePeriod.
  empty.Cluster_ = std::make_unique<Cluster>();
  empty.Cluster_->Cleanup_ = std::make_unique<Cleanup>();
  EXPECT_EQ(encoded(empty), R"({"cluster":{"cleanup":{"gracePeriod":0}}})");
}

TEST(JSONEncode, StringsAreEscapedAsGoDoes) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"quote\" back\\slash", R"("quote\" back\\slash")"},
      {"\n\r\t\x01\x1f\x7f", "\"\\n\\r\\t\\u0001\\u001f\x7f\""},
      {"bad \xff byte \xc3", R"("bad \ufffd byte \ufffd")"},
      {"sep\u2028par\u2029", R"("sep\u2028par\u2029")"},
      {"héllo 世界", "\"héllo 世界\""},
      {"", R"("")"},
  };
  for (const Case& c : cases) EXPECT_EQ(encoded(c.in), c.want) << c.in;
}

TEST(JSONEncode, NumbersAsGoWritesThem) {
  struct Case {
    double in;
    std::string want;
  };
  // The exponent form starts at 1e21 and below 1e-6, so 1e20 is written in full and 1e-7 is not.
  // Negative exponents are not padded to two digits.
  const Case cases[] = {
      {0.5, "0.5"},       {5, "5"},           {-0.0, "-0"},          {123456789, "123456789"},
      {1e20, "100000000000000000000"},        {1e21, "1e+21"},       {1e-6, "0.000001"},
      {1e-7, "1e-7"},     {1.5e-10, "1.5e-10"}, {-2.5e300, "-2.5e+300"},
  };
  for (const Case& c : cases) EXPECT_EQ(encoded(c.in), c.want) << c.in;
  // A float is written with the shortest digits for its own width; widened to double first, 0.1f
  // would give 0.10000000149011612.
  EXPECT_EQ(encoded(0.1f), "0.1");
  EXPECT_EQ(encoded(int8_t{-128}), "-128");
  EXPECT_EQ(encoded(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(encoded(std::nan("")), "error: json: unsupported value: NaN");
  EXPECT_EQ(encoded(-INFINITY), "error: json: unsupported value: -Inf");
}

TEST(JSONDecode, FillsRecordsByKeyWithoutDefaults) {
  Config c;
  // GLOBAL and checknewversion show that keys match regardless of case. Unknown keys are skipped
  // along with their nested values, null leaves the api pointer empty, and these durations may be
  // text or nanoseconds: 1m30s is read as 90 s.
  base::Error err = DecodeJSON(
      R"({"GLOBAL":{"checknewversion":true,"unknown":[1,{"x":null}]},"entryPoints":{"web":{"address":":80",)"
      R"("transport":{"idleTimeout":"3m"}}},"providersThrottleDuration":5000000000,"extra":"ignored",)"
      R"("authSources":{"ldap":{"url":"ldap://x","connPool":{"size":3,"ttl":"1m30s"}}},)"
      R"("cluster":{"cleanup":{"gracePeriod":3600000000000}},"api":null})",
      c);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(c.Configuration_.Global_);
  EXPECT_TRUE(c.Configuration_.Global_->CheckNewVersion);
  const EntryPoint& web = *c.Configuration_.EntryPoints.at("web");
  EXPECT_EQ(web.Address, ":80");
  ASSERT_TRUE(web.Transport_);
  EXPECT_EQ(web.Transport_->IdleTimeout.ns, 3 * base::kMinute);
  EXPECT_EQ(web.Transport_->GraceTimeOut.ns, 0);  // no defaults applied
  EXPECT_EQ(c.Configuration_.ProvidersThrottleDuration.ns, 5 * base::kSecond);
  EXPECT_EQ(c.AuthSources.at("ldap").Pool.Size, 3);
  EXPECT_EQ(c.AuthSources.at("ldap").Pool.TTL.ns, 90 * base::kSecond);
  EXPECT_EQ(c.Cluster_->Cleanup_->GracePeriod.ns, base::kHour);
  EXPECT_FALSE(c.Configuration_.API_);
}

TEST(JSONDecode, RoundTripsWhatItWrites) {
  auto sample = SampleConfig();
  base::Result<std::string> first = EncodeJSON(sample);
  ASSERT_TRUE(first);
  Config back;
  ASSERT_FALSE(DecodeJSON(*first, back));
  // The two texts are compared rather than the records, so a field lost in decoding shows up as
  // missing output.
  EXPECT_EQ(EncodeJSON(back).value(), *first);

  std::vector<Scalars> rows = {{"wébé", -3, true, 1e-7, 2.5f, 255, -7, {"a", "b"}, "x"}};
  std::vector<Scalars> rowsBack;
  ASSERT_FALSE(DecodeJSON(EncodeJSON(rows).value(), rowsBack));
  EXPECT_EQ(EncodeJSON(rowsBack).value(), EncodeJSON(rows).value());
}

struct Numbers {
  uint8_t Small;
  int16_t Mid;
  long long Big;
  float F;
  std::string Name;
  static constexpr std::string_view TypeName = "test.numbers";
  static std::vector<reflect::Field> Fields() {
    using Self = Numbers;
    return reflect::FieldList<Self>(VELCTL_FIELD(Small, ""), VELCTL_FIELD(Mid, ""), VELCTL_FIELD(Big, ""),
                                    VELCTL_FIELD(F, ""), VELCTL_FIELD(Name, ""));
  }
};

TEST(JSONDecode, ReportsMismatchesInGoWordingAndKeepsGoing) {
  struct Case {
    std::string_view json, want;
  };
  // The message names the innermost record and then the full key path. types.Duration takes text
  // or whole nanoseconds, so 1.5 and "soon" fail in different ways, while time.Duration takes no
  // text at all and refuses "1h".
  const Case cases[] = {
      {R"({"global":{"checkNewVersion":"yes"}})",
       "json: cannot unmarshal string into Go struct field Global.global.checkNewVersion of type bool"},
      {R"({"providersThrottleDuration":1.5})",
       "json: cannot unmarshal number 1.5 into Go struct field Config.providersThrottleDuration of type "
       "types.Duration"},
      {R"({"providersThrottleDuration":"soon"})", R"(time: invalid duration "soon")"},
      {R"({"cluster":{"cleanup":{"gracePeriod":"1h"}}})",
       "json: cannot unmarshal string into Go struct field CleanupConfig.cluster.cleanup.gracePeriod of type "
       "time.Duration"},
      {R"({"entryPoints":{"web":{"trustedIPs":"10.0.0.1"}}})",
       "json: cannot unmarshal string into Go struct field EntryPoint.entryPoints.web.trustedIPs of type []string"},
      {R"({"global":7})", "json: cannot unmarshal number into Go struct field Config.global of type static.Global"},
      {R"([1])", "json: cannot unmarshal array into Go value of type static.Config"},
      {R"({"global":)", "unexpected end of JSON input"},
      {"", "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    Config config;
    EXPECT_EQ(DecodeJSON(c.json, config).Message(), c.want) << c.json;
  }

  // These values lie just outside their ranges: uint8 ends at 255, int16 at 32767, and 1e39
  // exceeds the largest float, about 3.4e38. 1e3 is a whole number but is refused for an integer
  // because of its exponent.
  const Case numbers[] = {
      {R"({"Small":256})", "json: cannot unmarshal number 256 into Go struct field numbers.Small of type uint8"},
      {R"({"Small":-1})", "json: cannot unmarshal number -1 into Go struct field numbers.Small of type uint8"},
      {R"({"Mid":32768})", "json: cannot unmarshal number 32768 into Go struct field numbers.Mid of type int16"},
      {R"({"Big":1e3})", "json: cannot unmarshal number 1e3 into Go struct field numbers.Big of type int"},
      {R"({"Big":18446744073709551616})",
       "json: cannot unmarshal number 18446744073709551616 into Go struct field numbers.Big of type int"},
      {R"({"F":1e39})", "json: cannot unmarshal number 1e39 into Go struct field numbers.F of type float32"},
  };
  for (const Case& c : numbers) {
    Numbers n{};
    EXPECT_EQ(DecodeJSON(c.json, n).Message(), c.want) << c.json;
  }

  // The first mismatch is reported once decoding is over; later keys are still read.
  Numbers n{};
  // -9007199254740993 is one beyond -2^53 and has no exact double, so the comparison below shows
  // that integers are not read through floating point.
  EXPECT_EQ(DecodeJSON(R"({"Small":"x","Mid":true,"Big":-9007199254740993,"F":0.25,"Name":"kept"})", n).Message(),
            "json: cannot unmarshal string into Go struct field numbers.Small of type uint8");
  EXPECT_EQ(n.Big, -9007199254740993);
  EXPECT_EQ(n.F, 0.25f);
  EXPECT_EQ(n.Name, "kept");
}

TEST(JSONDecode, SyntaxErrorsAreClearAndDeepNestingIsRefused) {
  Config c;
  std::string message = DecodeJSON(R"({"global" 1})", c).Message();
  // Column 11 is the digit: the brace is column 1, "global" with its quotes takes 2 to 9, and the
  // space is 10.
  EXPECT_TRUE(message.starts_with("json: parse error at line 1, column 11")) << message;
  // The brackets are not closed either, so the depth limit has to act before the end of the input
  // is reached.
  std::string deep(200000, '[');
  EXPECT_EQ(DecodeJSON(deep, c).Message(), "json: exceeded max depth");
}

}  // namespace
}  // namespace render
