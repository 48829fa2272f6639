#pragma once
// What an XML 1.0 document can carry. Boost's XML writer escapes markup
// characters but copies every other byte of a value as it is, so a device
// name holding U+0001, or a stored file name that is not UTF-8, would make
// a reply (or a side file) that no reader accepts. Every XML text the
// system writes passes through here once, after Boost has written it.

#include <string>

// `written` (a declaration line, then elements without line breaks, as the
// writer makes it with indentation off) made well-formed whatever the
// values held:
// - a byte sequence that is not UTF-8, and a character XML 1.0 has no
//   place for (U+0000..U+001F other than tab, LF and CR; U+FFFE, U+FFFF),
//   becomes U+FFFD;
// - tab, LF and CR after the declaration's own line break become character
//   references, so a reader's attribute normalisation cannot turn them into
//   spaces and the value reads back as it was.
// Text that needs none of this comes back unchanged.
std::string MakeXml10Carriable(const std::string& written);

// True for text that is valid UTF-8 and holds no control character
// (U+0000..U+001F, U+007F): what a name may hold to be stored, logged and
// sent as it is.
bool IsPlainText(const std::string& text);
