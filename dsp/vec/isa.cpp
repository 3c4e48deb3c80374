// The run-time choice of build, made once: the best instruction set the processor has.

#include <atomic>

#include "dsp/vec/lanes.h"

namespace quillon::vec {

namespace {

Isa DetectedIsa() {
#if QUILLON_VEC_X86
  __builtin_cpu_init();
  // These four features mirror the target list of QUILLON_VEC_AVX512; a processor lacking one
  // could fault on that build, so it falls through to the AVX2 test.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw")) {
    return Isa::Avx512;
  }
  return __builtin_cpu_supports("avx2") ? Isa::Avx2 : Isa::Baseline;
#else
  return Isa::Scalar;
#endif
}

std::atomic<Isa> Limit{Isa::Avx512};

}  // namespace

Isa ActiveIsa() {
  // Detection runs once, on the first call; the limit is read anew each time, so LimitIsa also
  // affects later calls.
  static const Isa detected = DetectedIsa();
  const Isa limit = Limit.load(std::memory_order_relaxed);
  // Relies on Isa's enumerators running from narrowest to widest: Avx2 detected under limit Avx512
  // gives Avx2, under Baseline gives Baseline.
  return detected < limit ? detected : limit;
}

void LimitIsa(Isa limit) { Limit.store(limit, std::memory_order_relaxed); }

const char* IsaName(Isa isa) {
  switch (isa) {
    case Isa::Scalar:
      return "scalar";
    case Isa::Baseline:
      return "baseline";
    case Isa::Avx2:
      return "avx2";
    case Isa::Avx512:
      return "avx512";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

}  // namespace quillon::vec
