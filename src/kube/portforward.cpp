// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "kube/portforward.h"

#include <chrono>
#include <deque>
#include <expected>
#include <future>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "base/gotext.h"
#include "base/limits.h"
#include "base/timed_io.h"
#include "http/escape.h"
#include "http/exchange.h"
#include "kube/forward_link.h"
#include "kube/spdy.h"

namespace kube {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

using httputil::StdView;

using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;
using tcp = asio::ip::tcp;

constexpr std::string_view kProtocol = "portforward.k8s.io";
// Read size from a local connection, and so the largest data frame sent.
constexpr size_t kChunk = 32 * 1024;
// Frames waiting for the connection beyond this make local readers wait, so
// a fast local writer cannot fill memory while the API server reads slowly.
constexpr size_t kMaxQueuedBytes = 1 << 20;
// Control frames waiting for the connection. Data waits for room (above),
// but control frames answer the server's own frames (PING echoes, refusals
// of its streams, window updates for its data) and are queued as those
// arrive: a server that keeps sending while it reads nothing would make the
// queue grow without end. At this bound the session ends instead.
constexpr size_t kMaxQueuedControlFrames = 4096;
// Data from the server waiting for a local connection to take it. A stream
// past this bound stops the reading of the connection to the API server
// until its local reader catches up: the server is held back as a plain TCP
// connection would hold it back. Data is never dropped, and a server that
// keeps no SPDY windows (the usual ones keep none) still works; a server that
// keeps them never gets near the bound, as the window is smaller.
constexpr size_t kMaxInboundBytes = 1 << 20;
// Of the error stream only the arrival of a message counts (the pod's port
// failed); beyond this the message is not kept.
constexpr size_t kMaxErrorMessage = 4096;

auto noThrow(error_code& ec) { return asio::redirect_error(use_awaitable, ec); }

// A wake-up for coroutines on the connection's one thread: waiters check
// their condition, then wait; whoever changes the condition notifies. The
// timer never expires by itself, and cancelling it wakes every waiter.
class Signal {
 public:
  explicit Signal(const asio::any_io_executor& ex) : timer_(ex, asio::steady_timer::time_point::max()) {}
  awaitable<void> Wait() {
    error_code ec;
    co_await timer_.async_wait(noThrow(ec));
  }
  void Notify() { timer_.cancel(); }

 private:
  asio::steady_timer timer_;
};

struct Stream {
  uint32_t id = 0;
  bool isError = false;            // the error stream of its pair
  std::shared_ptr<Signal> signal;  // shared by the streams of one local connection
  std::deque<std::vector<uint8_t>> inbound;
  size_t inboundBytes = 0;
  bool discard = false;  // its local connection is gone: data is dropped
  bool replied = false;
  bool localFin = false;
  bool remoteFin = false;
  bool reset = false;
  int64_t sendWindow = spdy::kDefaultWindow;
  uint32_t unacknowledged = 0;  // bytes consumed since the last WINDOW_UPDATE
};

struct LocalConn;

// Whether an encoded frame is a control frame (its first bit set).
bool isControl(const std::vector<uint8_t>& frame) { return !frame.empty() && (frame[0] & 0x80) != 0; }

}  // namespace

// The SPDY connection and everything carried over it. All its state lives on
// the io_context's single thread.
class ForwardSession : public std::enable_shared_from_this<ForwardSession> {
 public:
  ForwardSession(asio::io_context& io, std::unique_ptr<ForwardLink> link, boost::beast::flat_buffer leftover,
                 uint16_t remotePort)
      : ex_(io.get_executor()),
        link_(std::move(link)),
        inbuf_(std::move(leftover)),
        remotePort_(std::to_string(remotePort)),
        writeWake_(ex_),
        drained_(ex_),
        room_(ex_),
        pingTimer_(ex_) {}

  void Begin(std::vector<tcp::acceptor> acceptors);
  void Shutdown();

  // Used by LocalConn's destructor.
  void Release(LocalConn& conn);

 private:
  awaitable<void> readLoop();
  awaitable<void> writeLoop();
  awaitable<void> acceptLoop(size_t index);
  awaitable<void> pingLoop();
  awaitable<void> serve(tcp::socket socket);
  awaitable<void> toRemote(std::shared_ptr<LocalConn> conn);
  awaitable<void> toLocal(std::shared_ptr<LocalConn> conn);
  awaitable<bool> sendData(LocalConn& conn, std::span<const uint8_t> bytes);

  base::Error handle(spdy::Frame frame);
  std::shared_ptr<Stream> openStream(const char* type, const std::string& requestId,
                                     const std::shared_ptr<Signal>& signal);
  void enqueue(std::vector<uint8_t> frame);
  void sendFin(Stream& s);
  void consumed(Stream& s, size_t n);
  void discard(Stream& s);
  void abort(LocalConn& conn);
  void pumpDone(LocalConn& conn);
  void stopAccepting();

  asio::any_io_executor ex_;
  std::unique_ptr<ForwardLink> link_;
  boost::beast::flat_buffer inbuf_;
  std::string remotePort_;
  std::vector<tcp::acceptor> acceptors_;

  spdy::HeaderCompressor compressor_;
  spdy::HeaderDecompressor decompressor_;
  std::map<uint32_t, std::shared_ptr<Stream>> streams_;
  std::vector<std::weak_ptr<LocalConn>> conns_;
  uint32_t nextStreamId_ = 1;  // the client opens odd streams
  uint64_t nextRequestId_ = 0;

  std::deque<std::vector<uint8_t>> outq_;
  size_t outBytes_ = 0;
  size_t queuedControl_ = 0;  // control frames in outq_
  Signal writeWake_;
  Signal drained_;

  // A stream holding more inbound data than its bound: reading waits until
  // its local reader takes some, or it is given up.
  std::shared_ptr<Stream> backlog_;
  Signal room_;
  bool readPaused_ = false;

  // The usual servers of this protocol do no flow control at all: they
  // neither send WINDOW_UPDATE nor read ours. Windows are therefore honoured
  // once the peer shows that it keeps them (a WINDOW_UPDATE or an initial
  // window setting), per stream and, separately, for the whole session.
  bool streamFlowControl_ = false;
  bool sessionFlowControl_ = false;
  int64_t initialSendWindow_ = spdy::kDefaultWindow;
  int64_t sessionSendWindow_ = spdy::kDefaultWindow;
  uint32_t sessionUnacknowledged_ = 0;

  // The health check of the connection to the API server: a PING of ours
  // (odd ids) unanswered within the reply limit ends the session.
  asio::steady_timer pingTimer_;
  uint32_t nextPingId_ = 1;
  uint32_t awaitedPing_ = 0;  // 0: none outstanding
  bool readSincePing_ = false;

  bool goAway_ = false;
  bool closed_ = false;
};

namespace {

struct LocalConn {
  LocalConn(std::shared_ptr<ForwardSession> s, tcp::socket sock, const asio::any_io_executor& ex)
      : session(std::move(s)), socket(std::move(sock)), signal(std::make_shared<Signal>(ex)) {}
  ~LocalConn() { session->Release(*this); }

  std::shared_ptr<ForwardSession> session;
  tcp::socket socket;
  std::shared_ptr<Signal> signal;
  std::shared_ptr<Stream> errorStream;
  std::shared_ptr<Stream> dataStream;
  bool aborted = false;
  bool timedOut = false;
  int pumpsDone = 0;
};

}  // namespace

void ForwardSession::Begin(std::vector<tcp::acceptor> acceptors) {
  acceptors_ = std::move(acceptors);
  auto self = shared_from_this();
  asio::co_spawn(ex_, [self]() { return self->readLoop(); }, asio::detached);
  asio::co_spawn(ex_, [self]() { return self->writeLoop(); }, asio::detached);
  asio::co_spawn(ex_, [self]() { return self->pingLoop(); }, asio::detached);
  for (size_t i = 0; i < acceptors_.size(); ++i) {
    asio::co_spawn(ex_, [self, i]() { return self->acceptLoop(i); }, asio::detached);
  }
}

void ForwardSession::stopAccepting() {
  for (auto& a : acceptors_) {
    error_code ec;
    a.close(ec);
  }
}

void ForwardSession::Shutdown() {
  if (closed_) return;
  closed_ = true;
  stopAccepting();
  for (auto& weak : conns_) {
    if (auto c = weak.lock()) abort(*c);
  }
  for (auto& [id, s] : streams_) s->signal->Notify();
  link_->Close();
  pingTimer_.cancel();
  writeWake_.Notify();
  drained_.Notify();
  room_.Notify();
}

void ForwardSession::enqueue(std::vector<uint8_t> frame) {
  if (closed_) return;
  if (isControl(frame)) {
    if (queuedControl_ >= kMaxQueuedControlFrames) {
      // The server does not read what it asks for: the forward is given up,
      // and the connections carried over it fail.
      Shutdown();
      return;
    }
    ++queuedControl_;
  }
  outBytes_ += frame.size();
  outq_.push_back(std::move(frame));
  writeWake_.Notify();
}

void ForwardSession::sendFin(Stream& s) {
  if (s.localFin || s.reset) return;
  s.localFin = true;
  enqueue(spdy::DataFrame(s.id, spdy::kFlagFin, {}));
}

void ForwardSession::consumed(Stream& s, size_t n) {
  s.unacknowledged += static_cast<uint32_t>(n);
  if (s.unacknowledged >= spdy::kDefaultWindow / 2 && !s.remoteFin) {
    enqueue(spdy::WindowUpdateFrame(s.id, s.unacknowledged));
    s.unacknowledged = 0;
  }
  if (!sessionFlowControl_) return;
  sessionUnacknowledged_ += static_cast<uint32_t>(n);
  if (sessionUnacknowledged_ >= spdy::kDefaultWindow / 2) {
    enqueue(spdy::WindowUpdateFrame(0, sessionUnacknowledged_));
    sessionUnacknowledged_ = 0;
  }
}

void ForwardSession::discard(Stream& s) {
  s.discard = true;
  s.inbound.clear();
  s.inboundBytes = 0;
  room_.Notify();
}

void ForwardSession::abort(LocalConn& conn) {
  if (conn.aborted) return;
  conn.aborted = true;
  error_code ec;
  conn.socket.close(ec);
  // Nobody takes their data any more.
  for (auto* s : {conn.errorStream.get(), conn.dataStream.get()}) {
    if (s != nullptr) discard(*s);
  }
  conn.signal->Notify();
}

void ForwardSession::pumpDone(LocalConn& conn) {
  ++conn.pumpsDone;
  conn.signal->Notify();
}

void ForwardSession::Release(LocalConn& conn) {
  for (auto* s : {conn.errorStream.get(), conn.dataStream.get()}) {
    if (s == nullptr) continue;
    // A stream not finished both ways is reset so the server frees it.
    if (!s->reset && !(s->localFin && s->remoteFin)) enqueue(spdy::RstStreamFrame(s->id, spdy::RstStatus::cancel));
    discard(*s);
    streams_.erase(s->id);
  }
}

std::shared_ptr<Stream> ForwardSession::openStream(const char* type, const std::string& requestId,
                                                   const std::shared_ptr<Signal>& signal) {
  if (closed_ || goAway_ || nextStreamId_ > 0x7FFFFFFF) return nullptr;
  auto block = compressor_.Compress({{"streamtype", type}, {"port", remotePort_}, {"requestid", requestId}});
  if (!block) return nullptr;
  auto s = std::make_shared<Stream>();
  s->id = nextStreamId_;
  s->isError = std::string_view(type) == "error";
  nextStreamId_ += 2;
  s->signal = signal;
  s->sendWindow = initialSendWindow_;
  streams_[s->id] = s;
  enqueue(spdy::SynStreamFrame(s->id, 0, *block));
  return s;
}

base::Error ForwardSession::handle(spdy::Frame frame) {
  auto find = [this](uint32_t id) -> Stream* {
    auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : it->second.get();
  };
  switch (frame.type) {
    case spdy::FrameType::data: {
      if (frame.streamId == 0) return {};  // an unknown control frame, skipped
      auto it = streams_.find(frame.streamId);
      if (it == streams_.end() || it->second->reset || it->second->discard) return {};  // given up: dropped
      Stream* s = it->second.get();
      if (s->isError) {
        if (s->inboundBytes < kMaxErrorMessage && !frame.payload.empty()) {
          frame.payload.resize(std::min(frame.payload.size(), kMaxErrorMessage - s->inboundBytes));
          s->inboundBytes += frame.payload.size();
          s->inbound.push_back(std::move(frame.payload));
        }
      } else if (!frame.payload.empty()) {
        s->inboundBytes += frame.payload.size();
        s->inbound.push_back(std::move(frame.payload));
        if (s->inboundBytes > kMaxInboundBytes) backlog_ = it->second;
      }
      if (frame.Fin()) s->remoteFin = true;
      s->signal->Notify();
      return {};
    }
    case spdy::FrameType::synReply:
    case spdy::FrameType::headers: {
      // Every header block goes through the decompressor, even unused ones:
      // the compression context is shared by the whole connection.
      auto headers = decompressor_.Decompress(spdy::ReadHeaderBlock(frame));
      if (!headers) return headers.error();
      if (frame.type == spdy::FrameType::synReply) {
        if (Stream* s = find(frame.streamId)) {
          s->replied = true;
          if (frame.Fin()) s->remoteFin = true;
          s->signal->Notify();
        }
      }
      return {};
    }
    case spdy::FrameType::synStream: {
      auto headers = decompressor_.Decompress(spdy::ReadSynStream(frame).headerBlock);
      if (!headers) return headers.error();
      enqueue(spdy::RstStreamFrame(frame.streamId, spdy::RstStatus::refusedStream));
      return {};
    }
    case spdy::FrameType::rstStream:
      if (Stream* s = find(frame.streamId)) {
        s->reset = true;
        s->signal->Notify();
      }
      return {};
    case spdy::FrameType::settings: {
      auto entries = spdy::ReadSettings(frame);
      if (!entries) return entries.error();
      for (const auto& [id, value] : *entries) {
        if (id != spdy::kSettingsInitialWindowSize) continue;
        const int64_t delta = int64_t{value} - initialSendWindow_;
        initialSendWindow_ = value;
        streamFlowControl_ = true;
        for (auto& [sid, s] : streams_) {
          s->sendWindow += delta;
          s->signal->Notify();
        }
      }
      return {};
    }
    case spdy::FrameType::ping: {
      const uint32_t id = spdy::ReadPingId(frame);
      if (id % 2 == 0) enqueue(spdy::PingFrame(id));  // the server's pings are even and must be echoed
      if (id == awaitedPing_) awaitedPing_ = 0;
      return {};
    }
    case spdy::FrameType::goAway:
      // The server takes no new streams: this forward can carry no further
      // connections, while the open ones finish.
      goAway_ = true;
      stopAccepting();
      return {};
    case spdy::FrameType::windowUpdate: {
      const uint32_t delta = spdy::ReadWindowDelta(frame);
      if (frame.streamId == 0) {
        sessionFlowControl_ = true;
        sessionSendWindow_ += delta;
        for (auto& [sid, s] : streams_) s->signal->Notify();
      } else if (Stream* s = find(frame.streamId)) {
        streamFlowControl_ = true;
        s->sendWindow += delta;
        s->signal->Notify();
      }
      return {};
    }
  }
  return {};
}

awaitable<void> ForwardSession::readLoop() {
  auto self = shared_from_this();
  while (!closed_) {
    auto data = inbuf_.data();
    auto parsed = spdy::ParseFrame({static_cast<const uint8_t*>(data.data()), data.size()});
    if (!parsed) break;
    if (!*parsed) {
      error_code ec;
      const size_t n = co_await link_->ReadSome(inbuf_.prepare(64 * 1024), ec);
      inbuf_.commit(n);
      if (ec) break;
      readSincePing_ = true;
      continue;
    }
    auto [frame, used] = std::move(**parsed);
    inbuf_.consume(used);
    if (auto err = handle(std::move(frame))) break;
    // Nothing more is read while a stream holds its bound: the server waits
    // for our TCP window as its local reader makes room.
    while (backlog_ && !closed_ && !backlog_->discard && backlog_->inboundBytes > kMaxInboundBytes) {
      readPaused_ = true;
      co_await room_.Wait();
    }
    backlog_.reset();
    readPaused_ = false;
  }
  // The connection to the API server is gone or unusable: the forward ends,
  // and the local listener with it, so later connections are refused.
  Shutdown();
}

awaitable<void> ForwardSession::writeLoop() {
  auto self = shared_from_this();
  while (!closed_) {
    if (outq_.empty()) {
      co_await writeWake_.Wait();
      continue;
    }
    std::vector<uint8_t> frame = std::move(outq_.front());
    outq_.pop_front();
    if (isControl(frame)) --queuedControl_;
    error_code ec;
    co_await link_->Write(asio::buffer(frame), ec);
    outBytes_ -= frame.size();
    drained_.Notify();
    if (ec) {
      Shutdown();
      co_return;
    }
  }
}

// A network path that drops or a server that freezes sends no error: without
// this the forward, and the call it carries, would wait for ever.
awaitable<void> ForwardSession::pingLoop() {
  auto self = shared_from_this();
  // The health check of the connection to the API server: a PING when
  // nothing was read for the interval, and at most the reply limit to answer it.
  const auto interval = base::limits::kPingInterval.Length();
  const auto replyLimit = base::limits::kPingReply.Length();
  while (!closed_) {
    error_code ec;
    readSincePing_ = false;
    pingTimer_.expires_after(interval);
    co_await pingTimer_.async_wait(noThrow(ec));
    if (closed_) co_return;
    // The server spoke, or we hold it back for a slow local reader and its
    // answer would not be read: either way there is nothing to check.
    if (readSincePing_ || readPaused_) continue;
    awaitedPing_ = nextPingId_;
    nextPingId_ = nextPingId_ >= 0x7FFFFFFD ? 1 : nextPingId_ + 2;
    // Ahead of queued data, so that a long upload does not delay the answer.
    // One ping at a time: it counts among the queued control frames but never
    // meets their cap.
    auto ping = spdy::PingFrame(awaitedPing_);
    outBytes_ += ping.size();
    ++queuedControl_;
    outq_.push_front(std::move(ping));
    writeWake_.Notify();
    pingTimer_.expires_after(replyLimit);
    co_await pingTimer_.async_wait(noThrow(ec));
    if (closed_) co_return;
    if (awaitedPing_ != 0 && !readPaused_) {
      Shutdown();
      co_return;
    }
  }
}

awaitable<void> ForwardSession::acceptLoop(size_t index) {
  auto self = shared_from_this();
  tcp::acceptor& acceptor = acceptors_[index];
  while (!closed_ && acceptor.is_open()) {
    error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(noThrow(ec));
    if (ec) {
      if (closed_ || !acceptor.is_open() || ec == asio::error::operation_aborted) co_return;
      // Out of descriptors or a connection reset before accept: wait a
      // moment rather than spin.
      asio::steady_timer pause(ex_, std::chrono::milliseconds(50));
      co_await pause.async_wait(noThrow(ec));
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(ex_, serve(std::move(socket)), asio::detached);
  }
}

awaitable<void> ForwardSession::serve(tcp::socket socket) {
  auto conn = std::make_shared<LocalConn>(shared_from_this(), std::move(socket), ex_);
  std::erase_if(conns_, [](const std::weak_ptr<LocalConn>& w) { return w.expired(); });
  conns_.push_back(conn);

  const std::string requestId = std::to_string(nextRequestId_++);
  conn->errorStream = openStream("error", requestId, conn->signal);
  if (conn->errorStream) conn->dataStream = openStream("data", requestId, conn->signal);
  if (!conn->dataStream) co_return;
  // Nothing is ever written on the error stream.
  sendFin(*conn->errorStream);

  // The local client's first bytes follow the streams at once, without
  // waiting for the server's replies: the server keeps a stream's data from
  // its SYN_STREAM on, and a command saves a round trip to it. A pair that
  // is refused or not answered within the limit ends the local connection.
  asio::co_spawn(ex_, toRemote(conn), asio::detached);
  asio::co_spawn(ex_, toLocal(conn), asio::detached);
  asio::steady_timer deadline(ex_, base::limits::kStreamReply.Length());
  deadline.async_wait([weak = std::weak_ptr<LocalConn>(conn)](error_code ec) {
    if (ec) return;
    if (auto c = weak.lock()) {
      c->timedOut = true;
      c->signal->Notify();
    }
  });
  while (!(conn->errorStream->replied && conn->dataStream->replied)) {
    if (closed_ || conn->aborted) co_return;
    if (conn->timedOut || conn->errorStream->reset || conn->dataStream->reset) {
      abort(*conn);
      co_return;
    }
    co_await conn->signal->Wait();
  }
  deadline.cancel();

  // A message on the error stream means the pod's port could not be reached
  // or the forwarded connection failed there: the local connection is ended
  // so its client sees the failure.
  while (conn->pumpsDone < 2) {
    if (!conn->errorStream->inbound.empty()) {
      abort(*conn);
      co_return;
    }
    if (closed_ || conn->aborted || conn->errorStream->reset || conn->errorStream->remoteFin) co_return;
    co_await conn->signal->Wait();
  }
}

awaitable<bool> ForwardSession::sendData(LocalConn& conn, std::span<const uint8_t> bytes) {
  Stream& s = *conn.dataStream;
  size_t at = 0;
  while (at < bytes.size()) {
    if (closed_ || conn.aborted || s.reset) co_return false;
    int64_t n = static_cast<int64_t>(bytes.size() - at);
    if (streamFlowControl_) n = std::min(n, s.sendWindow);
    if (sessionFlowControl_) n = std::min(n, sessionSendWindow_);
    if (n <= 0) {
      co_await conn.signal->Wait();
      continue;
    }
    // Room is waited for before queuing, so the data of all local
    // connections together stays within one frame of the bound.
    if (outBytes_ > kMaxQueuedBytes) {
      co_await drained_.Wait();
      continue;
    }
    enqueue(spdy::DataFrame(s.id, 0, bytes.subspan(at, static_cast<size_t>(n))));
    s.sendWindow -= n;
    sessionSendWindow_ -= n;
    at += static_cast<size_t>(n);
  }
  co_return true;
}

awaitable<void> ForwardSession::toRemote(std::shared_ptr<LocalConn> conn) {
  std::vector<uint8_t> buf(kChunk);
  for (;;) {
    error_code ec;
    const size_t n = co_await conn->socket.async_read_some(asio::buffer(buf), noThrow(ec));
    if (n > 0 && !co_await sendData(*conn, std::span<const uint8_t>(buf.data(), n))) {
      abort(*conn);
      break;
    }
    if (ec == asio::error::eof) {
      if (!conn->aborted && !closed_) sendFin(*conn->dataStream);
      break;
    }
    if (ec) {
      abort(*conn);
      break;
    }
  }
  pumpDone(*conn);
}

awaitable<void> ForwardSession::toLocal(std::shared_ptr<LocalConn> conn) {
  Stream& s = *conn->dataStream;
  for (;;) {
    if (!s.inbound.empty() && !conn->aborted) {
      std::vector<uint8_t> chunk = std::move(s.inbound.front());
      s.inbound.pop_front();
      s.inboundBytes -= chunk.size();
      room_.Notify();
      error_code ec;
      co_await asio::async_write(conn->socket, asio::buffer(chunk), noThrow(ec));
      if (ec) {
        abort(*conn);
        break;
      }
      consumed(s, chunk.size());
      continue;
    }
    if (s.remoteFin && !conn->aborted) {
      error_code ec;
      conn->socket.shutdown(tcp::socket::shutdown_send, ec);
      break;
    }
    if (s.reset || conn->aborted || closed_) {
      abort(*conn);
      break;
    }
    co_await conn->signal->Wait();
  }
  pumpDone(*conn);
}

namespace {

// The upgraded connection, with any bytes the server sent after its answer.
using Upgraded = std::pair<std::unique_ptr<ForwardLink>, boost::beast::flat_buffer>;

// A failed upgrade, and what it means for the next attempt.
struct UpgradeFailure {
  enum class Kind {
    other,
    // The connection turned out closed before any byte of an answer came: a
    // kept connection that the server let go meanwhile, so the request can
    // go again on a new one.
    closedEarly,
    // The server answered with another status than 101: it, or a hop in
    // front of it, takes no SPDY upgrade.
    refused,
  };
  Kind kind;
  base::Error error;
};

// Sends the SPDY upgrade request on `stream` and reads the answer.
std::expected<Upgraded, UpgradeFailure> upgradeOn(std::unique_ptr<dial::Stream> stream, const Transport& transport,
                                                  const std::string& target) {
  using Kind = UpgradeFailure::Kind;
  auto fail = [](Kind kind, std::string_view why) {
    return std::unexpected(UpgradeFailure{kind, base::Errorf("error upgrading connection: {}", why)});
  };
  http::request<http::empty_body> req(http::verb::post, target, 11);
  transport.Prepare(req);
  req.set(http::field::connection, "Upgrade");
  req.set(http::field::upgrade, "SPDY/3.1");
  req.set("X-Stream-Protocol-Version", std::string(kProtocol));
  req.content_length(0);
  if (auto failure = httputil::WriteRequest(*stream, req)) return fail(Kind::closedEarly, failure->reason);

  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(1 << 20);
  if (auto failure = httputil::ReadResponseHeader(*stream, buffer, parser)) {
    const bool closedEarly = failure->code != asio::error::timed_out && !parser.got_some() && buffer.size() == 0;
    return fail(closedEarly ? Kind::closedEarly : Kind::other, failure->reason);
  }
  // A refusal is read only as far as its message can go.
  bool cut = false;
  if (parser.get().result() != http::status::switching_protocols) {
    auto read = httputil::ReadErrorBody(*stream, buffer, parser);
    if (!read) return fail(Kind::other, read.error().reason);
    cut = *read == httputil::Cut::yes;
  } else if (auto failure = httputil::ReadBody(*stream, buffer, parser)) {
    return fail(Kind::other, failure->reason);
  }
  const auto& res = parser.get();
  if (res.result() != http::status::switching_protocols) {
    return fail(Kind::refused, ErrorFromResponse(res.result_int(), StdView(res.reason()), res.body(), cut));
  }
  if (!base::EqualFold(StdView(res[http::field::upgrade]), "SPDY/3.1")) {
    return fail(Kind::other, "the server switched to " + base::Quote(StdView(res[http::field::upgrade])));
  }
  if (auto it = res.find("X-Stream-Protocol-Version"); it != res.end() && StdView(it->value()) != kProtocol) {
    return fail(Kind::other, "the server chose the unknown protocol " + base::Quote(StdView(it->value())));
  }
  return Upgraded{std::make_unique<ForwardLink>(std::move(stream)), std::move(buffer)};
}

// The upgraded connection to the pod's port-forward endpoint: on `kept` when
// the server still holds it, else on a new connection. A kept connection
// may be closed by the server just as the request leaves (its idle limit):
// the request then goes once more, on a new connection. When the SPDY
// upgrade is refused, the session goes through a WebSocket tunnel on a new
// connection instead; when that is refused too, the first refusal is the
// answer.
base::Result<Upgraded> upgrade(const Transport& transport, asio::io_context& io, std::unique_ptr<dial::Stream> kept,
                               const std::string& namespaceName, const std::string& pod) {
  using Kind = UpgradeFailure::Kind;
  const std::string target = transport.Target("/api/v1/namespaces/" + httputil::PathEscape(namespaceName) + "/pods/" +
                                              httputil::PathEscape(pod) + "/portforward");
  auto spdy = [&]() -> std::expected<Upgraded, UpgradeFailure> {
    if (kept) {
      auto conn = upgradeOn(std::move(kept), transport, target);
      if (conn || conn.error().kind != Kind::closedEarly) return conn;
    }
    auto stream = transport.Connect(io);
    if (!stream) {
      return std::unexpected(
          UpgradeFailure{Kind::other, base::Errorf("error upgrading connection: {}", stream.error())});
    }
    return upgradeOn(std::move(*stream), transport, target);
  }();
  if (spdy) return std::move(*spdy);
  const base::Error& refusal = spdy.error().error;
  if (spdy.error().kind != Kind::refused) return base::Fail(refusal);

  auto stream = transport.Connect(io);
  if (!stream) return base::Fail(base::Errorf("{}, and through a WebSocket tunnel: {}", refusal, stream.error()));
  auto tunnel = ForwardLink::OpenTunnel(std::move(*stream), transport, target, kProtocol);
  if (tunnel) return Upgraded{std::move(*tunnel), boost::beast::flat_buffer()};
  if (tunnel.error().refused) return base::Fail(refusal);
  return base::Fail(base::Errorf("{}, and through a WebSocket tunnel: {}", refusal, tunnel.error().error));
}

}  // namespace

base::Result<std::unique_ptr<Forwarder>> Forwarder::Start(std::unique_ptr<asio::io_context> io,
                                                          std::unique_ptr<dial::Stream> kept,
                                                          const Transport& transport, const std::string& namespaceName,
                                                          const std::string& pod, uint16_t localPort,
                                                          uint16_t remotePort) {
  std::unique_ptr<Forwarder> f(new Forwarder(std::move(io)));
  // The kept connection is handed on at once: nothing made on the loop may
  // outlive `f`, which owns it.
  auto conn = upgrade(transport, *f->io_, std::move(kept), namespaceName, pod);
  if (!conn) return base::Fail(conn.error());

  // "localhost": 127.0.0.1, which the API client dials, and ::1 at the same
  // port where the system has IPv6 loopback.
  std::vector<tcp::acceptor> acceptors;
  error_code ec;
  tcp::acceptor v4(*f->io_);
  const tcp::endpoint v4Endpoint(asio::ip::address_v4::loopback(), localPort);
  v4.open(tcp::v4(), ec);
  if (!ec) v4.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) v4.bind(v4Endpoint, ec);
  if (!ec) v4.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::Fail(base::Errorf("unable to listen on 127.0.0.1:{}: {}", localPort, ec.message()));
  f->localPort_ = v4.local_endpoint().port();
  acceptors.push_back(std::move(v4));

  tcp::acceptor v6(*f->io_);
  v6.open(tcp::v6(), ec);
  if (!ec) v6.set_option(asio::ip::v6_only(true), ec);
  if (!ec) v6.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) v6.bind(tcp::endpoint(asio::ip::address_v6::loopback(), f->localPort_), ec);
  if (!ec) v6.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) acceptors.push_back(std::move(v6));

  f->session_ = std::make_shared<ForwardSession>(*f->io_, std::move(conn->first), std::move(conn->second), remotePort);
  f->session_->Begin(std::move(acceptors));
  f->thread_ = base::RunOnThread(*f->io_);
  return f;
}

void Forwarder::Close() {
  if (!thread_.joinable()) return;
  std::promise<void> done;
  auto finished = done.get_future();
  asio::post(*io_, [session = session_, &done] {
    session->Shutdown();
    done.set_value();
  });
  // Shutdown ends every operation, so the loop runs out of work; should a
  // carried connection still be busy, the loop is stopped after a grace
  // period rather than holding the command up. A session that already ended
  // by itself has left the loop without work: nothing runs the posted
  // shutdown then, and there is nothing to wait for.
  const auto grace = base::limits::kCloseGrace.Length();
  const auto shutdownBy = std::chrono::steady_clock::now() + grace;
  while (finished.wait_for(std::chrono::milliseconds(10)) == std::future_status::timeout && !io_->stopped() &&
         std::chrono::steady_clock::now() < shutdownBy) {
  }
  const auto idleBy = std::chrono::steady_clock::now() + grace;
  while (!io_->stopped() && std::chrono::steady_clock::now() < idleBy) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  io_->stop();
  thread_.join();
}

Forwarder::~Forwarder() { Close(); }

}  // namespace kube
