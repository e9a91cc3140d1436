/*
 * Stands in for a speech transcription endpoint that takes multipart uploads. StandIn hands each
 * connection from its LoopbackServer to answer_one. answer_one parses the form with take_apart,
 * asks the test's callback for an Answer, records the request and writes the JSON reply after the
 * answer's delay. words_per_second is a ready answer that gives one word per second of uploaded
 * audio.
 */
#include "testing/speech_service.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

namespace skivra::server::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

std::string header_value(std::string_view headers, std::string_view key) {
  const auto at = headers.find(key);
  if (at == std::string_view::npos) return {};
  const auto start = at + key.size();
  // The value runs from just after key to the next quote or CR, so key name=" in name="file";
  // filename=... gives file.
  return std::string(headers.substr(start, headers.find_first_of("\"\r", start) - start));
}

// multipart/form-data as the endpoint reads it.
Received take_apart(const bhttp::request<bhttp::string_body>& request) {
  Received received;
  received.target = std::string(request.target());
  if (const auto it = request.find(bhttp::field::authorization); it != request.end()) {
    received.authorization = std::string(it->value());
  }
  const std::string type(request[bhttp::field::content_type]);
  // Parts are separated by "--" plus the boundary parameter of the content type.
  const std::string delimiter = "--" + type.substr(type.find("boundary=") + 9);
  const std::string& body = request.body();
  std::size_t at = body.find(delimiter);
  // A delimiter followed by "--" closes the form and ends the loop.
  while (at != std::string::npos && body.compare(at + delimiter.size(), 2, "--") != 0) {
    // Each part is the delimiter, CRLF, headers up to an empty line, then content up to CRLF and
    // the next delimiter.
    const std::size_t headers_start = at + delimiter.size() + 2;
    const std::size_t headers_end = body.find("\r\n\r\n", headers_start);
    const std::size_t next = body.find("\r\n" + delimiter, headers_end);
    const std::string_view headers(body.data() + headers_start, headers_end - headers_start);
    std::string content = body.substr(headers_end + 4, next - headers_end - 4);
    const std::string name = header_value(headers, "name=\"");
    // The part named file becomes the upload, together with its Content-Type; every other part is
    // kept as a field under its name.
    if (name == "file") {
      received.file_type = header_value(headers, "Content-Type: ");
      received.file = std::move(content);
    } else {
      received.fields.emplace(name, std::move(content));
    }
    // Steps past the CRLF onto the next delimiter.
    at = next + 2;
  }
  return received;
}

}  // namespace

std::size_t wav_samples(const std::string& wav) {
  // Only a 44-byte RIFF/WAVE header is recognised; the data size is the little-endian 32-bit value
  // at offset 40, and it must match the rest of the file exactly.
  if (wav.size() < 44 || !wav.starts_with("RIFF") || wav.compare(8, 8, "WAVEfmt ") != 0) return 0;
  std::uint32_t data = 0;
  for (int i = 0; i < 4; ++i)
    data |= std::uint32_t{static_cast<unsigned char>(wav[40 + i])} << (8 * i);
  // Two bytes per sample, so 32000 data bytes give 16000 samples.
  return data == wav.size() - 44 ? data / 2 : 0;
}

Answer words_per_second(const Received& received) {
  // Counts whole seconds at 16000 samples a second: 24000 samples give 1 second and one word " w0"
  // from 0.1 to 0.6.
  const std::size_t seconds = wav_samples(received.file) / 16000;
  Json words = Json::array();
  for (std::size_t i = 0; i < seconds; ++i) {
    words.push_back({{"word", " w" + std::to_string(i)}, {"start", i + 0.1}, {"end", i + 0.6}});
  }
  return {.status = 200,
          .body = Json{{"task", "transcribe"},
                       {"language", "english"},
                       {"duration", seconds},
                       {"text", "words"},
                       {"words", words},
                       {"segments", Json::array({{{"id", 0},
                                                  {"start", 0.0},
                                                  {"end", seconds},
                                                  {"text", "words"},
                                                  {"avg_logprob", -0.25}}})}}
                      .dump()};
}

StandIn::StandIn(std::function<Answer(const Received&)> answer)
    : answer_(std::move(answer)), server_([this](tcp::socket& socket) { answer_one(socket); }) {}
StandIn::~StandIn() = default;

std::vector<Received> StandIn::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void StandIn::answer_one(tcp::socket& socket) {
  const auto read = read_request(socket);
  if (!read) return;
  beast::error_code ec;
  const Received received = take_apart(*read);
  const Answer answer = answer_(received);
  {
    std::lock_guard lock(mutex_);
    received_.push_back(received);
  }
  // A pause cut short by the server stopping drops the reply.
  if (!server_.pause(answer.delay)) return;
  bhttp::response<bhttp::string_body> response(static_cast<bhttp::status>(answer.status), 11);
  response.set(bhttp::field::content_type, "application/json");
  response.body() = answer.body;
  response.prepare_payload();
  bhttp::write(socket, response, ec);
  socket.shutdown(tcp::socket::shutdown_both, ec);
}

}  // namespace skivra::server::testing
