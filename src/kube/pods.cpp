#include "kube/pods.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <nlohmann/json.hpp>

#include "base/gotext.h"

namespace kube {

std::string ControllerSelector(const std::string& cluster) {
  return fmt::format("app=velmora,release={},component=controllers", cluster);
}

base::Result<std::string> FindControllerPod(const Transport& transport, const std::string& namespaceName,
                                            const std::string& cluster) {
  // Parameters in name order, as the API's own clients send them.
  const std::string target = transport.Target("/api/v1/namespaces/" + PathEscape(namespaceName) + "/pods") +
                             "?fieldSelector=" + QueryEscape(kRunningSelector) +
                             "&labelSelector=" + QueryEscape(ControllerSelector(cluster));
  const std::string url = transport.Config().ServerURL() + target.substr(transport.Config().pathPrefix.size());

  asio::io_context io;
  auto stream = transport.Connect(io);
  if (!stream) return base::Fail(base::Errorf("Get {}: {}", base::Quote(url), stream.error()));

  http::request<http::empty_body> req(http::verb::get, target, 11);
  transport.Prepare(req);
  req.set(http::field::accept, "application/json");
  boost::system::error_code ec;
  http::write(**stream, req, ec);
  if (ec) return base::Fail(base::Errorf("Get {}: {}", base::Quote(url), ec.message()));

  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(256u << 20);
  if (std::string why = ReadResponseHeader(**stream, buffer, parser); !why.empty()) {
    return base::Fail(base::Errorf("Get {}: {}", base::Quote(url), why));
  }
  if (!parser.is_done()) http::read(**stream, buffer, parser, ec);
  if (ec) return base::Fail(base::Errorf("Get {}: {}", base::Quote(url), ec.message()));
  const auto& res = parser.get();
  if (res.result_int() != 200) {
    return base::Fail(base::Error::New(ErrorFromResponse(res.result_int(), StdView(res.reason()), res.body())));
  }

  return FirstPodName(res.body(), url);
}

base::Result<std::string> FirstPodName(std::string_view body, const std::string& url) {
  nlohmann::json list = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!list.is_object()) return base::Fail(base::Errorf("unable to decode the pod list from {}", base::Quote(url)));
  auto items = list.find("items");
  if (items == list.end() || items->is_null() || (items->is_array() && items->empty())) {
    return base::Fail(base::Errorf("no controller pod found"));
  }
  if (!items->is_array() || !(*items)[0].is_object()) {
    return base::Fail(base::Errorf("unable to decode the pod list from {}", base::Quote(url)));
  }
  const auto& pod = (*items)[0];
  auto metadata = pod.find("metadata");
  if (metadata == pod.end() || !metadata->is_object() || !metadata->contains("name") ||
      !(*metadata)["name"].is_string() || (*metadata)["name"].get<std::string>().empty()) {
    return base::Fail(base::Errorf("unable to decode the pod list from {}: a pod has no name", base::Quote(url)));
  }
  return (*metadata)["name"].get<std::string>();
}

}  // namespace kube
