#pragma once
// Attribute reading and writing shared by every message record. A message
// body is one Root element whose children are records and whose values are
// all attributes; these helpers hold the rules every record follows: a
// missing attribute is never an error but its record's default, numbers
// must be plain decimal text that fits their field, booleans read
// "1"/"0"/"true"/"false" and are written "true"/"false", and wide texts
// travel as UTF-8.
//
// Stateless free functions; safe from any thread on distinct trees.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/property_tree/ptree.hpp>

namespace xmlfields {

using Tree = boost::property_tree::ptree;

// The child under which Boost's XML reader and writer keep attributes.
inline constexpr const char kAttributes[] = "<xmlattr>";

// Decimal text, optional surrounding white space and one optional sign.
// Empty text, other characters or a value outside the type give nullopt.
// A minus sign is never accepted for the unsigned type: "-1" must not turn
// into 2^64-1.
std::optional<int> ParseInt(std::string_view text);
std::optional<unsigned long long> ParseU64(std::string_view text);
// "1", "0", "true" or "false" with optional surrounding white space.
std::optional<bool> ParseBool(std::string_view text);

// The first child named `name` in document order, or nullptr. Boost's own
// find() picks any of several equal keys, so list readers and the first-of
// rule cannot rely on it.
const Tree* FindFirstChild(const Tree& parent, std::string_view name);
Tree& FirstChildOrAdd(Tree& parent, const std::string& name);
// Always adds a new child at the end.
Tree& AppendChild(Tree& parent, const std::string& name);

// The attribute's raw text, or nullptr when the element is nullptr or has
// no such attribute.
const std::string* FindAttribute(const Tree* element, std::string_view name);

// Readers: `fallback` when the element or attribute is missing; numbers and
// booleans also when the text does not parse. Present text attributes are
// taken as they are, even when empty. Wide texts that are not valid UTF-8
// read as empty (the conversion logs them).
std::string ReadText(const Tree* element, std::string_view name, const std::string& fallback);
std::wstring ReadWide(const Tree* element, std::string_view name, const std::wstring& fallback);
int ReadInt(const Tree* element, std::string_view name, int fallback);
unsigned long long ReadU64(const Tree* element, std::string_view name, unsigned long long fallback);
bool ReadBool(const Tree* element, std::string_view name, bool fallback);

// Writers: set the attribute in place when it exists, otherwise append it,
// so the written order is the order of the calls. WriteWide throws
// utf8::invalid_code_point for a surrogate or a value above U+10FFFF.
void WriteText(Tree& element, const std::string& name, const std::string& value);
void WriteWide(Tree& element, const std::string& name, const std::wstring& value);
void WriteInt(Tree& element, const std::string& name, long long value);
void WriteU64(Tree& element, const std::string& name, unsigned long long value);
void WriteBool(Tree& element, const std::string& name, bool value);

}  // namespace xmlfields
