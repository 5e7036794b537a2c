// registry_key.cpp: the key walker over the registry store (see the header).
#include "shell/features/registry_key.h"

#include <climits>

namespace {

// Counts the subkeys of an open key; the store bounds a key's subkeys, the
// count stops at INT_MAX all the same.
int count_subkeys(HKEY key)
{
    QString name;
    int n = 0;
    // n is both the next index to ask for and the number found so far; the name is required by the
    // call and not used.
    while (n < INT_MAX && RegEnumKeyEx(key, static_cast<uint32_t>(n), &name) == ERROR_SUCCESS)
        n++;
    return n;
}

}  // namespace

CRegistryKey::CRegistryKey(HKEY rootKey, const QString &path)
{
    (void)rootKey;
    stack_.push_back({HKEY_LOCAL_MACHINE, HKEY_LOCAL_MACHINE, QString()});
    // The status of this Open is dropped. Depth() tells the outcome: 2 when the path was opened, 1
    // when only the root is there.
    if (!path.isEmpty())
        Open(path);
}

CRegistryKey::~CRegistryKey()
{
    // Stops at the root entry. OnClose is not called here, unlike in Close.
    while (stack_.size() > 1) {
        const CRegistryKeyEntry &top = stack_.back();
        if (top.key && top.key != top.parentKey)
            RegCloseKey(top.key);
        stack_.pop_back();
    }
}

long CRegistryKey::Open(const QString &subkeyName)
{
    if (stack_.empty())
        return REGISTRY_KEY_NO_CURRENT;
    HKEY parent = stack_.back().key;
    HKEY key = nullptr;
    const long status = RegOpenKeyEx(parent, subkeyName, &key);
    if (status == ERROR_SUCCESS)
        stack_.push_back({parent, key, subkeyName});
    return status;
}

void CRegistryKey::Close()
{
    if (!stack_.empty()) {
        // A copy, because pop_back destroys the entry. The pop comes before OnClose, so the hook
        // already sees the parent as the current key.
        const CRegistryKeyEntry top = stack_.back();
        stack_.pop_back();
        if (top.key && top.key != top.parentKey)
            RegCloseKey(top.key);
    }
    OnClose();
}

std::optional<QByteArray> CRegistryKey::ReadValue(const QString &valueName) const
{
    if (stack_.empty())
        return std::nullopt;
    uint32_t type = REG_NONE;
    QByteArray data;
    if (RegQueryValueEx(stack_.back().key, valueName, &type, &data) != ERROR_SUCCESS)
        return std::nullopt;
    return data;
}

int CRegistryKey::EnumerateSubkeys()
{
    if (stack_.empty())
        return 0;
    // Depth and key are remembered by value, since a hook that opens keys can make the vector
    // reallocate.
    const size_t depth = stack_.size();
    const HKEY key = stack_.back().key;
    QString name;
    int index = 0;
    while (index < INT_MAX && RegEnumKeyEx(key, static_cast<uint32_t>(index), &name) == ERROR_SUCCESS) {
        // The count is taken relative to the current key, before the hook runs; it is -1 for a
        // subkey that cannot be opened.
        OnSubkey(index, CountSubkeys(name), name, static_cast<int>(name.size()));
        // Counted before the check below, so the subkey whose hook ended the walk is part of the
        // result.
        index++;
        // A hook that closed the walked key leaves nothing to walk.
        if (stack_.size() < depth || stack_[depth - 1].key != key)
            break;
    }
    return index;
}

int CRegistryKey::CountSubkeys(const QString &name) const
{
    if (stack_.empty())
        return -1;
    if (name.isEmpty())
        return count_subkeys(stack_.back().key);
    HKEY key = nullptr;
    if (RegOpenKeyEx(stack_.back().key, name, &key) != ERROR_SUCCESS)
        return -1;
    // This key is not put on the stack, so it has to be closed here.
    const int n = count_subkeys(key);
    RegCloseKey(key);
    return n;
}
