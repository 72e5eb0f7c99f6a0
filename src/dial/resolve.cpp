// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "dial/resolve.h"

#include <ares.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <cctype>
#include <fstream>
#include <mutex>

#include <boost/asio/error.hpp>

#include "base/gotext.h"
#include "base/limits.h"

namespace dial {

namespace asio = boost::asio;

namespace {

std::string_view unbracketed(std::string_view host) {
  // The size test comes first because front() needs a character, and because a lone "[" or "]"
  // must not reach the subtraction of 2, which would wrap around.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Host names compare without case and without the dot that makes them absolute.
std::string canonicalName(std::string_view name) {
  // One dot at most is removed, so "db." compares as "db".
  if (name.ends_with('.')) name.remove_suffix(1);
  return base::ToLower(name);
}

// Every address the hosts file gives `name`, in the file's order.
std::vector<asio::ip::address> fromHostsFile(const std::string& path, const std::string& name) {
  // `name` must already be in canonical form, since only the file's side is converted below. A
  // file that cannot be opened yields no lines and so an empty result, after which Resolve goes on
  // to DNS.
  std::vector<asio::ip::address> found;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    // The fields are views into `line` and die with the next getline, so they are rebuilt for each
    // line.
    std::vector<std::string_view> fields;
    std::string_view rest = line;
    while (true) {
      size_t start = rest.find_first_not_of(" \t\r\f\v");
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      // The last field has no blank after it; min turns npos into the end of the text.
      size_t end = std::min(rest.find_first_of(" \t\r\f\v"), rest.size());
      fields.push_back(rest.substr(0, end));
      rest.remove_prefix(end);
    }
    // A usable line has an address and at least one name.
    if (fields.size() < 2) continue;
    auto address = ParseAddress(fields[0]);
    if (!address) continue;
    for (size_t i = 1; i < fields.size(); ++i) {
      if (canonicalName(fields[i]) == name) {
        found.push_back(*address);
        // A line that repeats the name gives its address once, while later lines can still add
        // more.
        break;
      }
    }
  }
  return found;
}

// Lookup failures in the words glibc's resolver gave them, which users of
// earlier builds have seen.
std::string lookupFailure(int status) {
  switch (status) {
    case ARES_ENOTFOUND:
    case ARES_ENONAME:
    case ARES_EBADNAME:
      return asio::error::make_error_code(asio::error::host_not_found).message();
    case ARES_ENODATA:
      return asio::error::make_error_code(asio::error::no_data).message();
    case ARES_ETIMEOUT:
    case ARES_ECONNREFUSED:
    case ARES_ESERVFAIL:
    case ARES_EREFUSED:
      return asio::error::make_error_code(asio::error::host_not_found_try_again).message();
    default:
      // Statuses without a counterpart above keep c-ares's own wording.
      return ares_strerror(status);
  }
}

// What onAnswer hands back to fromDNS. It lives on fromDNS's stack while c-ares holds a pointer to
// it, so the callback must have run before that function returns.
struct Lookup {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<asio::ip::address> addresses;
};

// Runs inside calls into c-ares, on the thread that makes them. It sets `done` on failure too, as
// the polling loop ends by it.
void onAnswer(void* arg, int status, int, ares_addrinfo* result) {
  auto* lookup = static_cast<Lookup*>(arg);
  lookup->done = true;
  lookup->status = status;
  if (result == nullptr) return;
  for (ares_addrinfo_node* node = result->nodes; node != nullptr; node = node->ai_next) {
    if (node->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(node->ai_addr);
      asio::ip::address_v4::bytes_type bytes;
      // Both sides hold the address in network byte order, so the bytes are copied without
      // swapping.
      std::memcpy(bytes.data(), &in->sin_addr, bytes.size());
      lookup->addresses.emplace_back(asio::ip::address_v4(bytes));
    } else if (node->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(node->ai_addr);
      asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
      // The scope id is kept because a link-local address cannot be reached without its interface.
      lookup->addresses.emplace_back(asio::ip::address_v6(bytes, in6->sin6_scope_id));
    }
  }
  // The callback owns the result and has to free it; the addresses were copied out above.
  ares_freeaddrinfo(result);
}

// Asks the DNS servers of the resolver configuration, running c-ares's
// sockets with poll until the answer or the end of `limit`.
base::Result<std::vector<asio::ip::address>> fromDNS(const std::string& name, std::chrono::nanoseconds limit,
                                                    const NameFiles& files) {
  static std::once_flag libraryReady;
  // The library's initialisation is not meant to run concurrently, and lookups may start on
  // several threads.
  std::call_once(libraryReady, [] { (void)ares_library_init(ARES_LIB_INIT_ALL); });

  ares_options options{};
  // The cast is there because c-ares declares these option fields as non-const char pointers.
  options.resolvconf_path = const_cast<char*>(files.resolvConf.c_str());
  // The hosts file was read already; only the servers are asked.
  options.lookups = const_cast<char*>("b");
  // Each server gets 5 s and two tries, as the resolvers of Go programs
  // give it by default.
  options.timeout = 5000;
  options.tries = 2;
  ares_channel channel = nullptr;
  // c-ares reads only the option fields named in the mask, so a newly set field needs its flag
  // here too.
  if (int status = ares_init_options(&channel, &options,
                                     ARES_OPT_RESOLVCONF | ARES_OPT_LOOKUPS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
      status != ARES_SUCCESS) {
    return base::Fail(base::Error::New(ares_strerror(status)));
  }

  Lookup lookup;
  ares_addrinfo_hints hints{};
  // Asks for IPv4 and IPv6 addresses in one lookup.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The answer may arrive before this call returns, for instance when the name is rejected at
  // once; the loop below then does not run at all.
  ares_getaddrinfo(channel, name.c_str(), nullptr, &hints, onAnswer, &lookup);

  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!lookup.done) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      // The callback runs within this call, so `lookup` is complete after the break and its status
      // leads to the timeout message below.
      ares_cancel(channel);  // calls onAnswer with ARES_ECANCELLED
      break;
    }
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    const int mask = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM];
    nfds_t count = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = (ARES_GETSOCK_READABLE(mask, i) ? POLLIN : 0) | (ARES_GETSOCK_WRITABLE(mask, i) ? POLLOUT : 0);
      // Slots in use are packed to the front, so the index in the loop after poll is one into
      // `fds`, not into `sockets`.
      if (events != 0) fds[count++] = pollfd{sockets[i], events, 0};
    }
    // Rounded up, so that a remainder under a microsecond does not become zero. With 1.5 s left
    // the count is 1500000, which splits into 1 s and 500000 us.
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - now);
    timeval most{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
    timeval wait{};
    ares_timeout(channel, &most, &wait);
    // Rounded up to whole milliseconds: a wait of 500 us becomes 1 ms, where 0 would make poll
    // return at once and the loop spin.
    const int waitMs = static_cast<int>(wait.tv_sec * 1000 + (wait.tv_usec + 999) / 1000);
    // An interrupted poll leaves every revents at the 0 it was set to, so that pass only lets
    // c-ares look at its timeouts.
    if (::poll(fds, count, waitMs) < 0 && errno != EINTR) break;
    bool handled = false;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      // Errors and hang-ups count as readable, so that c-ares reads the socket and finds the
      // failure itself.
      const bool readable = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
      const bool writable = (fds[i].revents & POLLOUT) != 0;
      ares_process_fd(channel, readable ? fds[i].fd : ARES_SOCKET_BAD, writable ? fds[i].fd : ARES_SOCKET_BAD);
      handled = true;
    }
    // Lets c-ares retry or give up on servers that did not answer in time.
    if (!handled) ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  }
  // Needed after a failed poll, which leaves the loop with the query still pending; cancelling
  // makes the callback run while `lookup` exists.
  if (!lookup.done) ares_cancel(channel);
  ares_destroy(channel);

  if (lookup.status == ARES_ECANCELLED) {
    return base::Fail(base::Error::New(base::TimedOut(limit, "the name lookup")));
  }
  if (lookup.status != ARES_SUCCESS) return base::Fail(base::Error::New(lookupFailure(lookup.status)));
  // Success without any IPv4 or IPv6 address is reported like a name that has no data, so a
  // successful result is never empty.
  if (lookup.addresses.empty()) return base::Fail(base::Error::New(lookupFailure(ARES_ENODATA)));
  return std::move(lookup.addresses);
}

}  // namespace

std::optional<asio::ip::address> ParseAddress(std::string_view host) {
  boost::system::error_code ec;
  auto address = asio::ip::make_address(std::string(unbracketed(host)), ec);
  if (ec) return std::nullopt;
  return address;
}

base::Result<std::vector<asio::ip::address>> Resolve(std::string_view host, base::Limit limit, const NameFiles& files) {
  if (auto literal = ParseAddress(host)) return std::vector<asio::ip::address>{*literal};
  const std::string name = canonicalName(host);
  // Both "" and "." end up empty here and are answered without reading a file or asking a server.
  if (name.empty()) return base::Fail(base::Error::New(lookupFailure(ARES_ENOTFOUND)));
  // One match in the hosts file settles the lookup; DNS answers are not added to it.
  if (auto listed = fromHostsFile(files.hosts, name); !listed.empty()) return listed;
  // The host goes on as it was given, not in canonical form: the final dot of "db." tells the
  // resolver that the name is absolute and takes no search domain.
  return fromDNS(std::string(host), limit.Length(), files);
}

}  // namespace dial
