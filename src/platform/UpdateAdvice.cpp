/*
 * Picks one of three localized update texts from where the executable lies, then fills the text's
 * "%@" places in order. A path under /usr gets the package-manager text. A folder three levels up
 * that holds both scripts/run and .git counts as a clone. Anything else gets the by-hand text with
 * the path, or "?" when the path is empty.
 */
#include "platform/UpdateAdvice.h"

#include <sys/stat.h>

#include <vector>

namespace platform {

namespace {

// Fills "%@" places left to right, one argument each. The search resumes after the inserted text,
// so an argument containing "%@" is never filled itself. Surplus arguments are dropped and surplus
// places stay as they are.
std::string Fill(std::string text, const std::vector<std::string>& args) {
    size_t from = 0;
    for (const std::string& arg : args) {
        const size_t place = text.find("%@", from);
        if (place == std::string::npos) {
            break;
        }
        text.replace(place, 2, arg);
        from = place + arg.size();
    }
    return text;
}

// A path with no '/' or only a leading one gives "/"; for example "/opt/a" gives "/opt".
std::string Parent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::string UpdateAdvice(const std::string& executable, const std::string& appName,
                         const ILocalizer& localizer) {
    if (executable.rfind("/usr/", 0) == 0) {
        return Fill(localizer.Text("STR_UPDATES_FROM_PACKAGE_MANAGER"), {appName});
    }
    // <clone>/build/bin/<program>, or another build folder of the clone.
    const std::string clone = Parent(Parent(Parent(executable)));
    // For "/home/u/src/build/bin/prog" the three Parent calls give "/home/u/src". An empty
    // executable is ruled out first, since Parent("") would give "/" and the test would look at
    // the root.
    if (!executable.empty() && Exists(clone + "/scripts/run") && Exists(clone + "/.git")) {
        return Fill(localizer.Text("STR_UPDATES_FROM_CLONE"), {appName, clone});
    }
    return Fill(localizer.Text("STR_UPDATES_BY_HAND"),
                {appName, executable.empty() ? std::string("?") : executable});
}

}  // namespace platform
