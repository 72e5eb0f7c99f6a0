// SPDX-FileCopyrightText: The velctl authors
//
// SPDX-License-Identifier: Apache-2.0

// Coverage for libFuzzer from code that g++ instruments with
// -fsanitize-coverage=trace-pc: every basic block calls
// __sanitizer_cov_trace_pc, which finds its caller's slot in an open-addressed
// table and bumps that slot's counter. The counters and the table of the
// addresses seen are registered with libFuzzer as one module's inline 8-bit
// counters and PC table, which is what clang's -fsanitize=fuzzer emits.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* begin, uint8_t* end);
extern "C" void __sanitizer_cov_pcs_init(const uintptr_t* begin, const uintptr_t* end);

namespace {

constexpr unsigned kSlotBits = 17;  // room for the basic blocks of the largest target, with slack
constexpr size_t kSlots = size_t{1} << kSlotBits;
constexpr size_t kMaxProbes = 64;

uint8_t counters[kSlots];
// libFuzzer's PC table entry: the address and flags (none here: function
// entries are not known).
struct PCEntry {
  uintptr_t pc;
  uintptr_t flags;
};
PCEntry pcs[kSlots];

__attribute__((constructor)) void registerCoverage() {
  __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
  __sanitizer_cov_pcs_init(reinterpret_cast<const uintptr_t*>(pcs), reinterpret_cast<const uintptr_t*>(pcs + kSlots));
}

}  // namespace

extern "C" __attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void
__sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  size_t slot = static_cast<size_t>((pc * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
  // A full neighbourhood shares the last slot probed: coverage blurs a little
  // rather than the table overflowing.
  for (size_t probe = 0; probe < kMaxProbes; ++probe, slot = (slot + 1) & (kSlots - 1)) {
    if (pcs[slot].pc == pc) break;
    if (pcs[slot].pc == 0) {
      pcs[slot].pc = pc;
      break;
    }
  }
  ++counters[slot];
}

// g++ also traces floating-point comparisons, which libFuzzer has no use for.
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) {}
