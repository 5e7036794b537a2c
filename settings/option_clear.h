// option_clear.h: the stored-data dialogs of the General page (cache, past
// input, cookies, history), their clear actions and the move of the disk
// cache to a new folder.
//
// A running browser holds the data files open: it is asked to clear them
// itself and the settings program touches no file. Without one, the
// actions delete only the named regular files (a link is removed as a
// link, never followed) in the data folder and in the cache folder, never
// anything below them.
#pragma once

#include <QString>

#include "settings/option_general.h"

enum : int {
    CLEAR_CACHE = 1,
    CLEAR_PAST_INPUT = 2,
    CLEAR_COOKIES = 3,
    CLEAR_VISITED = 4,
    CLEAR_WEB_DATA = 5,

    DLG_CACHE = 432,
    DLG_PAST_INPUT = 433,
    DLG_COOKIE = 434,
    DLG_HISTORY = 435,
    IDC_GENERAL_CACHE = 2028,
    IDC_GENERAL_PAST_INPUT = 2029,
    IDC_GENERAL_COOKIE = 2030,
    IDC_GENERAL_HISTORY = 2031,

    IDC_CACHE_MODE = 1304,
    IDC_CACHE_SIZE = 2034,
    IDC_CACHE_FOLDER = 2013,
    IDC_CACHE_BROWSE = 1001,
    IDC_CACHE_CLEAR = 1936,
    IDC_COOKIE_MODE = 1303,
    IDC_COOKIE_CLEAR = 1003,
    IDC_HISTORY_ENTRIES = 1681,
    IDC_HISTORY_DAYS = 1191,
    IDC_HISTORY_CLEAR = 1855,
    IDC_PAST_INPUT_USE = 1852,
    IDC_PAST_INPUT_ASSIST = 1885,
    IDC_PAST_INPUT_CLEAR = 1954,
    IDC_WEB_DATA_CLEAR = 1858,

    CACHE_SIZE_MAX = 5120,
    CACHE_SIZE_STEP = 128,
    HISTORY_ENTRIES_MAX = 999,
    HISTORY_DAYS_MAX = 99,
    IDS_CACHE_MOVE_WHILE_RUNNING = 45561,
};

// What one clear action deletes when no browser runs, in `dataFolder`
// (the install folder) and `cacheFolder`. Returns the paths removed.
QStringList Settings_DeleteDataFiles(int code, const QString &dataFolder, const QString &cacheFolder);
// The whole action: the question, then the running browser or the files
// (the cache from the record's L2CacheDir).
void Settings_ClearData(int code);

// The cache folder as typed, cleaned: components below the drives folder
// without the characters a file name cannot hold, no final separator.
QString Settings_CleanCacheFolder(const QString &text);
// The cache size as typed, clamped to 0..5120 and rounded up to a multiple
// of 128 (a negative number gives 128).
int Settings_NormaliseCacheSize(const QString &typed);

// Moves the disk cache from `oldFolder` to the record's L2CacheDir (made
// when missing). With a browser running nothing moves and a message says
// that the new folder starts empty. Otherwise the ".dcf" entries move
// first and "cache.fat" last; when a move fails, what moved goes back.
// True when the folders are the same or every entry moved.
bool MoveCacheFolder(const QString &oldFolder);

class CBrowserOptionCacheDialog : public CBrowserFloatingDialog {
public:
    explicit CBrowserOptionCacheDialog(QWidget *parent) : CBrowserFloatingDialog(DLG_CACHE, parent) {}
    bool OnInitDialog() override;
    // The size field's focus loss.
    void NormaliseSize();

protected:
    void OnCommand(int command) override;
    void accept() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Browse();
    // The folder as last taken into the dialog (at opening or from a browse).
    QString folder_;
};

class CBrowserOptionCookieDialog : public CBrowserFloatingDialog {
public:
    explicit CBrowserOptionCookieDialog(QWidget *parent) : CBrowserFloatingDialog(DLG_COOKIE, parent) {}
    bool OnInitDialog() override;

protected:
    void OnCommand(int command) override;
    void accept() override;
};

class CBrowserOptionHistoryDialog : public CBrowserFloatingDialog {
public:
    explicit CBrowserOptionHistoryDialog(QWidget *parent) : CBrowserFloatingDialog(DLG_HISTORY, parent) {}
    bool OnInitDialog() override;

protected:
    void OnCommand(int command) override;
    void accept() override;
};

class CBrowserOptionPastInputDialog : public CBrowserFloatingDialog {
public:
    explicit CBrowserOptionPastInputDialog(QWidget *parent) : CBrowserFloatingDialog(DLG_PAST_INPUT, parent) {}
    bool OnInitDialog() override;

protected:
    void OnCommand(int command) override;
    void accept() override;
};
