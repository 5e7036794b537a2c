// option_view.h: the View page (layout, zoom, text size, virtual screen,
// language set) and the page-contents page (images, tables, scripts,
// style sheets, wrapping, the user style sheet).
#pragma once

#include "settings/settings_sheet.h"

enum : int {
    IDC_VIEW_BROWSING_MODE = 1325,
    IDC_VIEW_TABLE_LAYOUT = 1324,
    IDC_VIEW_ZOOM = 1309,
    IDC_VIEW_TEXT_SIZE = 1330,
    IDC_VIEW_VIRTUAL_SIZE = 1310,
    IDC_VIEW_LANGSET = 2016,
    VIEW_LANGSET_COUNT = 16,
    IDS_VIEW_LANGSET_FIRST = 45437,

    IDC_CONTENTS_IMAGES = 1087,
    IDC_CONTENTS_ANIMATE = 1093,
    IDC_CONTENTS_TABLES = 1132,
    IDC_CONTENTS_SCRIPTS = 1105,
    IDC_CONTENTS_CSS = 1126,
    IDC_CONTENTS_WORD_WRAP = 1138,
    IDC_CONTENTS_KINSOKU = 1144,
    IDC_CONTENTS_USER_STYLE = 1456,
    IDC_CONTENTS_USER_STYLE_PATH = 1897,
    IDC_CONTENTS_USER_STYLE_BROWSE = 1894,
};

class CBrowserOptionView : public COptionPageAt<1> {
protected:
    void LoadControls(CBrowserPref &pref) override;
    void SaveControls(CBrowserPref &pref) override;
};

class CBrowserOptionViewContents : public COptionPageAt<2> {
protected:
    void LoadControls(CBrowserPref &pref) override;
    void SaveControls(CBrowserPref &pref) override;
    bool OnPageCommand(int command) override;
    bool event(QEvent *event) override;
};
