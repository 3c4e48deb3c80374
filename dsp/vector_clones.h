#pragma once
// Hot loops of dsp/ and demod/ are compiled three times: for the baseline x86-64
// instruction set, for AVX2 and for AVX-512; the best one the processor has runs. Every
// build rounds every operation identically, so results do not depend on the machine:
// AVX2 brings no FMA, and the AVX-512 build, which has FMA, is compiled with
// floating-point contraction off (a fused multiply-add rounds once where the code
// rounds twice).
//
// A hot loop is written once as a QUILLON_INLINE kernel template over the vector width
// (Width doubles per vector: 2, 4 and 8, the register sizes); QUILLON_VECTOR_VARIANTS
// (Name, Kernel) then defines Name(args...), which runs Kernel<Width>(args...) built for
// the active instruction set.

#include <atomic>
#include <cstdint>
#include <utility>

namespace quillon {

enum class VectorIsa { Baseline, Avx2, Avx512 };

namespace vector_detail {

inline VectorIsa DetectedIsa() {
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw")) {
    return VectorIsa::Avx512;
  }
  return __builtin_cpu_supports("avx2") ? VectorIsa::Avx2 : VectorIsa::Baseline;
#else
  return VectorIsa::Baseline;
#endif
}

inline std::atomic<VectorIsa>& IsaLimit() {
  static std::atomic<VectorIsa> limit{VectorIsa::Avx512};
  return limit;
}

}  // namespace vector_detail

// The instruction set the hot loops run with: the best the processor has, at most the
// limit set by LimitVectorIsa.
inline VectorIsa ActiveVectorIsa() {
  static const VectorIsa detected = vector_detail::DetectedIsa();
  const VectorIsa limit = vector_detail::IsaLimit().load(std::memory_order_relaxed);
  return detected < limit ? detected : limit;
}

// For tests: caps the instruction set (VectorIsa::Baseline checks the baseline build on
// any machine); VectorIsa::Avx512 lifts the cap again.
inline void LimitVectorIsa(VectorIsa limit) {
  vector_detail::IsaLimit().store(limit, std::memory_order_relaxed);
}

// Width doubles operated on lane by lane (GCC vector extension); each lane rounds like
// scalar code. Vectors are passed by reference: the baseline build has no registers of
// that size to pass them in.
template <int Width>
struct VectorTypes {
  typedef double Lanes __attribute__((vector_size(Width * sizeof(double))));
  // Width 64-bit integers; also what comparing two Lanes gives (all bits set in a lane
  // where the comparison holds).
  typedef int64_t LaneIntegers __attribute__((vector_size(Width * sizeof(int64_t))));
  // The same doubles at any address aligned for a double.
  typedef double UnalignedLanes
      __attribute__((vector_size(Width * sizeof(double)), aligned(sizeof(double)), may_alias));
};

template <int Width>
using Lanes = typename VectorTypes<Width>::Lanes;

template <int Width>
using LaneIntegers = typename VectorTypes<Width>::LaneIntegers;

template <int Width>
inline __attribute__((always_inline)) void LoadLanes(Lanes<Width>& to, const double* from) {
  to = *reinterpret_cast<const typename VectorTypes<Width>::UnalignedLanes*>(from);
}

template <int Width>
inline __attribute__((always_inline)) void StoreLanes(double* to, const Lanes<Width>& from) {
  *reinterpret_cast<typename VectorTypes<Width>::UnalignedLanes*>(to) = from;
}

// |value| lane by lane, as std::fabs gives it: the sign bit cleared.
template <int Width>
inline __attribute__((always_inline)) void AbsoluteLanes(Lanes<Width>& to,
                                                         const Lanes<Width>& value) {
  to = reinterpret_cast<Lanes<Width>>(reinterpret_cast<LaneIntegers<Width>>(value) & INT64_MAX);
}

}  // namespace quillon

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define QUILLON_TARGET_AVX2 __attribute__((target("avx2")))
#define QUILLON_TARGET_AVX512 \
  __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw"), optimize("fp-contract=off")))
#else
#define QUILLON_TARGET_AVX2
#define QUILLON_TARGET_AVX512
#endif

// Kernels are forced inline so that each variant gets its own instruction set.
#if defined(__GNUC__)
#define QUILLON_INLINE inline __attribute__((always_inline))
#else
#define QUILLON_INLINE inline
#endif

#define QUILLON_VECTOR_VARIANTS(name, kernel)               \
  template <typename... Args>                               \
  QUILLON_TARGET_AVX512 auto name##Avx512(Args&&... args) { \
    return kernel<8>(std::forward<Args>(args)...);          \
  }                                                         \
  template <typename... Args>                               \
  QUILLON_TARGET_AVX2 auto name##Avx2(Args&&... args) {     \
    return kernel<4>(std::forward<Args>(args)...);          \
  }                                                         \
  template <typename... Args>                               \
  auto name##Baseline(Args&&... args) {                     \
    return kernel<2>(std::forward<Args>(args)...);          \
  }                                                         \
  template <typename... Args>                               \
  auto name(Args&&... args) {                               \
    switch (::quillon::ActiveVectorIsa()) {                 \
      case ::quillon::VectorIsa::Avx512:                    \
        return name##Avx512(std::forward<Args>(args)...);   \
      case ::quillon::VectorIsa::Avx2:                      \
        return name##Avx2(std::forward<Args>(args)...);     \
      default:                                              \
        return name##Baseline(std::forward<Args>(args)...); \
    }                                                       \
  }
