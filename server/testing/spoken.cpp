/*
 * Produces speech fixtures by running the flite and ffmpeg programs as child processes. speak
 * writes a WAV, convert reruns ffmpeg with the caller's options, and spoken_samples chains the two
 * into a headerless mono 16000 Hz 16-bit file that it reads back into memory. Every tool run goes
 * through run_tool, which turns a nonzero exit or a missing output file into an error carrying the
 * tool's captured log.
 */
#include "testing/spoken.hpp"

#include <fstream>

#include "testing/server_process.hpp"

namespace skivra::server::testing {
namespace {

// Tools run by absolute path with an argument vector: no shell, no PATH.
base::Status run_tool(const std::string& tool, const std::vector<std::string>& args,
                      const std::filesystem::path& output) {
  // The log sits beside the output with ".log" appended, e.g. "clip0.wav" gives "clip0.wav.log";
  // it is read into the error on failure and removed only after a successful run.
  const auto log = std::filesystem::path(output).concat(".log");
  const int status = wait_exit(spawn_server(tool, args, log).pid, std::chrono::seconds(60));
  // Both checks are needed: a zero exit without the output file still counts as failure.
  if (status != 0 || !std::filesystem::exists(output)) {
    return std::unexpected(tool + " failed (" + std::to_string(status) + "): " + read_file(log));
  }
  std::filesystem::remove(log);
  return {};
}

}  // namespace

base::Status speak(const SpokenLine& line, const std::filesystem::path& wav) {
  return run_tool("/usr/bin/flite", {"-voice", line.voice, "-t", line.text, "-o", wav.string()},
                  wav);
}

base::Status convert(const std::filesystem::path& input, const std::filesystem::path& output,
                     const std::vector<std::string>& options) {
  std::vector<std::string> args = {"-nostdin", "-hide_banner", "-loglevel",   "error",
                                   "-y",       "-i",           input.string()};
  // Caller options land between the input and the output path, which must come last.
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(output.string());
  return run_tool("/usr/bin/ffmpeg", args, output);
}

base::Result<std::vector<std::int16_t>> spoken_samples(const SpokenLine& line,
                                                       const std::filesystem::path& folder,
                                                       const std::string& name) {
  const auto wav = folder / (name + ".wav");
  const auto raw = folder / (name + ".s16");
  if (auto spoken = speak(line, wav); !spoken) return std::unexpected(spoken.error());
  // "-f s16le" writes bare samples with no header, so the file size alone gives the sample count.
  if (auto converted = convert(wav, raw, {"-ac", "1", "-ar", "16000", "-f", "s16le"}); !converted) {
    return std::unexpected(converted.error());
  }
  std::ifstream in(raw, std::ios::binary);
  // The size is divided by two bytes per sample, so an odd trailing byte is dropped; both files
  // are left in `folder` for the caller.
  std::vector<std::int16_t> samples(std::filesystem::file_size(raw) / sizeof(std::int16_t));
  in.read(reinterpret_cast<char*>(samples.data()),
          static_cast<std::streamsize>(samples.size() * sizeof(std::int16_t)));
  return samples;
}

}  // namespace skivra::server::testing
