#pragma once
// A byte vector whose resize() leaves new bytes as they are instead of
// zeroing them: the raw-piece buffer of a connection is filled by recv()
// before anyone reads it, so clearing 2 MiB for every upload is wasted work.

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace protocol_detail {

// std::allocator, except that a value-initialising construct (what resize()
// asks for) default-initialises, which for char means no write at all.
template <typename T>
class CDefaultInitAllocator : public std::allocator<T> {
public:
    template <typename U>
    struct rebind {
        using other = CDefaultInitAllocator<U>;
    };

    CDefaultInitAllocator() noexcept = default;
    template <typename U>
    CDefaultInitAllocator(const CDefaultInitAllocator<U>&) noexcept {}

    template <typename U>
    void construct(U* where) noexcept(std::is_nothrow_default_constructible<U>::value) {
        ::new (static_cast<void*>(where)) U;
    }
    template <typename U, typename... Args>
    void construct(U* where, Args&&... args) {
        ::new (static_cast<void*>(where)) U(std::forward<Args>(args)...);
    }
};

using UninitialisedBytes = std::vector<char, CDefaultInitAllocator<char>>;

}  // namespace protocol_detail
