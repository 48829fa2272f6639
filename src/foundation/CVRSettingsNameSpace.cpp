/*
 * Keeps one settings-tree node's child namespaces and values in insertion-ordered vectors of
 * owning pointers, and finds them by a linear, byte-for-byte scan of names. Adding a namespace
 * reuses an existing one of that name, while adding a value does not check for one. Take and Put
 * pairs unlink an entry together with its index and later relink it at that index, which lets a
 * removal be undone in place. Path lookup and path creation share one walk, Resolve, which splits
 * on '/' after turning '\' into '/'.
 */
#include "foundation/CVRSettingsNameSpace.h"

#include <algorithm>

#include "foundation/TextHelpers.h"

CVRSettingsNameSpace::CVRSettingsNameSpace(CVRSettingsNameSpace* parent, std::string name)
    : m_parent(parent), m_name(std::move(name)) {}

// Counts the parent links up to the root, so the root gives 0 and a child of a child of the root
// gives 2; the cost grows with the depth.
int CVRSettingsNameSpace::NestingLevel() const {
    int level = 0;
    for (const CVRSettingsNameSpace* node = m_parent; node != nullptr; node = node->m_parent) {
        ++level;
    }
    return level;
}

// Returning the existing child keeps the rule that no two children share a name, so repeated adds
// of one name give the same pointer.
CVRSettingsNameSpace* CVRSettingsNameSpace::AddChildNameSpace(const std::string& name) {
    if (CVRSettingsNameSpace* existing = FindChildNameSpace(name)) {
        return existing;
    }
    // The node lives on the heap behind its unique_ptr, so the returned pointer stays valid while
    // later inserts or erases move the vector's elements; it dies only when the node is removed or
    // its parent is destroyed.
    m_children.push_back(std::make_unique<CVRSettingsNameSpace>(this, name));
    return m_children.back().get();
}

CVRSettingsNameSpace* CVRSettingsNameSpace::FindChildNameSpace(const std::string& name) const {
    for (const auto& child : m_children) {
        if (child->m_name == name) {
            return child.get();
        }
    }
    return nullptr;
}

// Appends without looking for a value of the same name; FindOrAddValue is the form that checks
// first.
CVRSettingsValue* CVRSettingsNameSpace::AddChildValue(const std::string& name) {
    m_values.push_back(std::make_unique<CVRSettingsValue>(this, name));
    return m_values.back().get();
}

CVRSettingsValue* CVRSettingsNameSpace::FindValueByName(const std::string& name) const {
    for (const auto& value : m_values) {
        if (value->Name() == name) {
            return value.get();
        }
    }
    return nullptr;
}

CVRSettingsValue* CVRSettingsNameSpace::FindOrAddValue(const std::string& name) {
    if (CVRSettingsValue* existing = FindValueByName(name)) {
        return existing;
    }
    return AddChildValue(name);
}

bool CVRSettingsNameSpace::RemoveValue(const std::string& name) {
    // TakeValue needs somewhere to write the place, which is of no use here; the unique_ptr it
    // returns destroys the value at the end of the statement.
    size_t index = 0;
    return TakeValue(name, &index) != nullptr;
}

bool CVRSettingsNameSpace::RemoveNameSpace(const CVRSettingsNameSpace* child) {
    size_t index = 0;
    return TakeNameSpace(child, &index) != nullptr;
}

std::unique_ptr<CVRSettingsValue> CVRSettingsNameSpace::TakeValue(const std::string& name,
                                                                  size_t* index) {
    const auto it = std::find_if(m_values.begin(), m_values.end(),
                                 [&name](const auto& value) { return value->Name() == name; });
    if (it == m_values.end()) {
        return nullptr;
    }
    *index = static_cast<size_t>(it - m_values.begin());
    std::unique_ptr<CVRSettingsValue> taken = std::move(*it);
    m_values.erase(it);
    return taken;
}

std::unique_ptr<CVRSettingsNameSpace> CVRSettingsNameSpace::TakeNameSpace(
    const CVRSettingsNameSpace* child, size_t* index) {
    const auto it = std::find_if(m_children.begin(), m_children.end(),
                                 [child](const auto& node) { return node.get() == child; });
    if (it == m_children.end()) {
        return nullptr;
    }
    *index = static_cast<size_t>(it - m_children.begin());
    std::unique_ptr<CVRSettingsNameSpace> taken = std::move(*it);
    m_children.erase(it);
    return taken;
}

void CVRSettingsNameSpace::PutValue(std::unique_ptr<CVRSettingsValue> value, size_t index) {
    // std::min clamps the place: a value taken from index 3 when only two are left is appended at
    // index 2.
    m_values.insert(m_values.begin() + static_cast<std::ptrdiff_t>(std::min(index, m_values.size())),
                    std::move(value));
}

void CVRSettingsNameSpace::PutNameSpace(std::unique_ptr<CVRSettingsNameSpace> child,
                                        size_t index) {
    m_children.insert(
        m_children.begin() + static_cast<std::ptrdiff_t>(std::min(index, m_children.size())),
        std::move(child));
}

std::vector<std::string> CVRSettingsNameSpace::ChildrenNameSpacesNames() const {
    std::vector<std::string> names;
    names.reserve(m_children.size());
    for (const auto& child : m_children) {
        names.push_back(child->m_name);
    }
    return names;
}

std::vector<std::string> CVRSettingsNameSpace::ChildrenValuesNames() const {
    std::vector<std::string> names;
    names.reserve(m_values.size());
    for (const auto& value : m_values) {
        names.push_back(value->Name());
    }
    return names;
}

CVRSettingsNameSpace* CVRSettingsNameSpace::FindNameSpace(const std::string& path) {
    return Resolve(path, false, nullptr);
}

const CVRSettingsNameSpace* CVRSettingsNameSpace::FindNameSpace(const std::string& path) const {
    // The find form never changes the tree.
    return const_cast<CVRSettingsNameSpace*>(this)->Resolve(path, false, nullptr);
}

CVRSettingsNameSpace* CVRSettingsNameSpace::FindNameSpaceAndCreate(
    const std::string& path, std::vector<CVRSettingsNameSpace*>* created) {
    return Resolve(path, true, created);
}

CVRSettingsNameSpace* CVRSettingsNameSpace::Resolve(const std::string& path, bool create,
                                                    std::vector<CVRSettingsNameSpace*>* created) {
    // Works on a copy, so the caller's path is changed neither by the separator rewrite nor by the
    // erasing of each consumed part.
    std::string rest = path;
    ReplaceAll(rest, "\\", "/");
    CVRSettingsNameSpace* node = this;
    // Example: "A\B/" becomes "A/B/"; the first round takes head "A" and leaves "B/", the second
    // takes "B" and leaves "", so B is returned.
    for (;;) {
        const std::string::size_type slash = rest.find('/');
        const std::string head = slash == std::string::npos ? rest : rest.substr(0, slash);
        CVRSettingsNameSpace* child = node->FindChildNameSpace(head);
        // Only create mode fills a gap; the name was just found missing, so AddChildNameSpace
        // appends here, and the new nodes are reported from the outermost inward.
        if (child == nullptr && create) {
            child = node->AddChildNameSpace(head);
            if (created != nullptr) {
                created->push_back(child);
            }
        }
        node = child;
        // In find mode a missing part ends the walk with null, without looking at the rest of the
        // path.
        if (node == nullptr || slash == std::string::npos) {
            return node;
        }
        rest.erase(0, slash + 1);
        if (rest.empty()) {
            return node;  // a trailing '/' names the same namespace
        }
    }
}
