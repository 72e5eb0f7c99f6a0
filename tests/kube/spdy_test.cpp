// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "kube/spdy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kubetest {
namespace {

namespace spdy = kube::spdy;
using ::testing::HasSubstr;

TEST(Spdy, HeaderBlocksShareOneCompressionContext) {
  spdy::HeaderCompressor out;
  spdy::HeaderDecompressor in;
  // The second block repeats the first one's text, so it only decodes with
  // the history of the first: blocks must stay in order on one context.
  const spdy::Headers first = {{"StreamType", "error"}, {"port", "55055"}, {"requestid", "0"}};
  // Differs from the first block in one value and adds a header with an empty value, which the
  // whole-list comparison below expects back as an entry of its own.
  const spdy::Headers second = {{"streamtype", "data"}, {"port", "55055"}, {"requestid", "0"}, {"empty", ""}};
  auto a = out.Compress(first);
  auto b = out.Compress(second);
  ASSERT_TRUE(a && b);
  // Holds although the second block has one header more: its repeated names and values shrink to
  // references into the text already sent.
  EXPECT_LT(b->size(), a->size());
  auto da = in.Decompress(*a);
  auto db = in.Decompress(*b);
  ASSERT_TRUE(da.has_value()) << da.error().Message();
  ASSERT_TRUE(db.has_value()) << db.error().Message();
  EXPECT_EQ(spdy::FindHeader(*da, "streamtype"), "error");  // names travel lower-case
  EXPECT_EQ((*da)[0].first, "streamtype");
  EXPECT_EQ(*db, second);

  spdy::HeaderDecompressor fresh;
  EXPECT_FALSE(fresh.Decompress(*b).has_value());
  EXPECT_FALSE(fresh.Decompress(std::vector<uint8_t>{1, 2, 3, 4}).has_value());
}

// Lays seven frames end to end in one buffer, as a connection would deliver them, so a wrong
// length reported for one frame would misalign those after it.
TEST(Spdy, FramesRoundTrip) {
  std::vector<uint8_t> wire;
  auto append = [&wire](const std::vector<uint8_t>& f) { wire.insert(wire.end(), f.begin(), f.end()); };
  const std::vector<uint8_t> payload = {'h', 'i'};
  append(spdy::SynStreamFrame(5, spdy::kFlagFin, payload));
  append(spdy::DataFrame(5, spdy::kFlagFin, payload));
  append(spdy::RstStreamFrame(7, spdy::RstStatus::cancel));
  append(spdy::WindowUpdateFrame(9, 1000));
  append(spdy::SettingsFrame({{spdy::kSettingsInitialWindowSize, 1234}}));
  append(spdy::PingFrame(2));
  append(spdy::GoAwayFrame(3, 0));

  std::span<const uint8_t> rest(wire);
  std::vector<spdy::Frame> frames;
  while (!rest.empty()) {
    auto parsed = spdy::ParseFrame(rest);
    // Two layers: the outer value is missing on a protocol error, the inner one when the frame is
    // not complete yet.
    ASSERT_TRUE(parsed.has_value() && parsed->has_value());
    frames.push_back((*parsed)->first);
    // The second member of the pair is the number of bytes the frame took, header included.
    rest = rest.subspan((*parsed)->second);
  }
  ASSERT_EQ(frames.size(), 7u);
  EXPECT_EQ(frames[0].type, spdy::FrameType::synStream);
  EXPECT_EQ(frames[0].streamId, 5u);
  EXPECT_TRUE(frames[0].Fin());
  // The two iterators come from separate calls, so this relies on headerBlock being a view of the
  // bytes held by frames[0].
  EXPECT_EQ(std::vector<uint8_t>(spdy::ReadSynStream(frames[0]).headerBlock.begin(),
                                 spdy::ReadSynStream(frames[0]).headerBlock.end()), payload);
  EXPECT_EQ(frames[1].type, spdy::FrameType::data);
  EXPECT_EQ(frames[1].payload, payload);
  EXPECT_EQ(spdy::ReadRstStatus(frames[2]), 5u);
  EXPECT_EQ(frames[3].streamId, 9u);
  EXPECT_EQ(spdy::ReadWindowDelta(frames[3]), 1000u);
  auto settings = spdy::ReadSettings(frames[4]);
  ASSERT_TRUE(settings.has_value());
  // The literal 7 pins the setting's number on the wire, as the 5 above pins that of
  // RstStatus::cancel.
  EXPECT_EQ(*settings, (std::vector<std::pair<uint32_t, uint32_t>>{{7, 1234}}));
  EXPECT_EQ(spdy::ReadPingId(frames[5]), 2u);
  EXPECT_EQ(frames[6].type, spdy::FrameType::goAway);
}

TEST(Spdy, IncompleteAndInvalidFrames) {
  const auto data = spdy::DataFrame(1, 0, std::vector<uint8_t>(10, 'x'));
  // The frame has 18 bytes, 8 of header and 10 of payload: the cuts leave nothing, one byte too
  // few for the header, and one too few for the payload (17).
  for (size_t cut : {size_t{0}, size_t{7}, data.size() - 1}) {
    auto parsed = spdy::ParseFrame(std::span(data).first(cut));
    // A cut frame is no error but a success without a frame, so a caller can tell "read more" from
    // "give up".
    ASSERT_TRUE(parsed.has_value());
    EXPECT_FALSE(parsed->has_value()) << cut;
  }

  // Each entry has all the bytes its length field announces, so it must fail for its content. The
  // RST_STREAM announces 4 bytes where a stream id and a status need 8.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string wantError;
  } cases[] = {
      {"version 2", {0x80, 0x02, 0x00, 0x01, 0, 0, 0, 0}, "unsupported protocol version 2"},
      {"short RST_STREAM", {0x80, 0x03, 0x00, 0x03, 0, 0, 0, 4, 0, 0, 0, 1}, "too short"},
      {"data on stream 0", {0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0}, "stream 0"},
  };
  for (const auto& c : cases) {
    auto parsed = spdy::ParseFrame(c.bytes);
    ASSERT_FALSE(parsed.has_value()) << c.name;
    EXPECT_THAT(parsed.error().Message(), HasSubstr(c.wantError)) << c.name;
  }

  // SETTINGS claiming more entries than it holds.
  auto settings = spdy::SettingsFrame({{7, 1}});
  // Byte 11 is the low byte of the entry count, which follows the 8-byte header. The count becomes
  // 9 while the length field still fits the single entry, so ParseFrame accepts the frame and
  // ReadSettings has to notice.
  settings[11] = 9;
  auto parsed = spdy::ParseFrame(settings);
  ASSERT_TRUE(parsed.has_value() && parsed->has_value());
  EXPECT_FALSE(spdy::ReadSettings((*parsed)->first).has_value());
}

}  // namespace
}  // namespace kubetest
