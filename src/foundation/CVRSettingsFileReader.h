#pragma once
// The reading half of "config.cfg": a lenient line reader that rebuilds the
// settings tree. It skips spaces inside tags and value names, accepts
// missing ']' and '}' and ignores text after a closing ']' or quote, but
// stops at the first line it cannot place, so one damaged line never puts
// values into the wrong namespace.

#include <string>
#include <vector>

class CVRSettingsNameSpace;
class CVRSettingsValue;

// Why a line was refused; 0 means accepted. The numbers are stable: they
// appear in the log line of a damaged file.
namespace settings_file {
constexpr int kLineAccepted = 0;
constexpr int kTagSlashMisplaced = 1;  // a second '/', or a '/' after a name character
constexpr int kTagBracketInside = 2;  // '[' inside the tag
constexpr int kTagBadCharacter = 3;  // not a letter, digit, space, '/', '[' or ']'
constexpr int kValueBraceInside = 4;  // '{' inside the braces
constexpr int kValueNameBadCharacter = 5;  // not a letter, digit, '_' or space
constexpr int kCloseWithoutOpen = 6;  // closing tag while no tag is open
constexpr int kCloseMismatch = 7;  // closing tag for another than the innermost tag
constexpr int kDuplicateNameSpace = 8;  // opening tag for a child that already exists
constexpr int kOutsideRootNotRoot = 9;  // opening tag outside any namespace, not "Root"
constexpr int kValueOutsideNameSpace = 10;  // value line outside any namespace
constexpr int kDuplicateValue = 11;  // value name the namespace already has
constexpr int kUnknownLine = 12;  // first character none of '#', '[', '{', '"'
constexpr int kBodyUnterminated = 13;  // line ends before the closing quote
constexpr int kValueWithoutQuote = 14;  // value line without any double quote
constexpr int kContinuationWithoutValue = 15;  // continuation line with no value to continue
}  // namespace settings_file

// Reads lines into the tree under one root. Holds the cursor (current
// namespace, current value, names of the open tags) between lines. Borrows
// the root, which must outlive it. One thread at a time.
class CVRSettingsFileReader {
public:
    explicit CVRSettingsFileReader(CVRSettingsNameSpace* root);
    CVRSettingsFileReader(const CVRSettingsFileReader&) = delete;
    CVRSettingsFileReader& operator=(const CVRSettingsFileReader&) = delete;

    // Places one line (without its line feed) into the tree. Returns
    // kLineAccepted or the reason it was refused; a refused line may still
    // have created an empty value (codes 13 and 14), which stays.
    int HandleString(const std::string& line);

    // Reads `contents` line by line (a last line without a line feed
    // included) until the first refused line. Returns kLineAccepted when
    // every line was accepted, else the code, with `*failedLine` (1-based)
    // set to the refused line's number when given.
    int ReadAll(const std::string& contents, size_t* failedLine);

private:
    int GetNameSpace(const std::string& line, size_t bracket);
    int GetValueName(const std::string& line, size_t brace);
    int GetValueBody(const std::string& line, size_t quote, bool firstLine);

    // Set at construction.
    CVRSettingsNameSpace* const m_root;

    CVRSettingsNameSpace* m_pCurrentNS = nullptr;
    CVRSettingsValue* m_pCurrentValue = nullptr;
    std::vector<std::string> m_vecLoadedNS;
};
