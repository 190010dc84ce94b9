#pragma once
// Freed memory handed back to the system. The allocator keeps what is freed for reuse, mostly in
// the arena of the thread that freed it, so the few hundred megabytes of one refused import would
// otherwise stay resident for the life of the server.

namespace corvale {

// Fixes the allocator's thresholds, once at start-up: free memory above 16 MB at the end of a
// thread's arena goes back to the system when it is freed, and blocks of 32 MB or more are mapped
// on their own. Left to itself the allocator raises its threshold for giving back to twice the
// largest block it has mapped, up to 64 MB: the size of a thread's arena, where it never applies.
void set_memory_release_thresholds();

// Returns the free memory inside every arena to the system; it takes some milliseconds, so call it
// once a large value is gone, not after every small one.
void release_freed_memory();

}  // namespace corvale
