// Watches the allocations that the calling thread makes through operator new
// while a probe is alive, and can make chosen ones fail with std::bad_alloc.
// The test program that links allocation_probe.cpp replaces the global
// operator new and delete; other threads are neither counted nor refused.
#pragma once

#include <cstddef>

namespace quillscan::test {

struct AllocationCounts {
    std::size_t allocations = 0;  // made, refused ones not included
    std::size_t largest = 0;      // the largest single request made, in bytes
    std::size_t refused = 0;
};

// One probe at a time per thread; not nested.
class AllocationProbe {
  public:
    AllocationProbe();
    ~AllocationProbe();
    AllocationProbe(const AllocationProbe&) = delete;
    AllocationProbe& operator=(const AllocationProbe&) = delete;

    // The n-th allocation from now on (1: the next one) fails; 0 refuses none.
    void RefuseNth(std::size_t n);
    // Every allocation from now on fails.
    void RefuseAll();
    // Every allocation of exactly `size` bytes from now on fails; 0 refuses
    // none. For refusing the program's own copy of a text of a known length
    // among allocations of a library that cannot take a refusal.
    void RefuseSize(std::size_t size);
    void RefuseNone();

    [[nodiscard]] AllocationCounts counts() const;
};

}  // namespace quillscan::test
