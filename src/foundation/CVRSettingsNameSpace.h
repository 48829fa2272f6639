#pragma once
// One node of the settings tree: a named namespace holding child namespaces
// and values, both kept in the order in which they were added, because the
// file lists them in that order and callers enumerate them in it.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/CVRSettingsValue.h"

// Owns its children and values; destroying it destroys its whole subtree.
// No two children and no two values share a name (names compare byte for
// byte). One thread at a time (the store's lock serialises every use).
class CVRSettingsNameSpace {
public:
    // `parent` is null for the root; otherwise it owns this node.
    CVRSettingsNameSpace(CVRSettingsNameSpace* parent, std::string name);
    CVRSettingsNameSpace(const CVRSettingsNameSpace&) = delete;
    CVRSettingsNameSpace& operator=(const CVRSettingsNameSpace&) = delete;

    const std::string& Name() const { return m_name; }
    CVRSettingsNameSpace* Parent() const { return m_parent; }
    // 0 for the root.
    int NestingLevel() const;

    // The existing child of that name, else a new one appended after the
    // others.
    CVRSettingsNameSpace* AddChildNameSpace(const std::string& name);
    // Null when there is no such child.
    CVRSettingsNameSpace* FindChildNameSpace(const std::string& name) const;
    // Appends a new empty value. REQUIRES: no value of that name exists.
    CVRSettingsValue* AddChildValue(const std::string& name);
    // Null when there is no such value.
    CVRSettingsValue* FindValueByName(const std::string& name) const;
    // The value of that name, appended empty when it is missing; an existing
    // value keeps its place.
    CVRSettingsValue* FindOrAddValue(const std::string& name);

    // Unlinks and destroys the value; false when there is none of that name.
    bool RemoveValue(const std::string& name);
    // Unlinks `child` and destroys it with its subtree; false when it is not
    // a child of this namespace.
    bool RemoveNameSpace(const CVRSettingsNameSpace* child);

    // Unlinks the value of that name and hands it over with the place it
    // had (`*index`); null when there is none.
    std::unique_ptr<CVRSettingsValue> TakeValue(const std::string& name, size_t* index);
    // Unlinks `child` and hands it over with its place; null when it is not
    // a child of this namespace.
    std::unique_ptr<CVRSettingsNameSpace> TakeNameSpace(const CVRSettingsNameSpace* child,
                                                        size_t* index);
    // Links a value or namespace taken from this node back at `index` (at
    // the end when fewer are left). REQUIRES: no value, or no child, of its
    // name is here.
    void PutValue(std::unique_ptr<CVRSettingsValue> value, size_t index);
    void PutNameSpace(std::unique_ptr<CVRSettingsNameSpace> child, size_t index);
    // No children and no values.
    bool IsEmpty() const { return m_children.empty() && m_values.empty(); }

    std::vector<std::string> ChildrenNameSpacesNames() const;
    std::vector<std::string> ChildrenValuesNames() const;

    // Resolves a namespace path from this node: '\' counts as '/'; the part
    // before the first '/' names a child and the rest is resolved from it; a
    // trailing '/' is allowed; an empty path, a leading '/' or "//" names a
    // child with an empty name. Null as soon as a child is missing.
    CVRSettingsNameSpace* FindNameSpace(const std::string& path);
    const CVRSettingsNameSpace* FindNameSpace(const std::string& path) const;
    // The same, appending every missing child in path order; never null.
    // `created`, when given, receives the children this call appended,
    // outermost first.
    CVRSettingsNameSpace* FindNameSpaceAndCreate(
        const std::string& path, std::vector<CVRSettingsNameSpace*>* created = nullptr);

    // Writes this namespace's block: its tags, its children's blocks, then
    // its values (file layout in CVRSettingsFileWriter.cpp).
    void PrintNameSpaceToStream(std::ostream& out) const;
    // The same block appended to `out`.
    void AppendText(std::string& out) const;

private:
    CVRSettingsNameSpace* Resolve(const std::string& path, bool create,
                                  std::vector<CVRSettingsNameSpace*>* created);
    void AppendText(std::string& out, int level) const;

    // Set at construction.
    CVRSettingsNameSpace* const m_parent;
    const std::string m_name;

    std::vector<std::unique_ptr<CVRSettingsNameSpace>> m_children;
    std::vector<std::unique_ptr<CVRSettingsValue>> m_values;
};
