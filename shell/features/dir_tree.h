// dir_tree.h: the folder tree control, its window-less twin, the shared
// icon list and the name-entry dialog.
//
// The tree algorithms (reading a folder, sorted insertion, item paths,
// finding and expanding along a path, the has-children mark and the folder
// commands) are written once in CDirTreeBase over a small node interface.
// CDirTreeCtrl implements the interface on a QTreeWidget; MDirTreeCtrl on
// nodes in memory. Folders are read lazily: each expansion reads the folder
// again, one level only.
//
// Paths are absolute POSIX paths; the top-level item's label is the root
// path itself ("/", the documents folder or a card's mount point), and an
// item's path is the labels from the top down joined with "/" (no second
// "/" after a label that already ends with one). File items are labelled
// with their whole name under the filter "*.*", else with their title, and
// the filter's extension restores the name in GetItemFullPath.
#pragma once

#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QString>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <vector>

class QAbstractFileIconProvider;
class QLineEdit;

enum : int {
    DIR_ITEM_FILE = 0,
    DIR_ITEM_FOLDER = 1,
    DIR_PATH_LIMIT = 259,          // longest item path
    DIR_READ_LIMIT = 65536,        // entries taken from one reading of a folder
    NAME_ENTRY_TEXT_LIMIT = 210,
    DLG_NAME_ENTRY = 267,
    NAME_ENTRY_MENU_BAR = 334,
    IDC_NAME_EDIT = 1822,
    ID_TREE_RENAME = 45296,
    ID_TREE_DELETE = 45297,
    ID_TREE_MOVE = 45298,
    STR_WRITE_FAILED = 45046,
    STR_WRITE_FAILED_CAPTION = 45047,
    STR_BAD_NAME_CHARS = 45058,
    STR_EMPTY_NAME = 45059,
    STR_FILE_DELETE_CAPTION = 45169,
    STR_FILE_DELETE = 45170,
    STR_DOT_NAME = 45331,
    STR_NAME_CAPTION = 45332,
    STR_NAME_EXISTS = 45333,
    STR_FOLDER_DELETE = 45334,
    STR_FOLDER_DELETE_CAPTION = 45335,
    STR_NEW_FOLDER_NAME = 45362,
    NAME_MODE_NEW_FOLDER = 0,
    NAME_MODE_RENAME = 1,
    TREE_MB_OK = 0x0,
    TREE_MB_OKCANCEL = 0x1,
    TREE_MB_ICONHAND = 0x10,
    TREE_MB_ICONQUESTION = 0x20,
    TREE_MB_ICONEXCLAMATION = 0x30,
    TREE_MB_DEFBUTTON2 = 0x100,
    TREE_IDOK = 1,
    TREE_IDCANCEL = 2,
};

// The message boxes of the folder dialogs: the button chosen. Tests replace
// it (null goes back to QMessageBox).
using TreeMessageBoxFn = std::function<int(QWidget *parent, const QString &text, const QString &caption, int style)>;
void SetTreeMessageBox(TreeMessageBoxFn box);
int TreeMessageBox(QWidget *parent, int text_id, int caption_id, int style);

// Renames `from` to `to` with renameat2 flags (RENAME_NOREPLACE or
// RENAME_EXCHANGE): 0 or -1 with errno. Tests replace it (null: the system
// call) to make a move fail where the file system would not.
using EntryRenamerFn = int (*)(const QByteArray &from, const QByteArray &to, unsigned flags);
void SetEntryRenamer(EntryRenamerFn renamer);
// Renames `from` to `to`. Without `replace`, an existing `to` makes it
// fail. With it, an existing `to` is swapped with `from` atomically and
// then deleted (a folder with its contents); when the swap fails both stay.
bool RenameEntry(const QString &from, const QString &to, bool replace);

// How the tree's Move command moves an entry: TREE_IDOK when moved,
// TREE_IDCANCEL when the person declined, anything else a failure (the
// tree then shows the write-error message). Null: MoveBookmarkFile, which
// moves the bookmark companions along.
using TreeEntryMoverFn = std::function<int(QWidget *parent, const QString &from, const QString &to)>;
void SetTreeEntryMover(TreeEntryMoverFn mover);

// The name rule of the name-entry dialog: 0 when `name` (already trimmed)
// may be used, else the message string: empty, a forbidden character
// (\ / : * ? < > | " or NUL), or "." / "..".
int CheckEntryName(const QString &name);
// Tabs and spaces off both ends.
QString TrimBlanks(const QString &text);

// The one icon list of the process. Icons are asked of the provider once
// per icon name (a folder, or the icon name of a file's type) and then
// served from the list.
class CShellImageList {
public:
    // Null provider: a QFileIconProvider of the list's own.
    explicit CShellImageList(QAbstractFileIconProvider *provider = nullptr);
    ~CShellImageList();
    CShellImageList(const CShellImageList &) = delete;
    CShellImageList &operator=(const CShellImageList &) = delete;

    // The list's index of the icon of a folder or file (its name decides).
    int GetImageIndex(const QString &path, bool isFolder);
    QIcon Icon(int index) const;
    int Count() const { return (int)icons_.size(); }

    // The process-wide list (made by Create, freed by Destroy).
    static CShellImageList *Instance();
    static void Create(QAbstractFileIconProvider *provider = nullptr);
    static void Destroy();

private:
    std::unique_ptr<QAbstractFileIconProvider> own_provider_;
    QAbstractFileIconProvider *provider_;
    QHash<QString, int> index_of_name_;
    std::vector<QIcon> icons_;
};

// The tree algorithms over the node interface below.
class CDirTreeBase {
public:
    using Item = void *;
    virtual ~CDirTreeBase() = default;

    // Node interface.
    virtual Item TopItem() const = 0;
    virtual Item ParentOf(Item item) const = 0;
    virtual int ChildCount(Item item) const = 0;
    virtual Item ChildAt(Item item, int index) const = 0;
    virtual QString LabelOf(Item item) const = 0;
    virtual void SetLabel(Item item, const QString &label) = 0;
    virtual int KindOf(Item item) const = 0;
    // Null when the tree refuses the item. A null parent inserts at the top.
    virtual Item NewChild(Item parent, int index, const QString &label, int kind, int icon) = 0;
    virtual void DeleteItem(Item item) = 0;
    virtual bool SetHasChildren(Item item, bool mark) = 0;
    virtual bool HasChildrenMark(Item item) const = 0;
    virtual bool IsExpanded(Item item) const = 0;
    virtual void SetExpandedFlag(Item item, bool expanded) = 0;
    virtual Item SelectedItem() const = 0;
    virtual void SelectItem(Item item) = 0;
    virtual void ShowWaitCursor(bool on) { (void)on; }

    // Overridable behaviour.
    virtual bool AttachImageList() { return true; }
    virtual int GetItemIcon(const QString &name, bool isFolder, const QString &parentPath);
    virtual int ConfirmDelete();
    // 1: renamed (*newPath set); -1: drop the item and refresh its parent;
    // else nothing changed.
    virtual int RenameFile(const QString &path, QString *newPath);
    // The name-entry dialog: its result and *result path on OK.
    virtual int RunNameEntry(const QString &source, int mode, bool keepExtension, QString *result);
    // The folder chooser of Move: the chosen folder + "/" + the item's name,
    // empty when cancelled.
    virtual QString ChooseMoveTarget(const QString &path);
    virtual QWidget *DialogParent() { return nullptr; }
    // The sibling order of labels (<0, 0, >0): without regard to case
    // first, then case-sensitive.
    virtual int CompareLabelText(const QString &a, const QString &b) const;

    void SetRoot(const QString &rootPath);
    void SetFilter(const QString &pattern);
    QString Filter() const { return filter_; }
    QString FilterExtension() const { return filter_ext_; }
    QString RootPath() const { return root_; }
    // The item's path; with `separator` a "/" is appended unless the path
    // ends with one. False for a missing item or a path over the limit.
    bool GetItemPath(Item item, QString *path, bool separator) const;
    QString GetItemFullPath(Item item) const;
    Item InsertItem(const QString &name, Item parent, bool isFolder, const QString &parentPath, bool checkDuplicates);
    Item FindChild(Item parent, const QString &label, int kind) const;
    bool Populate(Item item, const QString &pattern);
    bool FillChildren(const QString &folderPath, Item parent, const QString &pattern);
    Item FindItemByPath(const QString &path);
    bool ExpandPath(const QString &path);
    void UpdateChildFlag(Item item);
    // Reveals a folder or file path and selects its item: the item, or null
    // when the path leads to none (the selection is then left as it is).
    Item SelectPath(const QString &path);
    // Reads the item again and expands it.
    void Expand(Item item);
    void Collapse(Item item);
    void DeleteAllItems();
    void DeleteChildren(Item item);
    // Reads the tree afresh under `rootPath` with the filter, its top item
    // expanded and the selected path selected again where it still is.
    void Reload(const QString &rootPath, const QString &pattern);

    // The folder commands on the selected item.
    bool Rename();
    bool Delete();
    bool Move();
    bool NewFolder();

    bool allowLocationChange = true;
    bool showWaitCursor = true;
    bool contextMenuEnabled = true;

protected:
    // Reading a folder fills its children; the expansion handler calls it.
    void OnItemExpanding(Item item);
    void RefreshAfterRemoval(Item parent);
    QString filter_ = QStringLiteral("*.*");
    QString filter_ext_;
    QString root_ = QStringLiteral("/");
    bool in_expand_ = false;
};

// The tree control of the program's dialogs, with its own keys: Enter
// toggles an item that has the has-children mark (a held key does not
// repeat the toggle) and reports any other item as activated (the owner's
// key-down notification for Enter); Left and Right move the focus to the
// previous or next control of the owner. Every other key is reported to
// `onKeyDown` first and then handled as usual.
class CQVTreeCtrl : public QTreeWidget {
public:
    explicit CQVTreeCtrl(QWidget *parent = nullptr);
    std::function<void(int key)> onKeyDown;

protected:
    // Expands or collapses an item for Enter.
    virtual void ToggleItem(QTreeWidgetItem *item);
    void keyPressEvent(QKeyEvent *event) override;
};

// The folder tree control.
class CDirTreeCtrl : public CQVTreeCtrl, public CDirTreeBase {
public:
    explicit CDirTreeCtrl(QWidget *parent = nullptr);

    Item TopItem() const override;
    Item ParentOf(Item item) const override;
    int ChildCount(Item item) const override;
    Item ChildAt(Item item, int index) const override;
    QString LabelOf(Item item) const override;
    void SetLabel(Item item, const QString &label) override;
    int KindOf(Item item) const override;
    Item NewChild(Item parent, int index, const QString &label, int kind, int icon) override;
    void DeleteItem(Item item) override;
    bool SetHasChildren(Item item, bool mark) override;
    bool HasChildrenMark(Item item) const override;
    bool IsExpanded(Item item) const override;
    void SetExpandedFlag(Item item, bool expanded) override;
    Item SelectedItem() const override;
    void SelectItem(Item item) override;
    void ShowWaitCursor(bool on) override;
    QWidget *DialogParent() override { return this; }
    int ConfirmDelete() override;
    // The folder-select dialog.
    QString ChooseMoveTarget(const QString &path) override;

    static QTreeWidgetItem *ItemOf(Item item) { return static_cast<QTreeWidgetItem *>(item); }

    // The pop-up menu's command.
    void OnCommand(int command);
    // Builds the pop-up menu (Rename, Delete, Move); the caller owns it.
    QMenu *BuildContextMenu();

protected:
    // A folder is read again as it expands.
    void ToggleItem(QTreeWidgetItem *item) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
};

// The file-list variant: files are renamed through the name-entry dialog,
// and the extension is kept hidden while the owner's filter is not "*.*".
class CFileListTreeCtrl : public CDirTreeCtrl {
public:
    using CDirTreeCtrl::CDirTreeCtrl;
    int ConfirmDelete() override;
    int RenameFile(const QString &path, QString *newPath) override;
    bool hideExtension = false;
};

// The window-less twin.
class MDirTreeCtrl : public CDirTreeBase {
public:
    struct Node {
        Node *parent = nullptr;
        std::vector<Node *> children;   // owned (plain pointers move as bytes)
        QString label;
        int kind = DIR_ITEM_FOLDER;
        int icon = 0;
        bool hasChildren = false;
        bool expanded = false;
    };
    MDirTreeCtrl();
    ~MDirTreeCtrl() override;

    Item TopItem() const override;
    Item ParentOf(Item item) const override;
    int ChildCount(Item item) const override;
    Item ChildAt(Item item, int index) const override;
    QString LabelOf(Item item) const override;
    void SetLabel(Item item, const QString &label) override;
    int KindOf(Item item) const override;
    Item NewChild(Item parent, int index, const QString &label, int kind, int icon) override;
    void DeleteItem(Item item) override;
    bool SetHasChildren(Item item, bool mark) override;
    bool HasChildrenMark(Item item) const override;
    bool IsExpanded(Item item) const override;
    void SetExpandedFlag(Item item, bool expanded) override;
    Item SelectedItem() const override { return selected_; }
    void SelectItem(Item item) override { selected_ = static_cast<Node *>(item); }
    int RenameFile(const QString &, QString *) override { return 1; }
    // Live nodes (a checker for tests).
    int NodeCount() const { return nodes_; }

private:
    std::unique_ptr<Node> top_;   // a hidden holder of the top-level items
    Node *selected_ = nullptr;
    int nodes_ = 0;
};

// Asks for one folder or file name and makes the entry (new folder) or
// renames it.
class CNameEntryDialog : public QDialog {
public:
    CNameEntryDialog(const QString &sourcePath, int mode, bool keepExtension, QWidget *parent = nullptr);
    QString ResultPath() const { return result_; }
    QLineEdit *Edit() const { return edit_; }
    // OK: checks the name, renames or makes the folder; stays open on a
    // refused name, a declined question or a failure.
    void accept() override;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool keep_ext_;
    int mode_;
    QString source_;
    QString result_;
    QLineEdit *edit_;
};
