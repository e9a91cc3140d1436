// The one Base64 of the tree, checked against OpenSSL's block encoder as the
// reference: both decoders accept only the canonical encoding of what they
// return, the URL alphabet is the standard one translated, and the audio
// chunks' PCM encoder writes what it says.
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "base/base64.hpp"
#include "check.hpp"
#include "lib/bridge/chunk_payload.hpp"

using namespace skivra;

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

void check_standard(std::string_view text, std::string_view bytes) {
  FUZZ_CHECK(base::base64(bytes) == reference_encode(bytes));
  if (const auto decoded = base::decode_base64(text)) {
    FUZZ_CHECK(reference_encode(*decoded) == text);
  } else {
    FUZZ_CHECK(!decoded.error().empty());
  }
  const auto round = base::decode_base64(reference_encode(bytes));
  FUZZ_CHECK(round && *round == bytes);
}

void check_url(std::string_view text, std::string_view bytes) {
  const std::string url = base::base64url(bytes);
  FUZZ_CHECK(url == to_url_alphabet(reference_encode(bytes)));
  const auto round = base::decode_base64url(url);
  FUZZ_CHECK(round && *round == bytes);
  if (const auto decoded = base::decode_base64url(text)) {
    FUZZ_CHECK(base::base64url(*decoded) == text);
  } else {
    FUZZ_CHECK(!decoded.error().empty());
  }
}

void check_pcm(std::string_view bytes) {
  std::vector<float> samples(bytes.size() / sizeof(float));
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  const std::string text = bridge::pcm16_base64(samples);
  const auto pcm = base::decode_base64(text);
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
  check_standard(input, input);
  check_url(input, input);
  check_pcm(input);
  return 0;
}
