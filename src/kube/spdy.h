// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// SPDY/3.1 framing as the Kubernetes API server speaks it for streaming
// upgrades: frame encoding and decoding, and the zlib-compressed header
// blocks with their shared dictionary. Pure functions and small stateful
// codecs; no I/O, so the same code serves the connector and its tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "base/error.h"

namespace kube::spdy {

inline constexpr uint16_t kVersion = 3;
inline constexpr size_t kFrameHeaderSize = 8;
inline constexpr uint32_t kMaxFrameLength = 0xFFFFFF;
inline constexpr int32_t kDefaultWindow = 64 * 1024;

enum class FrameType : uint16_t {
  data = 0,  // not a control type: marks a data frame
  synStream = 1,
  synReply = 2,
  rstStream = 3,
  settings = 4,
  ping = 6,
  goAway = 7,
  headers = 8,
  windowUpdate = 9,
};

inline constexpr uint8_t kFlagFin = 0x01;
inline constexpr uint8_t kFlagUnidirectional = 0x02;

// RST_STREAM status codes used here.
enum class RstStatus : uint32_t {
  protocolError = 1,
  invalidStream = 2,
  refusedStream = 3,
  cancel = 5,
  internalError = 6,
};

// SETTINGS identifiers used here.
inline constexpr uint32_t kSettingsInitialWindowSize = 7;

using Headers = std::vector<std::pair<std::string, std::string>>;

// One frame as read off the wire. For control frames `streamId` is filled for
// the types that carry one (SYN_STREAM, SYN_REPLY, RST_STREAM, HEADERS,
// WINDOW_UPDATE) and `payload` holds the whole control body; for data frames
// `payload` is the data.
struct Frame {
  FrameType type = FrameType::data;
  uint8_t flags = 0;
  uint32_t streamId = 0;
  std::vector<uint8_t> payload;

  bool Fin() const { return (flags & kFlagFin) != 0; }
};

// Decodes the frame at the start of `bytes`. Returns the frame and the number
// of bytes it took, nothing when `bytes` does not yet hold a whole frame, or an
// error for a frame that cannot be valid (wrong version, a control body too
// short for its type).
base::Result<std::optional<std::pair<Frame, size_t>>> ParseFrame(std::span<const uint8_t> bytes);

// Fields of control bodies, read from Frame::payload.
struct SynStreamFields {
  uint32_t associatedId = 0;
  std::span<const uint8_t> headerBlock;
};
SynStreamFields ReadSynStream(const Frame& f);             // valid after ParseFrame
std::span<const uint8_t> ReadHeaderBlock(const Frame& f);  // SYN_REPLY and HEADERS
uint32_t ReadRstStatus(const Frame& f);
uint32_t ReadPingId(const Frame& f);
uint32_t ReadWindowDelta(const Frame& f);
// SETTINGS entries as (id, value); an error when the count does not fit the body.
base::Result<std::vector<std::pair<uint32_t, uint32_t>>> ReadSettings(const Frame& f);

// Frame builders: each returns the complete frame bytes.
std::vector<uint8_t> SynStreamFrame(uint32_t streamId, uint8_t flags, std::span<const uint8_t> headerBlock);
std::vector<uint8_t> SynReplyFrame(uint32_t streamId, uint8_t flags, std::span<const uint8_t> headerBlock);
std::vector<uint8_t> RstStreamFrame(uint32_t streamId, RstStatus status);
std::vector<uint8_t> SettingsFrame(const std::vector<std::pair<uint32_t, uint32_t>>& entries);
std::vector<uint8_t> PingFrame(uint32_t id);
std::vector<uint8_t> GoAwayFrame(uint32_t lastGoodStreamId, uint32_t status);
std::vector<uint8_t> WindowUpdateFrame(uint32_t streamId, uint32_t delta);
std::vector<uint8_t> DataFrame(uint32_t streamId, uint8_t flags, std::span<const uint8_t> data);

// The sending side's header compression context: one per connection and
// direction, so blocks must be compressed in the order their frames are sent.
class HeaderCompressor {
 public:
  HeaderCompressor();
  ~HeaderCompressor();
  HeaderCompressor(const HeaderCompressor&) = delete;
  HeaderCompressor& operator=(const HeaderCompressor&) = delete;

  // Header names are sent lower-case, as SPDY/3 requires.
  base::Result<std::vector<uint8_t>> Compress(const Headers& headers);

 private:
  z_stream z_{};
  bool ready_ = false;
};

// The receiving side's context, matching the peer's compressor.
class HeaderDecompressor {
 public:
  HeaderDecompressor();
  ~HeaderDecompressor();
  HeaderDecompressor(const HeaderDecompressor&) = delete;
  HeaderDecompressor& operator=(const HeaderDecompressor&) = delete;

  base::Result<Headers> Decompress(std::span<const uint8_t> block);

 private:
  z_stream z_{};
  bool ready_ = false;
};

// The value of a header, or nothing.
std::optional<std::string> FindHeader(const Headers& headers, std::string_view name);

}  // namespace kube::spdy
