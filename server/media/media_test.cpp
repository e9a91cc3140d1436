// Decoding against fixtures made at test time: one flite sentence converted
// into every container and codec people upload, compared with the sentence
// itself, plus the files that must fail and how.
#include "media/media.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "media/errors.hpp"
#include "testing/spoken.hpp"

namespace skivra::server::media {
namespace {

namespace fs = std::filesystem;
namespace testing = skivra::server::testing;

constexpr int kSamplesPerMs = kOutputRate / 1000;
// The sentence at full level on both channels (ffmpeg's own upmix lowers it).
constexpr const char* kBothChannels = "pan=stereo|c0=c0|c1=c0";

struct Decoded {
  MediaInfo info;
  std::vector<std::int16_t> pcm;
  std::size_t largest_piece = 0;
};

base::Result<Decoded> decode_all(const fs::path& file) {
  Decoded out;
  auto info = decode(file, [&](std::span<const std::int16_t> piece) {
    out.pcm.insert(out.pcm.end(), piece.begin(), piece.end());
    out.largest_piece = std::max(out.largest_piece, piece.size());
    return base::Status{};
  });
  if (!info) return std::unexpected(info.error());
  out.info = *info;
  return out;
}

double rms(std::span<const std::int16_t> samples) {
  double sum = 0;
  for (const std::int16_t s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Best normalised correlation of `got` against `reference` over shifts of up
// to 30 ms (lossy codecs may move the sound by a few samples), compared over
// the reference's first `length` samples.
double best_correlation(std::span<const std::int16_t> reference, std::span<const std::int16_t> got,
                        std::size_t length) {
  constexpr int kMaxShift = 30 * kSamplesPerMs;
  double best = -1;
  for (int shift = -kMaxShift; shift <= kMaxShift; ++shift) {
    double cross = 0;
    double ref_energy = 0;
    double got_energy = 0;
    for (std::size_t i = 0; i < length; ++i) {
      const auto j = static_cast<std::ptrdiff_t>(i) + shift;
      if (j < 0 || j >= static_cast<std::ptrdiff_t>(got.size())) continue;
      const double a = reference[i];
      const double b = got[static_cast<std::size_t>(j)];
      cross += a * b;
      ref_energy += a * a;
      got_energy += b * b;
    }
    if (ref_energy > 0 && got_energy > 0) {
      best = std::max(best, cross / std::sqrt(ref_energy * got_energy));
    }
  }
  return best;
}

void write_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first half of `file`'s bytes, as a copy cut off mid-upload would be.
fs::path first_half(const fs::path& file, const fs::path& cut) {
  const std::string bytes = read_bytes(file);
  write_bytes(cut, bytes.substr(0, bytes.size() / 2));
  return cut;
}

class MediaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new fs::path(fs::temp_directory_path() /
                           ("skivra-media-test-" + std::to_string(::getpid())));
    fs::create_directories(*folder_);
    const fs::path spoken = *folder_ / "spoken.wav";
    const auto made = testing::speak(
        {"The quick brown fox jumps over the lazy dog while the meeting goes on."}, spoken);
    ASSERT_TRUE(made) << made.error();
    auto source = testing::read_wav(spoken);
    ASSERT_TRUE(source) << source.error();
    ASSERT_EQ(source->rate, kOutputRate);
    ASSERT_EQ(source->channels, 1);
    source_ = new testing::PcmAudio(std::move(*source));
  }

  static void TearDownTestSuite() {
    fs::remove_all(*folder_);
    delete folder_;
    delete source_;
  }

  static fs::path path(const std::string& name) { return *folder_ / name; }
  static fs::path source_wav() { return path("spoken.wav"); }
  // The sentence's true length, from its samples.
  static std::int64_t true_ms() {
    return static_cast<std::int64_t>(source_->samples.size()) * 1000 / source_->rate;
  }
  static std::span<const std::int16_t> reference() { return source_->samples; }

  static fs::path converted(const std::string& name, const std::vector<std::string>& options) {
    const fs::path out = path(name);
    if (!fs::exists(out)) {
      const auto made = testing::convert(source_wav(), out, options);
      EXPECT_TRUE(made) << made.error();
    }
    return out;
  }

  static inline fs::path* folder_ = nullptr;
  static inline testing::PcmAudio* source_ = nullptr;
};

TEST_F(MediaTest, SixteenKilohertzMonoWavComesOutSampleForSample) {
  const auto decoded = decode_all(source_wav());
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->info.container, "wav");
  EXPECT_EQ(decoded->info.codec, "pcm_s16le");
  EXPECT_EQ(decoded->info.duration_ms, true_ms());
  EXPECT_TRUE(std::ranges::equal(decoded->pcm, reference()));
  EXPECT_LE(decoded->largest_piece, static_cast<std::size_t>(kOutputRate));
}

struct FormatCase {
  std::string file;
  std::vector<std::string> options;  // ffmpeg's, from the 16 kHz mono sentence
  std::string container;
  std::string codec;
  int rate;
  int channels;
  double loudness = 1.0;    // expected output level against the sentence
  double min_match = 0.85;  // correlation with the sentence; lossy and narrow-band lower
};

const std::vector<FormatCase>& format_cases() {
  static const std::vector<FormatCase> cases = {
      {"8k.wav", {"-ar", "8000"}, "wav", "pcm_s16le", 8000, 1, 1.0, 0.8},
      {"44k-stereo.wav", {"-ar", "44100", "-af", kBothChannels}, "wav", "pcm_s16le", 44100, 2},
      {"48k-stereo-float.wav",
       {"-ar", "48000", "-af", kBothChannels, "-c:a", "pcm_f32le"},
       "wav",
       "pcm_f32le",
       48000,
       2},
      // Speech on the left only: a mono mix is their average, so half as loud;
      // taking one channel would give full level or silence.
      {"left-only.wav",
       {"-ar", "22050", "-af", "pan=stereo|c0=c0|c1=0*c0"},
       "wav",
       "pcm_s16le",
       22050,
       2,
       0.5},
      {"22k.mp3",
       {"-ar", "22050", "-c:a", "libmp3lame", "-b:a", "64k"},
       "mp3",
       "mp3float",
       22050,
       1},
      {"44k-stereo.mp3",
       {"-ar", "44100", "-af", kBothChannels, "-c:a", "libmp3lame", "-b:a", "128k"},
       "mp3",
       "mp3float",
       44100,
       2},
      {"48k-stereo.m4a",
       {"-ar", "48000", "-af", kBothChannels, "-c:a", "aac", "-b:a", "128k"},
       "mov,mp4,m4a,3gp,3g2,mj2",
       "aac",
       48000,
       2},
      {"16k.m4a", {"-c:a", "aac", "-b:a", "48k"}, "mov,mp4,m4a,3gp,3g2,mj2", "aac", 16000, 1},
      {"22k.mov", {"-ar", "22050", "-c:a", "aac"}, "mov,mp4,m4a,3gp,3g2,mj2", "aac", 22050, 1},
      // A film: the audio track is found beside the picture.
      {"with-video.mp4",
       {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-map", "1:v", "-map", "0:a", "-c:v",
        "mpeg4", "-c:a", "aac", "-ar", "44100", "-af", kBothChannels, "-shortest"},
       "mov,mp4,m4a,3gp,3g2,mj2",
       "aac",
       44100,
       2},
      {"48k-stereo.webm",
       {"-ar", "48000", "-af", kBothChannels, "-c:a", "libopus", "-b:a", "64k"},
       "matroska,webm",
       "opus",
       48000,
       2},
      {"16k.webm", {"-c:a", "libopus", "-b:a", "32k"}, "matroska,webm", "opus", 48000, 1},
      {"44k-stereo.ogg",
       {"-ar", "44100", "-af", kBothChannels, "-c:a", "libvorbis"},
       "ogg",
       "vorbis",
       44100,
       2},
      {"22k.ogg", {"-ar", "22050", "-c:a", "libvorbis"}, "ogg", "vorbis", 22050, 1},
      {"8k.flac", {"-ar", "8000", "-c:a", "flac"}, "flac", "flac", 8000, 1, 1.0, 0.8},
      {"48k-stereo.flac",
       {"-ar", "48000", "-af", kBothChannels, "-c:a", "flac"},
       "flac",
       "flac",
       48000,
       2},
  };
  return cases;
}

TEST_F(MediaTest, EveryFormatDecodesToTheSentenceAtItsTrueLength) {
  for (const FormatCase& c : format_cases()) {
    SCOPED_TRACE(c.file);
    const auto decoded = decode_all(converted(c.file, c.options));
    ASSERT_TRUE(decoded) << decoded.error();
    const MediaInfo& info = decoded->info;
    EXPECT_EQ(info.container, c.container);
    EXPECT_EQ(info.codec, c.codec);
    EXPECT_EQ(info.source_rate, c.rate);
    EXPECT_EQ(info.source_channels, c.channels);
    EXPECT_NEAR(info.duration_ms, true_ms(), 20);
    EXPECT_NEAR(static_cast<double>(decoded->pcm.size()),
                static_cast<double>(info.duration_ms) * kSamplesPerMs, 3.0 * kSamplesPerMs);
    EXPECT_LE(decoded->largest_piece, static_cast<std::size_t>(kOutputRate));
    EXPECT_GE(best_correlation(reference(), decoded->pcm, reference().size()), c.min_match);
    EXPECT_NEAR(rms(decoded->pcm) / rms(reference()), c.loudness, 0.2 * c.loudness);
  }
}

TEST_F(MediaTest, ProbeMeasuresWhatDecodeDelivers) {
  const fs::path file = converted("44k-stereo.ogg", format_cases()[12].options);
  const auto probed = probe(file);
  const auto decoded = decode_all(file);
  ASSERT_TRUE(probed) << probed.error();
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(probed->duration_ms, decoded->info.duration_ms);
  EXPECT_EQ(probed->codec, "vorbis");
  EXPECT_NEAR(probed->duration_ms, true_ms(), 20);
}

// The desktop program's recordings: a bare 44-byte header, 16 kHz mono as it
// mixes them, or any rate and channel count its capture reported.
TEST_F(MediaTest, DesktopRecordingsDecode) {
  const fs::path mono = path("desktop-mono.wav");
  ASSERT_TRUE(testing::write_wav(mono, *source_));
  const auto decoded = decode_all(mono);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_TRUE(std::ranges::equal(decoded->pcm, reference()));
  EXPECT_EQ(decoded->info.duration_ms, true_ms());

  const auto stereo = testing::read_wav(converted("44k-stereo.wav", format_cases()[1].options));
  ASSERT_TRUE(stereo) << stereo.error();
  const fs::path desktop_stereo = path("desktop-stereo.wav");
  ASSERT_TRUE(testing::write_wav(desktop_stereo, *stereo));
  const auto from_stereo = decode_all(desktop_stereo);
  ASSERT_TRUE(from_stereo) << from_stereo.error();
  EXPECT_EQ(from_stereo->info.source_rate, 44100);
  EXPECT_EQ(from_stereo->info.source_channels, 2);
  EXPECT_NEAR(from_stereo->info.duration_ms, true_ms(), 20);
  EXPECT_GE(best_correlation(reference(), from_stereo->pcm, reference().size()), 0.85);
}

// Uploads keep their names; one that reads like an address is still a file,
// also when given relative to the working folder.
TEST_F(MediaTest, FileNamesThatLookLikeAddressesAreReadAsFiles) {
  const fs::path working = fs::current_path();
  fs::current_path(*folder_);
  for (const std::string name : {"https:example.com.wav", "concat:a.wav|b.wav"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(testing::write_wav(name, *source_));
    const auto decoded = decode_all(name);
    EXPECT_TRUE(decoded && std::ranges::equal(decoded->pcm, reference()))
        << (decoded ? "" : decoded.error());
  }
  fs::current_path(working);
}

// Headers that say another length than the samples: a recording whose upload
// stopped early, and one whose size field was never filled in.
TEST_F(MediaTest, DurationComesFromTheSamplesNotTheHeader) {
  const auto bytes = static_cast<std::uint32_t>(source_->samples.size() * 2);
  for (const std::uint32_t claimed : {bytes * 10, 0xFFFFFFFFU - 36}) {
    SCOPED_TRACE(claimed);
    const fs::path lying = path("lying.wav");
    ASSERT_TRUE(testing::write_wav(lying, *source_, claimed));
    const auto probed = probe(lying);
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_EQ(probed->duration_ms, true_ms());
  }
}

// A file cut short decodes up to the cut when its container can still be
// read, so a recording interrupted by a crash keeps the part that arrived.
TEST_F(MediaTest, TruncatedStreamsGiveTheirDecodablePrefix) {
  for (const std::string name : {"44k-stereo.mp3", "48k-stereo.webm", "44k-stereo.ogg",
                                 "48k-stereo.flac", "44k-stereo.wav"}) {
    SCOPED_TRACE(name);
    const auto& cases = format_cases();
    const auto found = std::ranges::find(cases, name, &FormatCase::file);
    ASSERT_NE(found, cases.end());
    const fs::path cut = first_half(converted(name, found->options), path("cut-" + name));
    const auto decoded = decode_all(cut);
    ASSERT_TRUE(decoded) << decoded.error();
    // Ogg writes a page per second and drops the one cut through.
    EXPECT_GT(decoded->info.duration_ms, true_ms() * 2 / 10);
    EXPECT_LT(decoded->info.duration_ms, true_ms() * 6 / 10);
    const std::size_t compared = decoded->pcm.size() - 40 * kSamplesPerMs;
    EXPECT_GE(best_correlation(reference(), decoded->pcm, compared), 0.85);
  }
}

// Two mp3 files joined byte for byte, as a recorder that restarts writes
// them: the stream changes rate and channels half-way and both halves count.
TEST_F(MediaTest, StreamsThatChangeShapeMidwayDecodeWhole) {
  const auto& cases = format_cases();
  const std::string joined = read_bytes(converted(cases[4].file, cases[4].options)) +
                             read_bytes(converted(cases[5].file, cases[5].options));
  write_bytes(path("joined.mp3"), joined);
  const auto decoded = decode_all(path("joined.mp3"));
  ASSERT_TRUE(decoded) << decoded.error();
  // The second part keeps its encoder's delay and padding (about 100 ms), as
  // only the first part's header is read.
  EXPECT_GE(decoded->info.duration_ms, 2 * true_ms() - 20);
  EXPECT_LE(decoded->info.duration_ms, 2 * true_ms() + 150);
  const std::size_t half = decoded->pcm.size() / 2;
  const std::span<const std::int16_t> pcm = decoded->pcm;
  EXPECT_GE(
      best_correlation(reference(), pcm.first(half), reference().size() - 100 * kSamplesPerMs),
      0.85);
  EXPECT_GE(best_correlation(reference(),
                             pcm.subspan(pcm.size() - reference().size() - 30 * kSamplesPerMs),
                             reference().size() - 100 * kSamplesPerMs),
            0.85);
}

struct FailureCase {
  std::string name;
  std::string_view error;
};

TEST_F(MediaTest, UnusableFilesFailWithTheirReason) {
  write_bytes(path("empty.mp3"), "");
  write_bytes(path("notes.txt"), "Agenda\n1. Budget\n2. Hiring\n");
  std::mt19937 random(13);
  std::string noise(64 * 1024, '\0');
  for (char& byte : noise) byte = static_cast<char>(random() & 0xff);
  write_bytes(path("noise.mp3"), noise);
  // An mp4 keeps its index at the end; half of one has no index at all.
  first_half(converted("48k-stereo.m4a", format_cases()[6].options), path("cut.m4a"));
  ASSERT_TRUE(testing::convert(source_wav(), path("video-only.mp4"),
                               {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2",
                                "-map", "1:v", "-c:v", "mpeg4"}));
  // A WAV header with no samples after it.
  ASSERT_TRUE(testing::write_wav(path("header-only.wav"), {}));
  // A rate no recorder uses, which would have the resampler grind for
  // minutes over a few hundred samples.
  testing::PcmAudio absurd = *source_;
  absurd.rate = 923533312;
  ASSERT_TRUE(testing::write_wav(path("absurd-rate.wav"), absurd));

  const std::vector<FailureCase> cases = {
      {"missing.wav", text::kUnreadable},  {"empty.mp3", text::kEmpty},
      {"notes.txt", text::kNotMedia},      {"noise.mp3", text::kNotMedia},
      {"cut.m4a", text::kDamaged},         {"video-only.mp4", text::kNoAudioTrack},
      {"header-only.wav", text::kDamaged}, {"absurd-rate.wav", text::kUnsupportedCodec},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    bool sink_called = false;
    const auto decoded = decode(path(c.name), [&](std::span<const std::int16_t>) {
      sink_called = true;
      return base::Status{};
    });
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), c.error);
    EXPECT_FALSE(sink_called);
  }
}

TEST_F(MediaTest, SinkErrorStopsDecodingAndIsReturned) {
  int pieces = 0;
  const auto decoded = decode(converted("22k.mp3", format_cases()[4].options),
                              [&](std::span<const std::int16_t>) -> base::Status {
                                ++pieces;
                                return std::unexpected("cancelled");
                              });
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), "cancelled");
  EXPECT_EQ(pieces, 1);
}

}  // namespace
}  // namespace skivra::server::media
