#pragma once
// The PIN a new device must enter: its form and how it is drawn and checked.

#include <string>

// Four decimal digits, the first 1 to 9, drawn uniformly from the kernel's
// random source (getrandom), so a PIN cannot be predicted from the time.
std::string MakePinCode();

// True when both texts are equal; the time taken depends only on their
// lengths, not on where they first differ.
bool PinCodesEqual(const std::string& given, const std::string& expected);
