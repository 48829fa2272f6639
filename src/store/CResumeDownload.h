#pragma once
// The resume rules of one device's uploads: whether the server lacks a
// file's version, where the bytes received so far lie ("<target>_tmp"),
// how an upload continues from them, and the digest check that decides
// whether a received file may be placed. Everything an upload needs to
// resume is the "_tmp" file on disk; nothing is kept in memory between
// commands.

#include <string>

#include <boost/filesystem/path.hpp>

#include "foundation/UniqueFd.h"
#include "store/CMediaFile.h"
#include "store/CTransferMediaFileInfo.h"

// A plain value holding the device folder (<storage>/<device name>); one
// thread at a time. The device folder must already be a checked, contained
// path (CFileSurveyor::GetDeviceFolder).
class CResumeDownload {
public:
    using path = boost::filesystem::path;

    explicit CResumeDownload(const path& deviceFolder) : m_deviceFolder(deviceFolder) {}

    // True when the server lacks this version of `file`: nothing is stored
    // at its target, or what is stored has another last-write time. Then,
    // when a "_tmp" exists and its size can be read, that size becomes
    // `file.lastReceivedByte` (the resume offset); without one the device's
    // own offset stays. False, and a log line, for a path that would leave
    // the device folder: it can never be uploaded.
    bool FileNeedsBackup(CMediaFile& file) const;

    // False, and a log line, for a file whose path would leave the device
    // folder (or names the category folder itself): it can never be
    // uploaded, so no reply lists it.
    static bool IsUploadablePath(const CMediaFile& file);

    // `target` with "_tmp" appended to its whole name.
    static path GetTmpPath(const path& target);

    // Opens the "_tmp" of `target` for writing into `out`: created or
    // emptied when `file.lastReceivedByte` is 0, else opened for appending,
    // which requires the "_tmp" to hold exactly that many bytes. Returns the
    // "_tmp" path; `out` stays invalid when the open failed (the caller
    // checks). Throws CFileSurveyor::FSException 1010 when the offset does
    // not match the "_tmp" (nothing is opened or changed).
    path ProceedStartFileReceive(const path& target, const CMediaFile& file,
                                 utils::CUniqueFd& out) const;

    // The digest check of a received "_tmp": `knownDigest` when given (the
    // digest computed while the bytes arrived), else the full SHA-256 read
    // from `temporary`. A digest that cannot be computed (1003) or differs
    // from `info.info.hash` (1004) deletes the "_tmp" and throws
    // CFileSurveyor::FSException. A match places the file
    // (CFileSurveyor::CheckAndOrderFS), which may throw too.
    static void ProceedEndFileReceive(const path& target, const path& temporary,
                                      const CTransferMediaFileInfo& info,
                                      const std::string* knownDigest = nullptr);

private:
    const path m_deviceFolder;
};
