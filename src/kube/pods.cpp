// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

#include "kube/pods.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "base/error_body.h"
#include "base/gotext.h"
#include "base/json_events.h"
#include "http/escape.h"
#include "http/exchange.h"

namespace kube {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// The most of a pod listing's body that is read, and of its text once
// decompressed.
constexpr size_t kMaxListing = 256u << 20;
}  // namespace

std::string ControllerSelector(const std::string& cluster) {
  return fmt::format("app=velmora,release={},component=controllers", cluster);
}

base::Result<FoundPod> FindControllerPod(asio::io_context& io, const Transport& transport,
                                         const std::string& namespaceName, const std::string& cluster) {
  // Parameters in name order, as the API's own clients send them.
  const std::string target = transport.Target("/api/v1/namespaces/" + httputil::PathEscape(namespaceName) + "/pods") +
                             "?fieldSelector=" + httputil::QueryEscape(kRunningSelector) +
                             "&labelSelector=" + httputil::QueryEscape(ControllerSelector(cluster));
  const std::string url = transport.Config().ServerURL() + target.substr(transport.Config().pathPrefix.size());

  auto stream = transport.Connect(io);
  if (!stream) return base::Fail(base::Errorf("Get {}: {}", base::Quote(url), stream.error()));

  http::request<http::empty_body> req(http::verb::get, target, 11);
  transport.Prepare(req);
  req.set(http::field::accept, "application/json");
  // As the Go client: gzip unless the cluster turns it off.
  const bool askedGzip = !transport.Config().disableCompression;
  if (askedGzip) req.set(http::field::accept_encoding, "gzip");
  auto getFailed = [&](const httputil::Failure& failure) {
    return base::Fail(base::Errorf("Get {}: {}", base::Quote(url), failure.reason));
  };
  if (auto failure = httputil::WriteRequest(**stream, req)) return getFailed(*failure);

  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kMaxListing);
  if (auto failure = httputil::ReadResponseHeader(**stream, buffer, parser)) return getFailed(*failure);
  // An error answer is read only as far as its message can go.
  const bool failed = parser.get().result_int() != 200;
  bool cut = false;
  if (failed) {
    auto read = httputil::ReadErrorBody(**stream, buffer, parser);
    if (!read) return getFailed(read.error());
    cut = *read == httputil::Cut::yes;
  } else if (auto failure = httputil::ReadBody(**stream, buffer, parser)) {
    return getFailed(*failure);
  }
  const auto& res = parser.get();
  // A gzip answer is held to the same bounds once decompressed.
  const bool gzipped = askedGzip && boost::beast::iequals(res[http::field::content_encoding], "gzip");
  std::string inflated;
  std::string_view body = res.body();
  if (failed) {
    if (gzipped) {
      auto text = InflateGzip(body, base::kMaxErrorBody);
      cut = text && (cut || !text->whole || text->overLimit);
      // A corrupt one has no message to show.
      if (text) inflated = std::move(text->text);
      body = inflated;
    }
    return base::Fail(
        base::Error::New(ErrorFromResponse(res.result_int(), httputil::StdView(res.reason()), body, cut)));
  }
  if (gzipped) {
    auto text = InflateGzip(body, kMaxListing);
    if (!text) return base::Fail(base::Errorf("Get {}: {}", base::Quote(url), text.error()));
    if (text->overLimit) {
      return base::Fail(base::Errorf("Get {}: {}", base::Quote(url), http::make_error_code(http::error::body_limit).message()));
    }
    if (!text->whole) return base::Fail(base::Errorf("Get {}: gzip: unexpected EOF", base::Quote(url)));
    inflated = std::move(text->text);
    body = inflated;
  }

  auto name = FirstPodName(body, url);
  if (!name) return base::Fail(name.error());
  FoundPod found{.name = std::move(*name)};
  // The next request may go on this connection only when the server keeps
  // it and nothing of a further answer is waiting on it.
  if (parser.is_done() && res.keep_alive() && buffer.size() == 0) found.kept = std::move(*stream);
  return found;
}

namespace {

// Reads a pod list as a stream of parse events, keeping only what is needed:
// whether there are pods, and the name of the first. A listing of thousands
// of pods then costs its body and little more, where a document tree would
// cost tens of times the body. A repeated key counts by its last occurrence,
// as in a document tree.
class FirstPodReader final : public base::StringKeepingReader {
 public:
  enum class Items { missing, null, empty, notArray, some };
  Items items = Items::missing;
  bool rootIsObject = false;
  bool firstIsObject = false;
  bool nameValid = false;  // the first pod's metadata is an object with a string name
  std::string name;

  bool string(string_t& value) override {
    if (where() == Role::metadata && key_ == "name") {
      name = std::move(value);
      nameValid = true;
      return true;
    }
    return scalar(false);
  }
  bool start_object(std::size_t) override { return open(Kind::object); }
  bool start_array(std::size_t) override { return open(Kind::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& key) override {
    if (where() == Role::root || where() == Role::firstPod || where() == Role::metadata) key_ = std::move(key);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Kind { null, object, array, other };
  // What a container is to the reader; everything else is skipped.
  enum class Role { root, items, firstPod, metadata, other };
  struct Level {
    Role role;
    size_t elements = 0;  // arrays: how many values they held so far
  };

  Role where() const { return stack_.empty() ? Role::other : stack_.back().role; }

  // A value starts at the current position: what it is to the reader.
  Role arriving(Kind kind) {
    if (stack_.empty()) {
      if (depth_ == 0) rootIsObject = kind == Kind::object;
      return depth_ == 0 && kind == Kind::object ? Role::root : Role::other;
    }
    Level& level = stack_.back();
    switch (level.role) {
      case Role::root:
        if (key_ != "items") return Role::other;
        // A later "items" replaces an earlier one.
        firstIsObject = nameValid = false;
        name.clear();
        items = kind == Kind::null ? Items::null : kind == Kind::array ? Items::empty : Items::notArray;
        return kind == Kind::array ? Role::items : Role::other;
      case Role::items:
        if (level.elements++ != 0) return Role::other;
        items = Items::some;
        firstIsObject = kind == Kind::object;
        return firstIsObject ? Role::firstPod : Role::other;
      case Role::firstPod:
        if (key_ != "metadata") return Role::other;
        nameValid = false;
        name.clear();
        return kind == Kind::object ? Role::metadata : Role::other;
      case Role::metadata:
        if (key_ == "name") nameValid = false;  // not a string
        return Role::other;
      case Role::other:
        return Role::other;
    }
    return Role::other;
  }

  bool scalar(bool isNull) override {
    arriving(isNull ? Kind::null : Kind::other);
    return true;
  }
  bool open(Kind kind) {
    Role role = where() == Role::other && !stack_.empty() ? Role::other : arriving(kind);
    ++depth_;
    if (role == Role::other) {
      // Skipped containers are only counted, not stacked.
      if (!stack_.empty() && stack_.back().role == Role::other) {
        ++stack_.back().elements;
        return true;
      }
      stack_.push_back({Role::other, 1});
      return true;
    }
    stack_.push_back({role});
    return true;
  }
  bool close() {
    --depth_;
    Level& level = stack_.back();
    if (level.role == Role::other && --level.elements != 0) return true;
    stack_.pop_back();
    return true;
  }

  std::vector<Level> stack_;
  size_t depth_ = 0;
  std::string key_;
};

}  // namespace

base::Result<Inflated> InflateGzip(std::string_view input, size_t limit) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return base::Fail(base::Errorf("gzip: unable to start zlib"));
  Inflated out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  z.avail_in = static_cast<uInt>(std::min<size_t>(input.size(), UINT32_MAX));
  char buf[16384];
  std::string failure;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t n = sizeof buf - z.avail_out;
    if (n > limit - out.text.size()) {
      out.text.append(buf, limit - out.text.size());
      out.overLimit = true;
      break;
    }
    out.text.append(buf, n);
    if (rc == Z_STREAM_END) {
      // Members may follow one another, as in Go's reader.
      if (z.avail_in == 0) {
        out.whole = true;
        break;
      }
      inflateReset(&z);
      continue;
    }
    if (rc == Z_BUF_ERROR || (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0)) break;  // the input ran out
    if (rc != Z_OK) {
      failure = z.msg != nullptr ? z.msg : "invalid data";
      break;
    }
  }
  inflateEnd(&z);
  if (!failure.empty()) return base::Fail(base::Errorf("gzip: {}", failure));
  return out;
}

base::Result<std::string> FirstPodName(std::string_view body, const std::string& url) {
  FirstPodReader reader;
  const bool parsed = nlohmann::json::sax_parse(body.begin(), body.end(), &reader, nlohmann::json::input_format_t::json,
                                                /*strict=*/true, /*ignore_comments=*/false);
  if (!parsed || !reader.rootIsObject) {
    return base::Fail(base::Errorf("unable to decode the pod list from {}", base::Quote(url)));
  }
  using Items = FirstPodReader::Items;
  if (reader.items == Items::missing || reader.items == Items::null || reader.items == Items::empty) {
    return base::Fail(base::Errorf("no controller pod found"));
  }
  if (reader.items == Items::notArray || !reader.firstIsObject) {
    return base::Fail(base::Errorf("unable to decode the pod list from {}", base::Quote(url)));
  }
  if (!reader.nameValid || reader.name.empty()) {
    return base::Fail(base::Errorf("unable to decode the pod list from {}: a pod has no name", base::Quote(url)));
  }
  return std::move(reader.name);
}

}  // namespace kube
