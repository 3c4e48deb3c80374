#pragma once
// Benchmarks of one instruction-set build of the hot loops: the argument picks the build
// (0 baseline, 1 AVX2, 2 AVX-512), as on a processor that has no more than that.

#include <benchmark/benchmark.h>

#include "dsp/vector_clones.h"

namespace quillon {

// Caps the hot loops at the build of the benchmark's argument for the object's lifetime
// and labels the result; where the processor lacks that build, the benchmark is skipped
// (its loop then does not run).
class IsaScope {
 public:
  explicit IsaScope(benchmark::State& state) {
    const auto wanted = static_cast<VectorIsa>(state.range(0));
    LimitVectorIsa(wanted);
    const char* names[] = {"baseline", "avx2", "avx512"};
    state.SetLabel(names[state.range(0)]);
    available_ = ActiveVectorIsa() == wanted;
    if (!available_) state.SkipWithError("the processor lacks this instruction set");
  }
  ~IsaScope() { LimitVectorIsa(VectorIsa::Avx512); }
  IsaScope(const IsaScope&) = delete;
  IsaScope& operator=(const IsaScope&) = delete;

  bool Available() const { return available_; }

 private:
  bool available_ = false;
};

}  // namespace quillon
