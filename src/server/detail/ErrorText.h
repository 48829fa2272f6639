#pragma once
// The tail the server's socket log lines give a failed call: the number and
// its text, so a line reads "Failed to bind ... . Error code: 98 (Address
// already in use)".

#include <cstring>
#include <string>

namespace server_detail {

inline std::string ErrorSuffix(int error) {
    return ". Error code: " + std::to_string(error) + " (" + std::strerror(error) + ")";
}

}  // namespace server_detail
