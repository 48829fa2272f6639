#pragma once
// Making what was written reach the disk. A success answer is a promise
// (a phone frees its copy once an upload is acknowledged), so every writer
// that answers for its bytes goes through here: a received file is synced
// before the rename that publishes it and its folder after; a copied tree
// is flushed with its whole file system before the settings name it; a
// small file replaced whole syncs its temporary and its folder.
//
// Each call retries EINTR and otherwise returns false with errno set; the
// caller logs, since only it knows what the bytes were for. After a failed
// sync the bytes must count as lost: Linux may drop the error once it has
// reported it, so a second sync that succeeds proves nothing.

#include <cstdint>
#include <string>

// The file open as `fd`: its bytes and the metadata that describe them
// (size, mode, times), as fsync(2).
[[nodiscard]] bool SyncFile(int fd);

// The entries of the folder open as `folderFd` (names made, renamed or
// removed in it), so a rename there survives a power cut. `folderFd` may be
// an O_PATH descriptor; the folder is then opened for the sync.
[[nodiscard]] bool SyncFolder(int folderFd);
// The same for the folder at `folder`.
[[nodiscard]] bool SyncFolder(const std::string& folder);

// Everything written to the file system that holds `path` (syncfs(2)): one
// call for a whole tree copied file by file, where a sync of each file and
// folder would cost a disk flush apiece.
[[nodiscard]] bool SyncFileSystemOf(const std::string& path);

// Starts writing the bytes [offset, offset + length) of `fd` to the disk and
// returns without waiting (sync_file_range with SYNC_FILE_RANGE_WRITE), so
// that the SyncFile of a large file that follows waits only for its tail
// instead of writing the whole file at once. Promises nothing by itself,
// and a failure only loses the head start: it is ignored.
void StartWriteBack(int fd, uint64_t offset, uint64_t length);
