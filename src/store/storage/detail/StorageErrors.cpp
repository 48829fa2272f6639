// Maps file-system errors of removals and renames to result codes; see the
// header for the table.
#include "store/detail/StorageErrors.h"

#include <cerrno>

#include "foundation/CVRLog.h"
#include "foundation/ResultCodes.h"

namespace storage {

// ENOENT maps to kChangePathFailed for any operation; ENOTEMPTY maps to kAccessDenied for a delete
// and kFilesystemError otherwise.
int MapFileSystemError(int error, EFsOperation operation) {
    switch (error) {
        case ENOENT:
            return result::kChangePathFailed;
        case EACCES:
        case EPERM:
        case EROFS:
        case EBUSY:
            return result::kAccessDenied;
        case ENOTEMPTY:
#if EEXIST != ENOTEMPTY
        // Where the two share one value, a second case label would not compile.
        case EEXIST:
#endif
            return operation == EFsOperation::kDelete ? result::kAccessDenied
                                                      : result::kFilesystemError;
        default:
            return result::kFilesystemError;
    }
}

int ReportFileSystemError(const std::string& what, const std::string& object,
                          const boost::system::error_code& error, EFsOperation operation) {
    CVRLog::LogData(what + " " + object + ": " + error.message() +
                    " code: " + std::to_string(error.value()));
    // Logs first, then maps the error's value alone; its category is not checked.
    return MapFileSystemError(error.value(), operation);
}

int WriteFailureCode(int error) {
    // Only a full disk or an exceeded quota becomes kNotEnoughSpace.
    return (error == ENOSPC || error == EDQUOT) ? result::kNotEnoughSpace : result::kFilesystemError;
}

}  // namespace storage
