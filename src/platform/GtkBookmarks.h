#pragma once
// Favourite places as GTK's file chooser and most Linux file managers keep
// them: "<config>/gtk-3.0/bookmarks", one "file://" URI a line, optionally
// followed by a blank and a label. Plain file work, no toolkit needed.

#include <string>

#include "platform/IFavorites.h"

namespace platform {

// One thread at a time.
class CGtkBookmarks final : public IFavorites {
public:
    // `file` empty: the default place.
    explicit CGtkBookmarks(std::string file = std::string());

    bool Add(const std::string& folder) override;
    bool Replace(const std::string& from, const std::string& to) override;

    const std::string& File() const { return m_file; }

    // "file://" and the path with every byte outside the unreserved set
    // and '/' percent-encoded (exposed for tests).
    static std::string FileUri(const std::string& path);

private:
    const std::string m_file;
};

}  // namespace platform
