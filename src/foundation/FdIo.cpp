/*
 * Loops that turn read, pread and write into whole-buffer calls; each keeps a running count of the
 * bytes done and retries calls that a signal interrupts.
 */
#include "foundation/FdIo.h"

#include <unistd.h>

#include <cerrno>

ssize_t ReadFull(int fd, void* data, size_t length) {
    auto* out = static_cast<char*>(data);
    size_t done = 0;
    while (done < length) {
        const ssize_t got = ::read(fd, out + done, length - done);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        // Zero bytes means the end of the file, so the short count is returned rather than an
        // error.
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

ssize_t ReadFullAt(int fd, void* data, size_t length, unsigned long long offset) {
    auto* out = static_cast<char*>(data);
    size_t done = 0;
    while (done < length) {
        // The offset advances with `done`: a pread that returns 100 of 400 bytes at offset 1000 is
        // followed by one for 300 bytes at 1100.
        const ssize_t got =
            ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

bool WriteFull(int fd, const void* data, size_t length) {
    const auto* in = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t written = ::write(fd, in, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // Without this check, a write that accepts nothing would leave `length` unchanged and loop
        // forever.
        if (written == 0) {
            errno = EIO;
            return false;
        }
        in += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}
