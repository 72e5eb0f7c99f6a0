// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "api/payload.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <grpcpp/support/proto_buffer_reader.h>

namespace api {

namespace {

using google::protobuf::internal::WireFormatLite;

}  // namespace

// Reads and writes length-delimited protobuf fields directly in wire form. BytesField locates a
// field and records views over the slices its Payload holds; String joins those views when one
// contiguous copy is wanted. EachBytesField copies each occurrence into a reused string and passes
// it to a callback. AppendBytesField serves the sending side, with a small header slice placed
// before the data slice.
std::string Payload::String() const {
  std::string out;
  out.reserve(size_);
  for (std::string_view chunk : chunks_) out.append(chunk);
  return out;
}

base::Result<Payload> BytesField(grpc::ByteBuffer& message, uint32_t number) {
  // First pass: find where the field's last occurrence lies, skipping the
  // others by their wire type.
  size_t offset = 0;
  size_t length = 0;
  {
    grpc::ProtoBufferReader reader(&message);
    if (!reader.status().ok()) return base::Fail(base::Error::New("unable to read the response"));
    google::protobuf::io::CodedInputStream input(&reader);
    input.SetTotalBytesLimit(INT32_MAX);
    while (uint32_t tag = input.ReadTag()) {
      if (static_cast<uint32_t>(WireFormatLite::GetTagFieldNumber(tag)) == number &&
          WireFormatLite::GetTagWireType(tag) == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
        uint32_t size = 0;
        if (!input.ReadVarint32(&size)) return base::Fail(base::Error::New("malformed response"));
        // The position is now just past the length varint, at the field's first content byte. A
        // later occurrence overwrites both values, which is how the last one wins.
        offset = static_cast<size_t>(input.CurrentPosition());
        length = size;
        // A size above INT32_MAX turns negative in the cast, and Skip refuses negative counts.
        if (!input.Skip(static_cast<int>(size))) return base::Fail(base::Error::New("malformed response"));
      } else if (!WireFormatLite::SkipField(&input, tag)) {
        return base::Fail(base::Error::New("malformed response"));
      }
    }
    // ReadTag returns 0 both at the end of the input and on a bad tag; this check tells the two
    // apart.
    if (!input.ConsumedEntireMessage()) return base::Fail(base::Error::New("malformed response"));
  }

  // Second pass: views of that range in the message's own slices.
  Payload payload;
  // A missing field and a present but empty one both leave here with no chunks and size 0.
  if (length == 0) return payload;
  if (!message.Dump(&payload.slices_).ok()) return base::Fail(base::Error::New("unable to read the response"));
  size_t start = 0;
  // Iterated by reference because a small slice can store its bytes inside itself, so a view into
  // a copy would dangle.
  for (const grpc::Slice& slice : payload.slices_) {
    size_t end = start + slice.size();
    // Keeps the part of each slice that overlaps the field. With offset 5, length 10 and slices of
    // 8 and 20 bytes, the first gives bytes 5 to 8 and the second 0 to 7, 10 in all.
    if (end > offset && start < offset + length) {
      size_t from = offset > start ? offset - start : 0;
      size_t to = std::min(slice.size(), offset + length - start);
      payload.chunks_.emplace_back(reinterpret_cast<const char*>(slice.begin()) + from, to - from);
    }
    start = end;
  }
  payload.size_ = length;
  return payload;
}

bool EachBytesField(grpc::ByteBuffer& message, uint32_t number, const std::function<bool(std::string_view)>& visit) {
  grpc::ProtoBufferReader reader(&message);
  if (!reader.status().ok()) return false;
  google::protobuf::io::CodedInputStream input(&reader);
  input.SetTotalBytesLimit(INT32_MAX);
  std::string bytes;
  while (uint32_t tag = input.ReadTag()) {
    if (static_cast<uint32_t>(WireFormatLite::GetTagFieldNumber(tag)) == number &&
        WireFormatLite::GetTagWireType(tag) == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
      // The string is overwritten by the next occurrence, so the view given to visit holds only
      // during that call.
      if (!WireFormatLite::ReadBytes(&input, &bytes) || !visit(bytes)) return false;
    } else if (!WireFormatLite::SkipField(&input, tag)) {
      return false;
    }
  }
  return input.ConsumedEntireMessage();
}

void AppendBytesField(std::vector<grpc::Slice>& slices, uint32_t number, grpc::Slice bytes) {
  using google::protobuf::io::CodedOutputStream;
  // Room for a key of up to 5 bytes and a 64-bit length of up to 10.
  uint8_t header[CodedOutputStream::StaticVarintSize32<UINT32_MAX>::value + 10];
  uint8_t* end = CodedOutputStream::WriteTagToArray(
      WireFormatLite::MakeTag(static_cast<int>(number), WireFormatLite::WIRETYPE_LENGTH_DELIMITED), header);
  end = CodedOutputStream::WriteVarint64ToArray(bytes.size(), end);
  // This constructor copies the header out of the stack buffer. For field 1 and 300 bytes of data
  // the header is 0A AC 02.
  slices.emplace_back(header, static_cast<size_t>(end - header));
  slices.push_back(std::move(bytes));
}

}  // namespace api
