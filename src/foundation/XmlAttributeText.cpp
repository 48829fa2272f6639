#include "foundation/XmlAttributeText.h"

#include "foundation/XmlText.h"

namespace xmltext {

namespace {

void AppendEscaped(std::string& out, std::string_view value) {
    if (!value.empty() && value.find_first_not_of(' ') == std::string_view::npos) {
        out.append("&#32;");
        out.append(value.size() - 1, ' ');
    } else {
        for (const char c : value) {
            switch (c) {
                case '<':
                    out.append("&lt;");
                    break;
                case '>':
                    out.append("&gt;");
                    break;
                case '&':
                    out.append("&amp;");
                    break;
                case '"':
                    out.append("&quot;");
                    break;
                case '\'':
                    out.append("&apos;");
                    break;
                default:
                    out.push_back(c);
                    break;
            }
        }
    }
}

}  // namespace

void AppendAttribute(std::string& out, std::string_view name, std::string_view value) {
    out.push_back(' ');
    out.append(name);
    out.append("=\"");
    std::string escaped;
    AppendEscaped(escaped, value);
    // As every other reply: only what XML 1.0 carries, tab and line breaks
    // as character references.
    out.append(MakeXml10Carriable(escaped));
    out.push_back('"');
}

}  // namespace xmltext
