#pragma once
// The one place where a file-system error number becomes a result code of
// the storage manager. The companion applications know the codes, and the
// code table was first written against the error numbers of other systems
// (2 no such file, 5 access denied, 32 in use, 145 folder not empty), so the
// Linux numbers are sorted into those four rows here.

#include <string>

#include <boost/system/error_code.hpp>

namespace storage {

// Which table column applies: removals and renames differ only in the row of
// "folder not empty / already exists".
enum class EFsOperation { kDelete, kRename };

// The result code for errno `error` in operation `operation`:
//   ENOENT                      -> 1001
//   EACCES, EPERM, EROFS, EBUSY -> 1012
//   ENOTEMPTY, EEXIST           -> 1012 (delete), 1003 (rename)
//   anything else               -> 1003
int MapFileSystemError(int error, EFsOperation operation);

// The code of a failed write of received bytes: 1006 when the volume is
// full (ENOSPC, EDQUOT), else 1003.
int WriteFailureCode(int error);

// Logs "<what> <object>: <error text> code: <errno>" and returns the mapped
// code.
int ReportFileSystemError(const std::string& what, const std::string& object,
                          const boost::system::error_code& error, EFsOperation operation);

}  // namespace storage
