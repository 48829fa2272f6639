#pragma once
// The text of "hashes.cfg", read and written as a stream of entries rather
// than through a document tree (a tree of a million entries took gigabytes
// and seconds):
//
//   <?xml version="1.0" encoding="utf-8"?>
//   <Root><Device mac="..."><File path="Photo/IMG_1.JPG" hash="..."/></Device></Root>
//
// A whole file's digest that carries the file's size and modification time
// (DigestTable.h) has them as two more attributes, size="<bytes>" and
// modified="<nanoseconds since 1970>", after "hash"; readers that know only
// "path" and "hash" pass over them.
//
// (the second line is all of the rest of the file, without line breaks). The
// bytes are exactly those the property-tree XML writer made for the cache
// before: its escapes (&lt; &gt; &amp; &quot; &apos;, "&#32;" for the first
// of a value made only of spaces), the same characters made XML 1.0
// carriable (MakeXml10Carriable), an empty "Root" as <Root/> and a device
// without files as <Device mac="..."/>.

#include <functional>
#include <string>
#include <string_view>

#include "foundation/AtomicFile.h"
#include "store/DigestTable.h"

namespace hash_cache {

using EntrySink =
    std::function<void(const std::string& mac, std::string_view path, std::string_view digest)>;
// The same with the entry's stamp, null when the file has none (or one that
// is not two decimal numbers).
using StampedEntrySink = std::function<void(const std::string& mac, std::string_view path,
                                            std::string_view digest, const FileStamp* stamp)>;

// Reads `text` as the XML reader of the tree did, handing every Root/Device/
// File entry to `sink` in file order: "Device" children of the first
// top-level "Root" and their "File" children; other elements and their
// contents, comments, declarations, processing instructions and CDATA are
// skipped. A missing "mac" reads as empty, a missing "path" as
// "unknownFilename", a missing "hash" as empty; entity and character
// references in values are replaced. An entry whose path is not valid UTF-8
// is logged and skipped. Returns false with `*error` (the reason, for the
// log) when the text is not a well-formed document or holds a NUL; `sink`
// may then have been called for entries before the fault.
bool ReadHashCacheText(std::string_view text, const EntrySink& sink, std::string* error);
bool ReadStampedHashCacheText(std::string_view text, const StampedEntrySink& sink,
                              std::string* error);

// Writes `cache` in the format above to `sink`, in pieces of about a MiB.
// An entry whose MAC or path holds a NUL (which would end the document for
// a reader) is left out and logged. False when the sink refused a piece.
bool WriteHashCacheText(const CDigestCache& cache, const AtomicFileSink& sink);

}  // namespace hash_cache
