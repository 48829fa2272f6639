#include "server/PinCode.h"

#include <cstdint>

#include "server/detail/KernelRandom.h"

namespace {

// A uniform value below `bound` (at most 256): bytes at or above the largest
// multiple of `bound` are drawn again, so no digit is favoured.
bool DrawBelow(unsigned bound, unsigned& value) {
    const unsigned limit = 256 - (256 % bound);
    for (int attempt = 0; attempt < 64; ++attempt) {
        uint8_t byte = 0;
        if (!FillKernelRandom(&byte, 1)) {
            return false;
        }
        if (byte < limit) {
            value = byte % bound;
            return true;
        }
    }
    return false;
}

}  // namespace

std::string MakePinCode() {
    std::string pin;
    unsigned digit = 0;
    // The first digit is 1 to 9: a PIN never starts with "0".
    if (!DrawBelow(9, digit)) {
        digit = 0;
    }
    pin.push_back(static_cast<char>('1' + digit));
    for (int i = 1; i < 4; ++i) {
        if (!DrawBelow(10, digit)) {
            digit = 0;
        }
        pin.push_back(static_cast<char>('0' + digit));
    }
    return pin;
}

bool PinCodesEqual(const std::string& given, const std::string& expected) {
    // Walk the expected PIN whole whatever the given text holds, folding
    // every difference into one value, so the time says nothing about how
    // many leading digits were right.
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= static_cast<unsigned>(g ^ static_cast<unsigned char>(expected[i]));
    }
    return difference == 0;
}
