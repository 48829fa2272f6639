#pragma once
// Folder listings for the site's folder picker: the sub-folders of a folder
// with whether each has sub-folders of its own, the file names of a folder,
// and the one-entry drive list of this platform. Each call opens and closes
// its own directory handle and returns a snapshot of one pass; safe on any
// number of threads at once.
//
// Listings are reply texts (ReplyText.h); names are escaped in them.

#include <list>
#include <optional>
#include <string>

// The drive list of a system with one root: just "/".
std::list<std::string> GetListOfFixedDrives();

// The folder a page asks to list, resolved: absolute, free of NUL and
// control characters, and resolved through every symbolic link to the
// folder it names. nullopt (logged) when the text is none of that or the
// folder does not exist; the caller then answers with an empty listing.
std::optional<std::string> ResolveListingFolder(const std::string& folder);

// Whether `path` holds an entry that is a directory other than "." and ".."
// (hidden folders count). When the folder cannot be opened the result is
// false and `notADirectory` tells whether that was because `path` is no
// directory.
bool IsDirHasSubDirsLnx(const std::string& path, bool& notADirectory);

// "[" + "{DirectoryName:'<name>',HasSubDirs:'1' or '0'}" for each
// sub-folder, joined by ",", + "]", sorted with strNoCaseLessThan; "[]" for
// a folder without sub-folders, empty text (not "[]") when `folder` cannot
// be opened. A sub-folder that cannot be opened for another reason than
// being no directory stays in the list with HasSubDirs '0'.
std::string GetSubfolderJSONLnx(const std::string& folder);

// "[" + "{FileName:'<name>'}" for each regular file (hidden ones included,
// links and other kinds left out), joined by ",", + "]", sorted; empty
// text when `folder` cannot be opened.
std::string getFileListJSONLnx(const std::string& folder);

// The listings' order: byte by byte over the shorter length, each byte
// lower-cased and taken as a signed 8-bit value (so the bytes of non-ASCII
// characters sort before ASCII), the first difference deciding; a text that
// begins the other sorts first.
bool strNoCaseLessThan(const std::string& a, const std::string& b);
