#pragma once
// skivra-server as a separate process, for tests of the executable: start it
// (optionally under a descriptor limit), wait for its port and its exit, and
// read what the kernel says about it.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace skivra::server::testing {

struct DescriptorLimit {
  rlim_t soft;
  rlim_t hard;
};

struct ServerProcess {
  pid_t pid = -1;
  std::filesystem::path log;  // its standard error
};

// Starts `binary` with `args`; standard error goes to `log`, standard output
// to /dev/null.
ServerProcess spawn_server(const std::string& binary, const std::vector<std::string>& args,
                           const std::filesystem::path& log,
                           std::optional<DescriptorLimit> limit = std::nullopt);

struct CommandResult {
  int status = -1;  // as wait_exit answers
  std::string out;
  std::string err;
};

// Runs `binary` with `args` to its end (killed after `limit`) and keeps what
// it wrote, in files in `folder`.
CommandResult run_command(const std::string& binary, const std::vector<std::string>& args,
                          const std::filesystem::path& folder, std::chrono::seconds limit);

// Exit status, or -1 when the process had to be killed after `limit`.
int wait_exit(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(20));

std::string read_file(const std::filesystem::path& file);

// The port written to a --port-file, or 0 when none appears within 10 s.
std::uint16_t wait_for_port(const std::filesystem::path& file);

// A server process with --local on an ephemeral loopback port and a fresh
// data directory; killed when it is still running at destruction.
class RunningServer {
 public:
  RunningServer(const std::string& binary, std::vector<std::string> args,
                std::optional<DescriptorLimit> limit = std::nullopt);
  ~RunningServer();
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return process_.pid; }
  std::string log() const { return read_file(process_.log); }
  // SIGTERM; the seconds until it exited, or -1 when it had to be killed
  // after 20 s.
  double terminate();

 private:
  std::filesystem::path dir_;
  ServerProcess process_;
  std::uint16_t port_ = 0;
};

// CPU time (user and system) the process has used so far, in seconds.
double cpu_seconds(pid_t pid);
// A line of /proc/PID/status such as "VmHWM" (the value, e.g. "12345 kB").
std::string proc_status(pid_t pid, const std::string& field);

}  // namespace skivra::server::testing
