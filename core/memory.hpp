// Allocator settings for workloads that build and drop large term tables.
#pragma once

#if defined(__GLIBC__)
#include <malloc.h>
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

}  // namespace libkavit
