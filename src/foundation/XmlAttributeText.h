#pragma once
// Attribute values as the writer of messages and index files (Boost's
// property-tree writer) escapes them, for the list replies and registry
// files that are written straight into their buffer instead of through a
// tree. The two must stay in step: the tests of those writers compare both
// writings byte for byte.
//
// Stateless; safe from any thread.

#include <string>
#include <string_view>

namespace xmltext {

// Appends ` name="value"` with the value escaped: & < > " ' become
// &amp; &lt; &gt; &quot; &apos;, and a value made only of spaces has its
// first space written as &#32; (so it survives the reader's trimming);
// then as MakeXml10Carriable leaves it (tab, LF and CR as character
// references, what XML 1.0 cannot carry as U+FFFD).
void AppendAttribute(std::string& out, std::string_view name, std::string_view value);

}  // namespace xmltext
