#pragma once
// The text form of the page replies: a list in square brackets of records
// in braces, each field a key, ':' and a single-quoted value, for example
// [{deviceName:'Phone',allowBrowsing:'1'}].
//
// Values come from phones (device names), from the file system (folder
// names) and from the user, so every value is escaped: '\' before '\' and
// '\'', and "\u00XX" for every character below U+0020 and for '<', '>' and
// '&'. No value can then end its string early or be read as markup; the
// pages' parser undoes exactly these escapes. Stateless.

#include <string>
#include <utility>
#include <vector>

// `value` (UTF-8) escaped for the inside of a single-quoted reply value.
std::string EscapeReplyValue(const std::string& value);

// UTF-8 of `text`; code points that UTF-8 cannot carry (a damaged settings
// value) are left out rather than thrown on.
std::string ReplyUtf8(const std::wstring& text);

// One record, fields in the order added. Keys are the pages' fixed words
// and written as they are; values are escaped.
class CReplyRecord {
public:
    CReplyRecord& Add(const char* key, const std::string& value);
    CReplyRecord& Add(const char* key, const std::wstring& value);
    // "{key:'value',...}".
    std::string Text() const;

private:
    std::string m_fields;
};

// "[" + the records' texts joined by "," + "]"; "[]" for none.
std::string ReplyList(const std::vector<CReplyRecord>& records);
