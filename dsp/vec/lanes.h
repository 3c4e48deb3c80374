#pragma once
// Inside the primitives module only: the lane type the vector builds are written in, and
// the dispatch from a primitive to its build.
//
// A primitive's vector form is one kernel template over the lane count (Width doubles per
// vector: 2, 4 and 8, the register sizes of the baseline, AVX2 and AVX-512 builds) in GCC's
// vector extension, which g++ and clang++ both compile. QUILLON_VEC_BUILDS(Name, Kernel)
// compiles it once per build; QUILLON_VEC_RUN(Name, scalarForm, args...) runs the active one.

#include <cstdint>
#include <cstring>
#include <utility>

#include "dsp/vec/vec.h"

namespace quillon::vec {

// Width doubles operated on lane by lane; each lane rounds like scalar code. Vectors are
// passed by reference: the baseline build has no registers of the wider sizes.
template <int Width>
struct LaneTypes {
  typedef double Lanes __attribute__((vector_size(Width * sizeof(double))));
  // Width 64-bit integers; also what comparing two Lanes gives (all bits set in a lane
  // where the comparison holds).
  typedef int64_t Integers __attribute__((vector_size(Width * sizeof(int64_t))));
};

template <int Width>
using Lanes = typename LaneTypes<Width>::Lanes;

template <int Width>
using LaneIntegers = typename LaneTypes<Width>::Integers;

#define QUILLON_LANE_INLINE inline __attribute__((always_inline))

// Loads and stores at any address aligned for a double.
template <typename Vector>
QUILLON_LANE_INLINE void Load(Vector& to, const void* from) {
  typedef Vector Unaligned __attribute__((aligned(sizeof(double)), may_alias));
  to = *static_cast<const Unaligned*>(from);
}

template <typename Vector>
QUILLON_LANE_INLINE void Store(void* to, const Vector& from) {
  typedef Vector Unaligned __attribute__((aligned(sizeof(double)), may_alias));
  *static_cast<Unaligned*>(to) = from;
}

// |value| lane by lane, as std::fabs gives it: the sign bit cleared. (Results are passed
// back by reference: the baseline build has no registers of the wider sizes to return in.)
template <int Width>
QUILLON_LANE_INLINE void Absolute(Lanes<Width>& to, const Lanes<Width>& value) {
  LaneIntegers<Width> bits;
  std::memcpy(&bits, &value, sizeof bits);
  bits &= INT64_MAX;
  std::memcpy(&to, &bits, sizeof to);
}

}  // namespace quillon::vec

#if defined(__x86_64__)
#define QUILLON_VEC_AVX2 __attribute__((target("avx2")))
#define QUILLON_VEC_AVX512 __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw")))
#define QUILLON_VEC_X86 1
#else
#define QUILLON_VEC_AVX2
#define QUILLON_VEC_AVX512
#define QUILLON_VEC_X86 0
#endif

// NameAvx512, NameAvx2 and NameBaseline: Kernel<8>, Kernel<4> and Kernel<2> compiled for
// their instruction sets (the kernel is inlined into each).
#define QUILLON_VEC_BUILDS(name, kernel)                 \
  template <typename... Args>                            \
  QUILLON_VEC_AVX512 auto name##Avx512(Args&&... args) { \
    return kernel<8>(std::forward<Args>(args)...);       \
  }                                                      \
  template <typename... Args>                            \
  QUILLON_VEC_AVX2 auto name##Avx2(Args&&... args) {     \
    return kernel<4>(std::forward<Args>(args)...);       \
  }                                                      \
  template <typename... Args>                            \
  auto name##Baseline(Args&&... args) {                  \
    return kernel<2>(std::forward<Args>(args)...);       \
  }

// The active build of a primitive, or its scalar form.
#define QUILLON_VEC_RUN(name, scalarForm, ...) \
  switch (::quillon::vec::ActiveIsa()) {       \
    case ::quillon::vec::Isa::Avx512:          \
      return name##Avx512(__VA_ARGS__);        \
    case ::quillon::vec::Isa::Avx2:            \
      return name##Avx2(__VA_ARGS__);          \
    case ::quillon::vec::Isa::Baseline:        \
      return name##Baseline(__VA_ARGS__);      \
    case ::quillon::vec::Isa::Scalar:          \
      break;                                   \
  }                                            \
  return scalarForm(__VA_ARGS__)
