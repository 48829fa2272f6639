#pragma once
// The file manager's favourite places.

#include <string>

namespace platform {

class IFavorites {
public:
    virtual ~IFavorites() = default;
    // Adds `folder` at the end of the user's favourites unless it is there
    // already. False when they could not be written.
    virtual bool Add(const std::string& folder) = 0;
};

}  // namespace platform
