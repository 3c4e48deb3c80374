#pragma once
// The vector primitives (dsp/vec) exist in a scalar form and in baseline, AVX2 and AVX-512
// builds. Tests run a check under every build this processor can run, so that the scalar
// form and the baseline build are exercised even on a machine with AVX-512.

#include <vector>

#include "dsp/vec/vec.h"

namespace quillon::test {

struct IsaCase {
  vec::Isa Isa;
  const char* Name;
};

// Caps the primitives at one build for the object's lifetime.
class IsaLimit {
 public:
  explicit IsaLimit(vec::Isa isa) { vec::LimitIsa(isa); }
  ~IsaLimit() { vec::LimitIsa(vec::Isa::Avx512); }
  IsaLimit(const IsaLimit&) = delete;
  IsaLimit& operator=(const IsaLimit&) = delete;
};

// The builds this processor runs: always the scalar form and the baseline build, then AVX2
// and AVX-512 where present.
inline std::vector<IsaCase> AvailableIsas() {
  std::vector<IsaCase> available;
  for (vec::Isa isa : {vec::Isa::Scalar, vec::Isa::Baseline, vec::Isa::Avx2, vec::Isa::Avx512}) {
    const IsaLimit limit(isa);
    if (vec::ActiveIsa() == isa) available.push_back({isa, vec::IsaName(isa)});
  }
  return available;
}

}  // namespace quillon::test
