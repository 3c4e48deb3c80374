#pragma once
// Hot loops of dsp/ and demod/ are compiled twice: for the baseline x86-64 instruction set
// and for AVX2, which runs on processors that have it. AVX2 brings no FMA, so both builds
// round every operation identically and results do not depend on the machine.
//
// A hot loop is written once as a QUILLON_INLINE kernel; QUILLON_VECTOR_VARIANTS(Name,
// Kernel) then defines Name(args...), which runs Kernel(args...) built for the active
// instruction set.

#include <atomic>
#include <utility>

namespace quillon {

enum class VectorIsa { Baseline, Avx2 };

namespace vector_detail {

inline VectorIsa DetectedIsa() {
#if defined(__GNUC__) && defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? VectorIsa::Avx2 : VectorIsa::Baseline;
#else
  return VectorIsa::Baseline;
#endif
}

inline std::atomic<VectorIsa>& IsaLimit() {
  static std::atomic<VectorIsa> limit{VectorIsa::Avx2};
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
// any machine); VectorIsa::Avx2 lifts the cap again.
inline void LimitVectorIsa(VectorIsa limit) {
  vector_detail::IsaLimit().store(limit, std::memory_order_relaxed);
}

}  // namespace quillon

#if defined(__GNUC__) && defined(__x86_64__)
#define QUILLON_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define QUILLON_TARGET_AVX2
#endif

// Kernels are forced inline so that each variant gets its own instruction set.
#if defined(__GNUC__)
#define QUILLON_INLINE inline __attribute__((always_inline))
#else
#define QUILLON_INLINE inline
#endif

#define QUILLON_VECTOR_VARIANTS(name, kernel)                                   \
  template <typename... Args>                                                  \
  QUILLON_TARGET_AVX2 auto name##Avx2(Args&&... args) {                        \
    return kernel(std::forward<Args>(args)...);                                \
  }                                                                            \
  template <typename... Args>                                                  \
  auto name##Baseline(Args&&... args) {                                        \
    return kernel(std::forward<Args>(args)...);                                \
  }                                                                            \
  template <typename... Args>                                                  \
  auto name(Args&&... args) {                                                  \
    if (::quillon::ActiveVectorIsa() == ::quillon::VectorIsa::Avx2) {         \
      return name##Avx2(std::forward<Args>(args)...);                          \
    }                                                                          \
    return name##Baseline(std::forward<Args>(args)...);                        \
  }
