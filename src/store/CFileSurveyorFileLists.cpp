// The lists a device sends before it uploads: which of its files the server
// lacks (with resume offsets), and the two-way Sync Folder exchange that
// either lists the server's files or deletes the ones the device dropped.
#include "store/CFileSurveyor.h"

#include <boost/filesystem/operations.hpp>

#include "foundation/CVRLog.h"
#include "foundation/ResultCodes.h"
#include "foundation/XmlText.h"
#include "store/CBalancedFileList.h"
#include "store/CMediaFileList.h"
#include "store/CResumeDownload.h"
#include "store/MessageRecords.h"

namespace fs = boost::filesystem;
using boost::system::error_code;

namespace {

const char kSyncFolderName[] = "Sync Folder";
constexpr SyncPriority kDeviceListRules = static_cast<SyncPriority>(0);
constexpr SyncPriority kServerListRules = static_cast<SyncPriority>(1);

// Hidden entries and files being received are never listed or deleted.
// The "_tmp" test runs on the native bytes: a stored name that is not
// valid UTF-8 must not stop the walk.
bool IsSkipped(const fs::path& entry) {
    return CFileSurveyor::IsTmpName(entry.filename().native()) ||
           CFileSurveyor::FileIsHidden(entry);
}

// A real folder, not a link to one: walks never follow links, so they stay
// below the folder they start from and cannot loop.
bool IsRealFolder(const fs::path& entry) {
    error_code error;
    return fs::is_directory(fs::symlink_status(entry, error));
}

}  // namespace

int CFileSurveyor::CheckFileListPresence(const CSyncDevice& device, const CMediaFileList& list,
                                         CMediaFileList& missing) const {
    path deviceFolder;
    if (!GetDeviceFolder(device.name, deviceFolder)) {
        CVRLog::LogData("File list check error!Device name can't be a folder name");
        return result::kFilesystemError;
    }
    try {
        if (!fs::exists(deviceFolder)) {
            // Nothing is stored yet, so every file is missing, but an entry
            // that can never be uploaded is left out here as well.
            for (const auto& entry : list) {
                if (CResumeDownload::IsUploadablePath(entry.second)) {
                    missing.AddFileToList(entry.first, entry.second);
                }
            }
            return result::kOk;
        }
        if (!fs::is_directory(deviceFolder)) {
            CVRLog::LogData("Path is not a directory");
            return result::kFilesystemError;
        }
        const CResumeDownload resume(deviceFolder);
        CMediaFileList entries = list;
        for (auto& entry : entries) {
            if (resume.FileNeedsBackup(entry.second)) {
                missing.AddFileToList(entry.first, entry.second);
            }
        }
        return result::kOk;
    } catch (const fs::filesystem_error& e) {
        CVRLog::LogData(std::string("File list check error!") + e.what());
        return result::kFilesystemError;
    } catch (const std::exception& e) {
        CVRLog::LogData(std::string("File list check error!") + e.what());
        return result::kFilesystemError;
    }
}

int CFileSurveyor::BalanceFileList(const CSyncDevice& device, const CBalanceInfo& /*info*/,
                                   const CMediaFileList& list, CBalancedFileList& out) const {
    path deviceFolder;
    if (!GetDeviceFolder(device.name, deviceFolder)) {
        CVRLog::LogData("BalanceFileList error! Text:Device name can't be a folder name");
        return result::kFilesystemError;
    }
    try {
        if (device.priority == kServerListRules) {
            const path syncFolder = deviceFolder / kSyncFolderName;
            if (fs::exists(syncFolder)) {
                if (!fs::is_directory(syncFolder)) {
                    CVRLog::LogData("Path is not a directory");
                    return result::kFilesystemError;
                }
                IterateFilesInFolder(out, syncFolder, path(), device);
            }
            return result::kOk;
        }
        if (device.priority != kDeviceListRules) {
            return result::kOk;
        }
        if (!fs::exists(deviceFolder)) {
            for (const auto& entry : list) {
                if (CResumeDownload::IsUploadablePath(entry.second)) {
                    out.AddFileToList(CBalancedFile(entry.second));
                }
            }
            return result::kOk;
        }
        if (fs::is_directory(deviceFolder)) {
            const CResumeDownload resume(deviceFolder);
            CMediaFileList entries = list;
            for (auto& entry : entries) {
                if (resume.FileNeedsBackup(entry.second)) {
                    out.AddFileToList(CBalancedFile(entry.second));
                }
            }
        }
        return RemoveNonExistant(device, list);
    } catch (const fs::filesystem_error& e) {
        CVRLog::LogData(std::string("BalanceFileList error! Text:") + e.what());
        return result::kFilesystemError;
    } catch (const std::exception& e) {
        CVRLog::LogData(std::string("BalanceFileList error! Text:") + e.what());
        return result::kFilesystemError;
    }
}

int CFileSurveyor::RemoveNonExistant(const CSyncDevice& device, const CMediaFileList& list) const {
    path deviceFolder;
    if (!GetDeviceFolder(device.name, deviceFolder)) {
        CVRLog::LogData("RemoveNonExistant error!Device name can't be a folder name");
        return result::kFilesystemError;
    }
    try {
        const path syncFolder = deviceFolder / kSyncFolderName;
        if (!fs::exists(syncFolder)) {
            return result::kOk;
        }
        if (!fs::is_directory(syncFolder)) {
            CVRLog::LogData("Path is not a directory");
            return result::kFilesystemError;
        }
        std::set<path> onDisk;
        IterateFiles(onDisk, syncFolder, path(), true);
        std::set<path> listed;
        for (const auto& entry : list) {
            listed.insert(syncFolder / entry.second.filePath);
        }
        // std::set<path> orders element by element, as the deletions must go.
        for (const path& file : onDisk) {
            if (listed.count(file) != 0) {
                continue;
            }
            const int code = DeleteFile(file);
            if (code != result::kOk) {
                return code;
            }
        }
        return result::kOk;
    } catch (const fs::filesystem_error& e) {
        CVRLog::LogData(std::string("RemoveNonExistant error!") + e.what());
        return result::kFilesystemError;
    } catch (const std::exception& e) {
        CVRLog::LogData(std::string("RemoveNonExistant error!") + e.what());
        return result::kFilesystemError;
    }
}

void CFileSurveyor::IterateFilesInFolder(CBalancedFileList& out, const path& folder,
                                         path relative, const CSyncDevice& device) {
    if (!fs::exists(folder)) {
        return;
    }
    for (fs::directory_iterator it(folder), end; it != end; ++it) {
        const path entry = it->path();
        if (!IsPlainText(entry.filename().native())) {
            // A name the reply cannot carry is left out, with what lies
            // below it.
            CVRLog::LogData("IterateFilesInFolder. Left out \"" + entry.string() +
                            "\": its name holds a control character or is not UTF-8");
            continue;
        }
        if (IsRealFolder(entry)) {
            IterateFilesInFolder(out, entry, relative / entry.filename(), device);
            continue;
        }
        if (IsSkipped(entry)) {
            continue;
        }
        unsigned long long size = 0;
        if (!GetFileSize(entry, size)) {
            continue;
        }
        std::string digest;
        if (!CalculateSHA256(entry, digest, false)) {
            digest.clear();
        }
        const std::string date = GetLastModDate(entry).ToStr(CSyncDate::GeneralMask);
        try {
            out.AddFileToList(CBalancedFile(relative / entry.filename(), date, kSyncFolderFile, 0,
                                            size, digest, entry));
        } catch (const std::exception& e) {
            // The device gets names as text; one that is no UTF-8 cannot be
            // sent and is left out rather than ending the whole list.
            CVRLog::LogData("IterateFilesInFolder. Name is not UTF-8, not listed: " +
                            entry.string() + " " + e.what());
        }
    }
}

void CFileSurveyor::IterateFiles(std::set<path>& out, const path& folder, path relative,
                                 bool recursive) {
    if (!fs::exists(folder)) {
        return;
    }
    for (fs::directory_iterator it(folder), end; it != end; ++it) {
        const path entry = it->path();
        if (IsSkipped(entry)) {
            continue;
        }
        if (recursive && IsRealFolder(entry)) {
            IterateFiles(out, entry, relative / entry.filename(), recursive);
            continue;
        }
        out.insert(entry);
    }
}
