#pragma once
// The texts behind the "STR_" keys the shell shows.

#include <string>

namespace platform {

// Thread-safe (immutable).
class ILocalizer {
public:
    virtual ~ILocalizer() = default;
    // The text of `key`, or an empty text for a key it does not know.
    virtual std::string Text(const std::string& key) const = 0;
};

}  // namespace platform
