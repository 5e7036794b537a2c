// profile.cpp: profile sections over the registry store.
#include "port/profile.h"

#include "port/registry.h"

#include <mutex>

namespace {

// Guards root_path alone. It is released before a registry call is made, so it is never held
// together with the store's own lock.
std::mutex lock;
QString root_path;   // Software\<company>\<application>, empty until set

QString root()
{
    std::lock_guard<std::mutex> guard(lock);
    return root_path;
}

// The section's key, opened or created; null on failure.
HKEY section_key(const QString &section, bool create)
{
    // A missing root or section fails here, before the store is opened; joined anyway, it would
    // leave an empty level in the path.
    QString base = root();
    if (base.isEmpty() || section.isEmpty())
        return nullptr;
    HKEY key = nullptr;
    QString path = base + "\\" + section;
    // Reads take the opening branch, so asking for a missing section adds no key to the store.
    long status = create ? RegCreateKeyEx(HKEY_CURRENT_USER, path, &key) : RegOpenKeyEx(HKEY_CURRENT_USER, path, &key);
    return status == ERROR_SUCCESS ? key : nullptr;
}

// The raw bytes of a value, or false.
bool read_value(const QString &section, const QString &entry, QByteArray *data, uint32_t *type)
{
    HKEY key = section_key(section, false);
    if (!key)
        return false;
    long status = RegQueryValueEx(key, entry, type, data);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

}  // namespace

void Profile_SetRegistryKey(const QString &company, const QString &application)
{
    std::lock_guard<std::mutex> guard(lock);
    // One empty name is enough to unset the root.
    root_path = company.isEmpty() || application.isEmpty() ? QString()
                                                            : "Software\\" + company + "\\" + application;
}

int GetProfileInt(const QString &section, const QString &entry, int fallback)
{
    QByteArray data;
    uint32_t type = 0;
    // A number is a DWORD or four bytes of binary; a text is no number.
    if (!read_value(section, entry, &data, &type) || (type != REG_DWORD && type != REG_BINARY) || data.size() != 4)
        return fallback;
    // Bytes 2C 01 00 00 give 300 and FF FF FF FF gives -1. The top byte is widened to unsigned
    // first because shifting it into an int's sign bit could overflow.
    return (int)((uint8_t)data[0] | (uint8_t)data[1] << 8 | (uint8_t)data[2] << 16 | (uint32_t)(uint8_t)data[3] << 24);
}

QString GetProfileString(const QString &section, const QString &entry, const QString &fallback)
{
    QByteArray data;
    uint32_t type = 0;
    // Only a text is a text: another program's number or bytes give the default.
    if (!read_value(section, entry, &data, &type) || (type != REG_SZ && type != REG_EXPAND_SZ))
        return fallback;
    QString text;
    // An odd last byte is dropped: 41 00 42 reads as "A". A stored empty text returns empty, not
    // the fallback.
    for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
        char16_t unit = (char16_t)((uint8_t)data[i] | (uint8_t)data[i + 1] << 8);
        if (unit == 0)
            break;
        text.append(QChar(unit));
    }
    return text;
}

bool WriteProfileInt(const QString &section, const QString &entry, int value)
{
    HKEY key = section_key(section, true);
    if (!key)
        return false;
    // A negative number survives the cast: -1 is stored as 4294967295 and GetProfileInt turns it
    // back into -1.
    long status = RegSetDword(key, entry, (uint32_t)value);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

bool WriteProfileString(const QString &section, const QString &entry, const QString &value)
{
    // Only a null entry selects the section; an empty one that is not null goes on as a value
    // name.
    if (entry.isNull()) {
        QString base = root();
        if (base.isEmpty() || section.isEmpty())
            return false;
        // Keys nested below the section go with it.
        long status = RegDeleteKey(HKEY_CURRENT_USER, base + "\\" + section);
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    // A deletion opens without creating, so it leaves no empty section behind.
    HKEY key = section_key(section, !value.isNull());
    if (!key)
        return value.isNull();   // nothing to delete
    long status = value.isNull() ? RegDeleteValue(key, entry) : RegSetString(key, entry, value);
    RegCloseKey(key);
    // Deleting an entry that is already absent counts as success.
    return status == ERROR_SUCCESS || (value.isNull() && status == ERROR_FILE_NOT_FOUND);
}
