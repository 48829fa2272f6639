/*
 * Keeps one process-wide cache of file digests, per device MAC and path, in static members guarded
 * by one lock. Initialize sets the cache file and loads it once; GetHashForFile answers from the
 * map and computes a digest only on a miss, then stores it; Commit writes the whole map back to
 * the file. Nothing reaches the file until Commit or SaveConfiguration runs, so digests computed
 * since then are not on disk before that.
 */
#include "store/CFileHashes.h"

#include <boost/property_tree/ptree.hpp>

#include "foundation/CVRLog.h"
#include "store/CFileSurveyor.h"
#include "store/detail/HashCacheTree.h"
#include "store/detail/IndexFileXml.h"

boost::filesystem::path CFileHashes::m_ConfigFilePath;
utils::CAutoSection CFileHashes::m_mutex;
CFileHashes::DeviceDigests CFileHashes::m_mapHashes;
bool CFileHashes::m_bTransactionOpened = false;

bool CFileHashes::Initialize(const std::wstring& filePath) {
    // Set before anything can fail, so a later call returns true at once, whatever the first call
    // returned.
    static bool bInitialized = false;
    // The lock is not needed by the one caller at start-up, but makes a
    // stray second caller harmless.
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
    return LoadConfiguration();
}

bool CFileHashes::LoadConfiguration() {
    utils::CAutoLock lock(m_mutex);
    boost::property_tree::ptree document;
    // A missing file is an empty cache, not an error; a malformed one leaves the map as it was and
    // reports false.
    switch (index_files::ReadIndexFile(m_ConfigFilePath, "Hash XML is incorrect!", document)) {
        case index_files::EIndexRead::kNoFile:
            return true;
        case index_files::EIndexRead::kMalformed:
            return false;
        case index_files::EIndexRead::kRead:
            break;
    }
    index_files::ReadHashCacheTree(
        document, [](const std::string& mac, const boost::filesystem::path& path,
                     const std::string& digest) { AddFile(mac, path, digest); });
    return true;
}

bool CFileHashes::SaveConfiguration() {
    utils::CAutoLock lock(m_mutex);
    return index_files::WriteIndexFile(m_ConfigFilePath, index_files::BuildHashCacheTree(m_mapHashes));
}

bool CFileHashes::AddFile(const std::string& mac, const boost::filesystem::path& path,
                          const std::string& digest) {
    utils::CAutoLock lock(m_mutex);
    // A path already present gets the new digest: the last entry read for a path wins.
    m_mapHashes[mac][path] = digest;
    return true;
}

std::string CFileHashes::GetHashForFile(const std::string& mac, const boost::filesystem::path& path,
                                        const boost::filesystem::path& fullPath) {
    // fullPath is read only on a miss; the cache key is path under mac.
    return GetHashForFile(mac, path, [&fullPath](std::string& digest) {
        return CFileSurveyor::CalculateSHA256(fullPath, digest, true);
    });
}

std::string CFileHashes::GetHashForFile(const std::string& mac, const boost::filesystem::path& path,
                                        const std::function<bool(std::string&)>& quickDigest) {
    utils::CAutoLock lock(m_mutex);
    FileDigests& files = m_mapHashes[mac];
    const auto found = files.find(path);
    if (found != files.end()) {
        return found->second;
    }
    std::string digest;
    // A failed digest is returned empty and not stored, so the next call for the same path tries
    // again.
    if (!quickDigest(digest)) {
        return std::string();
    }
    files.emplace(path, digest);
    return digest;
}

void CFileHashes::StartTransaction() {
    utils::CAutoLock lock(m_mutex);
    m_bTransactionOpened = true;
}

bool CFileHashes::Commit() {
    utils::CAutoLock lock(m_mutex);
    m_bTransactionOpened = false;
    return SaveConfiguration();
}
