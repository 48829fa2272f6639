#pragma once
// One named setting: a name and the bytes that the setter which wrote it
// last produced. No type is stored; each getter decodes whatever bytes are
// there, so a value written as text can be read as a number and so on.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

class CVRSettingsNameSpace;

// Owned by its namespace, which it must not outlive. One thread at a time
// (the store's lock serialises every use).
class CVRSettingsValue {
public:
    CVRSettingsValue(CVRSettingsNameSpace* owner, std::string name);
    CVRSettingsValue(const CVRSettingsValue&) = delete;
    CVRSettingsValue& operator=(const CVRSettingsValue&) = delete;

    const std::string& Name() const { return m_name; }
    CVRSettingsNameSpace* Owner() const { return m_owner; }

    // The bytes as they are.
    void SetStdString(const std::string& text);
    // Every 32-bit character as 4 bytes, least significant first.
    void SetWString(const std::wstring& text);
    // The decimal text of the number ("-" for negative numbers, no padding).
    void SetInt(long long number);
    void SetUnsignedInt(unsigned long long number);
    void SetBinary(const std::vector<unsigned char>& bytes);
    // Adds bytes at the end (the file reader builds a value line by line).
    void AppendBinary(const std::string& bytes);

    std::string ToStdString() const { return m_bytes; }
    // The bytes four at a time, least significant first; an incomplete last
    // group is padded with zero bytes to one more character.
    std::wstring ToWString() const;
    // The bytes read as a stream reads an int: leading white space skipped,
    // an optional sign, the digits up to the first other character. Returns
    // false, leaving `*number` untouched, when no digit follows or the number
    // does not fit a signed 32-bit int.
    bool ToInt(int* number) const;
    std::vector<unsigned char> ToBinary() const;

    // Writes the value line and its continuation lines for a value whose
    // namespace is at `nestingLevel` (file layout in CVRSettingsFileWriter.cpp).
    void WriteToStream(std::ostream& out, int nestingLevel) const;
    // The same lines appended to `out`.
    void AppendText(std::string& out, int nestingLevel) const;
    // The bytes WriteToStream writes for a value `name` holding `bytes`.
    static size_t FileBytes(const std::string& name, std::string_view bytes, int nestingLevel);

    // Which change of the store set the bytes last (the store counts its
    // changes), so that undoing a change never overwrites a later one.
    unsigned long long Generation() const { return m_generation; }
    void SetGeneration(unsigned long long generation) { m_generation = generation; }

private:
    // Set at construction.
    CVRSettingsNameSpace* const m_owner;
    const std::string m_name;

    std::string m_bytes;
    unsigned long long m_generation = 0;
};
