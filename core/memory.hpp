// Allocator settings for workloads that build and drop large term tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#include "core/parallel.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace libkavit {

// glibc serves large blocks with fresh mappings and returns them on free, so
// every table that grows past the threshold pays page faults again (the
// first touch of memory costs more than the hashing). Raising the mapping and
// trim thresholds keeps freed blocks in the heap for the next table; glibc
// moves to these values by itself after its first large free, this only
// makes it so from the start.
inline void KeepFreedMemoryForReuse() noexcept {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

// While one of these lives, large blocks that this thread allocates are not
// faulted in by all cores: for callers that touch the fresh memory on all
// cores themselves (a second pass over it would only cost time).
class SkipPrefaultScope {
 public:
  SkipPrefaultScope() noexcept : previous_(active_) { active_ = true; }
  ~SkipPrefaultScope() { active_ = previous_; }
  SkipPrefaultScope(const SkipPrefaultScope&) = delete;
  SkipPrefaultScope& operator=(const SkipPrefaultScope&) = delete;
  static bool Active() noexcept { return active_; }

 private:
  static inline thread_local bool active_ = false;
  bool previous_;
};

// Allocator of large term tables and matrix cells. Building either costs
// mostly the first touch of its fresh memory (and a hash table's random
// probes miss the address cache on small pages); where the system offers
// transparent huge pages, blocks of 4 MiB and more live on them and take a
// fraction of the page faults. Smaller blocks come from malloc as usual.
template <class T>
struct LargeBlockAllocator {
  using value_type = T;
  static constexpr std::size_t kHugePage = std::size_t(1) << 21;

  // Blocks this large have their pages faulted in by all cores at once: the
  // kernel zeroes every fresh page, and on one core that alone can take
  // longer than filling the table.
  static constexpr std::size_t kPrefaultBytes = std::size_t(32) << 20;

  static void Prefault(char* p, std::size_t bytes) {
    const unsigned tasks = BulkThreads();
    const std::size_t pages = bytes / 4096;
    ParallelTasks(tasks, [&](unsigned k) {
      for (std::size_t i = pages * k / tasks, end = pages * (k + 1) / tasks; i < end; ++i)
        *reinterpret_cast<volatile char*>(p + i * 4096) = 0;
    });
  }

  LargeBlockAllocator() noexcept = default;
  template <class U>
  LargeBlockAllocator(const LargeBlockAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    void* p = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= 2 * kHugePage) {
      const std::size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
      p = std::aligned_alloc(kHugePage, rounded);
      if (p) {
        ::madvise(p, rounded, MADV_HUGEPAGE);
        if (rounded >= kPrefaultBytes && !SkipPrefaultScope::Active()) Prefault(static_cast<char*>(p), rounded);
      }
    } else
#endif
      p = std::malloc(bytes ? bytes : 1);
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }

  template <class U>
  friend bool operator==(const LargeBlockAllocator&, const LargeBlockAllocator<U>&) noexcept {
    return true;
  }
};

// Allocator of the scratch buffers of one operation (the deal of a large
// sum), each in a mapping of its own that is handed back to the system when
// it is freed. From the heap, such a buffer would stay behind as free memory
// of the heap of the thread that made it, where the tables built next
// (often by other threads) do not find it, and add to their peak. The pages
// are first touched by the threads that fill the buffer.
template <class T>
struct ScratchAllocator {
  using value_type = T;

  ScratchAllocator() noexcept = default;
  template <class U>
  ScratchAllocator(const ScratchAllocator<U>&) noexcept {}

  static std::size_t Bytes(std::size_t n) noexcept {
    const std::size_t page = LargeBlockAllocator<T>::kHugePage;
    return (n * sizeof(T) + page - 1) & ~(page - 1);
  }

  T* allocate(std::size_t n) {
    // Half the largest size leaves room for rounding up to whole pages.
    if (n == 0 || n > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(T) / 2)
      throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Mapped with a huge page to spare and trimmed to start on one, so that
    // all of it can lie on huge pages: like a table, it is written at
    // thousands of places at once.
    const std::size_t page = LargeBlockAllocator<T>::kHugePage, bytes = Bytes(n);
    void* mapped = ::mmap(nullptr, bytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + page - 1) & ~std::uintptr_t(page - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    ::munmap(reinterpret_cast<void*>(aligned + bytes), start + page - aligned);
    void* p = reinterpret_cast<void*>(aligned);
    ::madvise(p, bytes, MADV_HUGEPAGE);
#else
    void* p = std::malloc(n * sizeof(T));
    if (!p) throw std::bad_alloc();
#endif
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    ::munmap(p, Bytes(n));
#else
    (void)n;
    std::free(p);
#endif
  }

  template <class U>
  friend bool operator==(const ScratchAllocator&, const ScratchAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace libkavit
