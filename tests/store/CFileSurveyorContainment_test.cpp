// Paths built from device text: names and relative paths that would leave
// their folder are refused, ordinary ones (sub-folders, spaces, non-ASCII,
// hidden names) pass; and the one file-system error mapping.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "foundation/ResultCodes.h"
#include "foundation/TextHelpers.h"
#include "store/CFileSurveyor.h"
#include "store/FileSystemOps.h"
#include "store/detail/StorageErrors.h"

namespace {

TEST(FileSurveyorContainment, RelativePaths) {
    struct Case {
        std::string path;
        bool contained;
    };
    const Case kCases[] = {
        {"IMG_1.JPG", true},
        {"Photo/IMG_1.JPG", true},
        {"Custom/Docs/a b/r\xc3\xa9sum\xc3\xa9.pdf", true},
        {"Sync Folder/.hidden", true},
        {"Custom/./x", true},
        {"Custom/..x/y..", true},  // dots inside names are ordinary
        {std::string(255, 'n'), true},
        {"", false},
        {"../x", false},
        {"/etc/x", false},
        {"//etc/x", false},
        {"a/..", false},
        {"a/../../b", false},
        {"Photo/..", false},
        {"a/../b", false},  // inside after all, but no ".." is ever followed
        {"..", false},
        {".", false},
        {"Custom/dir/", false},  // names a folder, not a file
        {std::string("a\0b", 3), false},
        {"Custom/" + std::string(256, 'n') + "/x", false},
        {std::string(300, 'n'), false},
        {"Custom/a\x01b", false},  // control characters, in any element
        {"Custom/line\nbreak/x", false},
        {"tab\there", false},
        {"del\x7f", false},
        {"Custom/\xc2\x85next", true},  // a C1 control is an XML character
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path.size() > 40 ? c.path.substr(0, 40) + "..." : c.path);
        EXPECT_EQ(c.contained, fs_ops::IsContainedRelativePath(c.path));
    }
}

TEST(FileSurveyorContainment, PathsBuiltFromDeviceFiles) {
    // Photo, Screenshot and Video keep only the last component, so a device
    // path with ".." in front is harmless there but not in Custom.
    struct Case {
        MediaFileType type;
        const char* filePath;
        bool contained;
    };
    const Case kCases[] = {
        {kPhotoFile, "../../etc/IMG.JPG", true},
        {kPhotoFile, "a/..", false},
        {kVideoFile, "/etc/passwd", true},
        {kCustomFile, "../../etc/passwd", false},
        {kCustomFile, "/etc/passwd", true},  // joined below "Custom": "Custom/etc/passwd"
        {kSyncFolderFile, "Notes/../../x", false},
        {kSyncFolderFile, "Notes/a.txt", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.filePath);
        CMediaFile file;
        file.fileType = c.type;
        file.filePath = c.filePath;
        EXPECT_EQ(c.contained, fs_ops::IsContainedRelativePath(
                                   CFileSurveyor::GetFilePathInDeviceFolder(file)));
    }
}

TEST(FileSurveyorContainment, DeviceNamesAndMacs) {
    struct Case {
        std::wstring name;
        bool safe;
    };
    const Case kCases[] = {
        {L"Anna", true},
        {L"Anna's iPhone (2)", true},
        {L"\u00c9l\u00e9onore \u4e2d", true},
        {L".hidden", true},
        {std::wstring(85, L'\u4e2d'), true},  // 255 bytes in UTF-8
        {std::wstring(86, L'\u4e2d'), false},  // 258 bytes
        {L"", false},
        {L".", false},
        {L"..", false},
        {L"a/b", false},
        {L"/", false},
        {std::wstring(L"a\0b", 3), false},
        {std::wstring(1, static_cast<wchar_t>(0xD800)), false},  // no Unicode character
        {L"Phone\x01", false},
        {L"Phone\n2001-01-01", false},
        {L"\tPhone", false},
        {L"Phone\x7f", false},
        {L"Phone\x1b[2J", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name.size());
        EXPECT_EQ(c.safe, fs_ops::IsSafeName(c.name));
        // MACs come as UTF-8 text and follow the same rule.
        if (c.name.find(static_cast<wchar_t>(0xD800)) == std::wstring::npos) {
            EXPECT_EQ(c.safe, fs_ops::IsSafeName(utf16_to_utf8(c.name)));
        }
    }
    EXPECT_FALSE(fs_ops::IsSafeName(std::string("aa:bb\xff")));  // not UTF-8
    EXPECT_TRUE(fs_ops::IsSafeName(std::string("00:11:22:33:44:55")));
    EXPECT_FALSE(fs_ops::IsSafeName(std::string("..")));
    EXPECT_FALSE(fs_ops::IsSafeName(std::string("../x")));
    EXPECT_FALSE(fs_ops::IsSafeName(std::string()));
}

TEST(StorageErrors, ErrnoSortsIntoTheCodeTable) {
    using storage::EFsOperation;
    struct Case {
        int error;
        int deleteCode;
        int renameCode;
    };
    const Case kCases[] = {
        {ENOENT, result::kChangePathFailed, result::kChangePathFailed},
        {EACCES, result::kAccessDenied, result::kAccessDenied},
        {EPERM, result::kAccessDenied, result::kAccessDenied},
        {EROFS, result::kAccessDenied, result::kAccessDenied},
        {EBUSY, result::kAccessDenied, result::kAccessDenied},
        {ENOTEMPTY, result::kAccessDenied, result::kFilesystemError},
        {EEXIST, result::kAccessDenied, result::kFilesystemError},
        {EIO, result::kFilesystemError, result::kFilesystemError},
        {ENOSPC, result::kFilesystemError, result::kFilesystemError},
        {EXDEV, result::kFilesystemError, result::kFilesystemError},
        {0, result::kFilesystemError, result::kFilesystemError},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(c.deleteCode, storage::MapFileSystemError(c.error, EFsOperation::kDelete));
        EXPECT_EQ(c.renameCode, storage::MapFileSystemError(c.error, EFsOperation::kRename));
    }
}

}  // namespace
