// setup_hook.h: the four entry points of the installer hook, which the
// installer driver (QVInstall) loads from libQVSetup.so and calls by name:
// Install_Init before the package's files and registry values are put in
// place, Install_Exit after; Uninstall_Init and Uninstall_Exit around a
// removal. Every result 0 means "continue" (the Init calls) or "done"
// (the Exit calls). Install folders are zero-terminated UTF-16.
#pragma once

#include <cstdint>

extern "C" {
typedef int (*InstallInitFunction)(void *owner, int firstCall, int previouslyInstalled, const char16_t *installDir);
typedef int (*InstallExitFunction)(void *owner, const char16_t *installDir, uint16_t failedFolders,
                                   uint16_t failedFiles, uint16_t failedRegistryKeys, uint16_t failedRegistryValues,
                                   uint16_t failedShortcuts);
typedef int (*UninstallInitFunction)(void *owner, const char16_t *installDir);
typedef int (*UninstallExitFunction)(void *owner);

// An earlier installation of this product (its "InstallDir" value under
// the local-machine product key) makes the product's keys go in both
// roots, so that the new installation starts with default settings.
int Install_Init(void *owner, int firstCall, int previouslyInstalled, const char16_t *installDir);
// Moves the bookmarks the package put in installDir/cache ("*.url") into
// Favorites; a name Favorites already holds keeps its file there and the
// cached copy is deleted.
int Install_Exit(void *owner, const char16_t *installDir, uint16_t failedFolders, uint16_t failedFiles,
                 uint16_t failedRegistryKeys, uint16_t failedRegistryValues, uint16_t failedShortcuts);
int Uninstall_Init(void *owner, const char16_t *installDir);
int Uninstall_Exit(void *owner);
}

enum : int {
    SETUP_INSTALL_DIR_CHARS = 260,   // longest install folder, without its zero
};

// The registry places the hook and the driver share.
#define SETUP_PRODUCT_KEY u"SOFTWARE\\Brenholt\\QVB35"
#define SETUP_INSTALL_DIR_VALUE u"InstallDir"
