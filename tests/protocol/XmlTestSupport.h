#pragma once
// Helpers of the XML message tests: bodies as the receive buffer hands them
// over (with the trailing zero byte), the declaration line, and a view of
// the log lines written since a mark.

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/CVRLog.h"

namespace xmltest {

inline const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// `xml` as a received body: its bytes and one terminating zero byte.
inline std::vector<char> Body(const std::string& xml) {
    std::vector<char> body(xml.begin(), xml.end());
    body.push_back('\0');
    return body;
}

inline std::string Text(const std::vector<char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Remembers the log file's size; Lines() gives the messages of the lines
// appended since then, without their time stamp.
class CLogTail {
public:
    CLogTail() : m_start(FileText().size()) {}

    std::vector<std::string> Lines() const {
        const std::string text = FileText();
        std::vector<std::string> lines;
        std::istringstream stream(text.size() > m_start ? text.substr(m_start) : std::string());
        std::string line;
        while (std::getline(stream, line)) {
            const size_t dash = line.find("  -  ");
            lines.push_back(dash == std::string::npos ? line : line.substr(dash + 5));
        }
        return lines;
    }

    std::string All() const {
        std::string all;
        for (const std::string& line : Lines()) {
            all += line + "\n";
        }
        return all;
    }

private:
    static std::string FileText() {
        std::ifstream in(CVRLog::GetLogFileName(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    size_t m_start;
};

}  // namespace xmltest
