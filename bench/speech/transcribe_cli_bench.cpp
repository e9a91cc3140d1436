// The transcribe command on a long recording: the spoken fixture set (four
// flite voices, pauses of 1–3 s) repeated to N minutes and encoded as mp3,
// then `skivra-server transcribe` run on it as a user would. Prints wall
// time, real-time factor, the command's peak resident memory and the word
// error rate; asserts nothing.
//
//   out/release/bench/speech/speech_transcribe_cli_bench [minutes] (default 10)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/server_process.hpp"
#include "testing/spoken.hpp"
#include "testing/spoken_set.hpp"
#include "testing/word_errors.hpp"

namespace {

namespace fs = std::filesystem;
using skivra::server::testing::PcmAudio;
using skivra::server::testing::SpokenSet;

// Figures of one child run. status is the exit code, or -1 when the child did not exit normally.
// seconds is wall time from just before fork to just after wait4. peak_kib is ru_maxrss, which
// Linux reports in KiB.
struct Run {
  int status = -1;
  double seconds = 0;
  long peak_kib = 0;
};

// The command with standard output to `out`; its own figures from wait4.
Run run_command(const std::vector<std::string>& args, const fs::path& out) {
  std::vector<char*> argv;
  // execv needs non-const char*, so the pointers point into this local copy, which must outlive
  // the exec and not be resized after the loop.
  std::vector<std::string> owned = args;
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // Runs only in the child: stdout is pointed at the output file so the transcript JSON lands
    // there. 126 (file not opened) and 127 (exec failed) tell the two failures apart in
    // run.status.
    if (std::freopen(out.c_str(), "w", stdout) == nullptr) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, so the peak memory is the command's and not the
  // benchmark's own.
  wait4(pid, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peak_kib = usage.ru_maxrss;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  // Fractional minutes work: 0.5 gives 0.5 * 60 * 16000 = 480000 samples wanted.
  const double minutes = argc > 1 ? std::atof(argv[1]) : 10.0;
  const auto& set = SpokenSet::shared();
  if (!set) {
    std::fprintf(stderr, "fixtures: %s\n", set.error().c_str());
    return 1;
  }
  const fs::path folder =
      fs::temp_directory_path() / ("skivra-transcribe-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  PcmAudio audio;
  std::string said;
  const auto wanted = static_cast<std::size_t>(minutes * 60 * 16000);
  // Whole copies of the joined set are appended, so the audio is rounded up to complete
  // repetitions and may run past N minutes. said gets the set's text once per copy, so the
  // reference stays aligned with the audio.
  while (audio.samples.size() < wanted) {
    const auto& joined = set->joined().samples;
    audio.samples.insert(audio.samples.end(), joined.begin(), joined.end());
    said += set->all_text() + " ";
  }
  const double audio_seconds = static_cast<double>(audio.samples.size()) / 16000;
  if (auto written = skivra::server::testing::write_wav(folder / "long.wav", audio); !written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  if (auto mp3 = skivra::server::testing::convert(folder / "long.wav", folder / "long.mp3",
                                                  {"-c:a", "libmp3lame", "-b:a", "64k"});
      !mp3) {
    std::fprintf(stderr, "%s\n", mp3.error().c_str());
    return 1;
  }
  // Only the mp3 is given to the command, so the wav is not needed past this point.
  fs::remove(folder / "long.wav");

  const Run run = run_command({SKIVRA_SERVER_BINARY, "transcribe", (folder / "long.mp3").string()},
                              folder / "transcript.json");
  std::string heard;
  // On a failed run heard stays empty, so the word error rate is that of no output at all.
  if (run.status == 0) {
    const auto document =
        nlohmann::json::parse(skivra::server::testing::read_file(folder / "transcript.json"));
    // Sentence texts are joined with spaces, the same way said was built, before the two are
    // compared.
    for (const auto& sentence : document["sentences"])
      heard += sentence["text"].get<std::string>() + " ";
  }
  std::printf("audio %.1f s (mp3), exit %d\n", audio_seconds, run.status);
  // Real-time factor is wall time over audio time, e.g. 60 s for 600 s of audio gives 0.100. KiB /
  // 1024 gives MiB.
  std::printf("wall %.1f s, real-time factor %.3f, peak resident %.1f MiB\n", run.seconds,
              run.seconds / audio_seconds, static_cast<double>(run.peak_kib) / 1024);
  std::printf("word error rate %.3f\n", skivra::server::testing::word_error_rate(said, heard));
  fs::remove_all(folder);
  // The command's exit code becomes the benchmark's own.
  return run.status;
}
