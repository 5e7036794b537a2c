// folder_select_dialog.h: the location box, the remembered views of the
// chooser dialogs, the folder-select dialog and the dialogs' list control.
//
// The location box offers the documents folder (entry 0) and every storage
// card (by its mount point). The remembered views keep, for the program
// run, the last path, location and filter of each kind of chooser, so that
// a dialog opened again shows what the user last saw.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QString>
#include <QTreeWidget>

#include <functional>

#include "shell/features/dir_tree.h"

class QPushButton;
class CDialogMenuBar;

enum : int {
    DLG_FOLDER_SELECT = 263,
    IDC_FOLDER_TREE = 1813,
    IDC_LOCATION_BOX = 1819,
    IDC_FILTER_BOX = 1834,
    IDC_NEW_FOLDER = 1837,
    CHOOSER_MENU_BAR = 334,
    STR_DOCUMENTS_LOCATION = 45151,
};

// Gives a dialog's child its kit name (found by Kit_Item).
void SetControlId(QWidget *control, int id);

class CLocationComboBox : public QComboBox {
public:
    explicit CLocationComboBox(QWidget *parent = nullptr);

    // Entry 0 (the documents folder), then the cards while several
    // locations are allowed; entry 0 selected.
    void FillLocations();
    QString GetLocationPath() const;
    QString GetLocationLabel() const;
    // Selects the entry of `path` (a card's mount point); whether there was one.
    bool SelectLocation(const QString &path);

    bool severalLocations = true;
    // Told of each selection the user makes (never while several locations
    // are not allowed).
    std::function<void(int index)> onLocationChanged;

    void showPopup() override;

private:
    void OnActivated(int index);
};

// Shows in `tree` all the folders of the location `box` has chosen, the
// top one opened.
void ShowLocationFolders(CLocationComboBox *box, CDirTreeCtrl *tree);
// A save dialog's location box and tree at their start: the locations
// filled, the tree on the first one's folders.
void StartLocationFolders(CLocationComboBox *box, CDirTreeCtrl *tree);
// From now on each other location the user chooses in `box` is shown in
// `tree`.
void FollowLocationChoice(CLocationComboBox *box, CDirTreeCtrl *tree);

// What a remembered view reads from and brings back to its dialog.
class FolderViewHost {
public:
    virtual ~FolderViewHost() = default;
    virtual CDirTreeBase *ViewTree() = 0;
    virtual CLocationComboBox *ViewLocationBox() = 0;
    virtual QComboBox *ViewFilterBox() { return nullptr; }
    virtual QString ViewFilter() { return QString(); }
    // Rebuilds the tree for the present filter and location.
    virtual void ViewRebuild() = 0;
};

class CFolderViewState {
public:
    enum Kind { FILE_SELECT, FILE_PAGE, SAVE_TO_FOLDER };
    explicit CFolderViewState(Kind kind) : kind_(kind) {}
    virtual ~CFolderViewState() = default;
    virtual void Restore(FolderViewHost *dialog);
    virtual void Save(FolderViewHost *dialog);

    QString path, location, filter;

    // The one record of each kind for the program run.
    static CFolderViewState &Of(Kind kind);
    // Empties every record (a new run).
    static void ResetAll();

private:
    Kind kind_;
};

class CFolderSelectDialog : public QDialog {
public:
    CFolderSelectDialog(const QString &initialPath, const QString &rootPath, bool allowLocationChange,
                        QWidget *parent = nullptr);
    QString ResultPath() const { return result_; }
    CDirTreeCtrl *Tree() const { return tree_; }
    CLocationComboBox *LocationBox() const { return location_; }
    void accept() override;

protected:
    bool event(QEvent *event) override;

private:
    void OnLocationChanged(int index);
    CDirTreeCtrl *tree_;
    CLocationComboBox *location_;
    QPushButton *new_folder_;
    CDialogMenuBar *menu_bar_ = nullptr;
    bool allow_change_;
    int last_location_ = -1;
    QString root_, initial_, result_;
};

// The list control of the program's dialogs: rows with check boxes, whole
// rows selected, sorted by a click on a column's header.
class CQVListCtrl : public QTreeWidget {
public:
    explicit CQVListCtrl(QWidget *parent = nullptr);
    void SetColumns(const QStringList &titles);
    int InsertRow(const QStringList &texts, bool checked = false);
    int RowCount() const { return topLevelItemCount(); }
    QString Text(int row, int column) const;
    bool Checked(int row) const;
    void SetChecked(int row, bool checked);
};
