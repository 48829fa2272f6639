#pragma once
// The hash cache's memory: for each device, the digest of every file path
// recorded for it. A library holds up to a million files, and the cache
// keeps all of them for the life of the process, so an entry is kept small:
// its path in one shared block of text per device, its digest as the 32
// bytes a SHA-256 hex text stands for, and an open-addressing index of
// 32-bit entry numbers. Digests of any other form (an empty one read from a
// file, say) are kept as text beside them. A digest of the whole file may
// carry the size and modification time the file had when it was made, so
// that a reader can tell it still describes the file without reading it.
//
// Paths compare as boost::filesystem paths do, element by element
// ("Photo//a.jpg" equals "Photo/a.jpg"), and keep the text they were first
// recorded with.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace hash_cache {

// A file's size and modification time (nanoseconds since 1970) when its
// whole digest was made.
struct FileStamp {
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    bool operator==(const FileStamp& other) const {
        return size == other.size && modifiedNs == other.modifiedNs;
    }
};

// The digests of one device, in the order their paths were first recorded.
// Copyable (a copy is a snapshot); one thread at a time.
class CDeviceDigests {
public:
    // Records `digest` for `path`, replacing the one recorded there, with
    // `stamp` when it is the whole file's digest (else none). False
    // (nothing recorded) only when the table is full (2^32 entries or 4 GiB
    // of path text).
    bool Set(std::string_view path, std::string_view digest, const FileStamp* stamp = nullptr);
    // The digest recorded for `path`, if any.
    std::optional<std::string> Find(std::string_view path) const;
    // The digest recorded for `path` when it was recorded as the whole
    // digest of a file with exactly `stamp`.
    std::optional<std::string> FindWhole(std::string_view path, const FileStamp& stamp) const;
    size_t Size() const { return m_entries.size(); }

    // Calls visit(path, digest) for every entry in recording order.
    template <typename Visit>
    void ForEach(Visit visit) const {
        char hex[kHexDigits];
        for (const Entry& entry : m_entries) {
            visit(PathOf(entry), DigestOf(entry, hex));
        }
    }
    // The same with the entry's stamp (null for a digest without one).
    template <typename Visit>
    void ForEachStamped(Visit visit) const {
        char hex[kHexDigits];
        FileStamp stamp;
        for (const Entry& entry : m_entries) {
            visit(PathOf(entry), DigestOf(entry, hex), StampOf(entry, stamp));
        }
    }

private:
    static constexpr size_t kDigestBytes = 32;
    static constexpr size_t kHexDigits = 2 * kDigestBytes;
    // The entry's digest is its 32 bytes, not a text of m_texts.
    static constexpr uint32_t kBinaryDigest = UINT32_MAX;

    struct Entry {
        uint32_t pathOffset;
        uint32_t pathLength;
        uint32_t text;  // index into m_texts, or kBinaryDigest
        unsigned char digest[kDigestBytes];
        // A FileStamp's bytes, kept unaligned so the entry needs no padding;
        // all bits set for a digest without one.
        unsigned char stamp[sizeof(FileStamp)];
    };

    std::string_view PathOf(const Entry& entry) const {
        return std::string_view(m_paths.data() + entry.pathOffset, entry.pathLength);
    }
    // The digest's text; a binary one is written into `hex`.
    std::string_view DigestOf(const Entry& entry, char* hex) const;
    void StoreDigest(Entry& entry, std::string_view digest);
    static void StoreStamp(Entry& entry, const FileStamp* stamp);
    // The entry's stamp copied into `stamp`, or null when it has none.
    static const FileStamp* StampOf(const Entry& entry, FileStamp& stamp);
    // The entry number + 1 of `path`, 0 when it is not recorded.
    uint32_t NumberOf(std::string_view path) const;
    // An index slot: the entry's number + 1 (0 for an empty slot) and the
    // low bits of its path's hash, so that a probe and a rehash seldom
    // need to read the entry and its path.
    struct Slot {
        uint32_t number;
        uint32_t hash;
    };

    // The slot holding the entry of `path` (whose comparable form's hash is
    // `hash`), or the empty slot where it belongs.
    size_t SlotOf(std::string_view path, const std::string& comparable, size_t hash) const;
    void Grow();

    std::vector<Entry> m_entries;
    std::string m_paths;
    std::vector<std::string> m_texts;
    // A power of two long.
    std::vector<Slot> m_slots;
};

// Every device's digests, devices in the order they were first recorded.
// Copyable (a copy is a snapshot); one thread at a time.
class CDigestCache {
public:
    // The device's digests, made empty when it has none yet. The reference
    // holds until the next call that adds a device.
    CDeviceDigests& Device(const std::string& mac);
    const CDeviceDigests* FindDevice(const std::string& mac) const;
    bool Empty() const { return m_devices.empty(); }

    // Calls visit(mac, digests) for every device in recording order.
    template <typename Visit>
    void ForEach(Visit visit) const {
        for (const auto& device : m_devices) {
            visit(device.first, device.second);
        }
    }

private:
    std::vector<std::pair<std::string, CDeviceDigests>> m_devices;
    std::unordered_map<std::string, size_t> m_deviceIndex;
};

// Whether `path` names the same file as its text says element by element:
// not empty, no '/' at either end, no "//". Only other texts need the
// slower comparison.
bool IsPlainPath(std::string_view path);
// The text two paths share when they compare equal as paths.
std::string ComparablePath(std::string_view path);

}  // namespace hash_cache
