// Runs whole programs repeatedly and prints figures measured side by side:
//   process_figures RUNS NAME=COMMAND... [--baseline NAME]
// For each command: median wall time, median processor time and peak memory
// (maximum resident set) over RUNS runs, with standard input and output on
// /dev/null, in a fresh temporary directory. Runs of the commands are interleaved
// so that machine load affects all of them alike.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct Command {
  std::string name;
  std::vector<std::string> argv;
  std::vector<double> wall_ms, cpu_ms;
  long peak_kb = 0;
};

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    if (j > i) words.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return words;
}

bool run_once(Command& c, const std::string& dir) {
  std::vector<char*> argv;
  for (auto& a : c.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  double start = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  c.wall_ms.push_back(now_ms() - start);
  c.cpu_ms.push_back((usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                     (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3);
  c.peak_kb = std::max(c.peak_kb, usage.ru_maxrss);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127) {
    std::fprintf(stderr, "%s did not run (status %d)\n", c.name.c_str(), status);
    return false;
  }
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s RUNS NAME=COMMAND... [--baseline NAME]\n", argv[0]);
    return 2;
  }
  int runs = std::atoi(argv[1]);
  std::vector<Command> commands;
  std::string baseline;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--baseline" && i + 1 < argc) {
      baseline = argv[++i];
      continue;
    }
    size_t eq = arg.find('=');
    if (eq == std::string::npos) continue;
    Command c{arg.substr(0, eq), split(arg.substr(eq + 1)), {}, {}, 0};
    if (c.argv.empty()) continue;
    // The runs happen in a scratch directory: the program is named by its full path.
    if (char* full = realpath(c.argv[0].c_str(), nullptr)) {
      c.argv[0] = full;
      std::free(full);
    }
    commands.push_back(std::move(c));
  }
  char dir_template[] = "/tmp/qvr-bench-XXXXXX";
  std::string dir = mkdtemp(dir_template);
  for (int r = 0; r < runs; ++r)
    for (auto& c : commands)
      if (!run_once(c, dir)) return 1;
  std::string cleanup = "rm -rf '" + dir + "'";
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());

  const Command* base = nullptr;
  for (const auto& c : commands)
    if (c.name == baseline) base = &c;
  std::printf("%-22s %12s %12s %10s %12s %10s\n", "program", "wall ms", "cpu ms", "peak KiB", "wall ratio", "mem ratio");
  for (const auto& c : commands) {
    double wall = median(c.wall_ms);
    std::printf("%-22s %12.3f %12.3f %10ld", c.name.c_str(), wall, median(c.cpu_ms), c.peak_kb);
    if (base != nullptr)
      std::printf(" %12.2f %10.2f", wall / median(base->wall_ms), double(c.peak_kb) / double(base->peak_kb));
    std::printf("\n");
  }
  return 0;
}
