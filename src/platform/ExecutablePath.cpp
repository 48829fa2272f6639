/*
 * Reads the /proc/self/exe link; a result that fills the whole buffer may be cut short, so it is
 * rejected.
 */
#include "platform/ExecutablePath.h"

#include <unistd.h>

namespace platform {

std::string GetExecutablePath() {
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer)) {
        return std::string();
    }
    return std::string(buffer, static_cast<size_t>(length));
}

}  // namespace platform
