// The writing half of "config.cfg". The file is a sequence of lines, each
// ended by one line feed, indented with spaces only:
//
//   [Root]                         4*L spaces, '[', name, ']'   (L = nesting level)
//       [Child]                    child blocks first, in order
//           {Name} = "body"        4*(L+1) spaces, then the values, in order
//       [/Child]                   4*L spaces, "[/", name, ']'
//   [/Root]
//
// In a body a double quote is written twice, and a line feed closes the line
// with '"' and goes on in a continuation line whose opening '"' stands in the
// column of the value line's opening quote (indent + name length + 5). Every
// other byte, NUL, CR and bytes from 0x80 up included, is written as it is.

#include "foundation/CVRSettingsNameSpace.h"
#include "foundation/CVRSettingsValue.h"

namespace {

void Indent(std::ostream& out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        out.put(' ');
    }
}

}  // namespace

void CVRSettingsValue::WriteToStream(std::ostream& out, int nestingLevel) const {
    const size_t indent = 4 * static_cast<size_t>(nestingLevel + 1);
    Indent(out, indent);
    out << '{' << m_name << "} = \"";
    for (char c : m_bytes) {
        if (c == '"') {
            out << "\"\"";
        } else if (c == '\n') {
            out << "\"\n";
            Indent(out, indent + m_name.size() + 5);
            out.put('"');
        } else {
            out.put(c);
        }
    }
    out << "\"\n";
}

size_t CVRSettingsValue::FileBytes(const std::string& name, std::string_view bytes,
                                   int nestingLevel) {
    const size_t indent = 4 * static_cast<size_t>(nestingLevel + 1);
    // Indent, '{', name, "} = \"", the bytes, '"', line feed.
    size_t total = indent + 1 + name.size() + 5 + bytes.size() + 2;
    for (char c : bytes) {
        if (c == '"') {
            total += 1;
        } else if (c == '\n') {
            // '"' before the line feed, the continuation's indent and '"'.
            total += 1 + indent + name.size() + 5 + 1;
        }
    }
    return total;
}

void CVRSettingsNameSpace::PrintNameSpaceToStream(std::ostream& out) const {
    const int level = NestingLevel();
    const size_t indent = 4 * static_cast<size_t>(level);
    Indent(out, indent);
    out << '[' << m_name << "]\n";
    for (const auto& child : m_children) {
        child->PrintNameSpaceToStream(out);
    }
    for (const auto& value : m_values) {
        value->WriteToStream(out, level);
    }
    Indent(out, indent);
    out << "[/" << m_name << "]\n";
}
