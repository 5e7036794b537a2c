// settings_sheet.h: the settings sheet, its option page base and the eight
// option pages.
//
// A page reads and writes the application's one preference record: it
// copies record fields into its controls when its window is made, and its
// controls back into the record on the sheet's OK. A page that was never
// shown has no window, gets no OK and leaves its fields as loaded. Pages
// that hold settings the browser takes only at its next start raise their
// restart flag; the flags reach the browser in UM_PREFERENCES_CHANGED.
#pragma once

#include <QMetaObject>

#include "shell/app/dialog_kit.h"

class CBrowserPref;

enum : int {
    SETTINGS_PAGE_COUNT = 8,
    DLG_OPTION_GENERAL = 186,
    DLG_OPTION_VIEW = 241,
    DLG_OPTION_VIEW_CONTENTS = 430,
    DLG_OPTION_CONNECT = 187,
    DLG_OPTION_HELPER = 192,
    DLG_OPTION_DIALOG = 332,
    DLG_OPTION_MEMORY = 214,
    DLG_OPTION_MISC = 155,
    OPTION_DIALOG_MENU_BAR = 334,
};

// Page i of the sheet: its template and caption string, and whether it has a restart flag.
struct OptionPageInfo {
    const char *className;
    int templateId;
    int captionId;
    bool hasRestartFlag;
};
const OptionPageInfo &Settings_PageInfo(int index);

class CBrowserOptionPage : public MDialog {
public:
    CBrowserOptionPage(int templateId, QWidget *parent = nullptr);
    ~CBrowserOptionPage() override;

    // 1 while the page is the sheet's current page.
    int ActiveFlag() const { return active_; }
    // Set by a page whose change needs a browser restart.
    int m_restart = 0;
    // How often the sheet's OK reached the page's OnOK.
    int okCount = 0;

    bool OnKillActive() override;
    bool OnSetActive() override;
    bool OnApply() override;
    void OnReset() override;

protected:
    bool OnInitDialog() override;
    // The page's own copying, record to controls and back.
    virtual void LoadControls(CBrowserPref &) {}
    virtual void SaveControls(CBrowserPref &) {}

private:
    void OnFocusChanged(QWidget *old, QWidget *now);
    int active_ = 0;
    QMetaObject::Connection focus_;
};

// The eight pages: the base page with each one's template and caption
// (their controls are their own).
template <int Index> class COptionPageAt : public CBrowserOptionPage {
public:
    COptionPageAt() : CBrowserOptionPage(Settings_PageInfo(Index).templateId) {}
    int GetTitleStringId() override { return Settings_PageInfo(Index).captionId; }
};
class CBrowserOptionGeneral;   // settings/option_general.h
class CBrowserOptionView;           // settings/option_view.h
class CBrowserOptionViewContents;   // settings/option_view.h
class CBrowserOptionConnect;   // settings/option_connect.h
class CBrowserOptionHelper;   // settings/option_helper.h
class CBrowserOptionDialog;   // settings/option_misc.h
class CBrowserOptionMemory;   // settings/option_misc.h
class CBrowserOptionMisc;   // settings/option_misc.h

// The sheet's pages, owned apart from the sheet so that they are deleted
// after the kit's sheet has let them go.
struct SettingPages {
    ~SettingPages();
    CBrowserOptionPage *owned_[SETTINGS_PAGE_COUNT] = {};
};

class CBrowserSettingSheet : private SettingPages, public CBrowserPropertySheet {
public:
    CBrowserSettingSheet();
    ~CBrowserSettingSheet() override;
    bool OnInitDialog() override;
    CBrowserOptionPage *OptionPage(int i) const { return i >= 0 && i < SETTINGS_PAGE_COUNT ? owned_[i] : nullptr; }
    // The Helper page's second flag.
    int m_helperFlag = 0;

protected:
    void CreatePages();
};
