#pragma once
// The name of an upload's temporary file: hidden, of one fixed length
// whatever the target's, and tied to its target by a digest of the target's
// name, so the next upload of that file finds it to resume. No device file
// is ever taken for it (a device name of this form is stored under a safe
// name, store/SafeNames.h), and a device's own file ending in "_tmp"
// is an ordinary file.
//
// An upload left by an earlier version of this server lies at the target's
// name with "_tmp" appended; one that carries this server's mark
// (the storage room's detail/UploadMark.h) is still resumed: it is renamed to the new
// form when its upload goes on.

#include <string>

#include "foundation/UniqueFd.h"

namespace storage {

// ".vortansync-upload-" and 24 hexadecimal digits of the SHA-256 of
// `targetName` (43 bytes).
std::string UploadTmpName(const std::string& targetName);

// True for a name of UploadTmpName's form.
bool IsUploadTmpName(const std::string& name);

// `targetName` + "_tmp": the temporary name of earlier versions.
std::string LegacyTmpName(const std::string& targetName);

// True when `name` in the folder open as `folderFd` is a regular file of
// the earlier form that this server marked as its partial upload.
bool IsLegacyUploadTmp(int folderFd, const std::string& name);

// Renames a marked earlier-form temporary file of `targetName` to the new
// form, when there is one and nothing stands at the new name. True when it
// was renamed.
bool AdoptLegacyUploadTmp(int folderFd, const std::string& targetName);

}  // namespace storage
