#include "foundation/AppPaths.h"

#include <unistd.h>

#include <cstdlib>

#include "foundation/TextHelpers.h"
#include "platform/ExecutablePath.h"

const std::string strDefaultMainFolderName = "VORTANSyncStorage";

namespace {

constexpr const char* kDefaultApplicationFolder = "/var/lib/VORTAN Sync/";
constexpr const char* kApplicationFolderVariable = "VORTAN_SYNC_HOME";

std::string ReadApplicationFolder() {
    const char* fromEnvironment = std::getenv(kApplicationFolderVariable);
    std::string folder = (fromEnvironment != nullptr && fromEnvironment[0] != '\0')
                             ? std::string(fromEnvironment)
                             : std::string(kDefaultApplicationFolder);
    if (folder.back() != '/') {
        folder.push_back('/');
    }
    // A relative folder is taken from the working folder of the start, so
    // the folder stays one whatever the process or its children do later
    // (the move-over builds beside it, the login entry names it). A working
    // folder that cannot be read leaves it as it was given.
    char working[4096];
    if (folder[0] != '/' && ::getcwd(working, sizeof working) != nullptr) {
        folder = std::string(working) + "/" + folder;
    }
    return folder;
}

}  // namespace

const std::string& ApplicationFolder() {
    static const std::string folder = ReadApplicationFolder();
    return folder;
}

std::string ApplicationFolderAssignment() {
    const std::string& folder = ApplicationFolder();
    if (folder == kDefaultApplicationFolder) {
        return std::string();
    }
    return std::string(kApplicationFolderVariable) + "=" + folder;
}

std::string GenerateLocalFileFullName(const std::string& name) {
    return ApplicationFolder() + name;
}

std::wstring GetDefaultMainFolderPathW() {
    return utf8_to_utf16(GenerateLocalFileFullName(strDefaultMainFolderName) + "/");
}

const wchar_t* GetAllUsersApplicationPath() {
    static const std::wstring folder = utf8_to_utf16(ApplicationFolder());
    return folder.c_str();
}

std::string GetExecutablePath() {
    return platform::GetExecutablePath();
}

std::string NormalizePath(const std::string& path) {
    std::string result = path;
    for (char& c : result) {
        if (c == '\\') {
            c = '/';
        }
    }
    return result;
}

std::string GenerateWebFullName(const std::string& relative) {
    std::string path = NormalizePath(GetExecutablePath());
    const size_t last = path.rfind('/');
    if (last != std::string::npos) {
        path.erase(last);
    }
    const size_t parent = path.rfind('/');
    path = parent == std::string::npos ? std::string() : path.substr(0, parent + 1);
    return path + relative;
}

std::string GetFirstRunMarkerPath() {
    return GenerateWebFullName("www/fr.dat");
}
