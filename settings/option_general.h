// option_general.h: the General page (four switches, the font and the
// start-page dialogs) and the two dialogs.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

#include <functional>

#include "settings/settings_sheet.h"

enum : int {
    DLG_FONT = 276,
    DLG_START_PAGE = 154,
    // General page
    IDC_GENERAL_SOFTKEY = 1150,
    IDC_GENERAL_WINDOW_RESIZE = 1387,
    IDC_GENERAL_VISUAL_BOOKMARK = 2025,
    IDC_GENERAL_DEFAULT_BROWSER = 1435,
    IDC_GENERAL_FONT = 1654,
    IDC_GENERAL_START_PAGE = 1861,
    // Font dialog
    IDC_FONT_LIST = 1321,
    IDC_FONT_PROPORTIONAL = 1129,
    IDC_FONT_CLEARTYPE = 1867,
    IDC_FONT_SAMPLE = 1957,
    FONT_LIST_LIMIT = 50,
    // Start-page dialog
    IDC_START_URL = 1090,
    IDC_START_PIECES = 1300,
    IDC_START_MAKER = 1249,
    IDC_START_CURRENT = 1099,
    START_URL_LIMIT = 1024,
    START_PIECE_COUNT = 11,
    START_PIECE_FIRST_APPENDED = 6,
    START_PIECE_TEMPLATES = 4,      // items 0 to 3: whole addresses around a host name
};

// Runs one of the pages' dialogs: builds and starts it, then runs it
// modally. -1 when it cannot be built, else its end code.
int Settings_RunDialog(CBrowserFloatingDialog &dialog);
// The run alone, of a dialog already started.
int Settings_ExecDialog(CBrowserFloatingDialog &dialog);
// Called inside each dialog's run once it is shown (tests work it here).
void Settings_SetDialogShownHook(std::function<void(QDialog &)> hook);

// The faces the font list offers, in enumeration order: variable-pitch
// faces when `proportional`, else fixed-pitch ones; at most `limit`.
QStringList FontDialog_Faces(const QStringList &families, const std::function<bool(const QString &)> &isFixedPitch,
                             bool proportional, int limit = FONT_LIST_LIMIT);
// The list index a face name selects: the first entry beginning with it
// (case-insensitive), else 0; -1 for an empty list.
int FontDialog_MatchFace(const QStringList &faces, const QString &face);

class CBrowserOptionFontDialog : public CBrowserFloatingDialog {
public:
    // `restart` is the General page's restart flag.
    CBrowserOptionFontDialog(QWidget *parent, int *restart);
    bool OnInitDialog() override;
    // The face, the flags and the sample as shown.
    QString Face() const { return face_; }
    QFont SampleFont() const { return sample_; }

protected:
    void OnCommand(int command) override;
    void accept() override;
    void reject() override;

private:
    void FillList();
    void SelectAndSample();
    QString face_, openFace_;
    bool proportional_ = true, openProportional_ = true;
    bool clearType_ = true, openClearType_ = true;
    int added_ = 0;
    int *restart_;
    QFont sample_;
    class CDialogMenuBar *bar_ = nullptr;
};

class CBrowserOptionStartPageDialog : public CBrowserFloatingDialog {
public:
    explicit CBrowserOptionStartPageDialog(QWidget *parent);
    bool OnInitDialog() override;
    // The list's pieces, in order.
    static QStringList Pieces();
    void OnPieceChosen(int index);
    void UseCurrentPage();

protected:
    void OnCommand(int command) override;
    void accept() override;
    void reject() override;

private:
    class CDialogMenuBar *bar_ = nullptr;
};

class CBrowserOptionGeneral : public COptionPageAt<0> {
public:
    CBrowserOptionGeneral();
    // The cache folder as it was when the page was made.
    QString OldCacheFolder() const { return oldCacheFolder_; }

protected:
    void LoadControls(CBrowserPref &pref) override;
    void SaveControls(CBrowserPref &pref) override;
    bool OnPageCommand(int command) override;
    bool event(QEvent *event) override;

private:
    void RunFontDialog();
    void RunStartPageDialog();
    QString oldCacheFolder_;
};
