#include "store/CFileHashes.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <string_view>
#include <utility>

#include "foundation/CVRLog.h"
#include "foundation/UniqueFd.h"
#include "store/CFileSurveyor.h"
#include "store/DigestTable.h"
#include "store/HashCacheFile.h"
#include "store/IndexFileXml.h"

boost::filesystem::path CFileHashes::m_ConfigFilePath;
utils::CAutoSection CFileHashes::m_saveMutex;
utils::CAutoSection CFileHashes::m_mutex;
hash_cache::CDigestCache CFileHashes::m_mapHashes;
unsigned long long CFileHashes::m_changes = 0;
unsigned long long CFileHashes::m_savedChanges = 0;

namespace {

const char kHashXmlIncorrect[] = "Hash XML is incorrect!";

// A file mapped for reading, unmapped with the object. The cache file is
// only ever replaced by a rename, never changed in place, so the mapped
// bytes stay what they were while they are read.
class CMappedFile {
public:
    CMappedFile() = default;
    ~CMappedFile() {
        if (m_data != nullptr) {
            ::munmap(m_data, m_size);
        }
    }
    CMappedFile(const CMappedFile&) = delete;
    CMappedFile& operator=(const CMappedFile&) = delete;

    enum class EOpen { kMapped, kNoFile };

    // kNoFile for a file that does not exist (silently) or that cannot be
    // read (logged): either way the cache starts as it is.
    EOpen Open(const std::string& file) {
        utils::CUniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.IsValid()) {
            if (errno != ENOENT) {
                CVRLog::LogData("Can't open index file \"" + file + "\": " + ::strerror(errno) +
                                "; starting empty");
            }
            return EOpen::kNoFile;
        }
        struct stat info {};
        if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            // A folder in the file's place opens but does not read.
            CVRLog::LogData("Can't read index file \"" + file + "\"; starting empty");
            return EOpen::kNoFile;
        }
        m_size = static_cast<size_t>(info.st_size);
        if (m_size == 0) {
            return EOpen::kMapped;
        }
        void* data = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd.Get(), 0);
        if (data == MAP_FAILED) {
            CVRLog::LogData("Can't read index file \"" + file + "\": " + ::strerror(errno) +
                            "; starting empty");
            m_size = 0;
            return EOpen::kNoFile;
        }
        m_data = data;
        (void)::madvise(m_data, m_size, MADV_SEQUENTIAL);
        return EOpen::kMapped;
    }

    std::string_view Text() const {
        return std::string_view(static_cast<const char*>(m_data), m_data != nullptr ? m_size : 0);
    }

private:
    void* m_data = nullptr;
    size_t m_size = 0;
};

void Record(hash_cache::CDeviceDigests& digests, const std::string& mac, std::string_view path,
            std::string_view digest, const hash_cache::FileStamp* stamp) {
    if (!digests.Set(path, digest, stamp)) {
        CVRLog::LogData("Hash cache: the digests of device " + mac +
                        " fill their table; a digest is not recorded");
    }
}

}  // namespace

bool CFileHashes::Initialize(const std::wstring& filePath) {
    static bool bInitialized = false;
    // The lock is not needed by the one caller at start-up, but makes a
    // stray second caller harmless.
    {
        utils::CAutoLock lock(m_mutex);
        if (bInitialized) {
            return true;
        }
        bInitialized = true;
        boost::filesystem::path path;
        if (!index_files::WideToPath(filePath, path)) {
            CVRLog::LogData("CFileHashes::Initialize: the cache file path is not valid text; "
                            "digests will not be saved");
            return false;
        }
        m_ConfigFilePath = path;
    }
    return LoadConfiguration();
}

bool CFileHashes::LoadConfiguration() {
    boost::filesystem::path file;
    {
        utils::CAutoLock lock(m_mutex);
        file = m_ConfigFilePath;
    }
    // Read into a cache of its own, outside the lock: a file that turns
    // out malformed adds nothing.
    hash_cache::CDigestCache loaded;
    {
        CMappedFile mapped;
        if (mapped.Open(file.string()) == CMappedFile::EOpen::kNoFile) {
            return true;
        }
        std::string error;
        // A device's files stand together in the file: its table is looked
        // up once, not for every one of them.
        std::string lastMac;
        hash_cache::CDeviceDigests* digests = nullptr;
        const bool read = hash_cache::ReadStampedHashCacheText(
            mapped.Text(),
            [&](const std::string& mac, std::string_view path, std::string_view digest,
                const hash_cache::FileStamp* stamp) {
                if (digests == nullptr || lastMac != mac) {
                    digests = &loaded.Device(mac);
                    lastMac = mac;
                }
                Record(*digests, mac, path, digest, stamp);
            },
            &error);
        if (!read) {
            CVRLog::LogData(kHashXmlIncorrect + error);
            return false;
        }
    }
    utils::CAutoLock lock(m_mutex);
    if (m_mapHashes.Empty()) {
        std::swap(m_mapHashes, loaded);
        m_savedChanges = m_changes;  // the file holds everything the cache does
        return true;
    }
    loaded.ForEach([](const std::string& mac, const hash_cache::CDeviceDigests& digests) {
        hash_cache::CDeviceDigests& into = m_mapHashes.Device(mac);
        digests.ForEachStamped([&into, &mac](std::string_view path, std::string_view digest,
                                             const hash_cache::FileStamp* stamp) {
            Record(into, mac, path, digest, stamp);
        });
    });
    ++m_changes;
    return true;
}

bool CFileHashes::SaveConfiguration() {
    utils::CAutoLock saving(m_saveMutex);
    // A copy of the compact cache takes a few milliseconds per 100,000
    // entries; the file is made from it while uploads go on.
    hash_cache::CDigestCache snapshot;
    boost::filesystem::path file;
    unsigned long long changes = 0;
    {
        utils::CAutoLock lock(m_mutex);
        snapshot = m_mapHashes;
        file = m_ConfigFilePath;
        changes = m_changes;
    }
    if (file.empty()) {
        CVRLog::LogData("Can't write index file: no path was set");
        return false;
    }
    // Only this server's user: the file names the devices by their MACs,
    // which is all a paired device is known by.
    const bool written = WriteFileAtomically(
        file.string(), 0600, [&snapshot](const AtomicFileSink& sink) {
            return hash_cache::WriteHashCacheText(snapshot, sink);
        });
    if (written) {
        utils::CAutoLock lock(m_mutex);
        m_savedChanges = changes;
    }
    return written;
}

bool CFileHashes::AddFile(const std::string& mac, const boost::filesystem::path& path,
                          const std::string& digest) {
    utils::CAutoLock lock(m_mutex);
    hash_cache::CDeviceDigests& digests = m_mapHashes.Device(mac);
    if (!digests.Set(path.generic_string(), digest)) {
        CVRLog::LogData("Hash cache: the digests of device " + mac +
                        " fill their table; a digest is not recorded");
        return false;
    }
    ++m_changes;
    return true;
}

bool CFileHashes::AddWholeDigest(const std::string& mac, const boost::filesystem::path& path,
                                 const std::string& digest, unsigned long long size,
                                 long long modifiedNs) {
    const hash_cache::FileStamp stamp{size, modifiedNs};
    utils::CAutoLock lock(m_mutex);
    hash_cache::CDeviceDigests& digests = m_mapHashes.Device(mac);
    if (!digests.Set(path.generic_string(), digest, &stamp)) {
        CVRLog::LogData("Hash cache: the digests of device " + mac +
                        " fill their table; a digest is not recorded");
        return false;
    }
    ++m_changes;
    return true;
}

std::optional<std::string> CFileHashes::FindWholeDigest(const std::string& mac,
                                                        const boost::filesystem::path& path,
                                                        unsigned long long size,
                                                        long long modifiedNs) {
    utils::CAutoLock lock(m_mutex);
    const hash_cache::CDeviceDigests* digests = m_mapHashes.FindDevice(mac);
    if (digests == nullptr) {
        return std::nullopt;
    }
    return digests->FindWhole(path.generic_string(), hash_cache::FileStamp{size, modifiedNs});
}

std::string CFileHashes::GetHashForFile(const std::string& mac, const boost::filesystem::path& path,
                                        const boost::filesystem::path& fullPath) {
    return GetHashForFile(mac, path, [&fullPath](std::string& digest) {
        return CFileSurveyor::CalculateSHA256(fullPath, digest, true);
    });
}

std::string CFileHashes::GetHashForFile(const std::string& mac, const boost::filesystem::path& path,
                                        const std::function<bool(std::string&)>& quickDigest) {
    const std::string text = path.generic_string();
    {
        utils::CAutoLock lock(m_mutex);
        // The device is recorded even when the file cannot be read, as a
        // device without files.
        if (std::optional<std::string> recorded = m_mapHashes.Device(mac).Find(text)) {
            return *recorded;
        }
    }
    std::string digest;
    if (!quickDigest(digest)) {
        return std::string();
    }
    utils::CAutoLock lock(m_mutex);
    hash_cache::CDeviceDigests& digests = m_mapHashes.Device(mac);
    if (std::optional<std::string> recorded = digests.Find(text)) {
        return *recorded;
    }
    if (digests.Set(text, digest)) {
        ++m_changes;
    }
    return digest;
}

bool CFileHashes::Commit() {
    {
        utils::CAutoLock lock(m_mutex);
        if (m_changes == m_savedChanges) {
            return true;
        }
    }
    return SaveConfiguration();
}
