#pragma once
// Where the running executable lives, as the operating system reports it.
// Linux stand-in for the macOS executable-path call: /proc/self/exe.

#include <string>

namespace platform {

// Returns the absolute path of the running executable, or an empty string
// when it cannot be read or is longer than 4095 bytes.
std::string GetExecutablePath();

}  // namespace platform
