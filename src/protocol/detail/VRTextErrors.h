#pragma once
// The English text sent beside each result code in the StandardResponse
// element of every response, so a device can show it as it is.

#include <string>

// Stateless code-to-text lookup. Immutable: safe from any thread; the one
// instance is a function-local static built on first use.
class VRTextErrors {
public:
    static VRTextErrors& Instance();

    // The text of `code`; some codes deliberately have the empty text (the
    // device shows its own message for them). Any other value, negative
    // ones included, gives "Unknown error".
    std::string GetErrorMsg(int code) const;

private:
    VRTextErrors() = default;
};
