// small_dialogs.h: the about, page properties, splash, window-choice and
// file-action dialogs.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QString>

#include "shell/app/dialog_kit.h"

class CMainFrame;

enum : int {
    DLG_ABOUT = 100,
    DLG_PAGE_PROPERTIES = 150,
    DLG_SPLASH = 178,
    DLG_WINDOW_CHOICE = 253,
    DLG_FILE_ACTION = 254,
    BITMAP_SPLASH = 179,
    TIMER_SPLASH = 4,
    SPLASH_PAINT_WAIT_MS = 2000,
    IDC_PRODUCT_ID = 1702,
    IDC_BUILD_NUMBER = 1705,
    IDC_PROP_TITLE = 1027,
    IDC_PROP_KIND = 1030,
    IDC_PROP_TYPE = 1033,
    IDC_PROP_SIZE = 1042,
    IDC_PROP_ADDRESS = 1048,
    IDC_PROP_CLOSE = 1000,
    IDC_CHOICE_STOP = 1633,
    IDC_CHOICE_REMEMBER = 1636,
    IDC_CHOICE_NEW = 1708,
    IDC_CHOICE_CURRENT = 1711,
    IDC_FILE_CHECK = 1714,
    IDC_FILE_MESSAGE = 1717,
    IDC_FILE_APPLICATION = 1018,
    IDC_FILE_PATH = 1039,
    STR_NO_TITLE = 45061,
    STR_KIND_FILE = 45072,
    STR_KIND_HTTP = 45073,
    STR_KIND_HTTPS = 45074,
    STR_KIND_OTHER = 45075,
};

// The build number of a build date "Mmm dd yyyy" (as the compiler writes
// it): days since 1 December 2006, plus 2. The parts are read by place:
// a month name that is not known gives December, a missing year 2006 and a
// missing day 1; a day past the month's end counts as its last day.
int BuildNumberOf(const QString &build_date);
// The kind string of an address in display form (case counts).
int AddressKindString(const QString &display_url);

class CAboutDialog : public QDialog {
public:
    explicit CAboutDialog(QWidget *parent = nullptr, const QString &build_date = QStringLiteral(__DATE__));
    int DoModal();
    bool OnInitDialog();
    CDialogMenuBar *MenuBar() const { return menu_bar_; }

protected:
    bool event(QEvent *event) override;

private:
    QString build_date_;
    CDialogMenuBar *menu_bar_ = nullptr;
};

// What the page properties show of the active tab's page.
struct PageFacts {
    bool has_load = false;      // the top frame has a current load
    QByteArray url;             // empty: the load has no address
    int32_t content_length = -1;
    QString type_name;
    QString title;              // empty: none
};
// The facts of the frame's active tab.
PageFacts PageFacts_Read(CMainFrame *frame);

class CPagePropertiesDialog : public QDialog {
public:
    explicit CPagePropertiesDialog(const PageFacts &facts, QWidget *parent = nullptr);
    int DoModal();
    bool OnInitDialog();
    CDialogMenuBar *MenuBar() const { return menu_bar_; }

protected:
    bool event(QEvent *event) override;
    void reject() override { done(0); }

private:
    PageFacts facts_;
    CDialogMenuBar *menu_bar_ = nullptr;
};

class CSplashDialog : public CBrowserFloatingDialog {
public:
    explicit CSplashDialog(QWidget *parent = nullptr);
    bool OnInitDialog() override;
    // How often it was painted.
    int Paints() const { return paints_; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    QImage bitmap_;
    QElapsedTimer shown_;
    int timer_ = 0;
    int paints_ = 0;
};

class CWindowChoiceDialog : public CBrowserFloatingDialog {
public:
    explicit CWindowChoiceDialog(QWidget *parent = nullptr, int tab_count = -1);
    bool OnInitDialog() override;

    bool stop = false;
    bool remember = false;
    int choice = 0;   // 0 new window, 1 current window
    bool script = false;

protected:
    void DoDataExchange(bool save) override;
    void OnCommand(int command) override;
    void reject() override;

private:
    int tab_count_;
};

class CFileActionDialog : public CBrowserFloatingDialog {
public:
    CFileActionDialog(const QString &message, const QString &application, const QString &path,
                      QWidget *parent = nullptr);
    bool OnInitDialog() override;
    bool check = false;

protected:
    void OnCommand(int command) override;
    void reject() override;

private:
    QString message_, application_, path_;
};
