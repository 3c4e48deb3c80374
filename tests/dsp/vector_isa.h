#pragma once
// The hot loops of dsp/ and demod/ exist in a baseline, an AVX2 and an AVX-512 build
// (dsp/vector_clones.h). Tests run each check under every build this processor can run,
// so that the baseline build is exercised even on a machine with AVX-512.

#include <bit>
#include <cstdint>
#include <vector>

#include "dsp/vector_clones.h"

namespace quillon::test {

struct IsaCase {
  VectorIsa Isa;
  const char* Name;
};

// Caps the hot loops at one build for the object's lifetime.
class IsaLimit {
 public:
  explicit IsaLimit(VectorIsa isa) { LimitVectorIsa(isa); }
  ~IsaLimit() { LimitVectorIsa(VectorIsa::Avx512); }
  IsaLimit(const IsaLimit&) = delete;
  IsaLimit& operator=(const IsaLimit&) = delete;
};

// The builds this processor runs: always the baseline, then AVX2 and AVX-512 where present.
inline std::vector<IsaCase> AvailableIsas() {
  const IsaCase all[] = {
      {VectorIsa::Baseline, "baseline"}, {VectorIsa::Avx2, "avx2"}, {VectorIsa::Avx512, "avx512"}};
  std::vector<IsaCase> available;
  for (const IsaCase& c : all) {
    const IsaLimit limit(c.Isa);
    if (ActiveVectorIsa() == c.Isa) available.push_back(c);
  }
  return available;
}

// Equal as bit patterns: tells +0.0 from -0.0, unlike ==.
inline bool SameBits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

}  // namespace quillon::test
