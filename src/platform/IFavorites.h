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
    // Points the favourite of `from`, if there is one, at `to` instead (its
    // label and place kept), so a folder that moved leaves no favourite of
    // the folder that is gone. True when there was none or it was rewritten.
    virtual bool Replace(const std::string& from, const std::string& to) = 0;
};

}  // namespace platform
