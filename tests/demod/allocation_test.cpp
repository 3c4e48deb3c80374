// The demodulator runs on every processing tick and must not touch the heap. This
// executable replaces the global allocation functions to count calls.

#include <gtest/gtest.h>

#include "demod/demodulator.h"
#include "tests/demod/demod_test_signal.h"
#include "tests/support/allocation_counter.h"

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

  const long before = test::AllocationCount();
  const int count = DemodulateWindow(window.I, window.Q, packed, state, constellationI,
                                     constellationQ, status, refs);
  const long after = test::AllocationCount();
  EXPECT_EQ(after - before, 0);
  // The counter does see allocations.
  auto* probe = new std::vector<int>(4);
  EXPECT_GT(test::AllocationCount(), after);
  delete probe;
  EXPECT_EQ(count, 2);
}

}  // namespace
}  // namespace quillon
