// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Archive fields read and framed in the transport's buffers.
#include "api/payload.h"

#include <gtest/gtest.h>

#include "api.pb.h"

namespace {

// `bytes` cut into slices at the given offsets, as the transport may deliver it.
grpc::ByteBuffer sliced(const std::string& bytes, std::vector<size_t> cuts) {
  // A grpc::Slice made from a pointer and a length copies the bytes, so the buffer doesn't depend
  // on the caller's string.
  std::vector<grpc::Slice> slices;
  size_t from = 0;
  cuts.push_back(bytes.size());
  // Cuts must ascend and stay within the message, because cut - from is unsigned and would wrap.
  // With the total size appended, the last slice reaches the end, and an empty list gives one
  // slice.
  for (size_t cut : cuts) {
    slices.emplace_back(bytes.data() + from, cut - from);
    from = cut;
  }
  return grpc::ByteBuffer(slices.data(), slices.size());
}

// A value split between slices must come out whole, and fields of other numbers must be stepped
// over by their wire type.
TEST(Payload, ReadsTheFieldAcrossSlicesAndSkipsOtherFields) {
  // An unknown varint field 7 before and a fixed64 field 9 after the archive.
  std::string archive(70000, 'a');
  for (size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>('a' + i % 26);
  BackupResponse response;
  response.set_archive(archive);
  // 0x38 is 7 << 3 with wire type 0, followed by the varint 150. 0x49 is 9 << 3 with wire type 1,
  // followed by eight bytes.
  std::string wire = std::string("\x38\x96\x01", 3) + response.SerializeAsString() + std::string("\x49", 1) +
                     std::string(8, '\x01');

  // Given a one-byte archive tag at offset 3, the length varint fills offsets 4 to 6 and the
  // content starts at 7. The second list then cuts inside that varint, and the third cuts twice
  // inside the content.
  for (std::vector<size_t> cuts : {std::vector<size_t>{}, {1, 2, 3, 4, 5}, {4, 40000, 70003}}) {
    grpc::ByteBuffer message = sliced(wire, cuts);
    auto payload = api::BytesField(message, BackupResponse::kArchiveFieldNumber);
    ASSERT_TRUE(payload) << payload.error().Message();
    EXPECT_EQ(payload->size(), archive.size());
    EXPECT_EQ(payload->String(), archive) << cuts.size() << " cuts";
  }
}

TEST(Payload, LastOccurrenceWinsAndAMissingFieldIsEmpty) {
  // Two occurrences of field 1, five bytes each. The cut at 6 parts the second tag from its
  // length.
  std::string wire = std::string("\x0a\x03one\x0a\x03two", 10);
  grpc::ByteBuffer message = sliced(wire, {6});
  EXPECT_EQ(api::BytesField(message, 1)->String(), "two");

  grpc::ByteBuffer other = sliced(wire, {});
  // Absence is a success with no chunks, not an error, since protobuf leaves an empty bytes field
  // off the wire.
  auto missing = api::BytesField(other, 2);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->size(), 0u);
  EXPECT_TRUE(missing->Chunks().empty());
}

TEST(Payload, MalformedMessagesAreRefused) {
  // In order: a length of 5 with three bytes left, a tag without a length, wire type 7, which
  // doesn't exist, and a varint that never ends. "abc" is a separate literal because its letters
  // are hex digits and would extend the \x05 escape.
  for (std::string wire : {std::string("\x0a\x05" "abc", 5), std::string("\x0a", 1), std::string("\x0f", 1),
                           std::string("\x08\xff\xff", 3)}) {
    grpc::ByteBuffer message = sliced(wire, {});
    auto payload = api::BytesField(message, 1);
    ASSERT_FALSE(payload) << api::BytesField(message, 1)->String();
    EXPECT_EQ(payload.error().Message(), "malformed response");
  }
}

TEST(Payload, FramedRequestParsesAsTheMessage) {
  std::string archive(300, 'z');
  for (bool force : {false, true}) {
    std::vector<grpc::Slice> slices;
    RestoreRequest head;
    head.set_archive_type("zip");
    // Serialized pieces of one message can be concatenated and still parse as that message, so the
    // head, the framed archive and the tail need no outer framing.
    slices.emplace_back(head.SerializeAsString());
    api::AppendBytesField(slices, RestoreRequest::kArchiveFieldNumber, grpc::Slice(archive));
    // A false force adds no bytes, which is also what the whole message is expected to do with it.
    if (force) {
      RestoreRequest tail;
      tail.set_force(true);
      slices.emplace_back(tail.SerializeAsString());
    }
    std::string wire;
    for (const grpc::Slice& s : slices) wire.append(reinterpret_cast<const char*>(s.begin()), s.size());

    RestoreRequest parsed;
    ASSERT_TRUE(parsed.ParseFromString(wire));
    EXPECT_EQ(parsed.archive_type(), "zip");
    EXPECT_EQ(parsed.archive(), archive);
    EXPECT_EQ(parsed.force(), force);

    RestoreRequest whole;
    whole.set_archive_type("zip");
    whole.set_archive(archive);
    whole.set_force(force);
    // Equality also fixes the order of the pieces: it has to be the order in which protobuf writes
    // the fields.
    EXPECT_EQ(wire, whole.SerializeAsString()) << "the same bytes protobuf writes";
  }
}

}  // namespace
