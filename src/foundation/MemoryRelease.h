#pragma once
// Hands memory the allocator keeps free back to the system. After a large
// job (a list of hundreds of thousands of entries) the allocator keeps the
// freed pages of every thread's heap for reuse, so the process stays as big
// as its largest moment; asking for them back costs a few milliseconds.
//
// Safe from any thread.

// Returns free heap pages to the system where the C library allows it; does
// nothing elsewhere.
void ReturnFreeMemoryToSystem();
