#pragma once
// The English texts of the shell's "STR_" keys. A text used as a format
// carries "%@" where the shell fills in its arguments, in order.

#include <string>

#include "platform/ILocalizer.h"

namespace platform {

// Immutable; thread-safe.
class CEnglishLocalizer final : public ILocalizer {
public:
    std::string Text(const std::string& key) const override;
};

}  // namespace platform
