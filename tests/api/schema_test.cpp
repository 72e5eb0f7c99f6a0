// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The registered schema, checked against protoc's own reading of it.
#include "api/schema.h"

#include <zlib.h>

#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api.pb.h"
#include "support/process.h"

namespace {

using ::testing::ElementsAreArray;

// Checks the embedded schema in two ways: the plain file descriptor must equal the inflated
// compressed one, and the lists of names must match what protoc prints when it decodes that
// descriptor. Message names are taken from protoc's text by pattern, so their order is the order
// of declaration. Lookups by name are then checked against the generated C++ types, whose
// positions follow the same order.
std::string gunzip(const std::string& data) {
  z_stream stream{};
  // 15 selects the largest window, and adding 16 makes zlib expect a gzip header and trailer
  // instead of its own format.
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  // Inflation is done in one call, so the whole descriptor has to fit in this 1 MiB. Otherwise
  // inflate doesn't return Z_STREAM_END and the expectation below fails.
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

// protoc's text form of a serialized FileDescriptorProto.
std::string decodeWithProtoc(const std::string& descriptor) {
  auto r = testsupport::Run({PROTOC_PATH, "-I/usr/include", "--decode=google.protobuf.FileDescriptorProto",
                             "google/protobuf/descriptor.proto"},
                            {}, descriptor);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(APISchema, RegistersTheFileItsMessagesInOrderAndTheService) {
  EXPECT_EQ(api::schema::FileDescriptor(), gunzip(api::schema::CompressedFileDescriptor()));
  std::string text = decodeWithProtoc(std::string(api::schema::FileDescriptor()));
  EXPECT_NE(text.find("name: \"api.proto\""), std::string::npos) << text;
  EXPECT_NE(text.find("dependency: \"google/protobuf/empty.proto\""), std::string::npos);

  // Top-level messages are the ones at two spaces of indentation.
  std::vector<std::string> messages;
  // The newline directly before message_type ties the match to column zero, so nested messages,
  // which are indented, are not collected.
  std::regex topLevel("\nmessage_type \\{\n  name: \"([A-Za-z0-9_]+)\"");
  for (std::sregex_iterator it(text.begin(), text.end(), topLevel), end; it != end; ++it) {
    messages.push_back((*it)[1]);
  }
  // Adding or removing a top-level message changes this count, and with it the index 31 expected
  // for Task in the next test.
  ASSERT_EQ(messages.size(), 32u);
  EXPECT_THAT(api::schema::MessageTypes(), ElementsAreArray(messages));
  EXPECT_EQ(messages.front(), "ApplyRequest");
  EXPECT_EQ(messages.back(), "Task");

  std::regex service("\nservice \\{\n  name: \"([A-Za-z]+)\"");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(text, match, service));
  EXPECT_EQ(match[1].str(), api::schema::ServiceName());
  EXPECT_EQ(api::schema::ServiceName(), "API");
}

TEST(APISchema, NamesMatchTheGeneratedTypes) {
  // Index 0 is a valid hit, so callers must test whether a result is present and not whether the
  // number is nonzero.
  EXPECT_EQ(api::schema::FindMessageType(ApplyRequest().GetTypeName()), 0u);
  EXPECT_EQ(api::schema::FindMessageType(Task().GetTypeName()), 31u);
  EXPECT_EQ(api::schema::FindMessageType(RestoreRequest().GetTypeName()),
            api::schema::FindMessageType("RestoreRequest"));
  // Empty comes from the imported google/protobuf/empty.proto and is not one of this file's
  // messages. The second name shows that case matters.
  EXPECT_FALSE(api::schema::FindMessageType("Empty"));
  EXPECT_FALSE(api::schema::FindMessageType("applyrequest"));
}

}  // namespace
