#pragma once
// The chooser of files and folders to send to a device.

#include <optional>
#include <string>
#include <vector>

namespace platform {

// Texts of the chooser (already localised). Plain value.
struct SendPanelTexts {
    std::string title;
    // The confirm button.
    std::string confirm;
    // The first step asks which kind to choose: files or folders (one
    // chooser cannot offer both kinds at once).
    std::string question;
    std::string files;
    std::string folders;
    std::string cancel;
};

// Main thread only.
class IOpenPanel {
public:
    virtual ~IOpenPanel() = default;
    // Lets the user choose several files or several folders. Their absolute
    // paths in the chooser's order, or nullopt when cancelled.
    virtual std::optional<std::vector<std::string>> ChooseItems(const SendPanelTexts& texts) = 0;
};

}  // namespace platform
