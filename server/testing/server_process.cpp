/*
 * Starts and watches child processes of the server binary with fork and execv. spawn redirects the
 * child's output to files and can set its descriptor limit. run_command waits for such a child and
 * reads its files. RunningServer makes a temporary directory, adds the flags for a local loopback
 * server and polls the port file until the port appears. Waiting polls waitpid and falls back to
 * SIGKILL, and the /proc readers report CPU time and status fields of a running process.
 */
#include "testing/server_process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace skivra::server::testing {

namespace {

// Standard output goes to `out`, standard error to `err`.
pid_t spawn(const std::string& binary, const std::vector<std::string>& args,
            const std::filesystem::path& out, const std::filesystem::path& err,
            std::optional<DescriptorLimit> limit) {
  // The argument vector is built before fork, because the child may make only async-signal-safe
  // calls and must not allocate.
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  const std::string out_path = out.string();
  const std::string err_path = err.string();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err_fd < 0 || out_fd < 0 || dup2(err_fd, STDERR_FILENO) < 0 ||
        dup2(out_fd, STDOUT_FILENO) < 0) {
      // 126 marks a failure to set up the child and 127 a failed execv; execv does not search
      // PATH, so binary must be a path.
      _exit(126);
    }
    if (limit) {
      const rlimit wanted{limit->soft, limit->hard};
      if (setrlimit(RLIMIT_NOFILE, &wanted) != 0) _exit(126);
    }
    execv(raw[0], raw.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

ServerProcess spawn_server(const std::string& binary, const std::vector<std::string>& args,
                           const std::filesystem::path& log, std::optional<DescriptorLimit> limit) {
  return {.pid = spawn(binary, args, "/dev/null", log, limit), .log = log};
}

CommandResult run_command(const std::string& binary, const std::vector<std::string>& args,
                          const std::filesystem::path& folder, std::chrono::seconds limit) {
  const auto out = folder / "command-stdout";
  const auto err = folder / "command-stderr";
  CommandResult result;
  result.status = wait_exit(spawn(binary, args, out, err, std::nullopt), limit);
  result.out = read_file(out);
  result.err = read_file(err);
  return result;
}

int wait_exit(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // A normal exit gives its code; death by a signal gives 128 plus the signal number, e.g. 137
      // for SIGKILL.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Past the deadline the child is killed and then reaped, so it leaves no zombie.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::uint16_t wait_for_port(const std::filesystem::path& file) {
  // 2000 tries 5 ms apart come to about 10 s; the trailing newline shows that the number has been
  // fully written.
  for (int i = 0; i < 2000; ++i) {
    const std::string text = read_file(file);
    if (!text.empty() && text.back() == '\n') return static_cast<std::uint16_t>(std::stoi(text));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

RunningServer::RunningServer(const std::string& binary, std::vector<std::string> args,
                             std::optional<DescriptorLimit> limit)
    : dir_(std::filesystem::temp_directory_path() /
           ("skivra-server-process-" + std::to_string(std::random_device()()))) {
  std::filesystem::create_directories(dir_);
  const auto port_file = dir_ / "port";
  // With port 0 the server chooses its own port and writes it to the port file.
  args.insert(args.end(), {"--local", "--listen", "127.0.0.1:0", "--data", (dir_ / "data").string(),
                           "--port-file", port_file.string()});
  process_ = spawn_server(binary, args, dir_ / "stderr", limit);
  port_ = wait_for_port(port_file);
}

RunningServer::~RunningServer() {
  if (process_.pid > 0) {
    kill(process_.pid, SIGKILL);
    waitpid(process_.pid, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

double RunningServer::terminate() {
  const auto sent = std::chrono::steady_clock::now();
  kill(process_.pid, SIGTERM);
  const int status = wait_exit(process_.pid);
  // The pid is cleared so the destructor does not signal it again; any nonzero status, including
  // -1 for a kill after the wait, gives -1.
  process_.pid = -1;
  if (status != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
}

double cpu_seconds(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // Fields after the command name, which is in parentheses and may hold blanks.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0;
  unsigned long long system = 0;
  // Fields 14 and 15 are user and system time in clock ticks; they are divided below by the ticks
  // per second.
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) user = std::stoull(field);
    if (index == 15) {
      system = std::stoull(field);
      break;
    }
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string proc_status(pid_t pid, const std::string& field) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) {
      // The value starts after the colon and any blanks, so "VmHWM:\t 12345 kB" gives "12345 kB".
      const auto value = line.find_first_not_of(" \t", field.size() + 1);
      return value == std::string::npos ? std::string() : line.substr(value);
    }
  }
  return {};
}

}  // namespace skivra::server::testing
