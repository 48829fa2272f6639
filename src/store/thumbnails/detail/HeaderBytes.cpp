/*
 * Serves header bytes by range: a buffer is its own head, while a file has its first window read
 * in the constructor. Later requests outside that window go to a one-piece cache or to the file,
 * and each file read spends one read from a fixed budget.
 */
#include "store/detail/HeaderBytes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "foundation/FdIo.h"

namespace thumbnails {

CHeaderBytes::CHeaderBytes(const uint8_t* data, size_t size)
    : m_fd(-1), m_readable(data != nullptr), m_size(data == nullptr ? 0 : size), m_head(data),
      m_headSize(data == nullptr ? 0 : size) {}

CHeaderBytes::CHeaderBytes(int fd) : m_fd(fd) {
    struct stat info {};
    // A non-regular or empty file is marked unreadable, so a FIFO or device is never read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        m_readable = false;
        return;
    }
    m_size = static_cast<uint64_t>(info.st_size);
    m_headBytes.resize(static_cast<size_t>(std::min<uint64_t>(m_size, kHeaderWindowBytes)));
    const ssize_t got = ReadFullAt(fd, m_headBytes.data(), m_headBytes.size(), 0);
    if (got <= 0) {
        m_readable = false;
        m_headBytes.clear();
        return;
    }
    // A file that shrank since fstat ends where its bytes do.
    m_headBytes.resize(static_cast<size_t>(got));
    // A short head read means the file ends there, so Size() shrinks to match and later range
    // checks stop at the real end.
    if (m_headBytes.size() < kHeaderWindowBytes) {
        m_size = m_headBytes.size();
    }
    m_head = m_headBytes.data();
    m_headSize = m_headBytes.size();
}

bool CHeaderBytes::Read(uint64_t offset, size_t length, uint8_t* out) {
    // The check is written as length > m_size - offset so that offset + length cannot overflow.
    if (!m_readable || offset > m_size || length > m_size - offset) {
        return false;
    }
    if (length == 0) {
        return true;  // `out` may be null then (an empty segment's block)
    }
    if (Within(offset, length, 0, m_headSize)) {
        std::memcpy(out, m_head + offset, length);
        return true;
    }
    if (m_fd < 0) {
        return false;
    }
    if (!m_piece.empty() && Within(offset, length, m_pieceOffset, m_piece.size())) {
        std::memcpy(out, m_piece.data() + (offset - m_pieceOffset), length);
        return true;
    }
    if (length > kHeaderPieceBytes) {
        return ReadFile(offset, length, out);
    }
    // A small read fetches a whole 4 KiB piece from offset, clipped at the end: Byte(100000)
    // followed by Byte(100001) costs one file read.
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(kHeaderPieceBytes,
                                                                       m_size - offset)));
    if (!ReadFile(offset, piece.size(), piece.data())) {
        return false;
    }
    m_piece.swap(piece);
    m_pieceOffset = offset;
    std::memcpy(out, m_piece.data(), length);
    return true;
}

bool CHeaderBytes::ReadFile(uint64_t offset, size_t length, uint8_t* out) {
    if (m_readsLeft <= 0) {
        return false;
    }
    --m_readsLeft;
    const ssize_t got = ReadFullAt(m_fd, out, length, offset);
    // A short read counts as failure, and the budget is spent even when the read fails.
    return got >= 0 && static_cast<size_t>(got) == length;
}

}  // namespace thumbnails
