// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Host names to addresses, as the resolvers of statically linked cluster
// tools do it: the hosts file first, then the DNS servers, search list and
// ndots of the resolver configuration, through c-ares. The system's
// name-service plug-ins are never loaded: a static program cannot load the
// ones of the glibc it finds on the machine.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "base/error.h"
#include "base/limits.h"

namespace dial {

// The files a lookup reads; tests point them elsewhere.
struct NameFiles {
  std::string hosts = "/etc/hosts";
  std::string resolvConf = "/etc/resolv.conf";
};

// The IP address a literal names, with or without the brackets of a URL's
// IPv6 host; none for anything else.
std::optional<boost::asio::ip::address> ParseAddress(std::string_view host);

// The addresses of `host`, in the order to try them (the hosts file's order,
// or the DNS answers sorted as RFC 6724 says). An IP literal is its own
// answer and is never looked up. The lookup ends within `limit`. The error
// says why in words alone ("Host not found (authoritative)"); callers name
// the host.
base::Result<std::vector<boost::asio::ip::address>> Resolve(std::string_view host, base::Limit limit,
                                                            const NameFiles& files = {});

}  // namespace dial
