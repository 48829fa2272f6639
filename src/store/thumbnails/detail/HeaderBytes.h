#pragma once
// Random access to the bytes of a picture for the header readers, from a
// buffer or from an open file. A file is read in a few small pieces however
// far into it the header lies: its first 64 KiB at once (where every
// format's signature sits, and most headers whole), then 4 KiB at a time
// wherever a reader asks, at most kMaxHeaderReads times. Metadata that the
// readers skip (colour profiles, XMP packets, the pixels before a TIFF
// directory) is never read.
//
// One thread at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace thumbnails {

// The first read of a file.
constexpr size_t kHeaderWindowBytes = 64 * 1024;
// Every later read of a few bytes (larger ranges are read as asked).
constexpr size_t kHeaderPieceBytes = 4 * 1024;
// Reads of a file after the first. A JPEG's metadata comes in segments of
// at most 64 KiB, each costing at most one read to step over: 1024 reads
// step over 64 MiB of it, far more than any camera or editor writes (a
// colour profile has at most 255 segments).
constexpr int kMaxHeaderReads = 1024;

class CHeaderBytes {
public:
    // The bytes data[0, size), neither copied nor owned: they must outlive
    // this object.
    CHeaderBytes(const uint8_t* data, size_t size);
    // The regular file open as `fd` (not owned; it must stay open while
    // this object is used): its size and first bytes are read here.
    explicit CHeaderBytes(int fd);
    CHeaderBytes(const CHeaderBytes&) = delete;
    CHeaderBytes& operator=(const CHeaderBytes&) = delete;

    // False when the file could not be examined or read at all.
    bool IsReadable() const { return m_readable; }
    uint64_t Size() const { return m_size; }
    // The first min(Size(), kHeaderWindowBytes) bytes.
    const uint8_t* Head() const { return m_head; }
    size_t HeadSize() const { return m_headSize; }

    // Copies [offset, offset + length) into `out`. False, `out` then
    // unspecified, when the range reaches past the end, a read fails or the
    // reads allowed are spent.
    bool Read(uint64_t offset, size_t length, uint8_t* out);
    bool Byte(uint64_t offset, uint8_t& value) { return Read(offset, 1, &value); }

private:
    bool Within(uint64_t offset, size_t length, uint64_t start, size_t size) const {
        return offset >= start && offset - start <= size && length <= size - (offset - start);
    }
    bool ReadFile(uint64_t offset, size_t length, uint8_t* out);

    // Set at construction.
    const int m_fd;  // -1 for a buffer
    bool m_readable = true;
    uint64_t m_size = 0;
    const uint8_t* m_head = nullptr;  // the buffer, or m_headBytes
    size_t m_headSize = 0;
    std::vector<uint8_t> m_headBytes;

    // The last piece read beyond the head.
    std::vector<uint8_t> m_piece;
    uint64_t m_pieceOffset = 0;
    int m_readsLeft = kMaxHeaderReads;
};

}  // namespace thumbnails
