// file_select_dialog.h: the file-selection dialog: a location box, a filter
// box and one tree of folders and matching files, with the chosen path in
// an edit box. The last folder, location and filter are remembered for the
// program run.
#pragma once

#include <QDialog>
#include <QString>

#include "shell/features/folder_select_dialog.h"

class QComboBox;
class QLineEdit;

enum : int {
    DLG_FILE_SELECT = 290,
    IDC_FILE_PATH_EDIT = 1250,
    IDC_FILE_TREE = 1252,
};

class CFileSelectDialog : public QDialog, public FolderViewHost {
public:
    // `initialPath` is not used; `filterList` holds ";"-separated patterns
    // (empty: the default patterns).
    CFileSelectDialog(const QString &initialPath, const QString &filterList, QWidget *parent = nullptr);
    QString GetPath() const { return result_; }
    // Starts with `path` as the result, shown in the path box.
    void SetResultPath(const QString &path);

    CFileListTreeCtrl *Tree() const { return tree_; }
    QComboBox *FilterBox() const { return filter_box_; }
    CLocationComboBox *LocationBox() const { return location_; }
    QLineEdit *PathEdit() const { return edit_; }

    // The filter in force (also sets the tree's hide-extension flag).
    QString CurrentFilter();
    void Rebuild();

    void accept() override;
    void reject() override;

    CDirTreeBase *ViewTree() override { return tree_; }
    CLocationComboBox *ViewLocationBox() override { return location_; }
    QComboBox *ViewFilterBox() override { return filter_box_; }
    QString ViewFilter() override { return CurrentFilter(); }
    void ViewRebuild() override { Rebuild(); }

protected:
    bool event(QEvent *event) override;

private:
    void FillFilters();
    void OnFilterChosen(int index);
    void OnItemChosen();
    CFileListTreeCtrl *tree_;
    QComboBox *filter_box_;
    CLocationComboBox *location_;
    QLineEdit *edit_;
    int last_location_ = -1, last_filter_ = -1;
    QString filter_list_, filter_text_, result_;
};
