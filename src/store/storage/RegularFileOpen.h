#pragma once
// Opening a stored file for reading without letting what sits at its path
// stall or mislead the caller. A named pipe opened for reading blocks until a
// writer comes, a device node can block or never end, and a final symbolic
// link would hand out whatever it points at; a device fetching a file must
// get a refusal for all of them, never a hung connection. Everything that
// reads a stored file's bytes (sending, digests, thumbnails and video
// frames) goes through here first and then reads from the one descriptor it
// returns.

#include <sys/stat.h>

#include <string>

#include <boost/filesystem/path.hpp>

#include "foundation/UniqueFd.h"

namespace storage {

// Whether a symbolic link as the path's last element is refused (a file a
// device names) or followed (files the user chose on this computer).
enum class EFinalLink { kRefuse, kFollow };

// Opens `file` read-only, close-on-exec, without blocking on the open, and
// keeps it only when it is a regular file. On success returns the
// descriptor (in blocking mode again) with its fstat in `info`. On failure
// returns an invalid descriptor, leaves `info` unspecified and puts the
// reason in `reason` (the errno text, or "not a regular file"); errno is
// then ENOENT for a missing file.
utils::CUniqueFd OpenRegularFileForReading(const boost::filesystem::path& file, struct stat& info,
                                           std::string& reason,
                                           EFinalLink finalLink = EFinalLink::kRefuse);

// As OpenRegularFileForReading, for the file `relative` below the folder
// open as `baseFd` with no symbolic link anywhere on the way, its last
// element included (OpenBeneath); errno is ENOENT for a missing file and
// ELOOP or EXDEV for a link.
utils::CUniqueFd OpenRegularFileBeneath(int baseFd, const std::string& relative, struct stat& info,
                                        std::string& reason);

// A path through which a library that only opens files by name (OpenCV's
// decoders) reads the file already open as `fd`, so it reads exactly the
// file that was checked, whatever is renamed into its place meanwhile.
// Falls back to `file` itself when the process has no /proc.
std::string PathForOpenDescriptor(int fd, const boost::filesystem::path& file);

}  // namespace storage
