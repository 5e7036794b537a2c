// auto_cruise_settings.h: the pages that edit auto-cruise: the settings
// sheet (the list of start pages, the storage folder and reserve, the
// default content and link options, the schedule) and the entry sheet
// (one start page with its own options), and the list control of the list
// page.
//
// Pages make their own controls (named by id for Kit_Item). Only OK of a
// sheet writes anything: the list file and the schedule for the settings
// sheet; AddAutoCruiseEntry saves the list when it changed it. A damaged
// list file found at load is told once, when the settings sheet opens.
#pragma once

#include <QString>

#include <functional>

#include "shell/app/dialog_kit.h"
#include "shell/features/auto_cruise_manager.h"
#include "shell/features/auto_cruise_schedule.h"
#include "shell/features/folder_select_dialog.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

// Templates, controls, commands and texts.
enum : int {
    IDD_AC_LIST = 204, IDD_AC_LINK = 205, IDD_AC_FILE = 206, IDD_AC_FILTER = 207, IDD_AC_ENTRY = 208,
    IDD_AC_SCHEDULE = 295,
    IDC_AC_DEPTH = 1100, IDC_AC_TITLE = 1102, IDC_AC_FILTER_2 = 1155, IDC_AC_LINK_32 = 1154,
    IDC_AC_LIST = 1197, IDC_AC_ADD = 1199, IDC_AC_EDIT = 1200, IDC_AC_DELETE = 1201,
    IDC_AC_FOLDER = 1205, IDC_AC_CHOOSE_FOLDER = 1207, IDC_AC_LINK_64 = 1208, IDC_AC_LINK_16 = 1209,
    IDC_AC_LINK_256 = 1211, IDC_AC_LINK_512 = 1212, IDC_AC_DEPTH_SPIN = 1213, IDC_AC_FILTER_1 = 1217,
    IDC_AC_FILTER_4 = 1218, IDC_AC_FILTER_8 = 1219, IDC_AC_URL = 1224, IDC_AC_DELETE_PAGES = 1260,
    IDC_AC_RESERVE_SPIN = 1525, IDC_AC_RESERVE = 1960,
    IDC_AC_DAY_FIRST = 2000, IDC_AC_HOUR = 2009, IDC_AC_SCHEDULE_ON = 2010, IDC_AC_MINUTE = 2011,
    ID_AC_MENU_ADD = 45521, ID_AC_MENU_EDIT = 45524, ID_AC_MENU_DELETE = 45525,
    IDS_AC_DELETE_PAGES_QUESTION = 45156, IDS_AC_QUESTION_CAPTION = 45206, IDS_AC_REPLACE_QUESTION = 45333,
    IDS_AC_NO_TITLE = 45341, IDS_AC_BAD_URL = 45342, IDS_AC_DELETE_QUESTION = 45343, IDS_AC_NO_DAY = 45344,
    IDS_AC_COLUMN_URL = 45415, IDS_AC_COLUMN_TITLE = 45502,
    IDS_AC_PAGE_LIST = 45539, IDS_AC_PAGE_ENTRY = 45540, IDS_AC_PAGE_FILE = 45541, IDS_AC_PAGE_FILTER = 45542,
    IDS_AC_PAGE_LINK = 45543, IDS_AC_PAGE_SCHEDULE = 45544,
};

// Message box styles and answers as the pages use them.
enum : int { AC_MB_OKCANCEL_QUESTION = 0x121, AC_MB_ERROR = 0x10, AC_MB_EXCLAMATION = 0x30, AC_IDOK = 1, AC_IDCANCEL = 2 };

// Shows a message box (text, caption, style): AC_IDOK or AC_IDCANCEL.
// Tests put their own answers here; null goes back to QMessageBox.
void AutoCruise_SetMessageBox(std::function<int(const QString &, const QString &, int)> box);
int AutoCruise_MessageBox(const QString &text, const QString &caption, int style);

// The entry page's URL check: the text without blanks and tabs at both
// ends in *trimmed; true when it then begins with "http://" or "https://".
bool AutoCruise_UrlValid(const QString &text, QString *trimmed);
// The file page's folder rule: each component without \ / : * ? < > | and
// the double quote, empty components dropped, from the root.
QString AutoCruise_CleanFolder(const QString &folder);
// The file page's reserve rule: at or below 0 -> 512, at or above 2048 -> 2048.
int32_t AutoCruise_ClampReserve(int32_t kb);

// The four content bits and five link bits in their pages' order.
struct AutoCruiseOptions {
    int32_t depth = 0;
    uint32_t flags = 0;
};

class CBrowserAutoCruiseOptionPage : public MDialog {
public:
    using MDialog::MDialog;
    bool OnKillActive() override;
    bool OnSetActive() override;

protected:
    bool active_ = false;
};

class CAutoCruiseListCtrl : public CQVListCtrl {
public:
    explicit CAutoCruiseListCtrl(QWidget *parent = nullptr);
    void Init(CAutoCruiseManager *manager);
    int Fill();
    void ReadChecks();
    void Add();
    int Edit();
    void Delete();
    // Sorts by the column with the shared direction, then turns the direction.
    void OnColumnClick(int column);
    // Sorts by the column with the shared direction.
    void Sort(int column);
    bool EntrySelected() const;
    // The source of Add's page (title, url); both empty without a page.
    static std::function<void(QString *, QString *)> currentPage;

private:
    CAutoCruiseEntry *selected_entry() const;
    CAutoCruiseManager *manager_ = nullptr;
};

class CAutoCruiseList : public CBrowserAutoCruiseOptionPage {
public:
    explicit CAutoCruiseList(CAutoCruiseManager *manager);
    CAutoCruiseListCtrl *List() const { return list_; }
    bool OnPageCommand(int command) override;
    int GetTitleStringId() override { return IDS_AC_PAGE_LIST; }
    std::vector<KitMenuRow> MenuTable() override;
    void OnPageMenuPopup(QMenu *menu) override;
    bool OnApply() override;

protected:
    bool OnInitDialog() override;

private:
    CAutoCruiseManager *manager_;
    CAutoCruiseListCtrl *list_ = nullptr;
};

class CAutoCruiseOptionEntry : public MDialog {
public:
    CAutoCruiseOptionEntry() : MDialog(IDD_AC_ENTRY) {}
    QString title, url;
    int GetTitleStringId() override { return IDS_AC_PAGE_ENTRY; }
    // Controls to members, then the checks with their boxes: true when valid.
    bool Check();

protected:
    bool OnInitDialog() override;
    void DoDataExchange(bool save) override;
};

class CAutoCruiseOptionFile : public CBrowserAutoCruiseOptionPage {
public:
    explicit CAutoCruiseOptionFile(CAutoCruiseManager *manager) : CBrowserAutoCruiseOptionPage(IDD_AC_FILE), manager_(manager) {}
    QString folder;
    int32_t reserveKB = AC_RESERVE_DEFAULT_KB;
    int GetTitleStringId() override { return IDS_AC_PAGE_FILE; }
    bool OnApply() override;
    void ChooseFolder();
    void DeleteKeptPages();
    // Runs the folder chooser (tests replace it): the chosen folder, or empty.
    std::function<QString(const QString &initial, const QString &root)> chooseFolder;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(bool save) override;

private:
    CAutoCruiseManager *manager_;
};

class CAutoCruiseOptionFilter : public MDialog {
public:
    CAutoCruiseOptionFilter() : MDialog(IDD_AC_FILTER) {}
    uint32_t flags = 0;   // the content bits
    int GetTitleStringId() override { return IDS_AC_PAGE_FILTER; }

    // Controls to members, then OK to the sheet.
    bool OnApply() override;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(bool save) override;
};

class CAutoCruiseOptionLink : public MDialog {
public:
    CAutoCruiseOptionLink() : MDialog(IDD_AC_LINK) {}
    int32_t depth = 0;
    uint32_t flags = 0;   // the link bits
    int GetTitleStringId() override { return IDS_AC_PAGE_LINK; }

    // Controls to members, then OK to the sheet.
    bool OnApply() override;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(bool save) override;
};

class CAutoCruiseSchedulePage : public CBrowserAutoCruiseOptionPage {
public:
    CAutoCruiseSchedulePage() : CBrowserAutoCruiseOptionPage(IDD_AC_SCHEDULE) {}
    AutoCruiseSchedule schedule;
    int GetTitleStringId() override { return IDS_AC_PAGE_SCHEDULE; }
    bool OnApply() override;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(bool save) override;

private:
    void enable_controls();
};

// The pages of a sheet outlive it (the sheet lets them go when it ends):
// they are a base made before the sheet and destroyed after it.
struct AutoCruiseSettingsPages {
    explicit AutoCruiseSettingsPages(CAutoCruiseManager *manager) : list(manager), file(manager) {}
    CAutoCruiseList list;
    CAutoCruiseOptionFile file;
    CAutoCruiseOptionFilter filter;
    CAutoCruiseOptionLink link;
    CAutoCruiseSchedulePage schedulePage;
};

class CAutoCruiseSettingsSheet : public AutoCruiseSettingsPages, public CBrowserPropertySheet {
public:
    explicit CAutoCruiseSettingsSheet(CAutoCruiseManager *manager, QWidget *parent = nullptr);
};

struct AutoCruiseEntryPages {
    CAutoCruiseOptionEntry entry;
    CAutoCruiseOptionFilter filter;
    CAutoCruiseOptionLink link;
};

class CAutoCruiseEntrySheet : public AutoCruiseEntryPages, public CBrowserPropertySheet {
public:
    explicit CAutoCruiseEntrySheet(QWidget *parent = nullptr);
    void OnOK() override;
};

// The settings sheet (command 32924): writes the list and the schedule on OK.
void AutoCruise_ShowSettings(CAutoCruiseManager *manager, QWidget *parent = nullptr);
// Asks for a start page's title, URL and options: 1 when the list changed
// and was saved. When the list holds the URL passed in, a question comes
// first; its OK replaces the entry that has the sheet's URL (none: the
// list stays as it was).
int AddAutoCruiseEntry(CAutoCruiseManager *manager, const QString &title, const QString &url,
                       QWidget *parent = nullptr);
// The display form of an address (the main window's IDN decoding, set
// while the program's frame features live); the address itself otherwise.
extern std::function<QString(const QString &)> AutoCruise_DisplayUrl;
// Runs a sheet modally (tests replace it): its end code.
extern std::function<int(CBrowserPropertySheet *)> AutoCruise_RunSheet;
