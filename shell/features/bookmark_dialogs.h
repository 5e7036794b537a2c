// bookmark_dialogs.h: the add-bookmark page of the add-item sheet and the
// bookmark dialog that adds the current page to a chosen folder or edits
// an existing bookmark (its name, address, folder and display style).
//
// Both write the files of bookmark_files.h: the shortcut named after the
// display name, the style binding when a style was chosen and, when asked
// and a page picture was taken, the picture.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>

#include "shell/app/dialog_kit.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class CDirTreeCtrl;

enum : int {
    DLG_BOOKMARK_EDIT = 262,
    DLG_BOOKMARK_ADD = 270,
    IDC_BOOKMARK_NAME = 1195,
    IDC_BOOKMARK_URL = 1210,
    IDC_BOOKMARK_STYLE = 1326,
    IDC_BOOKMARK_PICTURE = 2022,
    IDC_BOOKMARK_PREVIEW = 1023,
    IDC_BOOKMARK_TREE = 1798,
    IDC_BOOKMARK_STYLE_LABEL = 2043,
    IDC_BOOKMARK_PICTURE_LABEL = 2044,
    IDC_BOOKMARK_FOLDER = 2024,
    IDC_BOOKMARK_BROWSE = 1000,
    IDC_BOOKMARK_HEADING = 1162,
    BOOKMARK_NAME_LIMIT = 210,
    // The address edit is what the bookmark stores, so it holds whole
    // addresses: one cut at 210 characters would store a broken link.
    BOOKMARK_URL_LIMIT = 32767,
    BOOKMARK_MENU_BAR = 334,
    ID_ADD_NEW_FOLDER = 45522,
    ID_ADD_SAVE = 45518,
    STR_SAVE_LABEL = 45003,
    STR_OVERWRITE_BOOKMARK = 45056,
    STR_NO_STYLE = 45061,
    STR_BOOKMARK_DIALOG_CAPTION = 45062,
    STR_BOOKMARK_UNREADABLE = 45044,
    STR_BOOKMARK_UNREADABLE_CAPTION = 45045,
    STR_BOOKMARK_WRITE_FAILED = 45046,
    STR_BOOKMARK_WRITE_FAILED_CAPTION = 45047,
    STR_ADD_BOOKMARK_HEADING = 45157,
    STR_ADD_BOOKMARK_CAPTION = 45188,
    STR_EDIT_BOOKMARK_HEADING = 45505,
    STR_BOOKMARK_PAGE_TITLE = 45535,
    STR_NEW_FOLDER_LABEL = 45512,
    STR_NAME_FIELD = 45600,          // the labels of the dialogs' fields
    STR_ADDRESS_FIELD = 45601,
    STR_FOLDER_FIELD = 45602,
    STR_STYLE_FIELD = 45603,
    STR_SAVE_PICTURE = 45604,
    STR_SHOW_PICTURE = 45605,
    STR_CHOOSE_FOLDER = 45606,
    BOOKMARK_EDIT_MODE = 1,
    BOOKMARK_ADD_MODE = 0,
    BOOKMARK_REPLACED = -1,
    BOOKMARK_UNREADABLE = 0,
};

// The style combo: entry 0 "no style", then the presets in list order.
void BookmarkDialogs_FillStyles(QComboBox *combo);
// Writes the style binding of `bookmarkPath` for combo entry `selection`
// (nothing for entry 0): false when the binding could not be written.
bool BookmarkDialogs_WriteStyle(const QString &bookmarkPath, int selection);
// The combo entry of the bookmark's style binding (0 when none matches).
int BookmarkDialogs_StyleEntry(const QString &bookmarkPath);
// Whether a page picture of the current depth is there.
bool BookmarkDialogs_PictureAvailable();

class CBookmarkEditDialog : public QDialog {
public:
    // Add mode: the current page into `folder`.
    CBookmarkEditDialog(const QString &folder, const QString &title, const QString &url, const QString &displayUrl,
                        QWidget *parent = nullptr);
    // Edit mode: the bookmark file `path`. Raises the picture depth for
    // the bookmark's own picture while the dialog lives.
    explicit CBookmarkEditDialog(const QString &path, QWidget *parent = nullptr);
    ~CBookmarkEditDialog() override;

    // 1 after OK, -1 (edit mode) when another bookmark was replaced, 2
    // after Cancel, 0 when the bookmark could not be read.
    int DoModal();
    // Builds and fills the dialog without running it: false when the
    // bookmark could not be read (reported).
    bool Start();
    // The folder and display name of the saved bookmark, no extension.
    QString ResultItemPath() const { return result_path_; }
    int Mode() const { return mode_; }

    QLineEdit *NameEdit() const { return name_; }
    QLineEdit *UrlEdit() const { return url_edit_; }
    QLineEdit *FolderEdit() const { return folder_edit_; }
    QComboBox *StyleBox() const { return style_; }
    QCheckBox *PictureBox() const { return picture_; }
    QPushButton *PreviewButton() const { return preview_; }
    QPushButton *BrowseButton() const { return browse_; }

    void accept() override;
    void reject() override;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Build();
    void Browse();
    void End(int result);
    int mode_;
    QString path_, name_text_, url_text_, folder_, display_url_;
    QString result_path_;
    bool started_ = false, ended_ = false, raised_ = false;
    int result_ = KIT_IDCANCEL;
    QLineEdit *name_ = nullptr, *url_edit_ = nullptr, *folder_edit_ = nullptr;
    QComboBox *style_ = nullptr;
    QCheckBox *picture_ = nullptr;
    QPushButton *preview_ = nullptr, *browse_ = nullptr;
    QLabel *heading_ = nullptr;
    CDialogMenuBar *menu_bar_ = nullptr;
};

// The add-bookmark page of the add-item sheet.
class CBookmarkAdd : public MDialog {
public:
    CBookmarkAdd();
    // The page shows these instead of the current page's (the visit log).
    void SetPage(const QString &title, const QString &url, const QString &displayUrl);
    // The sheet's OK while this page is active: true when the sheet may close.
    bool Save();

    CDirTreeCtrl *Tree() const { return tree_; }
    QLineEdit *NameEdit() const { return name_; }
    QLineEdit *UrlEdit() const { return url_edit_; }
    QComboBox *StyleBox() const { return style_; }
    QCheckBox *PictureBox() const { return picture_; }
    QPushButton *PreviewButton() const { return preview_; }
    QString Title() const { return title_; }
    QString Url() const { return url_; }

    bool OnPageCommand(int command) override;
    int GetTitleStringId() override { return STR_BOOKMARK_PAGE_TITLE; }
    void OnPageMenuPopup(QMenu *menu) override;
    std::vector<KitMenuRow> MenuTable() override;
    bool OnApply() override { return true; }
    void PostOkToParent() override;
    void PostCancelToParent() override;

    // The folder remembered for the program run (empty at start).
    static QString &RememberedFolder();

protected:
    bool OnInitDialog() override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool IsActivePage();
    void SaveMemory();
    void Layout();
    CDirTreeCtrl *tree_ = nullptr;
    QComboBox *style_ = nullptr;
    QString title_, url_, folder_, display_url_;
    QLineEdit *name_ = nullptr, *url_edit_ = nullptr;
    QCheckBox *picture_ = nullptr;
    QPushButton *preview_ = nullptr;
    QLabel *name_label_ = nullptr, *url_label_ = nullptr, *style_label_ = nullptr, *picture_label_ = nullptr;
    bool small_screen_ = false;
};
