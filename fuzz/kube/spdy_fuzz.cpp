// SPDY frames as the Kubernetes API server sends them over a port forward:
// the input is a byte stream cut into frames, every control body is read as
// the session reads it, and header blocks go through one shared
// decompression context. A decoded header list must survive compression
// and decompression unchanged.
#include <span>

#include "base/gotext.h"
#include "fuzz_check.h"
#include "kube/spdy.h"

namespace spdy = kube::spdy;

namespace {

std::string describe(const spdy::Headers& headers) {
  std::string text;
  for (const auto& [name, value] : headers) text += name + ": " + value + "\n";
  return text;
}

void checkHeaderRoundTrip(const spdy::Headers& headers) {
  spdy::Headers lowered = headers;
  for (auto& [name, value] : lowered) name = base::ToLower(name);
  spdy::HeaderCompressor compressor;
  spdy::HeaderDecompressor decompressor;
  auto block = compressor.Compress(headers);
  if (!block) return;
  auto back = decompressor.Decompress(*block);
  fuzzing::Require(back.has_value(), "a compressed header block decompresses", describe(headers));
  fuzzing::Require(*back == lowered, "headers survive compression", describe(lowered), describe(*back));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> rest(data, size);
  spdy::HeaderDecompressor decompressor;
  for (;;) {
    auto parsed = spdy::ParseFrame(rest);
    if (!parsed || !*parsed) break;
    auto& [frame, used] = **parsed;
    fuzzing::Require(used >= spdy::kFrameHeaderSize && used <= rest.size(), "a frame takes bytes it was given");
    rest = rest.subspan(used);
    std::span<const uint8_t> block;
    switch (frame.type) {
      case spdy::FrameType::synStream:
        block = spdy::ReadSynStream(frame).headerBlock;
        break;
      case spdy::FrameType::synReply:
      case spdy::FrameType::headers:
        block = spdy::ReadHeaderBlock(frame);
        break;
      case spdy::FrameType::rstStream:
        (void)spdy::ReadRstStatus(frame);
        continue;
      case spdy::FrameType::settings:
        (void)spdy::ReadSettings(frame);
        continue;
      case spdy::FrameType::ping:
        (void)spdy::ReadPingId(frame);
        continue;
      case spdy::FrameType::windowUpdate:
        (void)spdy::ReadWindowDelta(frame);
        continue;
      default:
        continue;
    }
    auto headers = decompressor.Decompress(block);
    // A broken block ends the session: the compression context is lost.
    if (!headers) break;
    checkHeaderRoundTrip(*headers);
  }
  return 0;
}
