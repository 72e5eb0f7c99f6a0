// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Whole-process start-up, measured fairly against a baseline: the commands run
// in turn, round after round, so that a machine that speeds up or slows down
// during the measurement affects every command alike (one batch per command
// would fold that drift into the ratios).
//
//   bench_startup ROUNDS BASELINE COMMAND...     (a command: a path and its
//                                                 arguments in one word list)
// Prints one line per command: its median wall time and median processor time
// (user and system, from the child's resource usage) in ms. The first tenth of the
// rounds warms up and is not counted. Output of the commands is discarded.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::vector<std::string> words(const char* text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 2 ? std::atoi(argv[1]) : 0;
  if (rounds < 10) {
    std::fprintf(stderr, "usage: %s ROUNDS(>=10) BASELINE COMMAND...\n", argv[0]);
    return 2;
  }
  std::vector<std::vector<std::string>> commands;
  for (int i = 2; i < argc; ++i) commands.push_back(words(argv[i]));

  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);

  std::vector<std::vector<double>> times(commands.size());
  std::vector<std::vector<double>> cpu(commands.size());
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < commands.size(); ++i) {
      std::vector<char*> args;
      for (std::string& word : commands[i]) args.push_back(word.data());
      args.push_back(nullptr);
      const auto start = std::chrono::steady_clock::now();
      pid_t pid;
      int status = 0;
      rusage usage{};
      if (posix_spawn(&pid, args[0], &quiet, nullptr, args.data(), environ) != 0 || wait4(pid, &status, 0, &usage) != pid ||
          !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[2 + i]);
        return 1;
      }
      const auto took = std::chrono::steady_clock::now() - start;
      if (round >= rounds / 10) {
        times[i].push_back(std::chrono::duration<double, std::milli>(took).count());
        auto msOf = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
        cpu[i].push_back(msOf(usage.ru_utime) + msOf(usage.ru_stime));
      }
    }
  }
  for (size_t i = 0; i < commands.size(); ++i) std::printf("%.2f %.2f\n", median(times[i]), median(cpu[i]));
  return 0;
}
