// option_misc.cpp: the confirmation, memory and miscellaneous pages.
#include "settings/option_misc.h"

#include <QCheckBox>
#include <QComboBox>

#include "resources/resources.h"
#include "shell/app/browser_pref.h"

namespace {

// Loads three settings pages from the preference record and writes their controls back. The
// helpers find a control by id and do nothing when the page lacks it, so its preference stays as
// it was. SaveControls treats a list index of -1 as no choice and keeps the old value. The memory
// and miscellaneous pages clear m_restart on load and set it on save when a value that calls for a
// restart has changed; RunSettingsSheet collects the flag after the sheet has run.
QCheckBox *check(QWidget *w, int id) { return Kit_ItemAs<QCheckBox>(w, id); }

void load_check(QWidget *w, int id, int value)
{
    if (QCheckBox *box = check(w, id))
        box->setChecked(value != 0);
}

// Stores exactly 0 or 1, so a record that held 5 becomes 1 when its box is ticked.
void save_check(QWidget *w, int id, int &value)
{
    if (QCheckBox *box = check(w, id))
        value = box->isChecked() ? 1 : 0;
}

QComboBox *fill(QWidget *w, int id, std::initializer_list<int> strings, int index)
{
    auto *list = Kit_ItemAs<QComboBox>(w, id);
    if (!list)
        return nullptr;
    list->clear();
    for (int s : strings)
        list->addItem(Resources_String(s));
    // An index outside the list, such as 3 for three strings, clears the selection; selected()
    // then gives -1 and the save leaves the record alone.
    list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
    return list;
}

int selected(QWidget *w, int id)
{
    auto *list = Kit_ItemAs<QComboBox>(w, id);
    return list ? list->currentIndex() : -1;
}

}  // namespace

// ---------------------------------------------------------------- confirmations

void CBrowserOptionDialog::LoadControls(CBrowserPref &pref)
{
    // Connected after the fill, so the first selection does not fire it; the call at the end of
    // this method sets the starting state.
    if (QComboBox *list = fill(this, IDC_DIALOG_POPUPS, {45431, 45432, 45068}, pref.fUnwantedPopup))
        QObject::connect(list, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { UpdateEnabling(); });
    load_check(this, IDC_DIALOG_AT_OPEN, pref.ConfirmAtOpen);
    load_check(this, IDC_DIALOG_AT_OPEN_BY_SCRIPT, pref.ConfirmAtOpenByScript);
    load_check(this, IDC_DIALOG_PROTOCOL_CHANGE, pref.ConfirmAtProtocolChange);
    load_check(this, IDC_DIALOG_MAIL_OPEN, pref.ConfirmAtMailOpen);
    load_check(this, IDC_DIALOG_LAUNCH, pref.ConfirmAtLaunch);
    UpdateEnabling();
}

void CBrowserOptionDialog::UpdateEnabling()
{
    // The two boxes are greyed but keep their ticks, and SaveControls stores them even while they
    // are disabled.
    const bool ask = selected(this, IDC_DIALOG_POPUPS) == POPUPS_ASK;
    for (int id : {(int)IDC_DIALOG_AT_OPEN, (int)IDC_DIALOG_AT_OPEN_BY_SCRIPT})
        if (QWidget *w = Kit_Item(this, id))
            w->setEnabled(ask);
}

void CBrowserOptionDialog::SaveControls(CBrowserPref &pref)
{
    const int popups = selected(this, IDC_DIALOG_POPUPS);
    if (popups >= 0)
        pref.fUnwantedPopup = popups;
    save_check(this, IDC_DIALOG_AT_OPEN, pref.ConfirmAtOpen);
    save_check(this, IDC_DIALOG_AT_OPEN_BY_SCRIPT, pref.ConfirmAtOpenByScript);
    save_check(this, IDC_DIALOG_PROTOCOL_CHANGE, pref.ConfirmAtProtocolChange);
    save_check(this, IDC_DIALOG_MAIL_OPEN, pref.ConfirmAtMailOpen);
    save_check(this, IDC_DIALOG_LAUNCH, pref.ConfirmAtLaunch);
}

// ---------------------------------------------------------------- memory

int Memory_BlockIndex(int kilobytes)
{
    // Widened to 64 bits so that adding 512 cannot overflow. 1535 KB gives 2047 / 1024 = 1, while
    // 1536 KB gives 2.
    const int megabytes = (int)(((int64_t)kilobytes + 512) / 1024);
    // The limits keep the index in 0..9: 0 KB counts as 1 MB, and 20480 KB as 10 MB.
    return std::max(1, std::min((int)MEMORY_BLOCK_MAX_MB, megabytes)) - 1;
}

void CBrowserOptionMemory::LoadControls(CBrowserPref &pref)
{
    fill(this, IDC_MEMORY_FOREGROUND, {45454, 45456, 45455}, pref.ForeGroundDecodeRegionMode);
    fill(this, IDC_MEMORY_BACKGROUND, {45454, 45456, 45455, 45457}, pref.BackGroundDecodeRegionMode);
    if (auto *list = Kit_ItemAs<QComboBox>(this, IDC_MEMORY_MAIN_BLOCK)) {
        list->clear();
        for (int i = 1; i <= MEMORY_BLOCK_MAX_MB; i++)
            list->addItem(QString::number(i));
        list->setCurrentIndex(Memory_BlockIndex(pref.TankMainTankKB));
    }
    m_restart = 0;
}

void CBrowserOptionMemory::SaveControls(CBrowserPref &pref)
{
    const int foreground = selected(this, IDC_MEMORY_FOREGROUND);
    const int background = selected(this, IDC_MEMORY_BACKGROUND);
    // The two modes are stored together or not at all.
    if (foreground >= 0 && background >= 0) {
        pref.ForeGroundDecodeRegionMode = foreground;
        pref.BackGroundDecodeRegionMode = background;
    }
    // Compared in whole megabytes, so rounding alone asks for no restart: 2500 KB shows as 2 MB,
    // is saved as 2048 KB and still counts as 2.
    const int64_t before = ((int64_t)pref.TankMainTankKB + 512) / 1024;
    const int block = selected(this, IDC_MEMORY_MAIN_BLOCK);
    if (block >= 0)
        pref.TankMainTankKB = (block + 1) * 1024;
    if (((int64_t)pref.TankMainTankKB + 512) / 1024 != before)
        m_restart = 1;
}

// ---------------------------------------------------------------- miscellaneous

void CBrowserOptionMisc::LoadControls(CBrowserPref &pref)
{
    m_restart = 0;
    load_check(this, IDC_MISC_CASE_SENSITIVE, pref.fCaseSensitive);
    load_check(this, IDC_MISC_TABS, pref.UseTab);
    load_check(this, IDC_MISC_MENU_STYLE, pref.WM5Menu);
}

void CBrowserOptionMisc::SaveControls(CBrowserPref &pref)
{
    save_check(this, IDC_MISC_CASE_SENSITIVE, pref.fCaseSensitive);
    save_check(this, IDC_MISC_TABS, pref.UseTab);
    if (QCheckBox *box = check(this, IDC_MISC_MENU_STYLE)) {
        // Must be compared before the record is overwritten, or the change that sets m_restart
        // would be lost.
        if (box->isChecked() != (pref.WM5Menu != 0)) {
            pref.WM5Menu = box->isChecked() ? 1 : 0;
            m_restart = 1;
        }
    }
}
