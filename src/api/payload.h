// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Archives travel through the control API as one bytes field of one message,
// up to 2 GiB. This module keeps such a field in the transport's own buffers:
// a received archive is never copied into a string, and an archive to send is
// framed around its bytes instead of being copied into a message.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/slice.h>

#include "base/error.h"

namespace api {

// The bytes of one field of a received message, as views into the message's
// buffers, which it keeps alive.
class Payload {
 public:
  size_t size() const { return size_; }
  // The bytes in order, in as many pieces as the transport delivered.
  std::span<const std::string_view> Chunks() const { return chunks_; }
  // A contiguous copy, for small payloads.
  std::string String() const;

 private:
  friend base::Result<Payload> BytesField(grpc::ByteBuffer& message, uint32_t number);

  std::vector<grpc::Slice> slices_;
  std::vector<std::string_view> chunks_;
  size_t size_ = 0;
};

// The length-delimited field `number` of the serialized message in `message`,
// read without copying it. As protobuf does, the last occurrence wins and a
// missing field is empty.
base::Result<Payload> BytesField(grpc::ByteBuffer& message, uint32_t number);

// Calls `visit` with the bytes of each occurrence of the length-delimited field
// `number` of the serialized message in `message`, in order, one at a time;
// other fields are skipped. False from `visit`, or a message that does not
// parse, ends the walk with false.
bool EachBytesField(grpc::ByteBuffer& message, uint32_t number, const std::function<bool(std::string_view)>& visit);

// Appends to `slices` the field `number` of a message holding `bytes`: its key
// and length, then `bytes` itself, shared rather than copied. Serialized
// messages concatenate, so the other fields go in slices of their own, in field
// order.
void AppendBytesField(std::vector<grpc::Slice>& slices, uint32_t number, grpc::Slice bytes);

}  // namespace api
