#include "media/media.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "media/errors.hpp"

namespace skivra::server::media {
namespace {

using Clock = std::chrono::steady_clock;

// Demuxers for the formats people upload (wma is "asf"). Anything else the
// library could open, playlists and concatenation lists above all, could
// make it read other files, so it is refused before it is opened.
constexpr const char* kContainers = "wav,mp3,mov,matroska,ogg,flac,aac,asf,amr";
constexpr int kProbeBytes = 1 << 20;
constexpr std::int64_t kMaxDurationMs = 24LL * 60 * 60 * 1000;
// Work is bounded by the file's size: a base plus one second per 16 KiB, far
// above what any real file needs (an hour of speech decodes in seconds).
constexpr auto kBaseBudget = std::chrono::seconds(30);
constexpr std::uintmax_t kBytesPerBudgetSecond = 16 * 1024;
// Sample rates anything records at. Outside them a rate is a broken header,
// and resampling from it could take minutes for a few bytes.
constexpr int kMinSourceRate = 1000;
constexpr int kMaxSourceRate = 768000;
// Audio packets in a row that give no sound before decoding stops there,
// keeping what came before (a file with none at all is damaged).
constexpr int kMaxSilentPackets = 1000;

void silence_library_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Wall time left for decoding; time spent in the caller's sink is not charged.
class Budget {
 public:
  explicit Budget(std::uintmax_t file_bytes)
      : deadline_(Clock::now() + kBaseBudget +
                  std::chrono::seconds(file_bytes / kBytesPerBudgetSecond)) {}

  bool expired() const { return Clock::now() > deadline_; }
  void forgive(Clock::duration spent) { deadline_ += spent; }

  // The library's interrupt callback: polled during reads and probing.
  static int interrupt(void* self) { return static_cast<const Budget*>(self)->expired() ? 1 : 0; }

 private:
  Clock::time_point deadline_;
};

struct InputCloser {
  void operator()(AVIOContext* io) const { avio_closep(&io); }
};
struct FormatCloser {
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CodecFreer {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ResamplerFreer {
  void operator()(SwrContext* resampler) const { swr_free(&resampler); }
};

// An option list for the library, freed with whatever it leaves unused.
class Options {
 public:
  Options(std::initializer_list<std::pair<const char*, const char*>> entries) {
    for (const auto& [key, value] : entries) av_dict_set(&list_, key, value, 0);
  }
  ~Options() { av_dict_free(&list_); }
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;
  AVDictionary** get() { return &list_; }

 private:
  AVDictionary* list_ = nullptr;
};

using Input = std::unique_ptr<AVIOContext, InputCloser>;
using Format = std::unique_ptr<AVFormatContext, FormatCloser>;
using Codec = std::unique_ptr<AVCodecContext, CodecFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;

// Collects output into pieces of at most one second for the sink.
class PieceWriter {
 public:
  PieceWriter(const PcmSink& sink, Budget& budget) : sink_(sink), budget_(budget) {
    piece_.reserve(kOutputRate);
  }

  base::Status write(std::span<const std::int16_t> samples) {
    while (!samples.empty()) {
      const std::size_t take = std::min(samples.size(), kOutputRate - piece_.size());
      piece_.insert(piece_.end(), samples.begin(), samples.begin() + take);
      samples = samples.subspan(take);
      if (piece_.size() == static_cast<std::size_t>(kOutputRate)) {
        if (auto sent = send(); !sent) return sent;
      }
    }
    return {};
  }

  base::Status finish() { return piece_.empty() ? base::Status{} : send(); }

 private:
  base::Status send() {
    const auto start = Clock::now();
    auto sent = sink_(piece_);
    budget_.forgive(Clock::now() - start);
    piece_.clear();
    return sent;
  }

  const PcmSink& sink_;
  Budget& budget_;
  std::vector<std::int16_t> piece_;
};

// Turns decoded frames of any rate, layout and sample format into 16 kHz mono
// s16; rebuilt when the stream changes shape mid-way (chained streams do).
class Resampler {
 public:
  base::Status convert(const AVFrame& frame, PieceWriter& out) {
    if (auto ready = fit(frame, out); !ready) return ready;
    const int room = swr_get_out_samples(resampler_.get(), frame.nb_samples);
    scratch_.resize(static_cast<std::size_t>(std::max(room, 0)));
    auto* target = reinterpret_cast<std::uint8_t*>(scratch_.data());
    const int made =
        swr_convert(resampler_.get(), &target, room,
                    const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
    if (made < 0) return fail(text::kDamaged);
    return out.write(std::span(scratch_.data(), static_cast<std::size_t>(made)));
  }

  // Drains what the filter still holds at the end of the stream.
  base::Status flush(PieceWriter& out) {
    if (!resampler_) return {};
    const int room = swr_get_out_samples(resampler_.get(), 0);
    if (room <= 0) return {};
    scratch_.resize(static_cast<std::size_t>(room));
    auto* target = reinterpret_cast<std::uint8_t*>(scratch_.data());
    const int made = swr_convert(resampler_.get(), &target, room, nullptr, 0);
    if (made <= 0) return {};
    return out.write(std::span(scratch_.data(), static_cast<std::size_t>(made)));
  }

  ~Resampler() { av_channel_layout_uninit(&layout_); }

 private:
  base::Status fit(const AVFrame& frame, PieceWriter& out) {
    if (resampler_ && frame.sample_rate == rate_ && frame.format == format_ &&
        av_channel_layout_compare(&frame.ch_layout, &layout_) == 0) {
      return {};
    }
    if (frame.sample_rate < kMinSourceRate || frame.sample_rate > kMaxSourceRate) {
      return fail(text::kUnsupportedCodec);
    }
    if (auto flushed = flush(out); !flushed) return flushed;
    resampler_.reset();
    av_channel_layout_uninit(&layout_);
    if (av_channel_layout_copy(&layout_, &frame.ch_layout) < 0) return fail(text::kDamaged);
    rate_ = frame.sample_rate;
    format_ = frame.format;
    // Files that name no speaker positions get the usual ones for their count.
    AVChannelLayout input_layout{};
    if (layout_.order == AV_CHANNEL_ORDER_UNSPEC) {
      av_channel_layout_default(&input_layout, layout_.nb_channels);
    } else if (av_channel_layout_copy(&input_layout, &layout_) < 0) {
      return fail(text::kDamaged);
    }
    AVChannelLayout mono{};
    av_channel_layout_default(&mono, 1);
    SwrContext* made = nullptr;
    const int built =
        swr_alloc_set_opts2(&made, &mono, AV_SAMPLE_FMT_S16, kOutputRate, &input_layout,
                            static_cast<AVSampleFormat>(format_), rate_, 0, nullptr);
    av_channel_layout_uninit(&input_layout);
    resampler_.reset(made);
    if (built < 0 || swr_init(made) < 0) {
      resampler_.reset();
      return fail(text::kDamaged);
    }
    return {};
  }

  std::unique_ptr<SwrContext, ResamplerFreer> resampler_;
  AVChannelLayout layout_{};
  int rate_ = 0;
  int format_ = -1;
  std::vector<std::int16_t> scratch_;
};

// One open file: its container, the chosen audio track and its decoder.
struct Opened {
  Input input;
  Format format;  // declared after `input`: closed before the reader it uses
  Codec codec;
  int track = -1;
  MediaInfo info;
};

base::Result<Opened> open(const std::filesystem::path& file, Budget& budget) {
  Opened opened;
  const AVIOInterruptCB interrupt{&Budget::interrupt, &budget};
  // "file:" so that a name with a colon is never taken for another protocol.
  const std::string url = "file:" + std::filesystem::absolute(file).string();
  AVIOContext* io = nullptr;
  Options io_options{{"protocol_whitelist", "file"}};
  const int io_opened = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, &interrupt, io_options.get());
  if (io_opened < 0) return fail(text::kUnreadable);
  opened.input.reset(io);

  // The content decides, not the name: a text file called .mp3 is no mp3.
  const AVInputFormat* container = nullptr;
  if (av_probe_input_buffer2(io, &container, "", nullptr, 0, kProbeBytes) < 0 ||
      container == nullptr || av_match_list(container->name, kContainers, ',') <= 0) {
    return budget.expired() ? fail(text::kTooSlow) : fail(text::kNotMedia);
  }

  AVFormatContext* format = avformat_alloc_context();
  if (format == nullptr) return fail(text::kUnreadable);
  format->pb = io;
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  format->interrupt_callback = interrupt;
  format->probesize = kProbeBytes;
  Options format_options{{"format_whitelist", kContainers}, {"protocol_whitelist", "file"}};
  // Frees `format` itself when it fails.
  const int format_opened = avformat_open_input(&format, "", container, format_options.get());
  if (format_opened < 0) return budget.expired() ? fail(text::kTooSlow) : fail(text::kDamaged);
  opened.format.reset(format);
  if (avformat_find_stream_info(format, nullptr) < 0) {
    return budget.expired() ? fail(text::kTooSlow) : fail(text::kDamaged);
  }

  const AVCodec* decoder = nullptr;
  const int track = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (track == AVERROR_STREAM_NOT_FOUND) return fail(text::kNoAudioTrack);
  if (track < 0 || decoder == nullptr) return fail(text::kUnsupportedCodec);
  for (unsigned int i = 0; i < format->nb_streams; ++i) {
    if (static_cast<int>(i) != track) format->streams[i]->discard = AVDISCARD_ALL;
  }
  const AVStream& stream = *format->streams[track];
  opened.codec.reset(avcodec_alloc_context3(decoder));
  if (!opened.codec || avcodec_parameters_to_context(opened.codec.get(), stream.codecpar) < 0) {
    return fail(text::kUnsupportedCodec);
  }
  opened.codec->pkt_timebase = stream.time_base;
  if (avcodec_open2(opened.codec.get(), decoder, nullptr) < 0) return fail(text::kUnsupportedCodec);
  opened.track = track;
  opened.info.container = container->name;
  opened.info.codec = decoder->name;
  opened.info.source_rate = stream.codecpar->sample_rate;
  opened.info.source_channels = stream.codecpar->ch_layout.nb_channels;
  return opened;
}

// Decodes the open track to the end, or up to where the file breaks.
class TrackDecoder {
 public:
  TrackDecoder(Opened& opened, PieceWriter& out, Budget& budget)
      : opened_(opened), out_(out), budget_(budget) {}

  base::Status run() {
    Packet packet(av_packet_alloc());
    Frame frame(av_frame_alloc());
    if (!packet || !frame) return fail(text::kUnreadable);
    frame_ = frame.get();
    for (;;) {
      if (budget_.expired()) return fail(text::kTooSlow);
      const int read = av_read_frame(opened_.format.get(), packet.get());
      if (read == AVERROR_EOF) break;
      if (read < 0) {
        if (budget_.expired()) return fail(text::kTooSlow);
        if (read == AVERROR(EIO)) return fail(text::kUnreadable);
        break;  // the file breaks here: keep what came before
      }
      const bool ours = packet->stream_index == opened_.track;
      const int sent = ours ? avcodec_send_packet(opened_.codec.get(), packet.get()) : 0;
      av_packet_unref(packet.get());
      if (!ours) continue;
      if (sent < 0 && sent != AVERROR(EAGAIN)) {
        if (++silent_packets_ > kMaxSilentPackets) break;
        continue;  // one damaged packet; the decoder resynchronises
      }
      const std::int64_t before = samples_out_;
      if (auto drained = drain(); !drained) return drained;
      silent_packets_ = samples_out_ > before ? 0 : silent_packets_ + 1;
      if (silent_packets_ > kMaxSilentPackets) break;
    }
    // Flushing a decoder that has failed midway may report more errors; what
    // it still gives back is kept.
    if (avcodec_send_packet(opened_.codec.get(), nullptr) >= 0) {
      if (auto drained = drain(); !drained) return drained;
    }
    if (has_held_) {
      trim_padding(*held_);
      if (auto emitted = emit(*held_); !emitted) return emitted;
    }
    return resampler_.flush(out_);
  }

  std::int64_t duration_ms() const { return std::llround(seconds_ * 1000.0); }
  bool decoded_any() const { return samples_out_ > 0; }
  int first_rate() const { return first_rate_; }
  int first_channels() const { return first_channels_; }

 private:
  base::Status drain() {
    for (;;) {
      const int got = avcodec_receive_frame(opened_.codec.get(), frame_);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
      if (got < 0) return {};  // a damaged frame; the next packet may decode
      if (frame_->nb_samples <= 0 || frame_->sample_rate <= 0) {
        av_frame_unref(frame_);
        continue;
      }
      // One frame is held back so the last can lose its padding.
      if (held_) {
        if (auto emitted = emit(*held_); !emitted) return emitted;
      } else {
        held_.reset(av_frame_alloc());
        if (!held_) return fail(text::kUnreadable);
      }
      av_frame_unref(held_.get());
      av_frame_move_ref(held_.get(), frame_);
      has_held_ = true;
    }
  }

  base::Status emit(AVFrame& frame) {
    if (!has_held_) return {};
    has_held_ = false;
    if (first_rate_ == 0) {
      first_rate_ = frame.sample_rate;
      first_channels_ = frame.ch_layout.nb_channels;
    }
    seconds_ += static_cast<double>(frame.nb_samples) / frame.sample_rate;
    samples_out_ += frame.nb_samples;
    if (duration_ms() > kMaxDurationMs) return fail(text::kTooLong);
    return resampler_.convert(frame, out_);
  }

  // Encoders fill the last frame up to its full size (aac by up to 1024
  // samples); a container that states where the track ends cuts it there.
  // Only ever inside the last frame, so a header that claims less than the
  // file holds cannot drop any sound.
  void trim_padding(AVFrame& last) const {
    const AVStream& stream = *opened_.format->streams[opened_.track];
    if (stream.duration == AV_NOPTS_VALUE || stream.duration <= 0 || last.pts == AV_NOPTS_VALUE) {
      return;
    }
    const std::int64_t start = stream.start_time == AV_NOPTS_VALUE ? 0 : stream.start_time;
    const std::int64_t keep = av_rescale_q(start + stream.duration - last.pts, stream.time_base,
                                           AVRational{1, last.sample_rate});
    if (keep > 0 && keep < last.nb_samples) last.nb_samples = static_cast<int>(keep);
  }

  Opened& opened_;
  PieceWriter& out_;
  Budget& budget_;
  Resampler resampler_;
  AVFrame* frame_ = nullptr;
  Frame held_;
  bool has_held_ = false;
  double seconds_ = 0;
  std::int64_t samples_out_ = 0;
  int silent_packets_ = 0;
  int first_rate_ = 0;
  int first_channels_ = 0;
};

}  // namespace

base::Result<MediaInfo> decode(const std::filesystem::path& file, const PcmSink& sink) {
  silence_library_log();
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error) return fail(text::kUnreadable);
  if (size == 0) return fail(text::kEmpty);
  Budget budget(size);
  auto opened = open(file, budget);
  if (!opened) return std::unexpected(opened.error());
  PieceWriter out(sink, budget);
  TrackDecoder decoder(*opened, out, budget);
  if (auto decoded = decoder.run(); !decoded) return std::unexpected(decoded.error());
  if (!decoder.decoded_any()) return fail(text::kDamaged);
  if (auto finished = out.finish(); !finished) return std::unexpected(finished.error());
  MediaInfo info = std::move(opened->info);
  if (info.source_rate <= 0) info.source_rate = decoder.first_rate();
  if (info.source_channels <= 0) info.source_channels = decoder.first_channels();
  info.duration_ms = decoder.duration_ms();
  return info;
}

base::Result<MediaInfo> probe(const std::filesystem::path& file) {
  return decode(file, [](std::span<const std::int16_t>) { return base::Status{}; });
}

}  // namespace skivra::server::media
