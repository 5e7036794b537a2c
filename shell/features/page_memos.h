// page_memos.h: page memos, pages saved as web archives (".mht") in
// folders the user picks: the memo page of the open-item sheet, the
// add-memo page of the add-item sheet and the memo name dialog.
#pragma once

#include <QDialog>
#include <QString>

#include "shell/app/dialog_kit.h"
#include "shell/features/dir_tree.h"

class CLocationComboBox;
class QLineEdit;

enum : int {
    DLG_MEMO_PAGE = 265,
    DLG_MEMO_NAME = 268,
    DLG_MEMO_ADD = 271,
    IDC_MEMO_TREE = 1816,
    IDC_MEMO_LOCATION = 1819,
    IDC_MEMO_NAME = 1822,
    ID_MEMO_OPEN_NEW_TAB = 45517,
    ID_MEMO_SAVE_HERE = 45519,
    ID_MEMO_NEW_FOLDER = 45522,
    ID_MEMO_RENAME = 45524,
    ID_MEMO_DELETE = 45525,
    ID_MEMO_MOVE = 45526,
    STR_MEMO_SAVE_HERE = 45513,
    STR_MEMO_DELETE = 45168,
    STR_MEMO_DELETE_CAPTION = 45167,
    STR_MEMO_NAME_CAPTION = 45200,
    STR_MEMO_ADD_CAPTION = 45189,
    STR_MEMO_EXISTS = 45187,
    STR_MEMOS_TITLE = 45536,
    MEMO_NAME_LIMIT = 210,
    MEMO_MODE_SAVE = 0,
    MEMO_MODE_RENAME = 1,
    MEMO_MENU_BAR = 334,
};

// The memo dialog's answer: 1 after OK, 2 after Cancel.
class CPagememoNameDialog : public QDialog {
public:
    CPagememoNameDialog(const QString &path, int mode, QWidget *parent = nullptr);
    int DoModal();
    // Builds the dialog without running it.
    void Start();
    // The folder part of the written file plus the name, no extension.
    QString ResultItemPath() const { return result_; }
    QLineEdit *Edit() const { return edit_; }
    void accept() override;
    void reject() override;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void End(int result);
    QString path_, result_;
    int mode_;
    int code_ = KIT_IDCANCEL;
    bool started_ = false;
    QLineEdit *edit_ = nullptr;
    CDialogMenuBar *menu_bar_ = nullptr;
};

class CPagememoTreeCtrl : public CDirTreeCtrl {
public:
    using CDirTreeCtrl::CDirTreeCtrl;
    int ConfirmDelete() override;
    int RenameFile(const QString &path, QString *newPath) override;
};

// What both memo pages remember for the program run.
struct MemoViewMemory {
    QString path, location;
};

class CPagememo : public MDialog {
public:
    CPagememo();
    CPagememoTreeCtrl *Tree() const { return tree_; }
    CLocationComboBox *LocationBox() const { return location_; }
    bool Opened() const { return opened_; }
    void ClearOpened() { opened_ = false; }
    void OpenInPlace();
    void OpenInNewTab();
    void SaveHere();

    bool OnApply() override;
    bool OnPageCommand(int command) override;
    int GetTitleStringId() override { return STR_MEMOS_TITLE; }
    void OnPageMenuPopup(QMenu *menu) override;
    std::vector<KitMenuRow> MenuTable() override;
    void PostCancelToParent() override;

    static MemoViewMemory &Remembered();

protected:
    bool OnInitDialog() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool IsActivePage();
    bool Open(bool newTab);
    void SaveMemory();
    void Reroot(int index);
    bool opened_ = false, small_screen_ = false;
    CPagememoTreeCtrl *tree_ = nullptr;
    CLocationComboBox *location_ = nullptr;
    QString root_;
    int last_location_ = -1;
};

class CPagememoAdd : public MDialog {
public:
    CPagememoAdd();
    CPagememoTreeCtrl *Tree() const { return tree_; }
    CLocationComboBox *LocationBox() const { return location_; }
    QLineEdit *NameEdit() const { return name_edit_; }
    // The sheet's OK while this page is active: true when the sheet may close.
    bool Save();

    bool OnApply() override { return true; }
    bool OnPageCommand(int command) override;
    int GetTitleStringId() override { return STR_MEMOS_TITLE; }
    void OnPageMenuPopup(QMenu *menu) override;
    std::vector<KitMenuRow> MenuTable() override;
    void PostOkToParent() override;
    void PostCancelToParent() override;

    static MemoViewMemory &Remembered();

protected:
    bool OnInitDialog() override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool IsActivePage();
    void SaveMemory();
    void Reroot(int index);
    bool small_screen_ = false;
    CPagememoTreeCtrl *tree_ = nullptr;
    CLocationComboBox *location_ = nullptr;
    QLineEdit *name_edit_ = nullptr;
    QString name_, root_;
    int last_location_ = -1;
};
