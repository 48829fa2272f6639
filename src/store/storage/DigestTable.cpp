/*
 * Keeps, for each device key, a table from file path to a digest and a file stamp. CDigestCache
 * finds or creates a CDeviceDigests through an index from the key to its position in m_devices. A
 * CDeviceDigests appends every path to one string, m_paths, and keeps one Entry per path; an
 * open-addressed slot table holds the entry's 1-based number and the low 32 bits of the path's
 * hash, and is searched by linear probing. Digests of lower-case hex are packed into bytes, and
 * any other text is kept in m_texts. Paths that are not plain are matched on their rebuilt form.
 */
#include "store/DigestTable.h"

#include <cstring>
#include <functional>
#include <limits>

#include <boost/filesystem/path.hpp>

namespace hash_cache {
namespace {

// The slot count must stay a power of two, because SlotOf and Grow pick slots with size - 1 as a
// mask; Grow only ever doubles it.
constexpr size_t kFirstSlotCount = 16;

// The value of each lower-case hexadecimal digit, 16 for every other byte
// (upper-case digits make a text of their own: it is written back as read).
struct CHexValues {
    // Built at compile time; for example 'c' gives 12, while 'C' and 'g' give 16.
    unsigned char values[256];
    constexpr CHexValues() : values() {
        for (int c = 0; c < 256; ++c) {
            values[c] = c >= '0' && c <= '9' ? static_cast<unsigned char>(c - '0')
                        : c >= 'a' && c <= 'f' ? static_cast<unsigned char>(c - 'a' + 10)
                                               : 16;
        }
    }
};
constexpr CHexValues kHexValues;

size_t HashOf(std::string_view comparable) {
    return std::hash<std::string_view>()(comparable);
}

}  // namespace

// For example "a/b" is plain and is matched as written, while "/a/b", "a/" and "a//b" are not.
bool IsPlainPath(std::string_view path) {
    return !path.empty() && path.front() != '/' && path.back() != '/' &&
           path.find("//") == std::string_view::npos;
}

// For example "a//b" yields the elements "a" and "b" and comes back as "a/b", so it finds the same
// entry.
std::string ComparablePath(std::string_view path) {
    if (IsPlainPath(path)) {
        return std::string(path);
    }
    // Rebuilt from its elements: paths with the same elements come out as
    // the same text.
    boost::filesystem::path rebuilt;
    for (const boost::filesystem::path& element : boost::filesystem::path(std::string(path))) {
        rebuilt /= element;
    }
    return rebuilt.generic_string();
}

// A text entry returns a view into m_texts. A packed entry spells each byte as two digits into the
// caller's buffer, so 0x3c gives "3c", and the view lives only as long as that buffer.
std::string_view CDeviceDigests::DigestOf(const Entry& entry, char* hex) const {
    if (entry.text != kBinaryDigest) {
        return m_texts[entry.text];
    }
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < kDigestBytes; ++i) {
        hex[2 * i] = kDigits[entry.digest[i] >> 4];
        hex[2 * i + 1] = kDigits[entry.digest[i] & 0x0F];
    }
    return std::string_view(hex, kHexDigits);
}

// Packs only text of exactly kHexDigits chars that are all lower-case digits. A text entry that
// turns binary keeps its index in m_texts, and that index is not freed.
void CDeviceDigests::StoreDigest(Entry& entry, std::string_view digest) {
    unsigned char bytes[kDigestBytes];
    bool binary = digest.size() == kHexDigits;
    for (size_t i = 0; binary && i < kDigestBytes; ++i) {
        const unsigned high = kHexValues.values[static_cast<unsigned char>(digest[2 * i])];
        const unsigned low = kHexValues.values[static_cast<unsigned char>(digest[2 * i + 1])];
        // Values run from 0 to 16, and only 16 sets bit 4, so the OR is below 16 only when both
        // digits are valid; the loop then stops at the first bad pair.
        binary = (high | low) < 16;
        bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    if (binary) {
        if (entry.text != kBinaryDigest) {
            // The text's room is not reused; release its bytes at least.
            std::string().swap(m_texts[entry.text]);
        }
        entry.text = kBinaryDigest;
        std::memcpy(entry.digest, bytes, kDigestBytes);
        return;
    }
    if (entry.text == kBinaryDigest) {
        entry.text = static_cast<uint32_t>(m_texts.size());
        m_texts.emplace_back(digest);
    } else {
        m_texts[entry.text].assign(digest.data(), digest.size());
    }
}

// A null stamp is stored as all bits set, which StampOf and FindWhole read as none.
void CDeviceDigests::StoreStamp(Entry& entry, const FileStamp* stamp) {
    if (stamp != nullptr) {
        std::memcpy(entry.stamp, stamp, sizeof(FileStamp));
    } else {
        std::memset(entry.stamp, 0xFF, sizeof(FileStamp));
    }
}

// The all-0xFF bytes that StoreStamp writes read back as size UINT64_MAX and modifiedNs -1.
const FileStamp* CDeviceDigests::StampOf(const Entry& entry, FileStamp& stamp) {
    std::memcpy(&stamp, entry.stamp, sizeof(FileStamp));
    return stamp.size == UINT64_MAX && stamp.modifiedNs == -1 ? nullptr : &stamp;
}

// Returns the slot that holds the path, or else the first empty slot, where Set puts a new entry.
// The loop ends because Set keeps at least three tenths of the slots empty.
size_t CDeviceDigests::SlotOf(std::string_view path, const std::string& comparable,
                              size_t hash) const {
    const std::string_view key = IsPlainPath(path) ? path : std::string_view(comparable);
    const uint32_t low = static_cast<uint32_t>(hash);
    const size_t mask = m_slots.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const Slot& probed = m_slots[slot];
        if (probed.number == 0) {
            return slot;
        }
        // The kept hash bits differ for most other paths, so few full paths get compared.
        if (probed.hash != low) {
            continue;
        }
        const std::string_view stored = PathOf(m_entries[probed.number - 1]);
        // A stored path that is not plain is rebuilt again at each comparison.
        if (IsPlainPath(stored) ? stored == key : ComparablePath(stored) == key) {
            return slot;
        }
    }
}

void CDeviceDigests::Grow() {
    std::vector<Slot> slots(m_slots.empty() ? kFirstSlotCount : m_slots.size() * 2, Slot{0, 0});
    const size_t mask = slots.size() - 1;
    // A slot keeps only the hash's low 32 bits; the bits above them choose
    // no slot below 2^32 slots, so the kept bits place every entry again.
    for (const Slot& old : m_slots) {
        if (old.number == 0) {
            continue;
        }
        size_t slot = old.hash & mask;
        while (slots[slot].number != 0) {
            slot = (slot + 1) & mask;
        }
        slots[slot] = old;
    }
    m_slots.swap(slots);
}

// With 16 slots the entry count stays at 11 or below: adding a 12th gives 120 > 112, so the table
// grows to 32. The first Set grows the empty table to 16.
bool CDeviceDigests::Set(std::string_view path, std::string_view digest,
                         const FileStamp* stamp) {
    // Grown at seven tenths full, so a probe ends after a few slots.
    if ((m_entries.size() + 1) * 10 > m_slots.size() * 7) {
        if (m_entries.size() >= std::numeric_limits<uint32_t>::max() / 2) {
            return false;
        }
        Grow();
    }
    const bool plain = IsPlainPath(path);
    const std::string comparable = plain ? std::string() : ComparablePath(path);
    const size_t hash = HashOf(plain ? path : std::string_view(comparable));
    const size_t slot = SlotOf(path, comparable, hash);
    // For a path already present, only the digest and stamp are replaced; the stored spelling of
    // the path stays as it was first given.
    if (m_slots[slot].number != 0) {
        Entry& entry = m_entries[m_slots[slot].number - 1];
        StoreDigest(entry, digest);
        StoreStamp(entry, stamp);
        return true;
    }
    // Path offsets and lengths are 32 bits, so the path string must not pass 2^32 - 1 bytes.
    if (m_paths.size() + path.size() > std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    Entry entry{};
    entry.pathOffset = static_cast<uint32_t>(m_paths.size());
    entry.pathLength = static_cast<uint32_t>(path.size());
    entry.text = kBinaryDigest;
    m_paths.append(path.data(), path.size());
    StoreDigest(entry, digest);
    StoreStamp(entry, stamp);
    m_entries.push_back(entry);
    // Numbers start at 1, since 0 marks an empty slot.
    m_slots[slot] = Slot{static_cast<uint32_t>(m_entries.size()), static_cast<uint32_t>(hash)};
    return true;
}

uint32_t CDeviceDigests::NumberOf(std::string_view path) const {
    if (m_slots.empty()) {
        return 0;
    }
    const bool plain = IsPlainPath(path);
    const std::string comparable = plain ? std::string() : ComparablePath(path);
    const size_t hash = HashOf(plain ? path : std::string_view(comparable));
    return m_slots[SlotOf(path, comparable, hash)].number;
}

std::optional<std::string> CDeviceDigests::Find(std::string_view path) const {
    const uint32_t number = NumberOf(path);
    if (number == 0) {
        return std::nullopt;
    }
    char hex[kHexDigits];
    return std::string(DigestOf(m_entries[number - 1], hex));
}

// Gives the digest only when the stored stamp's bytes equal the given stamp's bytes.
std::optional<std::string> CDeviceDigests::FindWhole(std::string_view path,
                                                     const FileStamp& stamp) const {
    const uint32_t number = NumberOf(path);
    if (number == 0) {
        return std::nullopt;
    }
    const Entry& entry = m_entries[number - 1];
    unsigned char wanted[sizeof(FileStamp)];
    std::memcpy(wanted, &stamp, sizeof(FileStamp));
    // A stamp of all bits set is "none" and matches no file (its size would
    // be 2^64 - 1).
    if (std::memcmp(entry.stamp, wanted, sizeof(FileStamp)) != 0 ||
        stamp.size == UINT64_MAX) {
        return std::nullopt;
    }
    char hex[kHexDigits];
    return std::string(DigestOf(entry, hex));
}

// Creates an empty table the first time a key is seen; later calls return that same table.
CDeviceDigests& CDigestCache::Device(const std::string& mac) {
    const auto found = m_deviceIndex.find(mac);
    if (found != m_deviceIndex.end()) {
        return m_devices[found->second].second;
    }
    m_deviceIndex.emplace(mac, m_devices.size());
    m_devices.emplace_back(mac, CDeviceDigests());
    return m_devices.back().second;
}

// Never creates a table; gives null for a key that was never passed to Device.
const CDeviceDigests* CDigestCache::FindDevice(const std::string& mac) const {
    const auto found = m_deviceIndex.find(mac);
    return found != m_deviceIndex.end() ? &m_devices[found->second].second : nullptr;
}

}  // namespace hash_cache
