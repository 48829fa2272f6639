/*
 * Holds at most one anonymous private mapping. Allocate unmaps the old pages before mapping new
 * ones. The move operations hand over the pointer and size and leave the source empty, so each
 * mapping is unmapped once.
 */
#include "protocol/detail/MappedBytes.h"

#include <sys/mman.h>

#include <new>
#include <utility>

namespace protocol_detail {

CMappedBytes::~CMappedBytes() {
    Release();
}

CMappedBytes::CMappedBytes(CMappedBytes&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}

CMappedBytes& CMappedBytes::operator=(CMappedBytes&& other) noexcept {
    if (this != &other) {
        Release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

void CMappedBytes::Allocate(size_t size) {
    Release();
    // Zero leaves the object empty, since mmap refuses a zero length.
    if (size == 0) {
        return;
    }
    void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) {
        throw std::bad_alloc();
    }
    m_data = static_cast<char*>(pages);
    m_size = size;
}

void CMappedBytes::Release() {
    if (m_data != nullptr) {
        (void)::munmap(m_data, m_size);
    }
    // Reset even when nothing was mapped, so empty() holds after any Release.
    m_data = nullptr;
    m_size = 0;
}

}  // namespace protocol_detail
