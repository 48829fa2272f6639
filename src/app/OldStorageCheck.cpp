/*
 * Decides, by comparing path elements, whether an old storage folder may be copied and then
 * deleted, and prepares the paths that comparison needs. CheckOldStorage and IsSameOrInside only
 * compare the elements that Elements yields and never touch the disk, so callers pass paths
 * already made absolute and free of links by ResolvedPath. AccountHomeFolders supplies the home
 * folders, resolved the same way.
 */
#include "app/OldStorageCheck.h"

#include <pwd.h>

#include <utility>

#include <boost/filesystem.hpp>

#include "foundation/TextHelpers.h"

namespace {

// The non-empty elements of an absolute path, "." left out.
std::vector<std::string> Elements(const std::string& path) {
    std::vector<std::string> elements;
    for (std::string& element : SplitPathElements(path)) {
        if (element != ".") {
            elements.push_back(std::move(element));
        }
    }
    return elements;
}

}  // namespace

bool IsSameOrInside(const std::string& inner, const std::string& outer) {
    const std::vector<std::string> innerElements = Elements(inner);
    const std::vector<std::string> outerElements = Elements(outer);
    // With fewer elements, inner cannot lie below outer: "/a" against "/a/b" is 1 element against
    // 2, so false.
    if (innerElements.size() < outerElements.size()) {
        return false;
    }
    for (size_t i = 0; i < outerElements.size(); ++i) {
        // Whole elements are compared, so "/a/bc" against "/a/b" fails at "bc" versus "b".
        if (innerElements[i] != outerElements[i]) {
            return false;
        }
    }
    return true;
}

OldStorageProblem CheckOldStorage(const std::string& oldStorage, const std::string& newFolder,
                                  const std::vector<std::string>& homeFolders) {
    // No elements left means the root, "/" or "/./".
    if (Elements(oldStorage).empty()) {
        return OldStorageProblem::eSystemRoot;
    }
    for (const std::string& home : homeFolders) {
        if (!home.empty() && IsSameOrInside(home, oldStorage)) {
            return OldStorageProblem::eHoldsHomeFolder;
        }
    }
    // This runs before the reverse check, so an old storage equal to the new folder reports
    // eHoldsNewFolder.
    if (IsSameOrInside(newFolder, oldStorage)) {
        return OldStorageProblem::eHoldsNewFolder;
    }
    if (IsSameOrInside(oldStorage, newFolder)) {
        return OldStorageProblem::eInsideNewFolder;
    }
    return OldStorageProblem::eNone;
}

std::string ResolvedPath(const std::string& path) {
    if (path.empty() || path[0] != '/') {
        return std::string();
    }
    boost::system::error_code error;
    const boost::filesystem::path resolved = boost::filesystem::weakly_canonical(path, error);
    if (error) {
        return std::string();
    }
    return resolved.lexically_normal().string();
}

std::vector<std::string> AccountHomeFolders(const std::string& extra) {
    std::vector<std::string> homes;
    if (!extra.empty()) {
        homes.push_back(ResolvedPath(extra));
    }
    // The database is read once, on the one thread that migrates.
    ::setpwent();
    while (const passwd* account = ::getpwent()) {
        if (account->pw_dir != nullptr && account->pw_dir[0] == '/') {
            const std::string home = ResolvedPath(account->pw_dir);
            // A home that cannot be resolved is dropped rather than kept as an empty path.
            if (!home.empty()) {
                homes.push_back(home);
            }
        }
    }
    ::endpwent();
    return homes;
}
