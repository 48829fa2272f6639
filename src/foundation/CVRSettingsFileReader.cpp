/*
 * Parses settings-file text into the tree below a borrowed root, keeping a cursor between lines:
 * the current namespace, the value that quoted lines extend, and a stack of open tag names.
 * ReadAll splits the text on '\n' and hands each line to HandleString. HandleString dispatches on
 * the first non-space character to GetNameSpace, GetValueName or GetValueBody. The first refused
 * line stops the read. A value's bytes arrive in pieces: the name line gives the first quoted
 * part, and each later quoted line appends a line feed and its own part.
 */
#include "foundation/CVRSettingsFileReader.h"

#include "foundation/CVRSettingsNameSpace.h"
#include "foundation/CVRSettingsValue.h"
#include "foundation/SettingsNameRules.h"

using namespace settings_file;

CVRSettingsFileReader::CVRSettingsFileReader(CVRSettingsNameSpace* root) : m_root(root) {}

// Example: "a\nb" and "a\nb\n" both give two lines; empty contents give none and are accepted;
// "\n\n" gives two empty lines, which count toward the numbering.
int CVRSettingsFileReader::ReadAll(const std::string& contents, size_t* failedLine) {
    size_t lineNumber = 0;
    size_t start = 0;
    while (start < contents.size()) {
        const size_t end = contents.find('\n', start);
        const size_t stop = end == std::string::npos ? contents.size() : end;
        ++lineNumber;
        const int code = HandleString(contents.substr(start, stop - start));
        if (code != kLineAccepted) {
            if (failedLine != nullptr) {
                *failedLine = lineNumber;
            }
            return code;
        }
        // When no line feed remained, this passes the end and ends the loop, so a final line feed
        // adds no empty line.
        start = stop + 1;
    }
    return kLineAccepted;
}

int CVRSettingsFileReader::HandleString(const std::string& line) {
    // Only 0x20 counts as indentation: a tab or a CR is damage, not layout.
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) {
        return kLineAccepted;
    }
    switch (line[first]) {
        case '#':
            return kLineAccepted;
        case '[':
            return GetNameSpace(line, first);
        case '{':
            return GetValueName(line, first);
        case '"':
            return GetValueBody(line, first, false);
        default:
            return kUnknownLine;
    }
}

// Spaces are dropped from the tag name, so "[ Dev ices ]" names "Devices"; a '/' before any name
// character makes it a closing tag, as in "[/Devices]".
int CVRSettingsFileReader::GetNameSpace(const std::string& line, size_t bracket) {
    std::string name;
    bool closing = false;
    for (size_t i = bracket + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ') {
            continue;
        }
        if (c == '/') {
            if (closing || !name.empty()) {
                return kTagSlashMisplaced;
            }
            closing = true;
            continue;
        }
        if (c == '[') {
            return kTagBracketInside;
        }
        if (c == ']') {
            break;  // whatever follows is ignored
        }
        if (!IsNameSpaceNameChar(c)) {
            return kTagBadCharacter;
        }
        name.push_back(c);
    }

    if (closing) {
        if (m_vecLoadedNS.empty()) {
            return kCloseWithoutOpen;
        }
        // Only the innermost open tag may be closed: after "[Root]" and "[Devices]", "[/Root]" is
        // refused.
        if (m_vecLoadedNS.back() != name) {
            return kCloseMismatch;
        }
        m_vecLoadedNS.pop_back();
        // The open tags and the current namespace move together, so a
        // non-empty stack always has a current namespace.
        m_pCurrentNS = m_pCurrentNS != nullptr ? m_pCurrentNS->Parent() : nullptr;
        return kLineAccepted;
    }

    // A repeated child tag is refused rather than merged, while at the top level only the root's
    // own name may open, which reenters the root.
    if (m_pCurrentNS != nullptr) {
        if (m_pCurrentNS->FindChildNameSpace(name) != nullptr) {
            return kDuplicateNameSpace;
        }
        m_pCurrentNS = m_pCurrentNS->AddChildNameSpace(name);
    } else {
        // A second root block adds to the same root.
        if (name != m_root->Name()) {
            return kOutsideRootNotRoot;
        }
        m_pCurrentNS = m_root;
    }
    m_vecLoadedNS.push_back(name);
    // After an opening tag no value is current, so a quoted line that follows is refused (code 15)
    // instead of extending a value of the outer namespace.
    m_pCurrentValue = nullptr;
    return kLineAccepted;
}

int CVRSettingsFileReader::GetValueName(const std::string& line, size_t brace) {
    std::string name;
    for (size_t i = brace + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ') {
            continue;
        }
        if (c == '{') {
            return kValueBraceInside;
        }
        if (c == '}') {
            break;
        }
        if (!IsValueNameChar(c)) {
            return kValueNameBadCharacter;
        }
        name.push_back(c);
    }
    if (m_pCurrentNS == nullptr) {
        return kValueOutsideNameSpace;
    }
    if (m_pCurrentNS->FindValueByName(name) != nullptr) {
        return kDuplicateValue;
    }
    // The value is created before its body is read, which is why a refused body leaves an empty
    // value behind.
    m_pCurrentValue = m_pCurrentNS->AddChildValue(name);
    // The name cannot hold a quote, so the first quote of the line is the
    // body's, whatever stands between the '}' and it.
    const size_t quote = line.find('"');
    if (quote == std::string::npos) {
        return kValueWithoutQuote;
    }
    return GetValueBody(line, quote, true);
}

// Inside the quotes, a doubled quote stands for one: the line "ab""c" yields ab"c.
int CVRSettingsFileReader::GetValueBody(const std::string& line, size_t quote, bool firstLine) {
    std::string bytes;
    if (!firstLine) {
        if (m_pCurrentValue == nullptr) {
            return kContinuationWithoutValue;
        }
        // The line feed that ended the previous line belongs to the value.
        bytes.push_back('\n');
    }
    for (size_t i = quote + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c != '"') {
            bytes.push_back(c);
            continue;
        }
        if (i + 1 < line.size() && line[i + 1] == '"') {
            bytes.push_back('"');
            ++i;
            continue;
        }
        // Bytes reach the value only once the closing quote is found, so an unterminated line adds
        // nothing to it.
        m_pCurrentValue->AppendBinary(bytes);
        return kLineAccepted;  // text after the closing quote is ignored
    }
    return kBodyUnterminated;
}
