// The one Base64 of the tree: both decoders accept only the canonical
// encoding of what they return and undo the encoders, the URL alphabet is the
// standard one translated, and the audio chunks' PCM encoder writes what it
// says.
#include <cstring>
#include <vector>

#include "base/base64.hpp"
#include "check.hpp"
#include "lib/bridge/chunk_payload.hpp"

using namespace skivra;

namespace {

// Turns standard Base64 into the URL alphabet by dropping trailing '=' padding and mapping '+' to
// '-' and '/' to '_'; the text is taken by value so it can be edited in place.
std::string to_url_alphabet(std::string text) {
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

// Any text that decodes must re-encode to exactly itself, so only the canonical spelling is
// accepted; any bytes must come back unchanged from encoding then decoding.
void check_standard(std::string_view text, std::string_view bytes) {
  if (const auto decoded = base::decode_base64(text)) {
    FUZZ_CHECK(base::base64(*decoded) == text);
  } else {
    FUZZ_CHECK(!decoded.error().empty());
  }
  const auto round = base::decode_base64(base::base64(bytes));
  FUZZ_CHECK(round && *round == bytes);
}

void check_url(std::string_view text, std::string_view bytes) {
  const std::string url = base::base64url(bytes);
  FUZZ_CHECK(url == to_url_alphabet(base::base64(bytes)));
  const auto round = base::decode_base64url(url);
  FUZZ_CHECK(round && *round == bytes);
  if (const auto decoded = base::decode_base64url(text)) {
    FUZZ_CHECK(base::base64url(*decoded) == text);
  } else {
    FUZZ_CHECK(!decoded.error().empty());
  }
}

void check_pcm(std::string_view bytes) {
  // Only whole floats are used: 10 input bytes give 2 samples and the last 2 bytes are ignored;
  // memcpy copies them out because the input may not be aligned for float.
  std::vector<float> samples(bytes.size() / sizeof(float));
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  const std::string text = bridge::pcm16_base64(samples);
  const auto pcm = base::decode_base64(text);
  FUZZ_CHECK(pcm && pcm->size() == samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto low = static_cast<unsigned char>((*pcm)[2 * i]);
    const auto high = static_cast<unsigned char>((*pcm)[2 * i + 1]);
    // Each sample is two bytes, low byte first; going through uint16 keeps the sign, so the bytes
    // 0x00, 0x80 read as -32768.
    const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8));
    FUZZ_CHECK(value == audio_capture::to_pcm16(samples[i]));
  }
}

}  // namespace

// The same input serves both as text to decode and as bytes to encode.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  check_standard(input, input);
  check_url(input, input);
  check_pcm(input);
  return 0;
}
