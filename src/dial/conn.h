// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// The connections of dial: what dial::Connect opens (a dial::Conn: the TCP
// socket, or a TLS session with an https proxy over it, which then carries
// the peer's bytes), and a client's connection to its peer over it (a
// dial::Stream: the peer's own TLS, or none). Both are dial::TlsOrPlain
// (dial/stream.h).
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "dial/stream.h"

namespace dial {

using Conn = TlsOrPlain<boost::asio::ip::tcp::socket>;
using Stream = TlsOrPlain<Conn>;

}  // namespace dial
