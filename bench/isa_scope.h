#pragma once
// Benchmarks of one build of the vector primitives: the argument picks it (0 scalar form,
// 1 baseline, 2 AVX2, 3 AVX-512), as on a processor that has no more than that.

#include <benchmark/benchmark.h>

#include "dsp/vec/vec.h"

namespace quillon {

// Caps the primitives at the build of the benchmark's argument for the object's lifetime and
// labels the result; where the processor lacks that build, the benchmark is skipped (its
// loop then does not run).
class IsaScope {
 public:
  explicit IsaScope(benchmark::State& state) {
    const auto wanted = static_cast<vec::Isa>(state.range(0));
    vec::LimitIsa(wanted);
    state.SetLabel(vec::IsaName(wanted));
    available_ = vec::ActiveIsa() == wanted;
    if (!available_) state.SkipWithError("the processor lacks this instruction set");
  }
  ~IsaScope() { vec::LimitIsa(vec::Isa::Avx512); }
  IsaScope(const IsaScope&) = delete;
  IsaScope& operator=(const IsaScope&) = delete;

  bool Available() const { return available_; }

 private:
  bool available_ = false;
};

}  // namespace quillon
