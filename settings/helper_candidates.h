// helper_candidates.h: what the settings program shows of other programs:
// the file types that could go to a helper application, and the plug-in
// libraries with their descriptions and enable switches.
//
// Plug-in libraries are described from their ".qvversion" section read as
// data; the settings program never loads one.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include "settings/settings_app.h"

enum : int {
    kHelperCandidateMax = 4096,   // candidates listed at most
    kHelperKeyNameMax = 255,      // longer classes-root names are skipped
    kPluginNotSeen = 0x12345678,
};

// Every extension the classes root or the desktop's MIME data gives an
// application, less those of `fileTypes` (without regard to case) and those
// listed in `registered` ("RegisteredExtAssocs", each followed by ":";
// compared with case). Appends to `candidates`; the number added.
int ListHelperApplicationCandidates(const QStringList &fileTypes, const QString &registered,
                                    std::vector<HelperCandidate> *candidates);

// The built-in MNG entry, then one entry per described library of
// <install>/Plugins, then <install>/dizaridir.so.
void ScanPlugins(std::vector<SettingsPluginEntry> *list);
// Appends the library's entry when its version texts name the product,
// description, MIME type and file-open name; false otherwise.
bool Settings_ReadPluginVersionInfo(std::vector<SettingsPluginEntry> *list, const QString &path);
// The "Plugins" value of the entry: 0 or the stored value; a plug-in never
// seen before gets 0 written.
int GetPluginEnabled(const SettingsPluginEntry &entry);
