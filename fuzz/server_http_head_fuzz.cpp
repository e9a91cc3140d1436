// skivra-server's request reading: Beast's request parser with the server's
// own limits (as the connection sets it up), then the request's query and
// header look-ups that handlers use.
#include <boost/beast/http.hpp>

#include <algorithm>

#include "check.hpp"
#include "http/message.hpp"
#include "http/server.hpp"

using namespace skivra;
namespace http = skivra::server::http;
namespace bhttp = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const http::Limits limits;
  bhttp::request_parser<bhttp::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.max_header));
  parser.body_limit(limits.max_body);
  parser.eager(true);

  boost::beast::error_code ec;
  std::string_view input = fuzz::as_text(data, size);
  while (!input.empty() && !parser.is_done()) {
    const std::size_t used = parser.put(boost::asio::buffer(input.data(), input.size()), ec);
    if (ec) break;
    if (used == 0) break;  // needs more than the input holds
    input.remove_prefix(used);
  }
  if (!parser.is_header_done()) return 0;

  const auto& message = parser.get();
  FUZZ_CHECK(!message.method_string().empty());
  FUZZ_CHECK(message.target().size() <= limits.max_header);
  FUZZ_CHECK(message.body().size() <= limits.max_body);

  http::Request request;
  request.target = std::string(message.target());
  const auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  for (const auto& field : message) {
    const std::string name(field.name_string());
    const std::string value(field.value());
    // Handlers echo some header values (CORS origin); none may split a reply.
    FUZZ_CHECK(http::safe_header_value(value));
    FUZZ_CHECK(!name.empty());
    request.headers.emplace_back(name, value);
  }
  for (const auto& [name, value] : request.headers) {
    const auto found = request.header(name);
    FUZZ_CHECK(found.has_value());
    // The first header of that name, whatever its case.
    const auto first = std::find_if(request.headers.begin(), request.headers.end(),
                                    [&](const auto& h) { return http::iequals(h.first, name); });
    FUZZ_CHECK(*found == first->second);
  }
  for (const auto& [key, value] : http::parse_query(request.query)) {
    const auto found = request.query_param(key);
    FUZZ_CHECK(found.has_value());
  }
  return 0;
}
