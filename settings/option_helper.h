// option_helper.h: the Helper page (file types handed to other programs,
// phone links, mail) with its helper edit and mail dialogs.
#pragma once

#include <QString>

#include <vector>

#include "settings/option_general.h"
#include "settings/settings_app.h"

class QTreeWidget;

enum : int {
    DLG_HELPER_EDIT = 231,
    DLG_HELPER_MAIL = 438,
    IDC_HELPER_PHONE = 2041,
    IDC_HELPER_LIST = 1591,
    IDC_HELPER_ADD = 1597,
    IDC_HELPER_REMOVE = 1603,
    IDC_HELPER_MAIL = 2033,
    IDC_HELPER_PLUGINS = 1108,
    IDC_HELPER_EDIT_EXTENSIONS = 1612,
    IDC_HELPER_EDIT_DESCRIPTION = 1621,
    IDC_HELPER_EDIT_APPLICATION = 1627,
    IDC_MAIL_USE_MAILTO = 1447,
    IDC_MAIL_USE_USER = 1534,
    IDC_MAIL_COMMAND = 1543,
    DLG_HELPER_PLUGINS = 437,
    IDC_PLUGIN_LIST = 1873,
};

// The extensions of "RegisteredExtAssocs" (each ended by ":"; a last one
// may lack it), in order, empty ones left out.
QStringList Helper_SplitExtensions(const QString &registered);

class CBrowserOptionHelperEditDialog : public CBrowserFloatingDialog {
public:
    explicit CBrowserOptionHelperEditDialog(QWidget *parent = nullptr) : CBrowserFloatingDialog(DLG_HELPER_EDIT, parent) {}
    bool OnInitDialog() override;
    int DoModal() override;
    QString Extension() const { return extension_; }

private:
    void ShowCandidate(const QString &extension);
    QString extension_;
    std::vector<HelperCandidate> candidates_;
    bool failed_ = false;
};

class CBrowserOptionHelperMailDialog : public CBrowserFloatingDialog {
public:
    explicit CBrowserOptionHelperMailDialog(QWidget *parent = nullptr) : CBrowserFloatingDialog(DLG_HELPER_MAIL, parent) {}
    bool OnInitDialog() override;
    int invalid = 0;

protected:
    void OnCommand(int command) override;
    void accept() override;

private:
    bool BlankCommandRefused();
};

// The plug-ins with their switches: a click or Enter turns a row's switch.
// OK stages the switches for the sheet's OK; switching one on that was off
// sets the changed mark.
class CBrowserOptionHelperPluginDialog : public CBrowserFloatingDialog {
public:
    explicit CBrowserOptionHelperPluginDialog(QWidget *parent = nullptr)
        : CBrowserFloatingDialog(DLG_HELPER_PLUGINS, parent)
    {
    }
    bool OnInitDialog() override;
    QTreeWidget *List() const;
    int changed = 0;

protected:
    void accept() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The switch of each row, by plug-in index (the row's data).
    std::vector<int> states_;
    int sortDirection_ = 1;
};

class CBrowserOptionHelper : public COptionPageAt<4> {
public:
    QTreeWidget *List() const;
    void FillList(const QString &registered);

protected:
    void LoadControls(CBrowserPref &pref) override;
    void SaveControls(CBrowserPref &pref) override;
    bool OnPageCommand(int command) override;
    bool event(QEvent *event) override;

private:
    QString RowsText(int skipRow = -1) const;
    int sortDirection_ = 1;
};
