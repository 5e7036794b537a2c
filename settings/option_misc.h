// option_misc.h: the confirmation page (questions, unwanted pop-ups), the
// memory page (image decoding, the engine's main block) and the
// miscellaneous page (find, tabs, menu style).
#pragma once

#include "settings/settings_sheet.h"

enum : int {
    IDC_DIALOG_POPUPS = 2014,
    IDC_DIALOG_AT_OPEN = 1114,
    IDC_DIALOG_AT_OPEN_BY_SCRIPT = 1888,
    IDC_DIALOG_PROTOCOL_CHANGE = 1891,
    IDC_DIALOG_MAIL_OPEN = 1432,
    IDC_DIALOG_LAUNCH = 1615,
    POPUPS_ASK = 2,
    IDC_MEMORY_FOREGROUND = 2018,
    IDC_MEMORY_BACKGROUND = 2017,
    IDC_MEMORY_MAIN_BLOCK = 2040,
    MEMORY_BLOCK_MAX_MB = 10,
    IDC_MISC_CASE_SENSITIVE = 1351,
    IDC_MISC_TABS = 2039,
    IDC_MISC_MENU_STYLE = 2013,
};

// The list index the main block shows: its size in whole megabytes
// (rounded), limited to 1..10, less one.
int Memory_BlockIndex(int kilobytes);

class CBrowserOptionDialog : public COptionPageAt<5> {
protected:
    void LoadControls(CBrowserPref &pref) override;
    void SaveControls(CBrowserPref &pref) override;

private:
    void UpdateEnabling();
};

class CBrowserOptionMemory : public COptionPageAt<6> {
protected:
    void LoadControls(CBrowserPref &pref) override;
    void SaveControls(CBrowserPref &pref) override;
};

class CBrowserOptionMisc : public COptionPageAt<7> {
protected:
    void LoadControls(CBrowserPref &pref) override;
    void SaveControls(CBrowserPref &pref) override;
};
