// file_page.h: the file page of the open-item sheet: a location box, a
// filter box and a tree of folders and matching files; opening a file
// loads it into the active tab and closes the sheet. The page also carries
// the tree's folder commands in the sheet's menu.
#pragma once

#include <QString>

#include <functional>

#include "shell/app/dialog_kit.h"
#include "shell/features/folder_select_dialog.h"

class CDocumentSite;
class QComboBox;

enum : int {
    DLG_FILE_PAGE = 269,
    IDC_PAGE_TREE = 1831,
    ID_PAGE_NEW_FOLDER = 45522,
    ID_PAGE_RENAME = 45524,
    ID_PAGE_DELETE = 45525,
    ID_PAGE_MOVE = 45526,
    STR_FILE_PAGE_TITLE = 45538,
    STR_FILE_PAGE_EDIT_MENU = 45511,    // the sub-menu holding the folder commands
    STR_FILE_PAGE_NEW_FOLDER = 45512,
    FILE_PAGE_DEFAULT_FILTER = 1,   // "*.html" among the default patterns
    FILE_PAGE_SMALL_BOX_HEIGHT = 20,
};

class CFilePage : public MDialog, public FolderViewHost {
public:
    // Files open through `site` (OpenLocalFile).
    explicit CFilePage(CDocumentSite *site);

    CFileListTreeCtrl *Tree() const { return tree_; }
    QComboBox *FilterBox() const { return filter_box_; }
    CLocationComboBox *LocationBox() const { return location_; }
    bool Opened() const { return opened_; }

    // Opens a file: true when it opened (replaceable by tests).
    std::function<bool(const QString &path)> openFile;

    QString CurrentFilter();
    void Rebuild();
    // The sheet's open command.
    int OpenSelectedItem();

    bool OnPageCommand(int command) override;
    int GetTitleStringId() override { return STR_FILE_PAGE_TITLE; }
    void OnPageMenuPopup(QMenu *menu) override;
    std::vector<KitMenuRow> MenuTable() override;
    void PostCancelToParent() override;

    CDirTreeBase *ViewTree() override { return tree_; }
    CLocationComboBox *ViewLocationBox() override { return location_; }
    QComboBox *ViewFilterBox() override { return filter_box_; }
    QString ViewFilter() override { return CurrentFilter(); }
    void ViewRebuild() override { Rebuild(); }

protected:
    bool OnInitDialog() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool IsActivePage();
    bool OpenItem();
    void Layout();
    CDocumentSite *site_;
    bool opened_ = false;
    bool small_screen_ = false;
    CFileListTreeCtrl *tree_ = nullptr;
    CLocationComboBox *location_ = nullptr;
    QComboBox *filter_box_ = nullptr;
    int last_location_ = -1, last_filter_ = -1;
};
