// Replacement global allocation functions for the tests that watch the heap.
// Every form of operator new and operator delete is routed through malloc,
// aligned_alloc and free, and calls two hooks that the test file defines:
//
//   void qrvtest::onAllocate();            before each allocation; may throw
//                                          std::bad_alloc to make it fail
//   void qrvtest::onRelease(void* p) noexcept;   before each release (p may be null)
//
// A program may replace these functions only once, so this header holds their
// definitions and is included by exactly one translation unit of an
// executable: the allocation tests are each built from their one test file
// (see qrv_add_test in tests/CMakeLists.txt). Do not include it from a
// shared helper header.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace qrvtest {

void onAllocate();
void onRelease(void* p) noexcept;

namespace alloc {

// Not inlined into the callers, so that the compiler sees an opaque call on
// every path it might otherwise fold an allocation into.
[[gnu::noinline]] inline void* allocate(std::size_t n, std::size_t align)
{
    onAllocate();
    if (n == 0) n = 1;
    void* p = align > alignof(std::max_align_t)
                  ? std::aligned_alloc(align, (n + align - 1) / align * align)
                  : std::malloc(n);
    if (!p) throw std::bad_alloc();
    return p;
}

[[gnu::noinline]] inline void release(void* p) noexcept
{
    onRelease(p);
    std::free(p);
}

}  // namespace alloc
}  // namespace qrvtest

void* operator new(std::size_t n) { return qrvtest::alloc::allocate(n, 0); }
void* operator new[](std::size_t n) { return qrvtest::alloc::allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a)
{
    return qrvtest::alloc::allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a)
{
    return qrvtest::alloc::allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { qrvtest::alloc::release(p); }
void operator delete[](void* p) noexcept { qrvtest::alloc::release(p); }
void operator delete(void* p, std::size_t) noexcept { qrvtest::alloc::release(p); }
void operator delete[](void* p, std::size_t) noexcept { qrvtest::alloc::release(p); }
void operator delete(void* p, std::align_val_t) noexcept { qrvtest::alloc::release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { qrvtest::alloc::release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { qrvtest::alloc::release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    qrvtest::alloc::release(p);
}
