/*
 * Tracks each device's unfinished uploads in one process-wide table, keyed by device folder and
 * then by temporary path, and guarded by a single mutex. Note adds or refreshes an entry and
 * Forget drops one. Trim picks a device's excess oldest entries under the lock. Outside the lock
 * it removes each one whose target claim it can take, through a folder descriptor opened beneath
 * the storage root, and then forgets it. Clear empties the table, and CountOf reads the size of
 * one device's entries.
 */
#include "store/detail/UnfinishedUploads.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "foundation/CVRLog.h"
#include "foundation/UniqueFd.h"
#include "store/detail/BeneathOpen.h"
#include "store/detail/UploadClaims.h"

namespace storage {

namespace {

// The flood class of the removal lines: a device beginning thousands of
// uploads gets its removals summed up, not thousands of lines.
const char kRemovalLines[] = "unfinished uploads removed";

// `since` is the last write time. `order` is Note's sequence number; it breaks ties between equal
// times, so the oldest-first sort is total.
struct Upload {
    long long since;
    unsigned long long order;
    std::string target;
};

std::mutex g_mutex;
// device -> temporary file (below the storage) -> upload
std::map<std::string, std::map<std::string, Upload>> g_uploads;
// Only incremented under g_mutex. A refreshed entry keeps the number it got when first noted.
unsigned long long g_order = 0;

// The first element of the relative path names the device: "dev/sub/x_tmp" gives "dev". An empty
// path files under the empty device name.
std::string DeviceOf(const boost::filesystem::path& tmp) {
    return tmp.empty() ? std::string() : tmp.begin()->string();
}

}  // namespace

CUnfinishedUploads& CUnfinishedUploads::Instance() {
    static CUnfinishedUploads instance;
    return instance;
}

void CUnfinishedUploads::Note(const boost::filesystem::path& tmp,
                              const boost::filesystem::path& target, long long since) {
    const std::lock_guard<std::mutex> hold(g_mutex);
    auto& uploads = g_uploads[DeviceOf(tmp)];
    auto found = uploads.find(tmp.string());
    if (found != uploads.end()) {
        found->second.target = target.string();
        found->second.since = since;
        return;
    }
    uploads.emplace(tmp.string(), Upload{since, ++g_order, target.string()});
}

void CUnfinishedUploads::Forget(const boost::filesystem::path& tmp) {
    const std::lock_guard<std::mutex> hold(g_mutex);
    const auto device = g_uploads.find(DeviceOf(tmp));
    if (device != g_uploads.end()) {
        device->second.erase(tmp.string());
    }
}

void CUnfinishedUploads::Clear() {
    const std::lock_guard<std::mutex> hold(g_mutex);
    g_uploads.clear();
}

size_t CUnfinishedUploads::CountOf(const std::string& device) const {
    const std::lock_guard<std::mutex> hold(g_mutex);
    const auto found = g_uploads.find(device);
    return found == g_uploads.end() ? 0 : found->second.size();
}

size_t CUnfinishedUploads::Trim(int rootFd, const boost::filesystem::path& root,
                                const boost::filesystem::path& tmp) {
    // The oldest first, chosen under the lock; removed outside it.
    std::vector<std::pair<std::string, std::string>> oldest;  // tmp, target
    {
        const std::lock_guard<std::mutex> hold(g_mutex);
        const auto device = g_uploads.find(DeviceOf(tmp));
        // Only a device above the bound loses anything. At 65 entries with kMaxPerDevice 64, one
        // entry is chosen.
        if (device == g_uploads.end() || device->second.size() <= kMaxPerDevice) {
            return 0;
        }
        std::vector<std::tuple<long long, unsigned long long, std::string, std::string>> all;
        for (const auto& upload : device->second) {
            // `tmp` itself is never chosen, yet it counts toward the size. At 66 entries the
            // excess is 2, and both are taken from the other 65.
            if (upload.first != tmp.string()) {
                all.emplace_back(upload.second.since, upload.second.order, upload.first,
                                 upload.second.target);
            }
        }
        // Tuples sort by time first, then by note order, so equal times fall back to the order in
        // which they were noted.
        std::sort(all.begin(), all.end());
        const size_t excess = device->second.size() - kMaxPerDevice;
        for (size_t i = 0; i < all.size() && oldest.size() < excess; ++i) {
            oldest.emplace_back(std::get<2>(all[i]), std::get<3>(all[i]));
        }
    }
    size_t removed = 0;
    for (const auto& upload : oldest) {
        // The claim on the target is held while the file is unlinked, so no receiver can start
        // writing it meanwhile. An upload whose claim is taken elsewhere is skipped and stays in
        // the table.
        const CUploadClaim claim(upload.second);
        if (!claim.Held()) {
            continue;  // being received right now
        }
        const boost::filesystem::path file(upload.first);
        const utils::CUniqueFd folder = OpenFolderBeneath(rootFd, file.parent_path().string());
        // A file already missing (ENOENT) counts as removed.
        const bool gone = folder.IsValid() &&
                          (::unlinkat(folder.Get(), file.filename().c_str(), 0) == 0 ||
                           errno == ENOENT);
        // errno is saved here, before Forget and the logging can overwrite it.
        const int error = errno;
        // Forgotten whether or not the removal worked, so a file that can't be removed is not
        // chosen again from the table.
        Forget(file);
        const CVRLog::CFloodScope lines(kRemovalLines);
        if (gone) {
            ++removed;
            CVRLog::LogData("Uploads: removed the unfinished upload " + (root / file).string() +
                            " of " + upload.second + ": a device keeps at most " +
                            std::to_string(kMaxPerDevice));
        } else {
            CVRLog::LogData("Uploads: can't remove the unfinished upload " + (root / file).string() +
                            ": " + std::strerror(error));
        }
    }
    return removed;
}

}  // namespace storage
