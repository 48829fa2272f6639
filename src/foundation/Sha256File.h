#pragma once
// Hashing an open file piece by piece: the one loop behind every digest of
// a stored file, an upload's "_tmp" and a file being sent.

#include <cstddef>
#include <cstdint>

#include "foundation/Sha256.h"

// Absorbs into `context` the bytes of the open file `fd` from offset 0
// until `limit` bytes are absorbed or the file ends, whichever comes first,
// reading them into `buffer` (`bufferSize` bytes, reused for every piece)
// with pread, so the descriptor's position is neither used nor moved.
// `*hashed` gets how many bytes were absorbed: fewer than `limit` when the
// file is shorter. Returns false, errno set, on a read error; the bytes
// absorbed before it are counted but make no valid digest.
// REQUIRES: bufferSize > 0.
bool Sha256UpdateFromFile(sha256_context& context, int fd, uint64_t limit, uint8_t* buffer,
                          size_t bufferSize, uint64_t* hashed);
