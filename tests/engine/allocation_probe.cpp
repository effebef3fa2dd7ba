/*
 * Replaces the global allocation functions with ones built on malloc and free, and lets a test
 * count or refuse the requests of its own thread. Each operator new here ends in Allocate, which
 * consults a thread-local state that an AllocationProbe switches on when built and clears when
 * destroyed. A refusal travels as a null pointer, which the throwing forms turn into
 * std::bad_alloc and the nothrow forms hand on.
 */
#include "allocation_probe.h"

#include <cstdlib>
#include <new>

namespace quillscan::test {

namespace {

struct ProbeState {
    bool active = false;
    bool refuseAll = false;
    std::size_t refuseIn = 0;    // 0: none; 1: the next allocation
    std::size_t refuseSize = 0;  // 0: none
    AllocationCounts counts{};
};

// constinit guarantees that no initializer has to run, so operator new can read this at any point
// in a thread's life.
constinit thread_local ProbeState probe;

void* Allocate(std::size_t size) {
    ProbeState& state = probe;
    if (state.active) {
        // The countdown comes last, so a request refused by another rule does not use it up. After
        // RefuseNth(3) it goes 3, 2, 1, 0 and refuses the third request; at 0 it is off again.
        const bool refuse = state.refuseAll ||
                            (state.refuseSize != 0 && size == state.refuseSize) ||
                            (state.refuseIn != 0 && --state.refuseIn == 0);
        if (refuse) {
            ++state.counts.refused;
            return nullptr;
        }
        ++state.counts.allocations;
        if (size > state.counts.largest) {
            state.counts.largest = size;
        }
    }
    // malloc(0) may give null; operator new must not.
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

AllocationProbe::AllocationProbe() {
    probe = ProbeState{};
    probe.active = true;
}

AllocationProbe::~AllocationProbe() {
    probe = ProbeState{};
}

void AllocationProbe::RefuseNth(std::size_t n) {
    // Ends an earlier RefuseAll, but a size set by RefuseSize stays in force.
    probe.refuseAll = false;
    probe.refuseIn = n;
}

void AllocationProbe::RefuseAll() {
    probe.refuseAll = true;
}

void AllocationProbe::RefuseSize(std::size_t size) {
    probe.refuseSize = size;
}

void AllocationProbe::RefuseNone() {
    // The counts are kept, and counting goes on.
    probe.refuseAll = false;
    probe.refuseIn = 0;
    probe.refuseSize = 0;
}

AllocationCounts AllocationProbe::counts() const {
    return probe.counts;
}

}  // namespace quillscan::test

// Every plain form is replaced, so that memory from any of them is released
// by the matching form here (sanitizer runtimes check that pairing).
void* operator new(std::size_t size) {
    if (void* memory = quillscan::test::Allocate(size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size) {
    return ::operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return quillscan::test::Allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return quillscan::test::Allocate(size);
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete[](void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}

// Runs when a constructor throws inside a nothrow new expression.
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
