#include "foundation/Sha256File.h"

#include <algorithm>

#include "foundation/FdIo.h"

bool Sha256UpdateFromFile(sha256_context& context, int fd, uint64_t limit, uint8_t* buffer,
                          size_t bufferSize, uint64_t* hashed) {
    uint64_t done = 0;
    while (done < limit) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(bufferSize, limit - done));
        // Whole pieces until the end of the file, however the reads come
        // back, so a bounded digest covers exactly its first `limit` bytes.
        const ssize_t got = ReadFullAt(fd, buffer, want, done);
        if (got < 0) {
            *hashed = done;
            return false;
        }
        if (got == 0) {
            break;
        }
        sha256_update(&context, buffer, static_cast<uint64_t>(got));
        done += static_cast<uint64_t>(got);
    }
    *hashed = done;
    return true;
}
