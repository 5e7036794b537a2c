// folders.h: where the programs keep their files.
//
// The configuration folder holds the registry store; the data folder holds
// what the browser writes as it runs (the "RE3.*" files, the cache, the
// start page, Favorites and My Documents). Both live under the XDG base
// folders, or under $QV_HOME when it is set (tests set it so that nothing
// touches the user's own files). The program folder is where QVBrowser,
// QVLauncher and QVSetting lie.
#pragma once

#include <QString>

// $QV_HOME/config, else $XDG_CONFIG_HOME/QVBrowser, else ~/.config/QVBrowser.
QString Port_ConfigFolder();
// $QV_HOME/data, else $XDG_DATA_HOME/QVBrowser, else ~/.local/share/QVBrowser.
QString Port_DataFolder();
QString Port_FavoritesFolder();     // <data>/Favorites
QString Port_DocumentsFolder();     // <data>/My Documents
// The folder of the running program (from /proc/self/exe); empty when it
// cannot be read.
QString Port_ProgramFolder();

// Creates the folder and its missing parents, new ones readable by the
// user only (0700). True when the folder exists afterwards.
bool Port_MakeFolder(const QString &path);
