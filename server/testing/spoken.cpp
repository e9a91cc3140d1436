#include "testing/spoken.hpp"

#include <algorithm>
#include <fstream>

#include "testing/server_process.hpp"

namespace skivra::server::testing {
namespace {

// Tools run by absolute path with an argument vector: no shell, no PATH.
base::Status run_tool(const std::string& tool, const std::vector<std::string>& args,
                      const std::filesystem::path& output) {
  const auto log = std::filesystem::path(output).concat(".log");
  const int status = wait_exit(spawn_server(tool, args, log).pid, std::chrono::seconds(60));
  if (status != 0 || !std::filesystem::exists(output)) {
    return std::unexpected(tool + " failed (" + std::to_string(status) + "): " + read_file(log));
  }
  std::filesystem::remove(log);
  return {};
}

std::uint32_t little_u32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  return value;
}

std::uint16_t little_u16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void put_u16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

}  // namespace

base::Result<PcmAudio> read_wav(const std::filesystem::path& wav) {
  const std::string bytes = read_file(wav);
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    return std::unexpected("not a WAV file: " + wav.string());
  }
  PcmAudio audio;
  bool have_format = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::size_t size = little_u32(bytes, at + 4);
    const std::size_t body = at + 8;
    if (id == "fmt " && size >= 16 && body + 16 <= bytes.size()) {
      if (little_u16(bytes, body + 14) != 16) return std::unexpected("not 16-bit PCM");
      audio.channels = little_u16(bytes, body + 2);
      audio.rate = static_cast<int>(little_u32(bytes, body + 4));
      have_format = true;
    } else if (id == "data" && have_format) {
      const std::size_t available = std::min(size, bytes.size() - body) / 2;
      audio.samples.resize(available);
      for (std::size_t i = 0; i < available; ++i) {
        audio.samples[i] = static_cast<std::int16_t>(little_u16(bytes, body + 2 * i));
      }
      return audio;
    }
    at = body + size + (size % 2);
  }
  return std::unexpected("no PCM data in " + wav.string());
}

base::Status write_wav(const std::filesystem::path& wav, const PcmAudio& audio,
                       std::optional<std::uint32_t> claimed_bytes) {
  const auto data_bytes = static_cast<std::uint32_t>(audio.samples.size() * 2);
  const std::uint32_t said = claimed_bytes.value_or(data_bytes);
  const auto channels = static_cast<std::uint16_t>(audio.channels);
  const auto rate = static_cast<std::uint32_t>(audio.rate);
  std::string out = "RIFF";
  put_u32(out, 36 + said);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, channels);
  put_u32(out, rate);
  put_u32(out, rate * channels * 2);
  put_u16(out, static_cast<std::uint16_t>(channels * 2));
  put_u16(out, 16);
  out += "data";
  put_u32(out, said);
  for (const std::int16_t sample : audio.samples) put_u16(out, static_cast<std::uint16_t>(sample));
  std::ofstream file(wav, std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  if (!file) return std::unexpected("cannot write " + wav.string());
  return {};
}

base::Status speak(const SpokenLine& line, const std::filesystem::path& wav) {
  return run_tool("/usr/bin/flite", {"-voice", line.voice, "-t", line.text, "-o", wav.string()},
                  wav);
}

base::Status convert(const std::filesystem::path& input, const std::filesystem::path& output,
                     const std::vector<std::string>& options) {
  std::vector<std::string> args = {"-nostdin", "-hide_banner", "-loglevel",   "error",
                                   "-y",       "-i",           input.string()};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(output.string());
  return run_tool("/usr/bin/ffmpeg", args, output);
}

base::Result<std::vector<std::int16_t>> speak_pcm16k(const SpokenLine& line,
                                                     const std::filesystem::path& folder,
                                                     const std::string& name) {
  const auto wav = folder / (name + ".wav");
  const auto raw = folder / (name + ".s16");
  if (auto spoken = speak(line, wav); !spoken) return std::unexpected(spoken.error());
  if (auto converted = convert(wav, raw, {"-f", "s16le", "-ac", "1", "-ar", "16000"}); !converted) {
    return std::unexpected(converted.error());
  }
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::int16_t> samples(std::filesystem::file_size(raw) / sizeof(std::int16_t));
  in.read(reinterpret_cast<char*>(samples.data()),
          static_cast<std::streamsize>(samples.size() * sizeof(std::int16_t)));
  if (!in) return std::unexpected("cannot read " + raw.string());
  return samples;
}

}  // namespace skivra::server::testing
