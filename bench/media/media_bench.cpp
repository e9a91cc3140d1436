// Figures for media decoding: how many seconds of audio one core decodes per
// second of wall time, and the peak resident memory, on a long file.
//
//   media_bench [minutes]   (default 60: an hour of one flite sentence as mp3)
//
// The file is made from a five-minute mp3 joined to itself byte for byte,
// which mp3 allows, so making it does not take longer than decoding it.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "media/media.hpp"
#include "testing/spoken.hpp"

namespace fs = std::filesystem;
namespace media = skivra::server::media;
namespace testing = skivra::server::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPieceMinutes = 5;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

bool make_long_mp3(const fs::path& folder, int minutes, const fs::path& out) {
  const fs::path sentence = folder / "sentence.wav";
  const fs::path piece = folder / "piece.mp3";
  auto made = testing::speak({"The quarterly figures were read out and everyone agreed to meet "
                              "again next week to decide on the budget."},
                             sentence);
  const auto audio = made ? testing::read_wav(sentence) : std::unexpected(made.error());
  if (audio) {
    made = testing::convert(
        sentence, piece,
        {"-af", "aloop=loop=-1:size=" + std::to_string(audio->samples.size()), "-t",
         std::to_string(kPieceMinutes * 60), "-c:a", "libmp3lame", "-b:a", "32k"});
  }
  if (!audio || !made) {
    std::fprintf(stderr, "cannot make the fixture: %s\n",
                 (audio ? made.error() : audio.error()).c_str());
    return false;
  }
  std::ifstream in(piece, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::ofstream joined(out, std::ios::binary | std::ios::trunc);
  for (int i = 0; i < (minutes + kPieceMinutes - 1) / kPieceMinutes; ++i) {
    joined.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  return static_cast<bool>(joined);
}

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::atoi(argv[1]) : 60;
  const fs::path folder =
      fs::temp_directory_path() / ("skivra-media-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path file = folder / "long.mp3";
  if (!make_long_mp3(folder, minutes, file)) return 1;
  const long rss_before = peak_rss_kib();

  std::int64_t samples = 0;
  const auto start = Clock::now();
  const auto decoded = media::decode(file, [&](std::span<const std::int16_t> piece) {
    samples += static_cast<std::int64_t>(piece.size());
    return skivra::base::Status{};
  });
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const auto size = fs::file_size(file);
  fs::remove_all(folder);
  if (!decoded) {
    std::fprintf(stderr, "decode failed: %s\n", decoded.error().c_str());
    return 1;
  }
  const double audio_seconds = static_cast<double>(decoded->duration_ms) / 1000.0;
  std::printf("file: %s, %s, %.1f MB, %.0f s of audio (%lld samples out at 16 kHz)\n",
              decoded->container.c_str(), decoded->codec.c_str(), static_cast<double>(size) / 1e6,
              audio_seconds, static_cast<long long>(samples));
  std::printf("decode wall time: %.2f s, speed: %.0f s of audio per s\n", wall,
              audio_seconds / wall);
  std::printf("peak RSS: %.1f MB before decoding, %.1f MB after\n", rss_before / 1024.0,
              peak_rss_kib() / 1024.0);
  return 0;
}
