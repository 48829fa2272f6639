#pragma once
// A browse list (command 1501) as the listing gathers it, held compactly for
// the reply writer: each file's texts are packed into large blocks and a
// digest in its usual form into its 32 bytes, so a list of a million files
// costs about a hundred bytes an entry, where a CMediaFileListExt of full
// records costs several hundred, and the blocks go back to the system as a
// whole when the list is dropped. The list's order is CMediaFileListExt's:
// keyed by the last-write time in whole seconds, read newest first.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CMediaFileListExt;

// One listed file as the list hands it out; the views are valid during the
// visit only.
struct BrowseEntry {
    // UTF-8, '/' between elements, below the category folder.
    std::string_view relativePath;
    // "%Y-%m-%d %H:%M:%S" (UTC), or CSyncDate's text for no date.
    std::string_view lastModDate;
    int fileType = 0;
    std::string_view ownerMac;
    unsigned long long fileSize = 0;
    // As the hash cache gave it (usually 64 lower-case hex digits; empty
    // when the file could not be read).
    std::string_view hash;
    bool isNew = false;
};

// A plain value, move-only; one thread at a time.
class CBrowseListing {
public:
    CBrowseListing() = default;
    CBrowseListing(CBrowseListing&&) = default;
    CBrowseListing& operator=(CBrowseListing&&) = default;
    CBrowseListing(const CBrowseListing&) = delete;
    CBrowseListing& operator=(const CBrowseListing&) = delete;

    // Adds a file whose last write was `lastWrite` seconds after 1970;
    // `dateValid` false when CSyncDate could not hold that time (the entry
    // then carries no date and key 0). Copies the texts.
    void Add(const std::string& ownerMac, std::string_view relativePath, std::time_t lastWrite,
             bool dateValid, int fileType, unsigned long long fileSize, std::string_view hash,
             bool isNew);

    // Counts a file of a count-only listing, which keeps nothing of it.
    void AddCounted() { ++m_counted; }

    // Files added and counted.
    size_t size() const { return m_entryCount + m_counted; }
    bool empty() const { return size() == 0; }

    // Visits every added file in reply order: the greatest key (the last
    // write in whole seconds since 1970; 0 for no date or one before 1970)
    // first, and among equal keys the file added last first.
    void ForEachNewestFirst(const std::function<void(const BrowseEntry&)>& visit) const;

    // Appends every file to `out` as CMediaFileExt records under their keys
    // in the order they were added, and a counted file as an empty record
    // under key 0. Throws what converting a path to wide text throws.
    void AppendTo(CMediaFileListExt& out) const;

private:
    struct Entry {
        // The path's bytes, then the digest's: its 32 bytes (kRawDigest) or
        // its text as given.
        const char* text;
        std::int64_t lastWrite;
        unsigned long long fileSize;
        std::uint32_t pathLength;
        std::uint32_t hashLength;
        std::uint32_t owner;
        std::int16_t fileType;
        std::uint8_t flags;
    };
    // Entries and texts live in blocks of this many bytes, which the
    // allocator maps and unmaps whole (foundation/MemoryRelease.h).
    static const size_t kBlockBytes;

    // Copies `first` and `second`, one after the other, where they stay;
    // returns where.
    const char* KeepText(std::string_view first, std::string_view second);
    Entry& NewEntry();
    const Entry& EntryAt(size_t index) const;
    // Fills `view` for entry `index`; `dateText` and `hashText` hold the
    // texts it views that the entry does not keep as they are.
    void View(size_t index, BrowseEntry& view, char* dateText, std::string& hashText) const;
    std::uint64_t KeyOf(const Entry& entry) const;

    std::vector<std::string> m_owners;
    // Each block reserved whole at once and never grown past its capacity,
    // so an entry or a text stays where it was put.
    std::vector<std::vector<Entry>> m_entryBlocks;
    size_t m_entryCount = 0;
    std::vector<std::vector<char>> m_textBlocks;
    size_t m_counted = 0;
    // The reply order, made at the first visit after the last Add.
    mutable std::vector<std::uint32_t> m_order;
};
