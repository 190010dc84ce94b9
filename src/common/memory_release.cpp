#include "common/memory_release.h"

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#define CORVALE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVALE_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef CORVALE_ADDRESS_SANITIZER
// The sanitizer's allocator keeps freed memory in its quarantine and its own free lists, which
// the C library's trim does not reach.
extern "C" void __sanitizer_purge_allocator();
#endif

namespace corvale {

void set_memory_release_thresholds() {
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
}

void release_freed_memory() {
#ifdef CORVALE_ADDRESS_SANITIZER
  __sanitizer_purge_allocator();
#else
  malloc_trim(0);
#endif
}

}  // namespace corvale
