#pragma once
// A fixed-size byte buffer on pages of its own (an anonymous mapping), for
// the large buffer a connection keeps for its life. Taken from the
// allocator instead, a 2 MiB buffer lands inside the heap of the thread
// that asked (the allocator serves blocks of that size from its heaps once
// one of them was freed), and the small blocks that outlive the connection
// (hash cache entries, settings values) allocated above it keep that heap
// from shrinking when the buffer is freed: every round of connections then
// left megabytes behind. A mapping's pages go back to the system when it is
// unmapped, and a page costs memory only once written. Its bytes start as
// zeros and are never cleared again.
//
// Move-only; one thread at a time.

#include <cstddef>

namespace protocol_detail {

class CMappedBytes {
public:
    CMappedBytes() = default;
    ~CMappedBytes();
    CMappedBytes(CMappedBytes&& other) noexcept;
    CMappedBytes& operator=(CMappedBytes&& other) noexcept;
    CMappedBytes(const CMappedBytes&) = delete;
    CMappedBytes& operator=(const CMappedBytes&) = delete;

    // Maps `size` bytes, releasing what was held before. Throws
    // std::bad_alloc when the system gives no mapping, as an allocation
    // would.
    void Allocate(size_t size);

    bool empty() const { return m_size == 0; }
    size_t size() const { return m_size; }
    char* data() { return m_data; }
    const char* data() const { return m_data; }

private:
    void Release();

    char* m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace protocol_detail
