// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "fake_apiserver.h"

#include <deque>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "kube/spdy.h"

namespace kubetest {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace spdy = kube::spdy;
using asio::awaitable;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using nlohmann::json;

namespace {

// Makes a co_await store its result in ec instead of throwing. The variable is held by reference,
// so it must live until the operation completes.
auto noThrow(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// Undoes URL query encoding. For "%3D" the digits "3D" are read as hex 0x3D, which is "=", and the
// index skips both. A "%" without two characters after it is copied as it stands.
std::string decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits at "&" and "=" before decoding, so an encoded "=" or "," inside a selector survives as
// part of the value. "a=1&b" gives a as "1" and b as an empty string, and a repeated key keeps its
// last value.
std::map<std::string, std::string> parseQuery(std::string_view q) {
  std::map<std::string, std::string> out;
  while (!q.empty()) {
    auto amp = q.find('&');
    auto part = q.substr(0, amp);
    auto eq = part.find('=');
    out[decode(part.substr(0, eq))] = eq == std::string_view::npos ? "" : decode(part.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return out;
}

// An empty input gives no parts at all, while empty parts between or after separators are kept:
// "a,,b" gives three and "a," gives two. Splitting a path relies on this when it counts segments.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  for (;;) {
    auto at = s.find(sep);
    out.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// Equality-based selectors only ("a=b,c=d"), which is all the connector uses.
bool matches(const std::map<std::string, std::string>& fields, const std::string& selector) {
  // Every term has to hold. An empty selector has no terms and so matches everything, while a term
  // without "=" or with an unknown key matches nothing.
  for (const auto& term : split(selector, ',')) {
    auto eq = term.find('=');
    if (eq == std::string::npos) return false;
    auto it = fields.find(term.substr(0, eq));
    if (it == fields.end() || it->second != term.substr(eq + 1)) return false;
  }
  return true;
}

json podJson(const FakePod& p) {
  return {{"apiVersion", "v1"},
          {"kind", "Pod"},
          {"metadata", {{"name", p.name}, {"namespace", p.namespaceName}, {"labels", p.labels}}},
          {"spec", {{"containers", json::array({{{"name", "controller"}, {"image", "velmora"}}})}}},
          {"status", {{"phase", p.phase}}}};
}

// The error body of a Kubernetes API server; its message is the text that the connector tests
// expect to see reported.
json status(int code, const std::string& reason, const std::string& message) {
  return {{"kind", "Status"}, {"apiVersion", "v1"}, {"status", "Failure"},
          {"message", message}, {"reason", reason}, {"code", code}};
}

// Writes frames or bytes in order, one write at a time.
template <class S>
class QueuedWriter : public std::enable_shared_from_this<QueuedWriter<S>> {
 public:
  explicit QueuedWriter(std::shared_ptr<S> s) : s_(std::move(s)) {}
  // At most one drain runs at a time: busy_ is set before it is spawned, and a push during a write
  // just queues up for it. There is no lock because the writer is used on the server's single io
  // thread. shared_from_this requires the writer to be made by make_shared.
  void Push(std::vector<uint8_t> bytes) {
    q_.push_back(std::move(bytes));
    if (busy_) return;
    busy_ = true;
    asio::co_spawn(s_->get_executor(), drain(this->shared_from_this()), asio::detached);
  }
  // The empty entry starts a drain if none is running. Since closeAfter_ is looked at once the
  // queue is empty, bytes pushed earlier still go out before the half-close.
  void Shutdown() { closeAfter_ = true; Push({}); }
  // Counts the waiting buffers without the one being written, which drain has already taken out.
  // The senders use it to hold back while the client is slow.
  size_t Pending() const { return q_.size(); }

 private:
  // Static, with the writer passed by value, so that the coroutine frame keeps it and its stream
  // alive after the session has let go of them.
  static awaitable<void> drain(std::shared_ptr<QueuedWriter> self) {
    while (!self->q_.empty()) {
      auto bytes = std::move(self->q_.front());
      self->q_.pop_front();
      error_code ec;
      if (!bytes.empty()) co_await asio::async_write(*self->s_, asio::buffer(bytes), noThrow(ec));
      // After a failed write the stream is of no more use, so whatever is still queued is dropped.
      if (ec) {
        self->q_.clear();
        break;
      }
    }
    if (self->closeAfter_) {
      // Only a plain TCP socket is half-closed here, which is the case for connections to the
      // target. For a TLS stream this branch is not compiled.
      if constexpr (std::is_same_v<S, tcp::socket>) {
        error_code ec;
        self->s_->shutdown(tcp::socket::shutdown_send, ec);
      }
    }
    // Nothing suspends between finding the queue empty and this line, so on one thread no push can
    // slip in between and be left without a drain.
    self->busy_ = false;
  }

  std::shared_ptr<S> s_;
  std::deque<std::vector<uint8_t>> q_;
  bool busy_ = false;
  bool closeAfter_ = false;
};

}  // namespace

// Holds the server's coroutines. accept takes connections and starts serveHttp on each, over plain
// TCP or after a TLS handshake; a port-forward upgrade then hands the same stream to runSpdy. The
// stream type is a template parameter, so both transports share the code. They all run on the
// server's one io thread, and mu_ guards what the test thread reads or changes.
struct FakeAccess {
  // One forwarded connection: the client's error and data streams and the
  // TCP connection to the target port.
  struct Pair {
    // Zero means that the stream has not been opened yet. The pair is started once both ids are
    // set, in whichever order the streams arrive.
    uint32_t errorId = 0;
    uint32_t dataId = 0;
    std::string port;
    std::shared_ptr<tcp::socket> target;
    // Stays null until the target is connected; runSpdy drops data for a pair without a writer.
    std::shared_ptr<QueuedWriter<tcp::socket>> targetWriter;
    bool started = false;
  };

  template <class S>
  struct Session {
    std::shared_ptr<S> stream;
    std::shared_ptr<QueuedWriter<S>> writer;
    // SPDY compresses headers as one continuous zlib stream in each direction. The state therefore
    // belongs to the session, and every header block has to pass through it in order.
    spdy::HeaderCompressor compressor;
    spdy::HeaderDecompressor decompressor;
    std::map<std::string, std::shared_ptr<Pair>> pairs;      // by request id
    std::map<uint32_t, std::shared_ptr<Pair>> byStream;       // by stream id
  };

  template <class S>
  static awaitable<void> pumpTarget(std::shared_ptr<Session<S>> session, std::shared_ptr<Pair> pair) {
    std::vector<uint8_t> buf(16 * 1024);
    asio::steady_timer pause(session->stream->get_executor());
    for (;;) {
      error_code ec;
      // The target is read as the client takes its data, as a real server
      // would: a client that stops reading holds it back.
      while (session->writer->Pending() > 8 && session->stream->lowest_layer().is_open()) {
        pause.expires_after(std::chrono::milliseconds(1));
        co_await pause.async_wait(noThrow(ec));
      }
      size_t n = co_await pair->target->async_read_some(asio::buffer(buf), noThrow(ec));
      // Push stores its own copy of the bytes, so buf can be filled again at once. Bytes are
      // forwarded before the error is looked at.
      if (n > 0) session->writer->Push(spdy::DataFrame(pair->dataId, 0, std::span(buf.data(), n)));
      if (ec) break;
    }
    // The target has ended or failed. Finishing the data stream tells the client that no more
    // comes, and finishing the error stream without a payload says that there was no error.
    session->writer->Push(spdy::DataFrame(pair->dataId, spdy::kFlagFin, {}));
    session->writer->Push(spdy::DataFrame(pair->errorId, spdy::kFlagFin, {}));
  }

  template <class S>
  static awaitable<void> startPair(FakeApiServer& server, std::shared_ptr<Session<S>> session,
                                   std::shared_ptr<Pair> pair) {
    // Set before anything suspends, so the pair cannot be started a second time.
    pair->started = true;
    // Reports a failure the way the client expects it: the text goes on the error stream, which
    // ends with it, and then the data stream ends empty. The session itself goes on, so other
    // connections are not affected.
    auto fail = [&](const std::string& message) {
      session->writer->Push(spdy::DataFrame(pair->errorId, spdy::kFlagFin, std::span(
          reinterpret_cast<const uint8_t*>(message.data()), message.size())));
      session->writer->Push(spdy::DataFrame(pair->dataId, spdy::kFlagFin, {}));
    };
    // forwardTo stands in for the ports open inside the pod: the key is the port the client asked
    // for and the value is the real loopback port.
    auto it = server.options_.forwardTo.find(static_cast<uint16_t>(std::stoi(pair->port)));
    if (it == server.options_.forwardTo.end()) {
      fail("error forwarding port " + pair->port + ": nothing listens there");
      co_return;
    }
    pair->target = std::make_shared<tcp::socket>(session->stream->get_executor());
    error_code ec;
    co_await pair->target->async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), it->second), noThrow(ec));
    if (ec) {
      fail("error forwarding port " + pair->port + ": " + ec.message());
      co_return;
    }
    pair->target->set_option(tcp::no_delay(true), ec);
    // Created only after the connection is up, since its presence is what tells runSpdy that data
    // can be passed on.
    pair->targetWriter = std::make_shared<QueuedWriter<tcp::socket>>(pair->target);
    // Runs on its own, so runSpdy can go back to reading frames while the target's answers flow
    // the other way.
    asio::co_spawn(session->stream->get_executor(), pumpTarget(session, pair), asio::detached);
  }

  template <class S>
  static awaitable<void> runSpdy(FakeApiServer& server, std::shared_ptr<S> stream, boost::beast::flat_buffer buf) {
    // Serves one upgraded connection until it ends or breaks the protocol. The buffer passed in
    // may already hold bytes that were read along with the HTTP request, so it is parsed before
    // anything more is read.
    auto session = std::make_shared<Session<S>>();
    session->stream = stream;
    session->writer = std::make_shared<QueuedWriter<S>>(stream);
    size_t received = 0;  // data bytes from the client
    for (;;) {
      auto data = buf.data();
      // There are three outcomes: an error ends the session, an empty result means that the frame
      // is not complete yet and more bytes are read behind those already held, and otherwise the
      // frame comes with the number of bytes it used.
      auto parsed = spdy::ParseFrame({static_cast<const uint8_t*>(data.data()), data.size()});
      if (!parsed) break;
      if (!*parsed) {
        error_code ec;
        size_t n = co_await stream->async_read_some(buf.prepare(64 * 1024), noThrow(ec));
        buf.commit(n);
        if (ec) break;
        continue;
      }
      auto [frame, used] = std::move(**parsed);
      buf.consume(used);
      if (frame.type == spdy::FrameType::synStream) {
        auto headers = session->decompressor.Decompress(spdy::ReadSynStream(frame).headerBlock);
        // A block that cannot be decompressed leaves the shared compression state unusable for the
        // blocks after it, so the session ends.
        if (!headers) break;
        const std::string type = spdy::FindHeader(*headers, "streamtype").value_or("");
        const std::string port = spdy::FindHeader(*headers, "port").value_or("");
        const std::string request = spdy::FindHeader(*headers, "requestid").value_or("");
        {
          std::lock_guard lock(server.mu_);
          server.streamHeaders_.push_back(type + " " + port + " " + request);
        }
        // In flood mode the data stream is answered and then flooded, while the error stream gets
        // no reply. The continue skips the pairing, so no target is connected.
        if (server.options_.floodDataBeforeReply != 0) {
          if (type == "data") {
            auto block = session->compressor.Compress({});
            session->writer->Push(spdy::SynReplyFrame(frame.streamId, 0, *block));
            asio::co_spawn(stream->get_executor(),
                           floodData(session, frame.streamId, server.options_.floodDataBeforeReply), asio::detached);
          }
          continue;
        }
        // The reply carries no headers, yet the empty block still goes through the compressor to
        // keep the client's decompressor in step.
        auto block = session->compressor.Compress({});
        session->writer->Push(spdy::SynReplyFrame(frame.streamId, 0, *block));
        // The first stream of a request id creates the pair and the second one finds it. The
        // reference stays good while startPair suspends, because a std::map does not move its
        // elements.
        auto& pair = session->pairs[request];
        if (!pair) pair = std::make_shared<Pair>();
        pair->port = port;
        (type == "error" ? pair->errorId : pair->dataId) = frame.streamId;
        session->byStream[frame.streamId] = pair;
        if (pair->errorId != 0 && pair->dataId != 0 && !pair->started) {
          co_await startPair(server, session, pair);
        }
      } else if (frame.type == spdy::FrameType::data && frame.streamId != 0) {
        // Data is counted before the flood test, so the frame that reaches the threshold starts
        // the flood itself. A threshold of 0 turns this off.
        received += frame.payload.size();
        if (server.options_.floodPingsAfter != 0 && received >= server.options_.floodPingsAfter) {
          co_await floodPings(session);
          break;
        }
        auto it = session->byStream.find(frame.streamId);
        // Data is ignored for an unknown stream, for an error stream and for a pair whose target
        // is not connected.
        if (it == session->byStream.end() || frame.streamId != it->second->dataId || !it->second->targetWriter) continue;
        if (!frame.payload.empty()) it->second->targetWriter->Push(std::move(frame.payload));
        // The client's end of data becomes a half-close of the target, after the queued bytes. An
        // echo server then ends its own side, pumpTarget reads the end, and both streams are
        // finished.
        if (frame.Fin()) it->second->targetWriter->Shutdown();
      } else if (frame.type == spdy::FrameType::rstStream) {
        auto it = session->byStream.find(frame.streamId);
        if (it != session->byStream.end() && it->second->target) {
          error_code ec;
          // Closing the socket makes the pending read in pumpTarget fail, which is how that
          // coroutine learns of the reset.
          it->second->target->close(ec);
        }
      } else if (frame.type == spdy::FrameType::synReply || frame.type == spdy::FrameType::headers) {
        // The headers themselves are not needed, but the block must still be decompressed or the
        // next one could not be read.
        if (!session->decompressor.Decompress(spdy::ReadHeaderBlock(frame))) break;
      } else if (frame.type == spdy::FrameType::ping) {
        session->writer->Push(spdy::PingFrame(spdy::ReadPingId(frame)));
      }
    }
    // The pumps hold the session and their pairs by shared pointer, so closing the targets is what
    // lets them finish.
    for (auto& [id, pair] : session->pairs) {
      if (pair->target) {
        error_code ec;
        pair->target->close(ec);
      }
    }
  }

  // PING frames with even (server) ids, many to a write, until the client
  // stops taking them or a bound is reached.
  template <class S>
  static awaitable<void> floodPings(std::shared_ptr<Session<S>> session) {
    auto stream = session->stream;
    // Bounds the flood at 30 seconds. Closing the stream from the handler also frees a write that
    // is stuck because the client has stopped reading.
    asio::steady_timer limit(stream->get_executor(), std::chrono::seconds(30));
    bool expired = false;
    limit.async_wait([stream, &expired](error_code ec) {
      // A cancelled wait returns here before touching expired, which lives in the coroutine's
      // frame and may be gone by then.
      if (ec) return;
      expired = true;
      error_code ignored;
      stream->lowest_layer().close(ignored);
    });
    asio::steady_timer pause(stream->get_executor());
    std::vector<uint8_t> batch;
    uint32_t id = 0;
    // 8000 rounds of 1000 pings put the upper bound at eight million frames, so the ids end near
    // 16 million and fit easily in 32 bits.
    for (int round = 0; round < 8000 && !expired && stream->lowest_layer().is_open(); ++round) {
      // Through the session's writer, so frames are never interleaved; it
      // is let drain so that the flood waits for the client as it reads.
      while (session->writer->Pending() > 8 && !expired && stream->lowest_layer().is_open()) {
        error_code ec;
        pause.expires_after(std::chrono::milliseconds(1));
        co_await pause.async_wait(noThrow(ec));
      }
      batch.clear();
      for (int i = 0; i < 1000; ++i) {
        // The id is raised before use, so the first batch carries 2, 4 and so on up to 2000.
        auto ping = spdy::PingFrame(id += 2);
        batch.insert(batch.end(), ping.begin(), ping.end());
      }
      // The batch is passed by copy, so it can be cleared and refilled while the writer still
      // holds the earlier bytes.
      session->writer->Push(batch);
    }
    limit.cancel();
    error_code ignored;
    stream->lowest_layer().close(ignored);
  }

  // Data frames on one stream, as fast as the client takes them, until the
  // size or a time bound is reached.
  template <class S>
  static awaitable<void> floodData(std::shared_ptr<Session<S>> session, uint32_t streamId, size_t size) {
    auto stream = session->stream;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    asio::steady_timer pause(stream->get_executor());
    const std::vector<uint8_t> chunk(32 * 1024, 'd');
    // The loop header has no step because only a pushed chunk advances sent; a pause goes round
    // again and checks the deadline. Whole chunks are sent, so a size of 40000 gives two of them,
    // 65536 bytes.
    for (size_t sent = 0; sent < size && std::chrono::steady_clock::now() < until;) {
      if (!stream->lowest_layer().is_open()) co_return;
      if (session->writer->Pending() > 8) {
        error_code ec;
        pause.expires_after(std::chrono::milliseconds(1));
        co_await pause.async_wait(noThrow(ec));
        continue;
      }
      session->writer->Push(spdy::DataFrame(streamId, 0, chunk));
      sent += chunk.size();
    }
  }

  template <class S>
  static awaitable<void> serveHttp(FakeApiServer& server, std::shared_ptr<S> stream) {
    // Kept across requests, because a read may take in the start of what follows: the next request
    // on a kept connection, or the client's first SPDY frames.
    boost::beast::flat_buffer buf;
    for (;;) {
      http::request<http::string_body> req;
      error_code ec;
      co_await http::async_read(*stream, buf, req, noThrow(ec));
      // Also the normal end, when the client closes a connection that was being kept open.
      if (ec) co_return;
      const std::string target(req.target());
      const std::string path = target.substr(0, target.find('?'));
      const std::string query = path.size() < target.size() ? target.substr(path.size() + 1) : "";
      // The leading slash is cut off first. "/api/v1/namespaces/velmora/pods" gives five parts
      // with the namespace at index 3; a pod's name would be at index 5 and "portforward" at index
      // 6.
      const auto parts = split(std::string_view(path).substr(1), '/');
      {
        // Recorded before the token is checked, so refused requests can be seen by the tests as
        // well.
        std::lock_guard lock(server.mu_);
        server.authorizations_.emplace_back(req[http::field::authorization]);
        SeenRequest seen{std::string(req.method_string()), target, {}};
        for (const auto& field : req) seen.headers.emplace_back(field.name_string(), field.value());
        server.requests_.push_back(std::move(seen));
      }

      http::response<http::string_body> res(http::status::ok, 11);
      res.set(http::field::content_type, "application/json");
      bool listing = false;
      auto answer = [&](int code, const json& body) {
        res.result(static_cast<unsigned>(code));
        res.body() = body.dump();
      };

      // An empty token option turns the check off. Otherwise the header must match in full,
      // including the word Bearer.
      if (!server.options_.token.empty() && req[http::field::authorization] != "Bearer " + server.options_.token) {
        answer(401, status(401, "Unauthorized", "Unauthorized"));
      } else if (path == "/api") {
        // This answer and the two after it are API discovery, for clients that look up which
        // resources exist before they ask for one.
        answer(200, {{"kind", "APIVersions"}, {"versions", {"v1"}},
                     {"serverAddressByClientCIDRs", json::array({{{"clientCIDR", "0.0.0.0/0"}, {"serverAddress", "127.0.0.1"}}})}});
      } else if (path == "/apis") {
        answer(200, {{"kind", "APIGroupList"}, {"apiVersion", "v1"}, {"groups", json::array()}});
      } else if (path == "/api/v1") {
        answer(200, {{"kind", "APIResourceList"}, {"groupVersion", "v1"},
                     {"resources", json::array({{{"name", "pods"}, {"singularName", "pod"}, {"namespaced", true},
                                                 {"kind", "Pod"}, {"verbs", {"get", "list"}}, {"shortNames", {"po"}}},
                                                {{"name", "pods/portforward"}, {"singularName", ""}, {"namespaced", true},
                                                 {"kind", "PodPortForwardOptions"}, {"verbs", {"create", "get"}}}})}});
      } else if (parts.size() == 5 && parts[0] == "api" && parts[1] == "v1" && parts[2] == "namespaces" &&
                 parts[4] == "pods" && req.method() == http::verb::get) {
        const auto q = parseQuery(query);
        // Held to the end of the branch, which is possible because nothing in it suspends. A lock
        // kept across a co_await could stall the test thread for as long as the client takes.
        std::lock_guard lock(server.mu_);
        listing = true;
        server.listTargets_.push_back(target);
        // Zero means that no canned answer is set. Otherwise the status and body go out as given,
        // still labelled as JSON even if the body is not.
        if (server.listStatus_ != 0) {
          res.result(static_cast<unsigned>(server.listStatus_));
          res.body() = server.listBody_;
        } else {
          json items = json::array();
          // Pods are listed in the order they were added, after the namespace and both selectors
          // are applied. The tests rely on that order when they expect the first match.
          for (const auto& p : server.pods_) {
            const std::map<std::string, std::string> fields = {{"status.phase", p.phase}, {"metadata.name", p.name}};
            if (p.namespaceName != parts[3]) continue;
            if (q.contains("labelSelector") && !matches(p.labels, q.at("labelSelector"))) continue;
            if (q.contains("fieldSelector") && !matches(fields, q.at("fieldSelector"))) continue;
            items.push_back(podJson(p));
          }
          answer(200, {{"kind", "PodList"}, {"apiVersion", "v1"}, {"metadata", json::object()}, {"items", items}});
        }
      } else if (parts.size() == 6 && parts[0] == "api" && parts[2] == "namespaces" && parts[4] == "pods" &&
                 req.method() == http::verb::get) {
        std::lock_guard lock(server.mu_);
        // Not found is the starting answer, and a pod with the right name and namespace overwrites
        // it.
        answer(404, status(404, "NotFound", "pods \"" + parts[5] + "\" not found"));
        for (const auto& p : server.pods_) {
          if (p.name == parts[5] && p.namespaceName == parts[3]) answer(200, podJson(p));
        }
      } else if (parts.size() == 7 && parts[6] == "portforward" && server.options_.refuseSpdy &&
                 boost::beast::iequals(req[http::field::upgrade], "websocket")) {
        // Silent until the client gives up.
        while (!ec) co_await stream->async_read_some(buf.prepare(4096), noThrow(ec));
        co_return;
      } else if (parts.size() == 7 && parts[6] == "portforward" && req.method() == http::verb::post) {
        if (server.options_.refuseSpdy) {
          answer(400, status(400, "BadRequest", "SPDY is not passed to this server"));
        } else if (!boost::beast::iequals(req[http::field::upgrade], "SPDY/3.1")) {
          answer(400, status(400, "BadRequest", "unable to upgrade: missing upgrade headers in request"));
        } else {
          {
            std::lock_guard lock(server.mu_);
            // Noted only for an accepted upgrade. Whether the pod exists is not checked.
            server.forwardedPods_.push_back(parts[3] + "/" + parts[5]);
          }
          http::response<http::empty_body> up(http::status::switching_protocols, 11);
          up.set(http::field::connection, "Upgrade");
          up.set(http::field::upgrade, "SPDY/3.1");
          up.set("X-Stream-Protocol-Version", "portforward.k8s.io");
          // After this answer the connection carries SPDY frames, so the coroutine must not go
          // back to reading HTTP requests on it.
          co_await http::async_write(*stream, up, noThrow(ec));
          if (ec) co_return;
          co_await runSpdy(server, stream, std::move(buf));
          co_return;
        }
      } else {
        answer(404, status(404, "NotFound", "the server could not find the requested resource"));
      }
      if (listing && server.options_.gzipListing &&
          req[http::field::accept_encoding].find("gzip") != boost::beast::string_view::npos) {
        // Compression happens only when the client asked for it, and before prepare_payload, which
        // sets Content-Length from the final body.
        res.body() = Gzip(res.body());
        res.set(http::field::content_encoding, "gzip");
      }
      using After = FakeOptions::AfterListing;
      // The closing behaviours apply to the listing alone; other answers follow what the client
      // asked for.
      const After after = listing ? server.options_.afterListing : After::keep;
      res.keep_alive(req.keep_alive() && after != After::closeSaid);
      res.prepare_payload();
      co_await http::async_write(*stream, res, noThrow(ec));
      // The answer just sent did not announce a close, so the client finds out when it next uses
      // the connection.
      if (after == After::closeSilently) stream->lowest_layer().close(ec);
      if (ec || !res.keep_alive() || after == After::closeSilently) co_return;
    }
  }

  static awaitable<void> accept(FakeApiServer& server) {
    for (;;) {
      error_code ec;
      tcp::socket sock = co_await server.acceptor_.async_accept(noThrow(ec));
      if (ec) co_return;
      // Counted before the TLS handshake, so a connection whose handshake fails is included.
      ++server.accepted_;
      sock.set_option(tcp::no_delay(true), ec);  // as API servers do: small answers leave at once
      if (server.tls_) {
        auto s = std::make_shared<asio::ssl::stream<tcp::socket>>(std::move(sock), *server.tls_);
        // The handshake runs in a coroutine of its own, so a slow or silent client does not keep
        // others from being accepted. The shared pointer keeps the stream alive after this round
        // of the loop.
        asio::co_spawn(server.io_, [&server, s]() -> awaitable<void> {
          error_code hec;
          co_await s->async_handshake(asio::ssl::stream_base::server, noThrow(hec));
          if (hec) co_return;
          // The get0 form adds no reference, so the certificate must not be freed here. It is null
          // when the client sent none, and then no subject is recorded.
          if (X509* peer = SSL_get0_peer_certificate(s->native_handle())) {
            char name[256] = "";
            X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name, sizeof name);
            std::lock_guard lock(server.mu_);
            server.clientSubjects_.emplace_back(name);
          }
          co_await serveHttp(server, s);
        }, asio::detached);
      } else {
        asio::co_spawn(server.io_, serveHttp(server, std::make_shared<tcp::socket>(std::move(sock))), asio::detached);
      }
    }
  }
};

// The acceptor is already listening when the initialisers finish, so the port is known and
// connections made before the thread runs wait in the backlog. Without certPem, tls_ stays null
// and the server speaks plain HTTP.
FakeApiServer::FakeApiServer(FakeOptions options)
    : options_(std::move(options)), acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
  port_ = acceptor_.local_endpoint().port();
  if (!options_.certPem.empty()) {
    tls_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    tls_->use_certificate_chain(asio::buffer(options_.certPem));
    tls_->use_private_key(asio::buffer(options_.keyPem), asio::ssl::context::pem);
    if (!options_.clientCaPem.empty()) {
      tls_->add_certificate_authority(asio::buffer(options_.clientCaPem));
      // Both flags are needed: verify_peer alone asks for a client certificate but accepts a
      // client that has none.
      tls_->set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
    }
  }
  // Spawned before the thread starts, because run() returns at once when the context has no work.
  asio::co_spawn(io_, FakeAccess::accept(*this), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

FakeApiServer::~FakeApiServer() {
  {
    // Thawing comes first. A frozen server has its io thread blocked in a wait that io_.stop()
    // does not end, so join would hang.
    std::lock_guard lock(freezeMu_);
    frozen_ = false;
  }
  thawed_.notify_all();
  io_.stop();
  thread_.join();
}

// Stops the server without closing anything: the posted handler blocks the single io thread, so no
// request is read or answered while the sockets stay open. It returns at once, and work queued
// earlier still runs first.
void FakeApiServer::Freeze() {
  {
    std::lock_guard lock(freezeMu_);
    frozen_ = true;
  }
  asio::post(io_, [this] {
    std::unique_lock lock(freezeMu_);
    // The predicate covers spurious wake-ups, and also a thaw that came before this handler had
    // its turn.
    thawed_.wait(lock, [this] { return !frozen_; });
  });
}

std::string FakeApiServer::URL() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeApiServer::AddPod(FakePod pod) {
  std::lock_guard lock(mu_);
  pods_.push_back(std::move(pod));
}

// Replaces the answer to listings until it is called again; a status of 0 brings back the list
// built from the pods. The token check still comes first.
void FakeApiServer::FailListing(int status, std::string body) {
  std::lock_guard lock(mu_);
  listStatus_ = status;
  listBody_ = std::move(body);
}

// This and the accessors after it return copies made under the lock, so a test can go through them
// while the server goes on recording.
std::vector<std::string> FakeApiServer::ListTargets() {
  std::lock_guard lock(mu_);
  return listTargets_;
}
std::vector<std::string> FakeApiServer::ForwardedPods() {
  std::lock_guard lock(mu_);
  return forwardedPods_;
}
std::vector<std::string> FakeApiServer::StreamHeaders() {
  std::lock_guard lock(mu_);
  return streamHeaders_;
}
std::vector<std::string> FakeApiServer::Authorizations() {
  std::lock_guard lock(mu_);
  return authorizations_;
}
std::vector<std::string> FakeApiServer::ClientSubjects() {
  std::lock_guard lock(mu_);
  return clientSubjects_;
}
std::vector<SeenRequest> FakeApiServer::Requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<std::string> SeenRequest::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    // Header names are compared without regard to case, as HTTP requires, and repeated headers
    // give one value each in the order they arrived.
    if (boost::beast::iequals(n, boost::beast::string_view(name.data(), name.size()))) out.push_back(v);
  }
  return out;
}

std::vector<std::string> SeenRequest::Lines(std::string_view prefix) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    // The length is tested first, since the view built next takes prefix.size() characters of the
    // name. The prefix ignores case, but the name is returned as it was received, so tests can
    // check its spelling.
    if (n.size() >= prefix.size() &&
        boost::beast::iequals(boost::beast::string_view(n.data(), prefix.size()),
                              boost::beast::string_view(prefix.data(), prefix.size()))) {
      out.push_back(n + ": " + v);
    }
  }
  return out;
}

std::string Gzip(std::string_view text) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own
  // format.
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // deflateBound gives the largest size the result can have, so a single call with Z_FINISH is
  // enough; the string is then cut to the bytes written. If the stream did not end, the result is
  // empty.
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(rc == Z_STREAM_END ? z.total_out : 0);
  deflateEnd(&z);
  return out;
}

namespace {
awaitable<void> echo(std::shared_ptr<tcp::socket> s) {
  std::vector<uint8_t> buf(16 * 1024);
  for (;;) {
    error_code ec;
    size_t n = co_await s->async_read_some(asio::buffer(buf), noThrow(ec));
    // The next read waits for this write, so a client that does not take its echo holds back its
    // own sending.
    if (n > 0) co_await asio::async_write(*s, asio::buffer(buf.data(), n), noThrow(ec));
    if (ec) break;
  }
  error_code ec;
  // Ends only the sending side, so the peer gets the bytes already echoed and then a clean end of
  // stream.
  s->shutdown(tcp::socket::shutdown_send, ec);
}
}  // namespace

EchoServer::EchoServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
  port_ = acceptor_.local_endpoint().port();
  asio::co_spawn(io_, [this]() -> awaitable<void> {
    for (;;) {
      error_code ec;
      tcp::socket sock = co_await acceptor_.async_accept(noThrow(ec));
      if (ec) co_return;
      ++accepted_;
      // Each connection gets its own coroutine, which owns the socket, so the loop can accept the
      // next client at once.
      asio::co_spawn(io_, echo(std::make_shared<tcp::socket>(std::move(sock))), asio::detached);
    }
  }, asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

EchoServer::~EchoServer() {
  // The thread has to be joined before the members go, since its coroutines use the acceptor and
  // the context. Stopping first makes run() return even with connections open.
  io_.stop();
  thread_.join();
}

SourceServer::SourceServer(size_t size) : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
  port_ = acceptor_.local_endpoint().port();
  asio::co_spawn(io_, [this, size]() -> awaitable<void> {
    for (;;) {
      error_code ec;
      tcp::socket sock = co_await acceptor_.async_accept(noThrow(ec));
      if (ec) co_return;
      asio::co_spawn(io_, [s = std::make_shared<tcp::socket>(std::move(sock)), size]() -> awaitable<void> {
        std::vector<char> buf(64 * 1024);
        for (size_t at = 0; at < size;) {
          // The last piece is shorter when the size is not a multiple of the buffer: 100000 bytes
          // go out as 65536 and then 34464.
          const size_t n = std::min(buf.size(), size - at);
          // The value depends on the offset in the whole transfer and not in the buffer, so a
          // receiver can check each byte by its position.
          for (size_t i = 0; i < n; ++i) buf[i] = SourceByte(at + i);
          error_code ec;
          // The write completes only when the socket has taken the whole piece, so a reader that
          // stops also stops this loop, and no more than one buffer is held here per connection.
          co_await asio::async_write(*s, asio::buffer(buf.data(), n), noThrow(ec));
          if (ec) co_return;
          at += n;
        }
        error_code ec;
        // Sent after the last byte, so the receiver can tell a complete transfer from one that
        // broke off.
        s->shutdown(tcp::socket::shutdown_send, ec);
      }, asio::detached);
    }
  }, asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

SourceServer::~SourceServer() {
  // A write still waiting for a stalled reader is abandoned here, so the join does not depend on
  // the client reading on.
  io_.stop();
  thread_.join();
}

}  // namespace kubetest
