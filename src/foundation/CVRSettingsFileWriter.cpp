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
//
// The text is built in one string: the store makes it while readers wait on
// its lock, and a file grown by the devices' saves runs to megabytes, so the
// bytes between quotes and line feeds go in as whole runs.

#include "foundation/CVRSettingsNameSpace.h"
#include "foundation/CVRSettingsValue.h"

void CVRSettingsValue::AppendText(std::string& out, int nestingLevel) const {
    const size_t indent = 4 * static_cast<size_t>(nestingLevel + 1);
    out.append(indent, ' ');
    out += '{';
    out += m_name;
    out += "} = \"";
    const char* run = m_bytes.data();
    const char* const end = run + m_bytes.size();
    for (const char* at = run; at != end; ++at) {
        if (*at != '"' && *at != '\n') {
            continue;
        }
        out.append(run, static_cast<size_t>(at - run));
        run = at + 1;
        if (*at == '"') {
            out += "\"\"";
        } else {
            out += "\"\n";
            out.append(indent + m_name.size() + 5, ' ');
            out += '"';
        }
    }
    out.append(run, static_cast<size_t>(end - run));
    out += "\"\n";
}

void CVRSettingsValue::WriteToStream(std::ostream& out, int nestingLevel) const {
    std::string text;
    AppendText(text, nestingLevel);
    out << text;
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

void CVRSettingsNameSpace::AppendText(std::string& out) const {
    AppendText(out, NestingLevel());
}

void CVRSettingsNameSpace::AppendText(std::string& out, int level) const {
    const size_t indent = 4 * static_cast<size_t>(level);
    out.append(indent, ' ');
    out += '[';
    out += m_name;
    out += "]\n";
    for (const auto& child : m_children) {
        child->AppendText(out, level + 1);
    }
    for (const auto& value : m_values) {
        value->AppendText(out, level);
    }
    out.append(indent, ' ');
    out += "[/";
    out += m_name;
    out += "]\n";
}

void CVRSettingsNameSpace::PrintNameSpaceToStream(std::ostream& out) const {
    std::string text;
    AppendText(text);
    out << text;
}
