// Runs a fuzz target where libFuzzer is not available (the clang on these
// machines cannot compile std::expected): replays the files named on the
// command line, then feeds random mutations of them for -runs=N rounds.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// Each input goes through run, which publishes it in a shared pointer before calling the target,
// so the signal handler can write out the bytes that were being processed. main replays the named
// files as they are read and keeps them as the corpus. It then draws random entries, mutates and
// runs them, and feeds a few results back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The input being run, written to "crash-input" when the target aborts.
const std::string* current = nullptr;

void saveCurrent(int sig) {
  if (current != nullptr) {
    int fd = ::open("crash-input", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      (void)::write(fd, current->data(), current->size());
      ::close(fd);
    }
  }
  // With the default action restored, the raised signal ends the process, so the caller still sees
  // a death by signal.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void run(const std::string& input) {
  // Only the address is kept, so the string must stay alive and unchanged until the target
  // returns.
  current = &input;
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  current = nullptr;
}

// Bytes that matter to the parsers under test.
constexpr std::string_view tokens[] = {".", "=", "--", "-", "[0]", "[", "]", ",", "\n", "\0", ":", " ", "&a", "*a",
                                       "<<", "{", "}", "\"", "'", "#", "true", "~", "VELMORA_", "korvane.", "_",
                                       "0x", "1e999", "-9223372036854775809", "servers", "labels", "kubernetes"};

std::string mutate(std::string s, std::mt19937_64& rng) {
  // Zero is handled apart because a remainder by zero is undefined.
  auto pick = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
  switch (rng() % 5) {
    case 0:
      if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
      break;
    case 1: {
      std::string_view t = tokens[pick(std::size(tokens))];
      // The "\0" token becomes an empty view, since its length stops at the first NUL, so an empty
      // token is inserted as one NUL byte.
      s.insert(pick(s.size() + 1), t.empty() ? std::string(1, '\0') : std::string(t));
      break;
    }
    case 2:
      if (!s.empty()) {
        size_t at = pick(s.size());
        // The count is clipped at the end: in 5 bytes, position 3 with count 8 removes 2.
        s.erase(at, 1 + pick(8));
      }
      break;
    case 3:
      if (!s.empty()) {
        size_t at = pick(s.size());
        s.insert(pick(s.size() + 1), s.substr(at, 1 + pick(16)));
      }
      break;
    default:
      s.insert(pick(s.size() + 1), 1, static_cast<char>(rng()));
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGABRT, saveCurrent);
  std::signal(SIGSEGV, saveCurrent);
  long runs = 100000;
  std::vector<std::string> corpus;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("-runs=")) {
      runs = std::stol(std::string(arg.substr(6)));
      continue;
    }
    std::ifstream in(argv[i], std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    run(corpus.back());
  }
  // The draw below takes a remainder by the corpus size, which must not be zero.
  if (corpus.empty()) corpus.emplace_back();
  // The fixed seed makes a run repeatable with the same files and count.
  std::mt19937_64 rng(0x5eed);
  for (long i = 0; i < runs; ++i) {
    std::string input = corpus[rng() % corpus.size()];
    for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n) input = mutate(std::move(input), rng);
    run(input);
    // Kept inputs let later rounds stack further mutations on them; the cap bounds the growth.
    if (rng() % 64 == 0 && corpus.size() < 256) corpus.push_back(std::move(input));
  }
  std::printf("%ld runs, no fault\n", runs);
  return 0;
}
