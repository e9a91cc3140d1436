// skivra-server's media decoding on arbitrary bytes: a file must decode or
// fail with one of the module's texts, within the fuzzer's time limit, and
// the sound it hands on comes in pieces of at most one second.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "check.hpp"
#include "media/errors.hpp"
#include "media/media.hpp"

namespace media = skivra::server::media;

namespace {

bool known_error(const std::string& error) {
  namespace text = media::text;
  const std::array known = {
      text::kUnreadable,       text::kEmpty,   text::kNotMedia, text::kNoAudioTrack,
      text::kUnsupportedCodec, text::kDamaged, text::kTooLong,  text::kTooSlow};
  return std::ranges::find(known, error) != known.end();
}

// The decoder reads files, as the server stores uploads; one per process,
// removed when the fuzzer exits.
struct InputFile {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("skivra-media-fuzz-" + std::to_string(getpid()));
  ~InputFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

const std::filesystem::path& input_file() {
  static const InputFile file;
  return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(input_file(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::size_t samples = 0;
  const auto decoded = media::decode(input_file(), [&](std::span<const std::int16_t> piece) {
    FUZZ_CHECK(!piece.empty() && piece.size() <= static_cast<std::size_t>(media::kOutputRate));
    samples += piece.size();
    return skivra::base::Status{};
  });
  if (decoded) {
    FUZZ_CHECK(decoded->duration_ms >= 0 && !decoded->container.empty());
    FUZZ_CHECK(!decoded->codec.empty());
  } else {
    FUZZ_CHECK(known_error(decoded.error()));
    FUZZ_CHECK(size != 0 || decoded.error() == media::text::kEmpty);
  }
  return 0;
}
