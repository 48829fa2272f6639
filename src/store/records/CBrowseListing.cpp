/*
 * Add packs each listed file into an Entry held in fixed-capacity entry blocks, and copies its
 * path and digest into text blocks. View turns an Entry back into a BrowseEntry, rebuilding the
 * date text and the hex digest in buffers the caller owns. ForEachNewestFirst sorts the entries
 * once by key and position into m_order and reuses that order until the next Add clears it.
 * AppendTo rebuilds full CMediaFileExt records in the order they were added. Owners are stored
 * once for each run of consecutive Adds from the same device and are referred to by index.
 */
#include "store/CBrowseListing.h"

#include <algorithm>
#include <utility>

#include "foundation/MemoryRelease.h"
#include "foundation/Sha256.h"
#include "foundation/TextHelpers.h"
#include "store/CMediaFileExt.h"
#include "store/CMediaFileListExt.h"
#include "store/CSyncDate.h"
#include "store/DateText.h"

namespace {

constexpr std::uint8_t kIsNew = 1;
constexpr std::uint8_t kDateValid = 2;
// The digest is kept as its 32 bytes; its text is 64 lower-case hex digits.
constexpr std::uint8_t kRawDigest = 4;
constexpr size_t kDigestBytes = 32;

// A digit of a digest as Sha256DigestToHex writes it; -1 for anything
// else (upper case included, which would not read back as it was).
int LowerHexValue(char c) {
    return c >= 'A' && c <= 'F' ? -1 : HexDigitValue(c);
}

// The 32 bytes of a digest written in the usual form; false for any other
// text, which is then kept as it is.
bool PackDigest(std::string_view hash, uint8_t* bytes) {
    // Only a text of exactly 64 characters can be packed; an empty hash from an unreadable file
    // fails here and is kept as empty text with hashLength 0.
    if (hash.size() != 2 * kDigestBytes) {
        return false;
    }
    for (size_t i = 0; i < kDigestBytes; ++i) {
        const int high = LowerHexValue(hash[2 * i]);
        const int low = LowerHexValue(hash[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // Two digits make one byte, high digit first: "a5" gives 10 << 4 | 5 = 165.
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

}  // namespace

const size_t CBrowseListing::kBlockBytes = kLargeBlockBytes;

const char* CBrowseListing::KeepText(std::string_view first, std::string_view second) {
    const size_t length = first.size() + second.size();
    // A text that does not fit in the last block's spare capacity opens a new block, and the old
    // block's tail is left unused.
    if (m_textBlocks.empty() ||
        m_textBlocks.back().capacity() - m_textBlocks.back().size() < length) {
        m_textBlocks.emplace_back();
        // A text longer than a block gets a block of its own length, so insert never grows a block
        // past what was reserved and pointers already handed out stay valid.
        m_textBlocks.back().reserve(std::max(kBlockBytes, length));
    }
    std::vector<char>& block = m_textBlocks.back();
    const size_t at = block.size();
    block.insert(block.end(), first.begin(), first.end());
    block.insert(block.end(), second.begin(), second.end());
    return block.data() + at;
}

CBrowseListing::Entry& CBrowseListing::NewEntry() {
    if (m_entryBlocks.empty() || m_entryBlocks.back().size() == m_entryBlocks.back().capacity()) {
        m_entryBlocks.emplace_back();
        m_entryBlocks.back().reserve(kBlockBytes / sizeof(Entry));
    }
    m_entryBlocks.back().emplace_back();
    ++m_entryCount;
    // Any new entry makes the cached reply order stale; clearing it makes the length check in
    // ForEachNewestFirst rebuild the order.
    m_order.clear();
    return m_entryBlocks.back().back();
}

const CBrowseListing::Entry& CBrowseListing::EntryAt(size_t index) const {
    const size_t perBlock = kBlockBytes / sizeof(Entry);
    // With perBlock entries in a block, entry i is at slot i % perBlock of block i / perBlock: if
    // perBlock were 1000, index 2500 would be slot 500 of block 2.
    return m_entryBlocks[index / perBlock][index % perBlock];
}

void CBrowseListing::Add(const std::string& ownerMac, std::string_view relativePath,
                         std::time_t lastWrite, bool dateValid, int fileType,
                         unsigned long long fileSize, std::string_view hash, bool isNew) {
    // Only the last owner is compared, so a run of files from one device shares one slot; a device
    // that comes back after another device gets a new slot.
    if (m_owners.empty() || m_owners.back() != ownerMac) {
        m_owners.push_back(ownerMac);
    }
    uint8_t packed[kDigestBytes];
    const bool raw = PackDigest(hash, packed);
    const std::string_view kept =
        raw ? std::string_view(reinterpret_cast<const char*>(packed), kDigestBytes) : hash;

    Entry& entry = NewEntry();
    entry.text = KeepText(relativePath, kept);
    entry.lastWrite = static_cast<std::int64_t>(lastWrite);
    entry.fileSize = fileSize;
    entry.pathLength = static_cast<std::uint32_t>(relativePath.size());
    entry.hashLength = static_cast<std::uint32_t>(kept.size());
    entry.owner = static_cast<std::uint32_t>(m_owners.size() - 1);
    entry.fileType = static_cast<std::int16_t>(fileType);
    entry.flags = static_cast<std::uint8_t>((isNew ? kIsNew : 0) | (dateValid ? kDateValid : 0) |
                                            (raw ? kRawDigest : 0));
}

// A date rejected by CSyncDate, or one at or before 1970, gives key 0: an entry with lastWrite
// -3600 is filed under 0 even with kDateValid set.
std::uint64_t CBrowseListing::KeyOf(const Entry& entry) const {
    // The key CMediaFileListExt files a record under.
    return (entry.flags & kDateValid) != 0 && entry.lastWrite > 0
               ? static_cast<std::uint64_t>(entry.lastWrite)
               : 0;
}

void CBrowseListing::View(size_t index, BrowseEntry& view, char* dateText,
                          std::string& hashText) const {
    const Entry& entry = EntryAt(index);
    view.relativePath = std::string_view(entry.text, entry.pathLength);
    // The date text is written into the caller's buffer, so the view is valid only until the next
    // View call that uses that buffer.
    if ((entry.flags & kDateValid) != 0) {
        date_text::WriteGeneralDate(static_cast<std::time_t>(entry.lastWrite), dateText);
        view.lastModDate = std::string_view(dateText, date_text::kGeneralDateLength);
    } else {
        view.lastModDate = date_text::NotADateText();
    }
    view.fileType = entry.fileType;
    view.ownerMac = m_owners[entry.owner];
    view.fileSize = entry.fileSize;
    const char* hash = entry.text + entry.pathLength;
    if ((entry.flags & kRawDigest) != 0) {
        // A packed digest is expanded back to 64 hex digits in hashText; a hash kept as text is
        // viewed where it is stored.
        hashText = Sha256DigestToHex(reinterpret_cast<const uint8_t*>(hash));
        view.hash = hashText;
    } else {
        view.hash = std::string_view(hash, entry.hashLength);
    }
    view.isNew = (entry.flags & kIsNew) != 0;
}

void CBrowseListing::ForEachNewestFirst(const std::function<void(const BrowseEntry&)>& visit) const {
    // The order is rebuilt only when its length differs from the entry count, which happens at the
    // first visit after an Add.
    if (m_order.size() != m_entryCount) {
        // Sorted by key and position at once: a look-up into the blocks for
        // every comparison would cost more than the sort.
        std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;
        keyed.reserve(m_entryCount);
        for (size_t i = 0; i < m_entryCount; ++i) {
            keyed.emplace_back(KeyOf(EntryAt(i)), static_cast<std::uint32_t>(i));
        }
        std::sort(keyed.begin(), keyed.end(),
                  [](const auto& a, const auto& b) { return a > b; });
        m_order.clear();
        m_order.reserve(keyed.size());
        for (const auto& item : keyed) {
            m_order.push_back(item.second);
        }
    }
    BrowseEntry view;
    char dateText[date_text::kGeneralDateLength];
    std::string hashText;
    for (const std::uint32_t index : m_order) {
        View(index, view, dateText, hashText);
        visit(view);
    }
}

void CBrowseListing::AppendTo(CMediaFileListExt& out) const {
    BrowseEntry view;
    char dateText[date_text::kGeneralDateLength];
    std::string hashText;
    for (size_t i = 0; i < m_entryCount; ++i) {
        View(i, view, dateText, hashText);
        const Entry& entry = EntryAt(i);
        CMediaFileExt item;
        item.file.filePath = boost::filesystem::path(std::string(view.relativePath));
        item.file.rawPath = utf8_to_utf16(item.file.filePath.string());
        if ((entry.flags & kDateValid) != 0) {
            item.file.lastModDate = CSyncDate(static_cast<long>(entry.lastWrite));
        }
        item.file.fileType = view.fileType;
        item.file.lastReceivedByte = 0;
        item.ownerMac = std::string(view.ownerMac);
        item.fileSize = view.fileSize;
        item.hash = std::string(view.hash);
        item.isNew = view.isNew;
        // Entries go in the order they were added; the multimap places each one after earlier
        // entries with the same key.
        out.AddFileToList(KeyOf(entry), item);
    }
    for (size_t i = 0; i < m_counted; ++i) {
        // Counted files keep no data, so they become empty records under key 0 and out grows by
        // size() in all.
        out.AddFileToList(0, CMediaFileExt());
    }
}
