// Every Base64 in the tree, checked against OpenSSL's as the reference:
// the strict decoder of exported files, the server's Base64url decoder, the
// desktop's Base64url encoder and the audio chunks' PCM encoder.
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "check.hpp"
#include "chunk.hpp"
#include "crypto/secrets.hpp"
#include "lib/auth/pkce.hpp"
#include "lib/files/base64.hpp"

using namespace skivra;
namespace crypto = skivra::server::crypto;

namespace {

// Standard Base64 with padding.
std::string reference_encode(std::string_view bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

std::string to_url_alphabet(std::string text) {
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

void check_strict_decoder(std::string_view text, std::string_view bytes) {
  // The only text it accepts is the canonical encoding of what it returns.
  if (const auto decoded = files::decode_base64(text)) {
    FUZZ_CHECK(reference_encode(*decoded) == text);
  } else {
    FUZZ_CHECK(!decoded.error().empty());
  }
  const auto round = files::decode_base64(reference_encode(bytes));
  FUZZ_CHECK(round && *round == bytes);
}

void check_url_coders(std::string_view text, std::string_view bytes) {
  const std::string url = crypto::base64url(bytes);
  FUZZ_CHECK(url == to_url_alphabet(reference_encode(bytes)));
  FUZZ_CHECK(auth::base64url(bytes) == url);
  FUZZ_CHECK(crypto::base64url_decode(url) == std::string(bytes));
  if (const auto decoded = crypto::base64url_decode(text)) {
    FUZZ_CHECK(decoded->size() <= text.size());
    // Accepted text has the encoded length of what it returns, whatever the
    // unused bits of its last symbol held.
    FUZZ_CHECK(crypto::base64url(*decoded).size() == text.size());
  }
}

void check_pcm(std::string_view bytes) {
  std::vector<float> samples(bytes.size() / sizeof(float));
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  const std::string text = audio_capture::pcm16_base64(samples);
  const auto pcm = files::decode_base64(text);
  FUZZ_CHECK(pcm && pcm->size() == samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto low = static_cast<unsigned char>((*pcm)[2 * i]);
    const auto high = static_cast<unsigned char>((*pcm)[2 * i + 1]);
    const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8));
    FUZZ_CHECK(value == audio_capture::to_pcm16(samples[i]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  check_strict_decoder(input, input);
  check_url_coders(input, input);
  check_pcm(input);
  return 0;
}
