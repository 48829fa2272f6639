#pragma once
// Reads the file list of a check (2004) or balance (2008) body straight
// into the list, element by element, without a document tree: a list of
// 200,000 entries then costs the list itself plus a few kilobytes, where a
// tree cost several kilobytes per entry. The body is accepted or refused
// exactly as the tree reader would (see foundation/XmlElementScanner.h),
// and the entries are those the tree reading gave: every File of Root's
// first FileList, keyed by its absolute path, a repeated key keeping the
// first, each attribute its first occurrence, missing or unreadable values
// their defaults.
//
// Stateless; safe from any thread on distinct lists.

#include <cstddef>
#include <limits>
#include <string_view>

#include "store/CMediaFileList.h"

enum class FileListReadStatus {
    eOk,
    // Not well-formed, or nested deeper than the message bound (logged).
    eRefused,
    // More distinct entries than the caller allows (logged); reading
    // stops there.
    eTooManyEntries,
};

// Reads `body` (it ends at its first zero byte) into `files`, which it
// clears first. Unless eOk, the list is left empty.
[[nodiscard]] FileListReadStatus ReadFileListBody(
    std::string_view body, CMediaFileList& files,
    size_t maxEntries = std::numeric_limits<size_t>::max());
