// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "kube/spdy.h"

#include <array>
#include <string_view>

#include "base/gotext.h"

namespace kube::spdy {

namespace {

// The zlib dictionary that every SPDY/3 header block is compressed with: the
// common header names and values, each behind a 32-bit big-endian length,
// followed by a run of common status and value texts.
constexpr std::string_view kDictionaryWords[] = {
    "options", "head", "post", "put", "delete", "trace", "accept", "accept-charset",
    "accept-encoding", "accept-language", "accept-ranges", "age", "allow", "authorization",
    "cache-control", "connection", "content-base", "content-encoding", "content-language",
    "content-length", "content-location", "content-md5", "content-range", "content-type", "date",
    "etag", "expect", "expires", "from", "host", "if-match", "if-modified-since", "if-none-match",
    "if-range", "if-unmodified-since", "last-modified", "location", "max-forwards", "pragma",
    "proxy-authenticate", "proxy-authorization", "range", "referer", "retry-after", "server", "te",
    "trailer", "transfer-encoding", "upgrade", "user-agent", "vary", "via", "warning",
    "www-authenticate", "method", "get", "status", "200 OK", "version", "HTTP/1.1", "url", "public",
    "set-cookie", "keep-alive", "origin",
};
// These texts follow the word list with no length in front of them. Both ends must hold the same
// dictionary byte for byte, since zlib identifies it by a checksum, so no text may be corrected,
// reordered or reformatted.
constexpr std::string_view kDictionaryTail =
    "100101201202205206300302303304305306307402405406407408409410411412413414415416417502504505"
    "203 Non-Authoritative Information204 No Content301 Moved Permanently400 Bad Request401 "
    "Unauthorized403 Forbidden404 Not Found500 Internal Server Error501 Not Implemented503 "
    "Service UnavailableJan Feb Mar Apr May Jun Jul Aug Sept Oct Nov Dec 00:00:00 Mon, Tue, Wed, "
    "Thu, Fri, Sat, Sun, GMTchunked,text/html,image/png,image/jpg,image/gif,application/xml,"
    "application/xhtml+xml,text/plain,text/javascript,publicprivatemax-age=gzip,deflate,sdch"
    "charset=utf-8charset=iso-8859-1,utf-,*,enq=0.";

// Works out the array bound at compile time from the same two sources the builder below copies, so
// the two cannot drift apart. Each word costs its length plus 4: "options" takes 4 + 7 = 11 bytes.
constexpr size_t dictionarySize() {
  size_t n = kDictionaryTail.size();
  for (auto w : kDictionaryWords) n += 4 + w.size();
  return n;
}

// Only the low length byte is ever non-zero because every word is far shorter than 256 bytes:
// "options" becomes 0 0 0 7 and then its letters. The size of a string_view leaves out the
// terminating NUL, so none ends up in the dictionary.
constexpr auto kDictionary = [] {
  std::array<unsigned char, dictionarySize()> d{};
  size_t at = 0;
  for (auto w : kDictionaryWords) {
    d[at++] = 0;
    d[at++] = 0;
    d[at++] = 0;
    d[at++] = static_cast<unsigned char>(w.size());
    for (char c : w) d[at++] = static_cast<unsigned char>(c);
  }
  for (char c : kDictionaryTail) d[at++] = static_cast<unsigned char>(c);
  return d;
}();
// Stops the build when an edit to the tables adds or drops a character. A changed character of the
// same length gets past this check.
static_assert(kDictionary.size() == 1423, "the SPDY/3 header dictionary is 1423 bytes");

// Largest decompressed header block accepted: far above any real one, and a
// bound against a compressed block that expands without limit.
constexpr size_t kMaxHeaderBlock = 1 << 20;

// Does no bounds check: the caller must know that at + 3 lies inside b. The bytes are widened
// before the shift so that a high first byte cannot land in the sign bit of an int.
uint32_t be32(std::span<const uint8_t> b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Writes the 8-byte header with the length filled in up front, so the caller must append exactly
// bodySize bytes afterwards. The length field has 24 bits, which limits a body to 16777215 bytes.
std::vector<uint8_t> controlFrame(FrameType type, uint8_t flags, size_t bodySize) {
  std::vector<uint8_t> out;
  out.reserve(kFrameHeaderSize + bodySize);
  out.push_back(0x80);
  out.push_back(kVersion);
  out.push_back(0);
  out.push_back(static_cast<uint8_t>(type));
  out.push_back(flags);
  out.push_back(static_cast<uint8_t>(bodySize >> 16));
  out.push_back(static_cast<uint8_t>(bodySize >> 8));
  out.push_back(static_cast<uint8_t>(bodySize));
  return out;
}

// Smallest body of each control type; shorter bodies are protocol errors.
size_t minimumBody(FrameType t) {
  // The Read functions below index payloads unchecked and rely on these sizes: ReadSynStream skips
  // 10 bytes, and ReadRstStatus and ReadWindowDelta read the word at offset 4, which needs 8.
  // Lowering a value here would let them read past the end.
  switch (t) {
    case FrameType::synStream: return 10;
    case FrameType::synReply: return 4;
    case FrameType::rstStream: return 8;
    case FrameType::settings: return 4;
    case FrameType::ping: return 4;
    case FrameType::goAway: return 8;
    case FrameType::headers: return 4;
    case FrameType::windowUpdate: return 8;
    case FrameType::data: return 0;
  }
  // Reached only for a value that is none of the enumerators.
  return 0;
}

// Works on the raw number, before the cast to FrameType, so that only listed values become
// enumerators. A newly supported type has to be added here and in minimumBody.
bool knownControlType(uint16_t t) {
  return t == 1 || t == 2 || t == 3 || t == 4 || t == 6 || t == 7 || t == 8 || t == 9;
}

// The other control types have no stream of their own. The first word of a GOAWAY body, for one,
// is the last good stream id and must not be taken for the frame's stream.
bool carriesStreamId(FrameType t) {
  return t == FrameType::synStream || t == FrameType::synReply || t == FrameType::rstStream ||
         t == FrameType::headers || t == FrameType::windowUpdate;
}

}  // namespace

// An empty optional means that more bytes are needed and nothing was consumed. Otherwise the
// second value is the number of bytes to drop from the front of the input before the next call. An
// error means the input breaks the protocol.
base::Result<std::optional<std::pair<Frame, size_t>>> ParseFrame(std::span<const uint8_t> bytes) {
  if (bytes.size() < kFrameHeaderSize) return std::nullopt;
  const uint32_t length = (uint32_t{bytes[5]} << 16) | (uint32_t{bytes[6]} << 8) | bytes[7];
  // The frame is checked only once it is complete, so a bad version or type shows up after the
  // whole body has arrived. A header announcing 4 body bytes yields nothing until 12 bytes are
  // there.
  if (bytes.size() < kFrameHeaderSize + length) return std::nullopt;

  Frame f;
  f.flags = bytes[4];
  auto body = bytes.subspan(kFrameHeaderSize, length);
  // The top bit of the first byte tells the two layouts apart: clear means the first four bytes
  // are a stream id, set means they are version and type.
  if ((bytes[0] & 0x80) == 0) {
    f.type = FrameType::data;
    f.streamId = be32(bytes, 0) & 0x7FFFFFFF;
    // Refusing stream 0 here also keeps it free as the mark of a skipped control frame, returned
    // further down.
    if (f.streamId == 0) return base::Fail(base::Errorf("spdy: data frame on stream 0"));
  } else {
    const uint16_t version = static_cast<uint16_t>(((bytes[0] & 0x7F) << 8) | bytes[1]);
    if (version != kVersion) return base::Fail(base::Errorf("spdy: unsupported protocol version {}", version));
    const uint16_t type = static_cast<uint16_t>((bytes[2] << 8) | bytes[3]);
    if (!knownControlType(type)) {
      // Unknown control frames are skipped, as the protocol asks; the caller
      // sees them as an empty frame of type data on stream 0 and drops it.
      return std::pair{Frame{}, kFrameHeaderSize + length};
    }
    f.type = static_cast<FrameType>(type);
    if (length < minimumBody(f.type)) {
      return base::Fail(base::Errorf("spdy: control frame of type {} too short ({} bytes)", type, length));
    }
    // The minimum size check has to come first, as it guarantees the four bytes read here. The top
    // bit is reserved and is masked off.
    if (carriesStreamId(f.type)) f.streamId = be32(body, 0) & 0x7FFFFFFF;
  }
  // The body is copied, so the frame does not depend on the caller's buffer. It still includes the
  // stream id word, which is why the readers below count their offsets from the start of the body.
  f.payload.assign(body.begin(), body.end());
  return std::pair{std::move(f), kFrameHeaderSize + length};
}

// Offset 4 holds the associated stream, bytes 8 and 9 the priority and slot, which are skipped.
// The frame's own stream id is already in f.streamId.
SynStreamFields ReadSynStream(const Frame& f) {
  std::span<const uint8_t> b(f.payload);
  return {be32(b, 4) & 0x7FFFFFFF, b.subspan(10)};
}

// The result points into f.payload, so f must outlive it.
std::span<const uint8_t> ReadHeaderBlock(const Frame& f) { return std::span<const uint8_t>(f.payload).subspan(4); }
uint32_t ReadRstStatus(const Frame& f) { return be32(f.payload, 4); }
// A ping has no stream id and its id uses all 32 bits, so nothing is masked.
uint32_t ReadPingId(const Frame& f) { return be32(f.payload, 0); }
uint32_t ReadWindowDelta(const Frame& f) { return be32(f.payload, 4) & 0x7FFFFFFF; }

base::Result<std::vector<std::pair<uint32_t, uint32_t>>> ReadSettings(const Frame& f) {
  std::span<const uint8_t> b(f.payload);
  const uint32_t count = be32(b, 0);
  // Dividing the space instead of multiplying the count avoids a 32-bit overflow for a huge count.
  // A 20-byte payload has room for (20 - 4) / 8 = 2 entries, so a count of 3 fails.
  if (count > (b.size() - 4) / 8) return base::Fail(base::Errorf("spdy: SETTINGS frame shorter than its {} entries", count));
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = 4 + size_t{i} * 8;
    // The top byte of the first word carries the entry's flags, which are dropped here.
    out.emplace_back(be32(b, at) & 0xFFFFFF, be32(b, at + 4));
  }
  return out;
}

std::vector<uint8_t> SynStreamFrame(uint32_t streamId, uint8_t flags, std::span<const uint8_t> headerBlock) {
  // The 10 covers two stream ids of 4 bytes each, then priority and slot.
  auto out = controlFrame(FrameType::synStream, flags, 10 + headerBlock.size());
  put32(out, streamId & 0x7FFFFFFF);
  put32(out, 0);    // associated stream
  out.push_back(0);  // priority
  out.push_back(0);  // slot
  out.insert(out.end(), headerBlock.begin(), headerBlock.end());
  return out;
}

std::vector<uint8_t> SynReplyFrame(uint32_t streamId, uint8_t flags, std::span<const uint8_t> headerBlock) {
  auto out = controlFrame(FrameType::synReply, flags, 4 + headerBlock.size());
  put32(out, streamId & 0x7FFFFFFF);
  out.insert(out.end(), headerBlock.begin(), headerBlock.end());
  return out;
}

std::vector<uint8_t> RstStreamFrame(uint32_t streamId, RstStatus status) {
  auto out = controlFrame(FrameType::rstStream, 0, 8);
  put32(out, streamId & 0x7FFFFFFF);
  put32(out, static_cast<uint32_t>(status));
  return out;
}

std::vector<uint8_t> SettingsFrame(const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
  auto out = controlFrame(FrameType::settings, 0, 4 + entries.size() * 8);
  put32(out, static_cast<uint32_t>(entries.size()));
  for (const auto& [id, value] : entries) {
    put32(out, id & 0xFFFFFF);  // entry flags 0, then the 24-bit id
    put32(out, value);
  }
  return out;
}

std::vector<uint8_t> PingFrame(uint32_t id) {
  auto out = controlFrame(FrameType::ping, 0, 4);
  put32(out, id);
  return out;
}

std::vector<uint8_t> GoAwayFrame(uint32_t lastGoodStreamId, uint32_t status) {
  auto out = controlFrame(FrameType::goAway, 0, 8);
  put32(out, lastGoodStreamId & 0x7FFFFFFF);
  put32(out, status);
  return out;
}

std::vector<uint8_t> WindowUpdateFrame(uint32_t streamId, uint32_t delta) {
  auto out = controlFrame(FrameType::windowUpdate, 0, 8);
  put32(out, streamId & 0x7FFFFFFF);
  put32(out, delta & 0x7FFFFFFF);
  return out;
}

std::vector<uint8_t> DataFrame(uint32_t streamId, uint8_t flags, std::span<const uint8_t> data) {
  std::vector<uint8_t> out;
  out.reserve(kFrameHeaderSize + data.size());
  // Clearing the top bit is what marks this as a data frame for the receiver. As with control
  // frames, the length has 24 bits, so larger data must be split by the caller.
  put32(out, streamId & 0x7FFFFFFF);
  out.push_back(flags);
  out.push_back(static_cast<uint8_t>(data.size() >> 16));
  out.push_back(static_cast<uint8_t>(data.size() >> 8));
  out.push_back(static_cast<uint8_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

HeaderCompressor::HeaderCompressor() {
  if (deflateInit(&z_, Z_DEFAULT_COMPRESSION) != Z_OK) return;
  // The dictionary has to be set before the first deflate call. A constructor cannot return an
  // error, so the outcome is kept for Compress to report.
  ready_ = deflateSetDictionary(&z_, kDictionary.data(), kDictionary.size()) == Z_OK;
}

HeaderCompressor::~HeaderCompressor() { deflateEnd(&z_); }

// Each block refers back to the ones before it, so a connection needs one compressor, and its
// blocks must be sent in the order they were compressed.
base::Result<std::vector<uint8_t>> HeaderCompressor::Compress(const Headers& headers) {
  if (!ready_) return base::Fail(base::Errorf("spdy: header compressor unavailable"));
  std::vector<uint8_t> plain;
  put32(plain, static_cast<uint32_t>(headers.size()));
  for (const auto& [name, value] : headers) {
    // SPDY requires header names in lower case; values go out unchanged.
    const std::string lower = base::ToLower(name);
    put32(plain, static_cast<uint32_t>(lower.size()));
    plain.insert(plain.end(), lower.begin(), lower.end());
    put32(plain, static_cast<uint32_t>(value.size()));
    plain.insert(plain.end(), value.begin(), value.end());
  }
  std::vector<uint8_t> out(deflateBound(&z_, plain.size()) + 16);
  z_.next_in = plain.data();
  z_.avail_in = static_cast<uInt>(plain.size());
  size_t produced = 0;
  // A sync flush ends every block on a byte boundary so the peer can inflate
  // it alone while the stream's history stays shared.
  for (;;) {
    z_.next_out = out.data() + produced;
    z_.avail_out = static_cast<uInt>(out.size() - produced);
    const int rc = deflate(&z_, Z_SYNC_FLUSH);
    // Z_BUF_ERROR is no failure here: it comes up when the previous call exactly filled the buffer
    // and nothing was left to write.
    if (rc != Z_OK && rc != Z_BUF_ERROR) return base::Fail(base::Errorf("spdy: header compression failed"));
    produced = out.size() - z_.avail_out;
    // Free space after the call means the flush is complete. A full buffer may hide pending
    // output, so it is doubled and deflate is called again, with produced marking where to go on.
    if (z_.avail_out != 0) break;
    out.resize(out.size() * 2);
  }
  out.resize(produced);
  return out;
}

// No dictionary is set here, because inflate accepts one only after it has asked for it while
// reading the first block.
HeaderDecompressor::HeaderDecompressor() { ready_ = inflateInit(&z_) == Z_OK; }

HeaderDecompressor::~HeaderDecompressor() { inflateEnd(&z_); }

// Blocks must be passed in the order they arrived, leaving none out, even for a stream that is
// then refused: later blocks build on the history of earlier ones.
base::Result<Headers> HeaderDecompressor::Decompress(std::span<const uint8_t> block) {
  if (!ready_) return base::Fail(base::Errorf("spdy: header decompressor unavailable"));
  std::vector<uint8_t> plain;
  std::array<uint8_t, 4096> chunk;
  // zlib declares its input pointer non-const by default but only reads through it.
  z_.next_in = const_cast<Bytef*>(block.data());
  z_.avail_in = static_cast<uInt>(block.size());
  while (z_.avail_in > 0) {
    z_.next_out = chunk.data();
    z_.avail_out = chunk.size();
    int rc = inflate(&z_, Z_SYNC_FLUSH);
    if (rc == Z_NEED_DICT) {
      // Fails when the checksum the peer sent does not match this dictionary.
      if (inflateSetDictionary(&z_, kDictionary.data(), kDictionary.size()) != Z_OK) {
        return base::Fail(base::Errorf("spdy: header block uses an unknown dictionary"));
      }
      // The first call stopped at the request for the dictionary and produced no output, so the
      // same input is resumed.
      rc = inflate(&z_, Z_SYNC_FLUSH);
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) {
      return base::Fail(base::Errorf("spdy: invalid compressed header block"));
    }
    plain.insert(plain.end(), chunk.data(), chunk.data() + (chunk.size() - z_.avail_out));
    // Checked after each chunk, so the buffer passes the limit by at most 4096 bytes before the
    // block is refused.
    if (plain.size() > kMaxHeaderBlock) return base::Fail(base::Errorf("spdy: header block too large"));
    if (rc == Z_BUF_ERROR && z_.avail_out != 0) break;  // no progress possible
    if (rc == Z_STREAM_END) break;
  }

  auto bad = [] { return base::Fail(base::Errorf("spdy: malformed header block")); };
  std::span<const uint8_t> p(plain);
  if (p.size() < 4) return bad();
  // The count comes from the peer and is not used to reserve memory. A false one ends at the first
  // pair that the remaining bytes cannot supply.
  const uint32_t count = be32(p, 0);
  size_t at = 4;
  Headers headers;
  for (uint32_t i = 0; i < count; ++i) {
    std::string parts[2];
    for (auto& part : parts) {
      // The position never passes the end, so this subtraction cannot wrap, and the same form
      // below holds for any length the peer claims.
      if (p.size() - at < 4) return bad();
      const uint32_t len = be32(p, at);
      at += 4;
      if (p.size() - at < len) return bad();
      part.assign(reinterpret_cast<const char*>(p.data() + at), len);
      at += len;
    }
    headers.emplace_back(std::move(parts[0]), std::move(parts[1]));
  }
  return headers;
}

// Ignores case and returns a copy of the first match. An absent header gives nullopt, which keeps
// it distinct from one with an empty value.
std::optional<std::string> FindHeader(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (base::EqualFold(n, name)) return v;
  }
  return std::nullopt;
}

}  // namespace kube::spdy
