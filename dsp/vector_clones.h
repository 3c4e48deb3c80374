#pragma once
// Hot loops of dsp/ are also compiled for AVX2 and picked at run time on processors
// that have it. AVX2 brings no FMA, so both builds round every operation identically
// and results do not depend on the machine.

#if defined(__GNUC__) && defined(__x86_64__)
#define QUILLON_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUILLON_VECTOR_CLONES
#endif

// Helpers called from a cloned function are forced inline so that they get its
// instruction set.
#if defined(__GNUC__)
#define QUILLON_INLINE inline __attribute__((always_inline))
#else
#define QUILLON_INLINE inline
#endif
