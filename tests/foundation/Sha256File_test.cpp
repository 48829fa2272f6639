/*
 * Tests Sha256UpdateFromFile, which feeds bytes from a descriptor into a running SHA-256 context
 * through a caller buffer, up to a byte limit. Each case writes a known byte pattern into an
 * unlinked temporary file and hashes it with various limits and buffer sizes. It then compares the
 * digest with Sha256Hex of the expected prefix. Other tests check that an already started message
 * is continued, and that unreadable descriptors give false with errno set instead of a digest.
 */
#include "foundation/Sha256File.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "foundation/UniqueFd.h"

namespace {

std::string HashedPattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // Deterministic, varying bytes so a hash of the wrong range or order shows up; only the
        // low byte is kept, e.g. i=2 gives 269 & 0xff = 13.
        bytes[i] = static_cast<char>((i * 131 + 7) & 0xff);
    }
    return bytes;
}

// An unlinked file holding `bytes`, its position left at the end.
utils::CUniqueFd UnlinkedFileHolding(const std::string& bytes) {
    // mkostemp replaces the six X with a unique suffix and opens the file; unlinking at once
    // leaves only the descriptor, so nothing stays behind in /tmp once it closes.
    char name[] = "/tmp/vortan sha256 file XXXXXX";
    utils::CUniqueFd fd(::mkostemp(name, O_CLOEXEC));
    EXPECT_TRUE(fd.IsValid());
    ::unlink(name);
    // The write leaves the offset at the end of the data, yet the digest must cover the bytes from
    // the start.
    EXPECT_EQ(static_cast<ssize_t>(bytes.size()), ::write(fd.Get(), bytes.data(), bytes.size()));
    return fd;
}

TEST(Sha256UpdateFromFile, HashesExactlyTheBytesUpToTheLimitOrTheEnd) {
    constexpr uint64_t kAll = std::numeric_limits<uint64_t>::max();
    struct Case {
        size_t fileSize;
        uint64_t limit;
        size_t bufferSize;
    };
    // Limits below, at and above the file size, a zero limit, and buffers from 1 byte to larger
    // than the file; 63 is nine times the buffer of 7, and 65536 is two buffers of 32768 within a
    // 70000-byte file.
    const Case cases[] = {
        {0, kAll, 16},      {1, kAll, 16},   {100, kAll, 16},  {100, kAll, 7},
        {100, 64, 16},      {100, 65, 16},   {100, 63, 7},     {100, 100, 16},
        {100, 101, 16},     {100, 0, 16},    {100, kAll, 1},   {100, kAll, 4096},
        {70000, kAll, 32768}, {70000, 65536, 32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("file " + std::to_string(c.fileSize) + " limit " + std::to_string(c.limit) +
                     " buffer " + std::to_string(c.bufferSize));
        const std::string bytes = HashedPattern(c.fileSize);
        const utils::CUniqueFd fd = UnlinkedFileHolding(bytes);
        const off_t position = ::lseek(fd.Get(), 0, SEEK_CUR);

        sha256_context context;
        sha256_starts(&context);
        std::vector<uint8_t> buffer(c.bufferSize);
        // Starts nonzero so a call that never sets the count fails the check.
        uint64_t hashed = 12345;
        ASSERT_TRUE(Sha256UpdateFromFile(context, fd.Get(), c.limit, buffer.data(), buffer.size(),
                                         &hashed));
        // The smaller of limit and size: kAll with 100 bytes gives 100, limit 64 gives 64, limit 0
        // gives 0.
        const size_t expected = static_cast<size_t>(std::min<uint64_t>(c.limit, c.fileSize));
        EXPECT_EQ(expected, hashed);
        uint8_t digest[32];
        sha256_finish(&context, digest);
        EXPECT_EQ(Sha256Hex(bytes.data(), expected), Sha256DigestToHex(digest));
        // Hashing must leave the descriptor's position where the write put it.
        EXPECT_EQ(position, ::lseek(fd.Get(), 0, SEEK_CUR));
    }
}

TEST(Sha256UpdateFromFile, ContinuesAMessageAlreadyStarted) {
    const std::string bytes = HashedPattern(5000);
    const utils::CUniqueFd fd = UnlinkedFileHolding(bytes);
    sha256_context context;
    sha256_starts(&context);
    // The prefix is already in the context, so the file bytes must extend that message rather than
    // restart it; 3000 of the 5000 bytes are taken through a 1000-byte buffer.
    const std::string before = "held before the file";
    sha256_update(&context, reinterpret_cast<const uint8_t*>(before.data()), before.size());
    std::vector<uint8_t> buffer(1000);
    uint64_t hashed = 0;
    ASSERT_TRUE(
        Sha256UpdateFromFile(context, fd.Get(), 3000, buffer.data(), buffer.size(), &hashed));
    EXPECT_EQ(3000u, hashed);
    uint8_t digest[32];
    sha256_finish(&context, digest);
    const std::string whole = before + bytes.substr(0, 3000);
    EXPECT_EQ(Sha256Hex(whole.data(), whole.size()), Sha256DigestToHex(digest));
}

TEST(Sha256UpdateFromFile, ReportsAReadErrorInsteadOfAShortDigest) {
    // A folder opens but cannot be read: the error, not an empty digest.
    const utils::CUniqueFd folder(::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.IsValid());
    sha256_context context;
    sha256_starts(&context);
    std::vector<uint8_t> buffer(64);
    uint64_t hashed = 99;
    // Cleared so the check sees only what this call sets.
    errno = 0;
    EXPECT_FALSE(Sha256UpdateFromFile(context, folder.Get(), 1000, buffer.data(), buffer.size(),
                                      &hashed));
    EXPECT_EQ(EISDIR, errno);
    // The count is set to 0 on failure instead of keeping 99.
    EXPECT_EQ(0u, hashed);

    // /dev/null opened write-only gives a valid descriptor that read refuses with EBADF.
    const utils::CUniqueFd writeOnly(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(writeOnly.IsValid());
    errno = 0;
    EXPECT_FALSE(Sha256UpdateFromFile(context, writeOnly.Get(), 1000, buffer.data(), buffer.size(),
                                      &hashed));
    EXPECT_EQ(EBADF, errno);
}

}  // namespace
