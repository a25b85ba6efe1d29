// Coverage for libFuzzer from GCC builds. GCC's -fsanitize-coverage=trace-pc calls one hook per
// basic block; the link renames those calls (--wrap) to the hook below, which counts the
// block in libFuzzer's "extra counters" section. libFuzzer reads those counters as coverage.
// This file itself is compiled without coverage flags.
#include <cstdint>

namespace {
constexpr std::uintptr_t kSlots = 1 << 16;
__attribute__((section("__libfuzzer_extra_counters"), used)) std::uint8_t counters[kSlots];
}  // namespace

extern "C" {

void __wrap___sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  std::uint8_t& c = counters[(pc ^ (pc >> 16)) & (kSlots - 1)];
  if (c != 0xFF) ++c;
}

// GCC's trace-cmp also reports floating-point comparisons, which libFuzzer has no hook for.
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}
