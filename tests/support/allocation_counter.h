#pragma once
// Counts calls of the global allocation functions. A test program that links
// quillon_allocation_counter has operator new and delete replaced by counting
// versions over malloc and free.

namespace quillon::test {

// Allocations made so far by this program.
long AllocationCount();

}  // namespace quillon::test
