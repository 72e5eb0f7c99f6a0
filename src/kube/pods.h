// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Finding the controller pod of a cluster through the API server's pod
// listing.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "base/error.h"
#include "kube/transport.h"

namespace kube {

// The label selector of a cluster's controller pods.
std::string ControllerSelector(const std::string& cluster);
inline constexpr const char* kRunningSelector = "status.phase=Running";

// The pod a listing chose, and the listing's connection when the server keeps
// it open for a next request (HTTP keep-alive: the answer read to its end
// and nothing after it); null when the server closes it.
struct FoundPod {
  std::string name;
  std::unique_ptr<dial::Stream> kept;
};

// Lists the running controller pods of `cluster` in `namespaceName` on a
// connection made on `io` (which must outlive the kept one) and returns the
// first one, in the server's order. API errors carry the server's status
// message; an empty list gives "no controller pod found".
base::Result<FoundPod> FindControllerPod(boost::asio::io_context& io, const Transport& transport,
                                         const std::string& namespaceName, const std::string& cluster);

// A gzip text decompressed into at most `limit` bytes: whether the gzip data
// ended where the input did (`whole`), and whether the text went past the
// limit (it is then cut there). Corrupt data is an error ("gzip: ...").
struct Inflated {
  std::string text;
  bool whole = false;
  bool overLimit = false;
};
base::Result<Inflated> InflateGzip(std::string_view input, size_t limit);

// The name of the first pod of a pod list (the body of a successful listing
// answer); `url` names the listing in messages.
base::Result<std::string> FirstPodName(std::string_view body, const std::string& url);

}  // namespace kube
