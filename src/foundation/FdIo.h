#pragma once
// Whole-buffer reads and writes on a POSIX descriptor. read(), pread() and
// write() may stop short or be interrupted by a signal; every file-handling
// caller needs the same retry loop, so it lives here once. Sockets keep
// their own send/recv loops, which also deal with time-outs and peers.

#include <sys/types.h>

#include <cstddef>

// Reads until `length` bytes are in `data` or the file ends; EINTR is
// retried. Returns the bytes read (fewer than `length` only at the end of
// the file, 0 when already there), or -1 with errno set on an error; bytes
// read before the error are in `data` but not counted.
ssize_t ReadFull(int fd, void* data, size_t length);

// As ReadFull, with pread() from `offset`; the descriptor's file position
// is neither used nor moved.
ssize_t ReadFullAt(int fd, void* data, size_t length, unsigned long long offset);

// Writes all `length` bytes, continuing after short writes; EINTR is
// retried. True when every byte was written. False with errno set on an
// error; a write() that accepts nothing counts as an error (EIO), so a
// stuck descriptor cannot spin the caller forever.
[[nodiscard]] bool WriteFull(int fd, const void* data, size_t length);
