// profile.h: the application profile, as the class library's profile
// functions give it: sections of named integers and texts under
// HKEY_CURRENT_USER\Software\<company>\<application>, one key per section.
#pragma once

#include <QString>

// Sets where the sections live ("Brenholt", "QVB35" for the browser and
// the settings program). Until it is set every read gives its default and
// every write fails.
void Profile_SetRegistryKey(const QString &company, const QString &application);

// The section's value as a number: any value of exactly 4 bytes, read
// little-endian whatever its kind; else `fallback`.
int GetProfileInt(const QString &section, const QString &entry, int fallback);
// The section's value as a text: the value's bytes read as UTF-16LE up to
// the first zero, whatever its kind; else `fallback`.
QString GetProfileString(const QString &section, const QString &entry, const QString &fallback = QString());
// Writes a number (REG_DWORD). True on success.
bool WriteProfileInt(const QString &section, const QString &entry, int value);
// Writes a text (REG_SZ). A null entry deletes the whole section, a null
// value deletes the entry. True on success.
bool WriteProfileString(const QString &section, const QString &entry, const QString &value);
