// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "api/schema.h"

#include <algorithm>
#include <mutex>

#include <zlib.h>

#include "api.grpc.pb.h"

namespace api::schema {

namespace {

#include "api_schema.inc"

// protoc writes a FileDescriptorSet; the schema is its one file: field 1,
// length-delimited, whose varint length follows the key byte.
constexpr std::string_view onlyFile(std::string_view set) {
  // 0x0a is field number 1 shifted left by 3, plus wire type 2 (length-delimited).
  if (set.empty() || set[0] != '\x0a') return {};
  size_t length = 0;
  size_t i = 1;
  // Each byte adds seven bits, lowest group first, for at most five bytes (shifts 0 to 28). AC 02
  // gives 0x2c + (2 << 7) = 300.
  for (int shift = 0; i < set.size() && shift < 35; shift += 7) {
    auto byte = static_cast<unsigned char>(set[i++]);
    length |= static_cast<size_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) break;
  }
  // The length must end exactly at the end of the set, so a second file or trailing bytes give an
  // empty view and fail the static_assert below.
  return i + length == set.size() ? set.substr(i, length) : std::string_view();
}

constexpr std::string_view kFileDescriptor = onlyFile(kDescriptorSet);
static_assert(!kFileDescriptor.empty(), "api.desc holds exactly one file");

std::string gzip(std::string_view data) {
  z_stream stream{};
  // 15 window bits plus 16: a gzip header and trailer around the deflate data.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // deflateBound gives the worst-case output size, so a single deflate call with Z_FINISH has room
  // to complete.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  // An incomplete stream is never returned; failure shows as an empty string.
  return rc == Z_STREAM_END ? out : std::string();
}

}  // namespace

std::span<const std::string_view> MessageTypes() { return kMessageNames; }

std::optional<size_t> FindMessageType(std::string_view name) {
  // An exact, case-sensitive scan; the distance from the table's start is the index, so the first
  // name gives 0.
  const auto* found = std::find(std::begin(kMessageNames), std::end(kMessageNames), name);
  if (found == std::end(kMessageNames)) return std::nullopt;
  return static_cast<size_t>(found - std::begin(kMessageNames));
}

std::string_view ServiceName() { return API::service_full_name(); }

std::string_view FileDescriptor() { return kFileDescriptor; }

const std::string& CompressedFileDescriptor() {
  // Compressed once, on the first call, even when threads race; later calls return a reference to
  // the same string.
  static const std::string compressed = gzip(kFileDescriptor);
  return compressed;
}

}  // namespace api::schema
