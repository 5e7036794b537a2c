// registry_key.h: a walker over the registry store's local-machine tree.
//
// A CRegistryKey holds a stack of open keys, bottom first. The bottom entry
// is the root (its parent and key are both HKEY_LOCAL_MACHINE, its name is
// empty) and is never closed; the top entry is the current key. Open pushes
// a subkey of the current key, Close pops it, ReadValue reads a value of the
// current key and EnumerateSubkeys calls OnSubkey for each subkey of the
// current key. Readers derive from it and override the hooks.
//
// A walker lives for one reading, on one thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

#include "port/registry.h"

// Open's answer when no key is current (Close was called once more than Open).
enum : long { REGISTRY_KEY_NO_CURRENT = 1 };

// One open key of the stack.
struct CRegistryKeyEntry {
    HKEY parentKey = nullptr;   // the key it was opened under
    HKEY key = nullptr;         // the opened key (the root's is its parent)
    QString name;               // the subkey text used to open it
};

class CRegistryKey {
public:
    // The stack with its root entry, then Open(path) when path is not empty.
    // The root is the local-machine root whatever `rootKey` says.
    CRegistryKey(HKEY rootKey, const QString &path);
    virtual ~CRegistryKey();
    CRegistryKey(const CRegistryKey &) = delete;
    CRegistryKey &operator=(const CRegistryKey &) = delete;

    // Hooks; the base ones do nothing and answer 0. Open does not call
    // OnOpen (derived readers call it after a successful Open); Close calls
    // OnClose each time.
    virtual int OnOpen() { return 0; }
    virtual int OnClose() { return 0; }
    virtual int OnReserved() { return 0; }
    // Called by EnumerateSubkeys for each subkey of the key current when it
    // began; the hook may open and close keys but must leave that key current.
    virtual int OnSubkey(int index, int subkeyCount, const QString &name, int nameLength)
    {
        (void)index, (void)subkeyCount, (void)name, (void)nameLength;
        return 0;
    }

    // Opens `subkeyName` below the current key (no creation) and pushes it.
    // The store's status; REGISTRY_KEY_NO_CURRENT with an empty stack.
    long Open(const QString &subkeyName);
    // Pops the top entry (closing its key unless it is empty or its parent's),
    // then calls OnClose, also when there was nothing to pop.
    void Close();
    // The stored bytes of the current key's value `valueName` (texts with
    // their terminator); none when the stack is empty or there is no value.
    std::optional<QByteArray> ReadValue(const QString &valueName) const;
    // Calls OnSubkey for index 0, 1 ... of the current key's subkeys; the
    // number reported; 0 with an empty stack. Stops early when the hook
    // closed the key it was walking.
    int EnumerateSubkeys();
    // The number of subkeys of the current key's subkey `name` (of the current
    // key itself when `name` is empty); -1 when it cannot be opened.
    int CountSubkeys(const QString &name = QString()) const;

    // The number of entries on the stack (the root counts).
    int Depth() const { return static_cast<int>(stack_.size()); }
    // The current key, or null with an empty stack.
    HKEY CurrentKey() const { return stack_.empty() ? nullptr : stack_.back().key; }

private:
    std::vector<CRegistryKeyEntry> stack_;
};
