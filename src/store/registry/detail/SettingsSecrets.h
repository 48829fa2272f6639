#pragma once
// Secret settings values (certificate, administrator and proxy passwords):
// stored as the bytes CCrypter makes, never in the clear. Used only by the
// files that implement CSettingsManager.

#include <string>

namespace settings_secrets {

// The decrypted value; empty when it is missing or cannot be decrypted (the
// latter is logged by name, never with the value).
std::string ReadNarrowSecret(const std::string& name, const std::string& path);
std::wstring ReadWideSecret(const std::string& name, const std::string& path);

// Encrypts and stores. False, with nothing written and a log line, when the
// value cannot be encrypted; false when the settings file cannot be written
// (outside a transaction).
bool WriteNarrowSecret(const std::string& name, const std::string& path, const std::string& text);
bool WriteWideSecret(const std::string& name, const std::string& path, const std::wstring& text);

}  // namespace settings_secrets
