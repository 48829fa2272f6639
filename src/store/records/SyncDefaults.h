#pragma once
// Placeholder values that a record holds until a device, a message or the
// settings supply the real one. Several subsystems compare against them
// (a device still named "unknownDevice" may not authorise), so they are
// spelled once, here. Plain character arrays rather than std::string so
// that they are usable during static initialisation of other files.

inline constexpr char strUnknownFileName[] = "unknownFilename";
inline constexpr char strUnknownDevice[] = "unknownDevice";
inline constexpr wchar_t wstrUnknownDevice[] = L"unknownDevice";
inline constexpr char strUnknownMac[] = "unknownMac";
// "Never": the epoch in the general and in the web date form.
inline constexpr char strUnknownDate[] = "1970-01-01 00:00:00";
inline constexpr char strUnknownDateWeb[] = "1970-01-01-00-00-00";
inline constexpr char strUnknownMarker[] = "unknownGUID";
inline constexpr char strInvalidHash[] = "invalid_hash";
inline constexpr char strUnknownLanguage[] = "";
inline constexpr wchar_t wstrDefaultAdmin[] = L"admin";
