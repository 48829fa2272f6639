/*
 * Fills a buffer from getrandom, looping over short reads until every byte is written.
 */
#include "foundation/SystemRandom.h"

#include <sys/random.h>

#include <cerrno>

bool FillRandomBytes(void* data, size_t length) {
    auto* out = static_cast<unsigned char*>(data);
    size_t done = 0;
    while (done < length) {
        // Flags 0: the blocking pool, which after boot never blocks again.
        const ssize_t got = ::getrandom(out + done, length - done, 0);
        if (got < 0) {
            // EINTR restarts the same request; other errors end with errno left set.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}
