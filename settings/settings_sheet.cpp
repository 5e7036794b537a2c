// settings_sheet.cpp: the settings sheet and its option page base.
#include "settings/settings_sheet.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>

#include "resources/resources.h"
#include "settings/option_connect.h"
#include "settings/option_general.h"
#include "settings/option_helper.h"
#include "settings/option_misc.h"
#include "settings/option_view.h"
#include "settings/settings_app.h"

namespace {

// Builds the sheet's option pages and moves settings between their controls and the application's
// preference record. The sheet's constructor creates the pages in this table's row order; a page
// loads its controls in OnInitDialog and saves them in OnApply. Both look the record up through
// the running application and skip the copy when there is none.
const OptionPageInfo kPages[SETTINGS_PAGE_COUNT] = {
    {"CBrowserOptionGeneral", DLG_OPTION_GENERAL, 45529, true},
    {"CBrowserOptionView", DLG_OPTION_VIEW, 45530, false},
    {"CBrowserOptionViewContents", DLG_OPTION_VIEW_CONTENTS, 45545, true},
    {"CBrowserOptionConnect", DLG_OPTION_CONNECT, 45531, true},
    {"CBrowserOptionHelper", DLG_OPTION_HELPER, 45532, true},
    {"CBrowserOptionDialog", DLG_OPTION_DIALOG, 45533, false},
    {"CBrowserOptionMemory", DLG_OPTION_MEMORY, 45547, true},
    {"CBrowserOptionMisc", DLG_OPTION_MISC, 45534, true},
};

// An edit field, or the edit part of a combo box.
bool is_edit(QWidget *w)
{
    // Qt reports a null widget when focus enters or leaves the application.
    if (!w)
        return false;
    if (qobject_cast<QLineEdit *>(w))
        return true;
    auto *combo = qobject_cast<QComboBox *>(w);
    return combo && combo->isEditable();
}

CBrowserPref *record()
{
    CBrowserSettingApp *app = CBrowserSettingApp::Instance();
    return app ? &app->m_pref : nullptr;
}

}  // namespace

const OptionPageInfo &Settings_PageInfo(int index)
{
    // An index outside 0 to 7 falls back to row 0, so the reference is valid for 8 or -1 too.
    return kPages[index >= 0 && index < SETTINGS_PAGE_COUNT ? index : 0];
}

CBrowserOptionPage::CBrowserOptionPage(int templateId, QWidget *parent) : MDialog(templateId, parent) {}

// Disconnects before the base destructors run, so a focus change during teardown cannot call into
// a half-destroyed page.
CBrowserOptionPage::~CBrowserOptionPage() { QObject::disconnect(focus_); }

bool CBrowserOptionPage::OnInitDialog()
{
    if (CBrowserPref *pref = record())
        LoadControls(*pref);
    // Edit fields raise the input panel when they get the focus and lower
    // it when they lose it.
    if (!focus_)
        focus_ = QObject::connect(qApp, &QApplication::focusChanged, this,
                                  [this](QWidget *old, QWidget *now) { OnFocusChanged(old, now); });
    return true;
}

// The signal covers the whole application, so each page reacts only to its own descendants.
// Lowering comes first: a move between two edits ends with the panel raised.
void CBrowserOptionPage::OnFocusChanged(QWidget *old, QWidget *now)
{
    if (is_edit(old) && isAncestorOf(old))
        Settings_ShowInputPanel(false);
    if (is_edit(now) && isAncestorOf(now))
        Settings_ShowInputPanel(true);
}

bool CBrowserOptionPage::OnKillActive()
{
    active_ = 0;
    return UpdateData(true);
}

bool CBrowserOptionPage::OnSetActive()
{
    active_ = 1;
    // The sheet is centred over the screen (it has no owner).
    if (QWidget *sheet = parentWidget()) {
        if (sheet->isWindow() && sheet->screen()) {
            QRect area = sheet->screen()->availableGeometry();
            QRect frame = sheet->frameGeometry();
            // A frame that fills the area both ways stays put. Otherwise a 400x300 frame in an
            // 800x600 area at the origin goes to (199, 149), as QRect's centre there is (399,
            // 299).
            if (frame.width() < area.width() || frame.height() < area.height())
                sheet->move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
        }
    }
    update();
    return true;
}

bool CBrowserOptionPage::OnApply()
{
    okCount++;
    // The record is written before the parent hears of the OK.
    if (CBrowserPref *pref = record())
        SaveControls(*pref);
    PostOkToParent();
    return true;
}

void CBrowserOptionPage::OnReset() { PostCancelToParent(); }

// ---------------------------------------------------------------- sheet

CBrowserSettingSheet::CBrowserSettingSheet() : CBrowserPropertySheet(nullptr) { CreatePages(); }

SettingPages::~SettingPages()
{
    for (CBrowserOptionPage *&page : owned_) {
        delete page;
        page = nullptr;
    }
}

CBrowserSettingSheet::~CBrowserSettingSheet() = default;

// Slot order must match kPages, since both are reached by the same page index. The pages get no
// parent here; owned_ keeps them for deletion.
void CBrowserSettingSheet::CreatePages()
{
    owned_[0] = new CBrowserOptionGeneral;
    owned_[1] = new CBrowserOptionView;
    owned_[2] = new CBrowserOptionViewContents;
    owned_[3] = new CBrowserOptionConnect;
    owned_[4] = new CBrowserOptionHelper;
    owned_[5] = new CBrowserOptionDialog;
    owned_[6] = new CBrowserOptionMemory;
    owned_[7] = new CBrowserOptionMisc;
    for (CBrowserOptionPage *page : owned_)
        AddPage(page);
}

bool CBrowserSettingSheet::OnInitDialog()
{
    bool done = CBrowserPropertySheet::OnInitDialog();
    // Set after the base has run, so this title is the one that stays.
    setWindowTitle(Resources_String(IDS_SETTINGS_TITLE));
    return done;
}
