/*
 * Replaces every global operator new and delete with a counter in front of malloc and free, driven
 * by atomics that arm, countOnly and disarm set. While armed, each allocation on a thread other
 * than the arming one is numbered from 1, and mustFail decides whether it throws std::bad_alloc.
 * The nothrow forms turn that throw into nullptr.
 */
#include "allocation_failures.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace allocation_failures {

namespace {

std::atomic<bool> armed{false};
std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> failAt{0};
std::atomic<std::int64_t> failuresLeft{0};
std::atomic<std::uint64_t> failures{0};
thread_local bool spared = false;

// Fails from the nth allocation on while failuresLeft is not 0: arm(3, 2) lets 1 and 2 through,
// fails 3 and 4, and passes the rest. kEveryOne is never decremented, so every allocation from nth
// on fails.
bool mustFail() {
    if (!armed.load(std::memory_order_acquire) || spared) return false;
    if (allocations.fetch_add(1) + 1 < failAt.load()) return false;
    // compare_exchange_weak reloads left when another thread changed it first, so each unit of the
    // count is spent once.
    for (std::int64_t left = failuresLeft.load(); left != 0;) {
        if (left == kEveryOne || failuresLeft.compare_exchange_weak(left, left - 1)) {
            ++failures;
            return true;
        }
    }
    return false;
}

void* allocate(std::size_t size) {
    if (mustFail()) throw std::bad_alloc();
    // malloc(0) may return null; asking for one byte keeps null meaning only out of memory.
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}

}  // namespace

// armed goes false before the reset and true, with release, after it, so a thread whose acquire
// load sees it armed also sees the new settings. spared stays set on this thread.
void arm(std::uint64_t nth, std::int64_t count) {
    spared = true;
    armed.store(false);
    allocations.store(0);
    failures.store(0);
    failAt.store(nth);
    failuresLeft.store(count);
    armed.store(true, std::memory_order_release);
}

// Counting starts at 1 with no failures left: every allocation is counted and none fails.
void countOnly() { arm(1, 0); }
void disarm() { armed.store(false); }
std::uint64_t counted() { return allocations.load(); }
std::uint64_t failed() { return failures.load(); }

}  // namespace allocation_failures

// Every form that allocates with malloc frees with free, so that a
// sanitizer sees matching pairs.
void* operator new(std::size_t size) { return allocation_failures::allocate(size); }
void* operator new[](std::size_t size) { return allocation_failures::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocation_failures::allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
