// The demodulator runs on every processing tick and must not touch the heap. This
// executable replaces the global allocation functions to count calls.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "demod/demodulator.h"
#include "tests/demod/demod_test_signal.h"

namespace {
std::atomic<long> allocationCount{0};
}  // namespace

void* operator new(std::size_t size) {
  ++allocationCount;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace quillon {
namespace {

TEST(DemodulatorAllocation, AWindowIsDemodulatedWithoutHeapAllocation) {
  SyncReferences refs;
  BuildSyncReferences(refs);
  const test::Stream stream = test::MakeStream(222, 11);
  test::ShapedSignal signal;
  signal.CarrierRadians = 1.0;
  signal.SymbolPhase = 6;
  const test::Window window = test::ShapedWindow(stream, signal);
  std::vector<double> constellationI(ConstellationLength), constellationQ(ConstellationLength);
  std::array<uint8_t, PackedSymbolBytes> packed{};
  DemodState state;
  SyncStatus status;

  const long before = allocationCount.load();
  const int count = DemodulateWindow(window.I, window.Q, packed, state, constellationI,
                                     constellationQ, status, refs);
  const long after = allocationCount.load();
  EXPECT_EQ(after - before, 0);
  // The counter does see allocations.
  auto* probe = new std::vector<int>(4);
  EXPECT_GT(allocationCount.load(), after);
  delete probe;
  EXPECT_EQ(count, 2);
}

}  // namespace
}  // namespace quillon
