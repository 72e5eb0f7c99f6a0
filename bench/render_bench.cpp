// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Renders a node listing of a given size in one format to /dev/null and
// reports the time taken and the process's peak memory, before and after
// rendering, so that bench/run can show how both grow with the row count.
//
// Usage: bench_render FORMAT ROWS
// Prints: milliseconds, peak RSS with the rows built (KiB), peak RSS after
// rendering (KiB), bytes written, and the renderer's error if it refused.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/writer.h"
#include "commands/resource/rows.h"
#include "render/render.h"

namespace {

// Counts what passes through, so the output size shows next to the time.
class CountingWriter final : public base::Writer {
 public:
  explicit CountingWriter(base::Writer& next) : next_(next) {}
  base::Error Write(std::string_view text) override {
    bytes_ += text.size();
    return next_.Write(text);
  }
  size_t Bytes() const { return bytes_; }

 private:
  base::Writer& next_;
  size_t bytes_ = 0;
};

long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Rows as `get nodes --details` shows them, so that every column is present.
std::vector<commands::resource::node> makeRows(size_t count) {
  std::vector<commands::resource::node> rows;
  rows.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    commands::resource::node row;
    row.ID = fmt::format("{:0>25}", fmt::format("n{}x{:x}", i, i * 2654435761u % 0xffffff));
    row.Name = fmt::format("controller-{}", i);
    row.Membership = "Accepted";
    row.Status = i % 7 == 3 ? "Down" : "Ready";
    row.Availability = "Active";
    row.Role = i == 0 ? "manager (Leader)" : "manager";
    row.IP = fmt::format("10.{}.{}.{}", i >> 16 & 255, i >> 8 & 255, i & 255);
    row.Reachability = i % 7 == 3 ? "Unreachable" : "Reachable";
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: bench_render FORMAT ROWS\n", stderr);
    return 2;
  }
  std::string format = argv[1];
  size_t count = std::strtoull(argv[2], nullptr, 10);

  std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) {
    std::perror("/dev/null");
    return 1;
  }
  auto rows = makeRows(count);
  long rowsKiB = peakKiB();

  base::FileWriter file(sink);
  CountingWriter out(file);
  auto start = std::chrono::steady_clock::now();
  base::Error err = render::Slice(format, out, rows);
  std::fflush(sink);
  auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  std::printf("%.1f %ld %ld %zu", elapsed, rowsKiB, peakKiB(), out.Bytes());
  if (err) std::printf(" %s", err.Message().c_str());
  std::printf("\n");
  std::fclose(sink);
  return 0;
}
