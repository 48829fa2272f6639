#pragma once
// Owns one POSIX descriptor and closes it exactly once.

#include <unistd.h>

#include <utility>

namespace utils {

// Move-only; one thread at a time.
class CUniqueFd {
public:
    CUniqueFd() = default;
    explicit CUniqueFd(int fd) : m_fd(fd) {}
    CUniqueFd(CUniqueFd&& other) noexcept : m_fd(other.Release()) {}
    CUniqueFd& operator=(CUniqueFd&& other) noexcept {
        Reset(other.Release());
        return *this;
    }
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;
    ~CUniqueFd() { Reset(); }

    int Get() const { return m_fd; }
    bool IsValid() const { return m_fd >= 0; }

    // Gives up ownership; the caller must close the result.
    [[nodiscard]] int Release() { return std::exchange(m_fd, -1); }

    // Closes the held descriptor, if any, then holds `fd`. Linux frees the
    // descriptor even when close() reports EINTR, so it is never retried.
    void Reset(int fd = -1) {
        const int old = std::exchange(m_fd, fd);
        if (old >= 0) {
            ::close(old);
        }
    }

private:
    int m_fd = -1;
};

}  // namespace utils
