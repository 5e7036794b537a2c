// dir_tree.cpp: the folder tree control, its window-less twin, the shared
// icon list and the name-entry dialog.
#include "shell/features/dir_tree.h"

#include "shell/features/bookmark_files.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "resources/resources.h"
#include "shell/app/dialog_kit.h"
#include "shell/host/input_panel.h"
#include "shell/features/dir_walker.h"
#include "shell/features/file_utils.h"
#include "shell/features/folder_select_dialog.h"

namespace {

// A static inside a function is built on first use, so the hook can be set before the other
// globals of the program are constructed.
TreeMessageBoxFn &MessageBoxHook()
{
    static TreeMessageBoxFn box;
    return box;
}

// The flags are what make RenameEntry work: the kernel does the "do not replace" check or the swap
// as one step with the rename.
int SystemRename(const QByteArray &from, const QByteArray &to, unsigned flags)
{
    return renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), flags);
}

// Stays callable: SetEntryRenamer puts SystemRename back when it is given an empty function.
EntryRenamerFn g_renamer = SystemRename;
CShellImageList *g_image_list = nullptr;

// Case decides only between labels that are otherwise equal, so "a" and "A" sort side by side yet
// differ. Zero means identical strings, and identical labels therefore lie next to each other,
// which the duplicate check in InsertItem needs.
int CompareLabels(const QString &a, const QString &b)
{
    int c = QString::compare(a, b, Qt::CaseInsensitive);
    return c ? c : QString::compare(a, b, Qt::CaseSensitive);
}

// lstat looks at the entry itself, so a link whose target is gone still counts as taking up the
// name.
bool PathExists(const QString &path)
{
    struct stat st;
    return lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// stat follows links, so a link to a folder is a folder here, as it is in FillChildren.
bool IsFolder(const QString &path)
{
    struct stat st;
    return stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void SetTreeMessageBox(TreeMessageBoxFn box) { MessageBoxHook() = std::move(box); }

// When a hook is set it gives the answer and no window is built; the style value is passed to it
// unchanged.
int TreeMessageBox(QWidget *parent, int text_id, int caption_id, int style)
{
    QString text = Resources_String(text_id), caption = Resources_String(caption_id);
    if (MessageBoxHook())
        return MessageBoxHook()(parent, text, caption, style);
    QMessageBox box(parent);
    box.setText(text);
    box.setWindowTitle(caption);
    // The style packs its parts in separate bits: the low four choose the buttons, the next four
    // the icon, and the default-button flag is tested on its own below.
    int icon = style & 0xF0;
    box.setIcon(icon == TREE_MB_ICONQUESTION ? QMessageBox::Question
                : icon == TREE_MB_ICONEXCLAMATION ? QMessageBox::Warning
                : icon == TREE_MB_ICONHAND ? QMessageBox::Critical : QMessageBox::NoIcon);
    if ((style & 0xF) == TREE_MB_OKCANCEL) {
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton((style & TREE_MB_DEFBUTTON2) ? QMessageBox::Cancel : QMessageBox::Ok);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    // Whatever is not Ok counts as a cancel, so the callers have just two answers to handle.
    return box.exec() == QMessageBox::Ok ? TREE_IDOK : TREE_IDCANCEL;
}

namespace {
TreeEntryMoverFn g_mover;
}

void SetTreeEntryMover(TreeEntryMoverFn mover) { g_mover = std::move(mover); }

void SetEntryRenamer(EntryRenamerFn renamer) { g_renamer = renamer ? renamer : SystemRename; }

bool RenameEntry(const QString &from, const QString &to, bool replace)
{
    QByteArray src = QFile::encodeName(from), dst = QFile::encodeName(to);
    // The no-replace flag is used even when the name was just found to be free. An entry that
    // appears between the check and the rename makes the call fail instead of being overwritten.
    if (!replace || !PathExists(to))
        return g_renamer(src, dst, RENAME_NOREPLACE) == 0;
    // The two entries trade places in one step; the old target, now under
    // the source's name, goes afterwards. A failed swap leaves both.
    if (g_renamer(src, dst, RENAME_EXCHANGE) != 0)
        return false;
    DeletePath(from, true);
    return true;
}

// Strips spaces and tabs only. For "  a b " begin stops at 2 and end at 5, which gives "a b"; a
// text of blanks alone makes the two meet and gives an empty string.
QString TrimBlanks(const QString &text)
{
    int begin = 0, end = (int)text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(begin, end - begin);
}

// Answers 0 for a usable name, otherwise the string id of the message to show, which
// CNameEntryDialog::accept passes straight to TreeMessageBox.
int CheckEntryName(const QString &name)
{
    if (name.isEmpty())
        return STR_EMPTY_NAME;
    // '/' would lead into another folder, and a zero character would cut the name short once it is
    // passed on as a C string.
    for (QChar c : name)
        if (QStringView(u"\\/:*?<>|\"").contains(c) || c == QChar(0))
            return STR_BAD_NAME_CHARS;
    // Only these two exact names are refused; a name that merely starts with a dot passes.
    if (name == u"." || name == u"..")
        return STR_DOT_NAME;
    return 0;
}

// ---------------------------------------------------------------------------
// CShellImageList

CShellImageList::CShellImageList(QAbstractFileIconProvider *provider) : provider_(provider)
{
    // A provider handed in is not owned and must outlive the list; only the fallback made here is
    // deleted with it.
    if (!provider_) {
        own_provider_ = std::make_unique<QFileIconProvider>();
        provider_ = own_provider_.get();
    }
}

CShellImageList::~CShellImageList() = default;

// Icons are shared by kind: all folders use one key, and files use the icon name of their MIME
// type. The type is judged from the name alone, so no file is opened while a folder is being
// listed.
int CShellImageList::GetImageIndex(const QString &path, bool isFolder)
{
    static const QMimeDatabase mimes;
    QString key = isFolder ? QStringLiteral("folder")
                           : mimes.mimeTypeForFile(GetFileNamePart(path), QMimeDatabase::MatchExtension).iconName();
    auto found = index_of_name_.constFind(key);
    if (found != index_of_name_.constEnd())
        return *found;
    // Reached once for each key. The icon got for the first file of a type then serves every later
    // file of that type.
    QIcon icon = isFolder ? provider_->icon(QAbstractFileIconProvider::Folder) : provider_->icon(QFileInfo(path));
    // Entries are only ever appended, so an index handed out stays good for the life of the list.
    int index = (int)icons_.size();
    icons_.push_back(icon);
    index_of_name_.insert(key, index);
    return index;
}

QIcon CShellImageList::Icon(int index) const
{
    // An index out of range, such as the -1 that GetItemIcon gives when there is no list, yields
    // an empty icon.
    return index >= 0 && index < (int)icons_.size() ? icons_[index] : QIcon();
}

CShellImageList *CShellImageList::Instance() { return g_image_list; }

void CShellImageList::Create(QAbstractFileIconProvider *provider)
{
    // Replaces an earlier list. Indexes taken from that one mean nothing in the new one, and
    // pointers kept from Instance() are dead.
    delete g_image_list;
    g_image_list = new CShellImageList(provider);
}

void CShellImageList::Destroy()
{
    delete g_image_list;
    // Cleared so that Instance() answers null afterwards, which GetItemIcon and NewChild test for.
    g_image_list = nullptr;
}

// ---------------------------------------------------------------------------
// CDirTreeBase: the algorithms

int CDirTreeBase::GetItemIcon(const QString &name, bool isFolder, const QString &parentPath)
{
    CShellImageList *list = CShellImageList::Instance();
    if (!list)
        return -1;
    QString full = name;
    // Joins with exactly one slash: "/home/u" or "/home/u//" with "a.txt" both give
    // "/home/u/a.txt". An empty parent means that the name is already a full path, as it is for
    // the root.
    if (!parentPath.isEmpty()) {
        QString parent = parentPath;
        if (parent != u"/") {
            while (parent.endsWith(u'/'))
                parent.chop(1);
            parent += u'/';
        }
        full = parent + name;
    }
    return list->GetImageIndex(full, isFolder);
}

int CDirTreeBase::ConfirmDelete()
{
    return TreeMessageBox(DialogParent(), STR_FOLDER_DELETE, STR_FOLDER_DELETE_CAPTION,
                          TREE_MB_OKCANCEL | TREE_MB_ICONQUESTION | TREE_MB_DEFBUTTON2);
}

int CDirTreeBase::RenameFile(const QString &, QString *) { return 1; }

// *result is written only when the dialog was accepted; after a cancel the caller's string is as
// it was.
int CDirTreeBase::RunNameEntry(const QString &source, int mode, bool keepExtension, QString *result)
{
    CNameEntryDialog dialog(source, mode, keepExtension, DialogParent());
    int answer = dialog.exec() == QDialog::Accepted ? TREE_IDOK : TREE_IDCANCEL;
    if (answer == TREE_IDOK)
        *result = dialog.ResultPath();
    return answer;
}

// An empty answer means that no target was chosen, and Move then stops without a message.
QString CDirTreeBase::ChooseMoveTarget(const QString &) { return QString(); }

int CDirTreeBase::CompareLabelText(const QString &a, const QString &b) const { return CompareLabels(a, b); }

// The whole root path becomes the label of the top item, and every path built by GetItemPath
// starts from it. Nothing is read from disk here: the item only gets its mark, and its children
// come when it is expanded. Items already present are not removed, so Reload clears the tree
// first.
void CDirTreeBase::SetRoot(const QString &rootPath)
{
    root_ = rootPath;
    AttachImageList();
    Item top = InsertItem(rootPath, nullptr, true, QString(), false);
    if (top)
        SelectItem(top);
}

void CDirTreeBase::SetFilter(const QString &pattern)
{
    // Only the first pattern of a list counts: "*.txt;*.md" filters by "*.txt".
    filter_ = pattern.section(u';', 0, 0);
    // Left empty when files are shown under their whole names or not at all, so that
    // GetItemFullPath adds nothing to them.
    filter_ext_ = filter_.isEmpty() || filter_ == u"*.*" ? QString() : GetFileExtension(filter_);
}

// Builds the path from the item up to the root. For a file "a" in "docs" under the root "/home/u"
// the text grows from "a" to "docs/a" to "/home/u/docs/a". *path is written only on success.
bool CDirTreeBase::GetItemPath(Item item, QString *path, bool separator) const
{
    if (!item)
        return false;
    QString text = LabelOf(item);
    for (Item up = ParentOf(item); up; up = ParentOf(up)) {
        QString label = LabelOf(up);
        // A root of "/" already ends in a slash, and a second one is not added.
        text = label.endsWith(u'/') ? label + text : label + u'/' + text;
    }
    if (separator && !text.endsWith(u'/'))
        text += u'/';
    // The limit is checked with the closing separator counted in, so a folder can pass without it
    // and fail with it.
    if (text.size() > DIR_PATH_LIMIT)
        return false;
    *path = text;
    return true;
}

QString CDirTreeBase::GetItemFullPath(Item item) const
{
    QString path;
    if (!GetItemPath(item, &path, false))
        return QString();
    // A root given with a closing slash loses it here, while "/" by itself is kept.
    if (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    // InsertItem stored such a file under its title without the extension, so the filter's
    // extension is put back to name the file on disk.
    if (KindOf(item) == DIR_ITEM_FILE && !filter_ext_.isEmpty())
        path += u'.' + filter_ext_;
    return path;
}

// An exact, case-sensitive search through the siblings. The kind is part of the match because a
// folder and a file can carry the same label. A null parent searches the top level.
CDirTreeBase::Item CDirTreeBase::FindChild(Item parent, const QString &label, int kind) const
{
    int count = ChildCount(parent);
    for (int i = 0; i < count; ++i) {
        Item child = ChildAt(parent, i);
        if (KindOf(child) == kind && LabelOf(child) == label)
            return child;
    }
    return nullptr;
}

CDirTreeBase::Item CDirTreeBase::InsertItem(const QString &name, Item parent, bool isFolder,
                                           const QString &parentPath, bool checkDuplicates)
{
    // A marker that is not null, so that FillChildren, which takes null for a failure, carries on
    // past "." and "..". It points to no item and must not be used as one.
    static Item const kSkipped = reinterpret_cast<Item>(1);
    if (name == u"." || name == u"..")
        return kSkipped;
    bool wholeName = filter_ == u"*.*";
    // With a filter such as "*.txt" the extension says nothing new and is left off the label;
    // folders keep their full names.
    QString label = isFolder || wholeName ? name : GetFileTitle(name);
    int kind = isFolder ? DIR_ITEM_FOLDER : DIR_ITEM_FILE;
    // Sorted position among the siblings (binary search); equal labels lie
    // just before it, where the duplicate check looks.
    int low = 0, high = ChildCount(parent);
    // Ends just past the last label that is not greater. Among a, b, b, c a new "b" looks at index
    // 2, then 3, and lands at 3. This holds only while the siblings are in the order of
    // CompareLabelText.
    while (low < high) {
        int mid = (low + high) / 2;
        if (CompareLabelText(LabelOf(ChildAt(parent, mid)), label) <= 0)
            low = mid + 1;
        else
            high = mid;
    }
    if (checkDuplicates) {
        for (int i = low - 1; i >= 0; --i) {
            Item same = ChildAt(parent, i);
            if (LabelOf(same) != label)
                break;
            // With whole names a file also gives way to a folder of the same label. The item found
            // is returned instead of null, so the caller sees a success.
            if (KindOf(same) == kind || (!isFolder && wholeName && KindOf(same) == DIR_ITEM_FOLDER))
                return same;
        }
    }
    // The icon is looked up by the full name, since the label may have lost the extension that
    // decides the type.
    Item item = NewChild(parent, low, label, kind, GetItemIcon(name, isFolder, parentPath));
    // Marked before the folder has been read, so that it can be opened at all; FillChildren takes
    // the mark away if nothing turns up.
    if (item && isFolder)
        SetHasChildren(item, true);
    return item;
}

// Fails without touching the item when its path is over the limit. Children already there are
// kept, so callers that want a fresh list delete them first.
bool CDirTreeBase::Populate(Item item, const QString &pattern)
{
    QString path;
    if (!GetItemPath(item, &path, true))
        return false;
    return FillChildren(path, item, pattern);
}

// Reads the whole folder first and then inserts in two passes, folders before files. The duplicate
// check in InsertItem depends on that order: a file can give way to a folder only if the folder is
// already in place.
bool CDirTreeBase::FillChildren(const QString &folderPath, Item parent, const QString &pattern)
{
    if (showWaitCursor)
        ShowWaitCursor(true);
    struct Entry {
        QByteArray name;
        bool folder;
    };
    std::vector<Entry> entries;
    QByteArray native = QFile::encodeName(folderPath);
    // A folder that cannot be opened is handled like an empty one: no entries, an answer of true,
    // and the mark removed below.
    if (DIR *dir = opendir(native.constData())) {
        // The descriptor belongs to dir and is closed by closedir, so it must not be closed
        // separately.
        int fd = dirfd(dir);
        bool noted = false;
        while (struct dirent *ent = readdir(dir)) {
            if ((int)entries.size() >= DIR_READ_LIMIT) {
                if (!noted)
                    fprintf(stderr, "dir_tree: %s holds more than %d entries; the rest is not shown\n",
                            native.constData(), (int)DIR_READ_LIMIT);
                noted = true;
                break;
            }
            QByteArray name(ent->d_name);
            struct stat st;
            bool folder = ent->d_type == DT_DIR;
            // The directory entry usually tells the type without another call. Links are followed
            // so that a link to a folder can be opened as one, and some file systems report no
            // type at all. If the lookup fails, as for a dangling link, the entry counts as a
            // file.
            if (ent->d_type == DT_LNK || ent->d_type == DT_UNKNOWN)
                folder = fstatat(fd, ent->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
            entries.push_back({name, folder});
        }
        closedir(dir);
    }
    bool ok = true;
    for (const Entry &e : entries) {
        if (!e.folder)
            continue;
        if (!InsertItem(QFile::decodeName(e.name), parent, true, folderPath, true)) {
            ok = false;
            break;
        }
    }
    // An empty pattern gives a tree of folders only.
    if (ok && !pattern.isEmpty()) {
        QByteArray glob = pattern.toUtf8();
        for (const Entry &e : entries) {
            if (e.folder)
                continue;
            // "*.*" is taken to mean every file; fnmatch would leave out names without a dot.
            // Otherwise case is ignored, so "A.TXT" fits "*.txt".
            if (glob != "*.*" && fnmatch(glob.constData(), e.name.constData(), FNM_CASEFOLD) != 0)
                continue;
            if (!InsertItem(QFile::decodeName(e.name), parent, false, folderPath, true)) {
                ok = false;
                break;
            }
        }
    }
    // A folder in which nothing was found ("." and ".." do not count)
    // loses its mark.
    bool emptyResult = ChildCount(parent) == 0;
    if (ok && emptyResult && !SetHasChildren(parent, false))
        fprintf(stderr, "ERROR: setting item for no children.\r\n");
    // Every way out after the cursor was set must pass here, since the calls have to pair up; that
    // is why the loops break instead of returning.
    if (showWaitCursor)
        ShowWaitCursor(false);
    return ok;
}

// Reads the folder afresh each time it is opened, so the list follows the disk. Items held from
// below this one are dead afterwards.
void CDirTreeBase::OnItemExpanding(Item item)
{
    // Set while Expand opens the item itself: the children have just been read, and the signal
    // must not make them be read again.
    if (in_expand_)
        return;
    DeleteChildren(item);
    Populate(item, filter_);
}

// Reads the children and then opens the item. Like OnItemExpanding it replaces everything below,
// so a caller must look up child items again after the call.
void CDirTreeBase::Expand(Item item)
{
    if (!item)
        return;
    DeleteChildren(item);
    Populate(item, filter_);
    in_expand_ = true;
    SetExpandedFlag(item, true);
    in_expand_ = false;
}

void CDirTreeBase::Collapse(Item item)
{
    if (item)
        SetExpandedFlag(item, false);
}

// Takes the last child first, so the remaining ones keep their indexes. A null item stands for the
// top level, which is how DeleteAllItems empties the tree.
void CDirTreeBase::DeleteChildren(Item item)
{
    while (ChildCount(item) > 0)
        DeleteItem(ChildAt(item, ChildCount(item) - 1));
}

void CDirTreeBase::Reload(const QString &rootPath, const QString &pattern)
{
    Item selected = SelectedItem();
    // Kept as text because the item is about to be deleted, and taken before SetFilter because the
    // extension that GetItemFullPath adds belongs to the old pattern.
    QString remembered = selected ? GetItemFullPath(selected) : QString();
    DeleteAllItems();
    SetFilter(pattern);
    SetRoot(rootPath);
    Expand(TopItem());
    if (!remembered.isEmpty())
        SelectPath(remembered);
}

void CDirTreeBase::DeleteAllItems() { DeleteChildren(nullptr); }

// Finds folders only. Every folder on the way is emptied and read again, so items held from below
// them are dead after the call. The top item is not read here: its children must already be there,
// which is why SelectPath calls ExpandPath first.
CDirTreeBase::Item CDirTreeBase::FindItemByPath(const QString &path)
{
    QStringList parts;
    SplitPath(path, root_, &parts);
    Item current = TopItem();
    // The root itself is the top-level item.
    if (current && path.size() > 1 && (path == root_ || path == root_ + u'/'))
        return current;
    // With a root other than "/" the first part stands for the root itself, and the search begins
    // below it.
    int start = root_.size() > 1 && parts.size() > 1 ? 1 : 0;
    Item found = nullptr;
    for (int i = start; i < parts.size(); ++i) {
        // An empty part ends the path, and the folder reached so far is the answer.
        if (parts[i].isEmpty())
            return found;
        Item child = FindChild(current, parts[i], DIR_ITEM_FOLDER);
        if (!child)
            return nullptr;
        DeleteChildren(child);
        Populate(child, filter_);
        current = found = child;
    }
    return found;
}

// Opens the tree level by level, reading each folder as it goes. False means that a part was not
// found; the levels above it stay open.
bool CDirTreeBase::ExpandPath(const QString &path)
{
    QStringList parts;
    SplitPath(path, root_, &parts);
    Item current = TopItem();
    if (!current)
        return false;
    Expand(current);
    int start = 0;
    if (root_.size() > 1 && !parts.isEmpty() && parts[0] == root_)
        start = 1;
    for (int i = start; i < parts.size(); ++i) {
        if (parts[i].isEmpty())
            break;
        bool last = i == parts.size() - 1;
        // Only the last part may be a file, and a file is preferred there. If no file has that
        // label, a folder is tried next.
        Item child = FindChild(current, parts[i], last ? DIR_ITEM_FILE : DIR_ITEM_FOLDER);
        if (!child && last)
            child = FindChild(current, parts[i], DIR_ITEM_FOLDER);
        if (!child)
            return false;
        if (KindOf(child) == DIR_ITEM_FOLDER)
            Expand(child);
        current = child;
    }
    return true;
}

// Tries the path as a folder first and then as a file in its parent folder. Answers null, with the
// selection left alone, when neither is found.
CDirTreeBase::Item CDirTreeBase::SelectPath(const QString &path)
{
    if (path.isEmpty() || !TopItem())
        return nullptr;
    // The answer is not needed: even a partly opened path has read the top item's children, which
    // the search below starts from.
    ExpandPath(path);
    Item item = FindItemByPath(path);
    if (!item) {
        QString folder = GetFolderPart(path);
        if (folder.size() > 1)
            folder.chop(1);
        Item parent = FindItemByPath(folder);
        QString name = GetFileNamePart(path);
        // Files carry a label without extension when the filter has one, so the name is cut the
        // same way before comparing.
        if (parent && !name.isEmpty())
            item = FindChild(parent, filter_ext_.isEmpty() ? name : GetFileTitle(name), DIR_ITEM_FILE);
    }
    if (item)
        SelectItem(item);
    return item;
}

// Goes by the items now in the tree, not by the disk.
void CDirTreeBase::UpdateChildFlag(Item item)
{
    if (item)
        SetHasChildren(item, ChildCount(item) > 0);
}

// A parent that still has children is read again and opened; one that lost its last child loses
// its mark and stays closed.
void CDirTreeBase::RefreshAfterRemoval(Item parent)
{
    UpdateChildFlag(parent);
    if (HasChildrenMark(parent))
        Expand(parent);
}

bool CDirTreeBase::Rename()
{
    Item item = SelectedItem();
    // The top item is the root of every path in the tree, so it cannot be renamed; Delete and Move
    // refuse it too.
    if (!item || item == TopItem())
        return false;
    QString path = GetItemFullPath(item);
    QString newPath;
    int result;
    // Decided by what is on disk and not by the item's kind. Files go through RenameFile, which a
    // derived class can replace.
    if (!IsFolder(path)) {
        result = RenameFile(path, &newPath);
        // An answer of -1 asks for the item to leave the tree. The method still returns false,
        // because nothing got a new name.
        if (result == -1) {
            // The parent is fetched first because the item is gone after DeleteItem.
            Item parent = ParentOf(item);
            Collapse(item);
            Collapse(parent);
            DeleteItem(item);
            RefreshAfterRemoval(parent);
            return false;
        }
    } else {
        result = RunNameEntry(path, NAME_MODE_RENAME, false, &newPath);
    }
    if (result != 1)
        return false;
    // The label is the last part of the returned path. When the dialog kept the extension,
    // ResultPath leaves it out for a file, which fits the shortened labels.
    SetLabel(item, GetFileNamePart(newPath));
    return true;
}

bool CDirTreeBase::Delete()
{
    Item item = SelectedItem();
    if (!item || item == TopItem())
        return false;
    QString path = GetItemFullPath(item);
    // Folders get the folder question directly; ConfirmDelete is virtual, so a derived tree can
    // word the question for files in its own way.
    int answer = KindOf(item) == DIR_ITEM_FOLDER
                     ? TreeMessageBox(DialogParent(), STR_FOLDER_DELETE, STR_FOLDER_DELETE_CAPTION,
                                      TREE_MB_OKCANCEL | TREE_MB_ICONQUESTION | TREE_MB_DEFBUTTON2)
                     : ConfirmDelete();
    if (answer == TREE_IDCANCEL)
        return false;
    // The disk comes first: if the removal fails, the tree keeps showing the item.
    if (!DeletePath(path, true))
        return false;
    Item parent = ParentOf(item);
    Collapse(item);
    Collapse(parent);
    DeleteItem(item);
    RefreshAfterRemoval(parent);
    return true;
}

bool CDirTreeBase::Move()
{
    Item item = SelectedItem();
    if (!item || item == TopItem())
        return false;
    QString path = GetItemFullPath(item);
    // The target is the full new path, with the name included, not just the folder to move into.
    QString newPath = ChooseMoveTarget(path);
    if (newPath.isEmpty() || newPath == path)
        return false;
    // A target inside the item itself.
    if (newPath.startsWith(path + u'/'))
        return false;
    // A mover that is set answers with TREE_IDOK, TREE_IDCANCEL or something else. A cancel ends
    // quietly, and any other answer shows the write error. Without a mover the bookmark move gives
    // the answer.
    int moved = g_mover ? g_mover(DialogParent(), path, newPath) : MoveBookmarkFile(path, newPath) ? TREE_IDOK : 0;
    if (moved == TREE_IDCANCEL)
        return false;
    if (moved != TREE_IDOK) {
        TreeMessageBox(DialogParent(), STR_WRITE_FAILED, STR_WRITE_FAILED_CAPTION, TREE_MB_OK | TREE_MB_ICONHAND);
        return false;
    }
    Item parent = ParentOf(item);
    Collapse(item);
    Collapse(parent);
    DeleteItem(item);
    RefreshAfterRemoval(parent);
    QString destination = GetFolderPart(newPath);
    // Looked up by path only now, because the refresh of the old parent may have replaced the
    // items below it.
    if (Item target = FindItemByPath(destination)) {
        UpdateChildFlag(target);
        ExpandPath(destination);
    }
    return true;
}

bool CDirTreeBase::NewFolder()
{
    Item item = SelectedItem();
    if (!item)
        return false;
    Item target;
    QString base;
    // With a file selected, the new folder is made beside it, in the file's own folder.
    if (KindOf(item) == DIR_ITEM_FOLDER) {
        target = item;
        base = GetItemFullPath(item);
    } else {
        target = ParentOf(item);
        base = GetFolderPart(GetItemFullPath(item));
        if (base.size() > 1)
            base.chop(1);
    }
    QString created;
    if (RunNameEntry(base, NAME_MODE_NEW_FOLDER, false, &created) != TREE_IDOK)
        return false;
    // The target is read again so that the new folder appears in its sorted place, and its mark is
    // set anew, since a folder that was empty until now had none.
    Collapse(target);
    DeleteChildren(target);
    Populate(target, filter_);
    UpdateChildFlag(target);
    ExpandPath(created + u'/');
    // ExpandPath has replaced the items on the way, so the new folder is searched for once more
    // before it is selected.
    if (Item made = FindItemByPath(created))
        SelectItem(made);
    return true;
}

// ---------------------------------------------------------------------------
// CDirTreeCtrl

namespace {
enum : int {
    ROLE_KIND = Qt::UserRole + 1,
    ROLE_ROOT_PATH,   // the top item's label: the root path its children's paths start from
};

// What the top item shows for its root path: the folder's own name (the
// documents folder, a card), not the path of the machine's file system
// that leads to it; the file system's root shows as itself.
QString root_display_name(const QString &path)
{
    // "/home/u/" is shown as "u". For "/" no name is left, and the path itself is shown.
    QString name = GetFileNamePart(path.endsWith(u'/') && path.size() > 1 ? path.chopped(1) : path);
    return name.isEmpty() ? path : name;
}
}  // namespace

CDirTreeCtrl::CDirTreeCtrl(QWidget *parent) : CQVTreeCtrl(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    // Covers an item that the user opens with the view's own controls; when Expand opens it,
    // in_expand_ turns this call into nothing.
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *item) { OnItemExpanding(item); });
}

CDirTreeBase::Item CDirTreeCtrl::TopItem() const { return topLevelItemCount() ? topLevelItem(0) : nullptr; }

CDirTreeBase::Item CDirTreeCtrl::ParentOf(Item item) const { return item ? ItemOf(item)->parent() : nullptr; }

int CDirTreeCtrl::ChildCount(Item item) const
{
    // A null item stands for the invisible level above the top item. ChildAt and NewChild follow
    // the same rule, so the shared algorithms need no special case for the root.
    return item ? ItemOf(item)->childCount() : topLevelItemCount();
}

CDirTreeBase::Item CDirTreeCtrl::ChildAt(Item item, int index) const
{
    return item ? ItemOf(item)->child(index) : topLevelItem(index);
}

QString CDirTreeCtrl::LabelOf(Item item) const
{
    // Only top items carry this role. Paths are built from labels, so the full root path must come
    // back here and not the short name on screen.
    QVariant root = ItemOf(item)->data(0, ROLE_ROOT_PATH);
    return root.isValid() ? root.toString() : ItemOf(item)->text(0);
}

void CDirTreeCtrl::SetLabel(Item item, const QString &label)
{
    QTreeWidgetItem *tree_item = ItemOf(item);
    // An item without a parent is the top one, and its stored path and its shown name have to
    // change together.
    if (tree_item->parent()) {
        tree_item->setText(0, label);
        return;
    }
    tree_item->setData(0, ROLE_ROOT_PATH, label);
    tree_item->setText(0, root_display_name(label));
}

int CDirTreeCtrl::KindOf(Item item) const { return ItemOf(item)->data(0, ROLE_KIND).toInt(); }

CDirTreeBase::Item CDirTreeCtrl::NewChild(Item parent, int index, const QString &label, int kind, int icon)
{
    auto *item = new QTreeWidgetItem(QStringList{label});
    item->setData(0, ROLE_KIND, kind);
    if (!parent) {
        item->setData(0, ROLE_ROOT_PATH, label);
        item->setText(0, root_display_name(label));
    }
    if (CShellImageList *list = CShellImageList::Instance())
        item->setIcon(0, list->Icon(icon));
    // No mark to begin with; InsertItem adds one for folders through SetHasChildren.
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    // From here on the tree owns the item and deletes it along with its parent.
    if (parent)
        ItemOf(parent)->insertChild(index, item);
    else
        insertTopLevelItem(index, item);
    return item;
}

// The destructor of a QTreeWidgetItem takes it out of its parent and deletes its children as well.
void CDirTreeCtrl::DeleteItem(Item item) { delete ItemOf(item); }

// The indicator policy itself stores the mark. HasChildrenMark reads it back, and the Enter key in
// CQVTreeCtrl uses it to tell folders from leaves.
bool CDirTreeCtrl::SetHasChildren(Item item, bool mark)
{
    if (!item)
        return false;
    ItemOf(item)->setChildIndicatorPolicy(mark ? QTreeWidgetItem::ShowIndicator
                                               : QTreeWidgetItem::DontShowIndicator);
    return true;
}

bool CDirTreeCtrl::HasChildrenMark(Item item) const
{
    return item && ItemOf(item)->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator;
}

bool CDirTreeCtrl::IsExpanded(Item item) const { return item && ItemOf(item)->isExpanded(); }

// Opening a closed item emits itemExpanded, which leads to OnItemExpanding; Expand sets in_expand_
// around this call for that reason.
void CDirTreeCtrl::SetExpandedFlag(Item item, bool expanded) { ItemOf(item)->setExpanded(expanded); }

CDirTreeBase::Item CDirTreeCtrl::SelectedItem() const { return currentItem(); }

void CDirTreeCtrl::SelectItem(Item item)
{
    // The parents of an item in the tree have been read: they are opened
    // without being read again (which would drop the item itself) before
    // the view scrolls to it, since the view opens closed parents.
    if (item) {
        // Keeps itemExpanded from reaching OnItemExpanding. The block ends with these braces, so
        // the change of the current item below is still signalled.
        QSignalBlocker quiet(this);
        for (QTreeWidgetItem *up = ItemOf(item)->parent(); up; up = up->parent())
            up->setExpanded(true);
    }
    setCurrentItem(ItemOf(item));
    if (item)
        scrollToItem(ItemOf(item));
}

// Qt keeps override cursors on a stack, so each call with true needs one with false.
void CDirTreeCtrl::ShowWaitCursor(bool on)
{
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

int CDirTreeCtrl::ConfirmDelete() { return CDirTreeBase::ConfirmDelete(); }

QString CDirTreeCtrl::ChooseMoveTarget(const QString &path)
{
    CFolderSelectDialog dialog(path, root_, allowLocationChange, this);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.ResultPath();
}

void CDirTreeCtrl::OnCommand(int command)
{
    if (command == ID_TREE_RENAME)
        Rename();
    else if (command == ID_TREE_DELETE)
        Delete();
    else if (command == ID_TREE_MOVE)
        Move();
}

QMenu *CDirTreeCtrl::BuildContextMenu()
{
    auto *menu = new QMenu(this);
    for (int command : {ID_TREE_RENAME, ID_TREE_DELETE, ID_TREE_MOVE}) {
        // The command id is also the id of the string that labels it.
        QAction *action = menu->addAction(Resources_String(command));
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    }
    return menu;
}

void CDirTreeCtrl::contextMenuEvent(QContextMenuEvent *event)
{
    if (!contextMenuEnabled)
        return;
    // The commands act on the selected item, so the item under the pointer is made current first.
    // A click on empty space leaves the current item as it was.
    if (QTreeWidgetItem *item = itemAt(event->pos())) {
        setCurrentItem(item);
        setFocus();
    }
    // The menu is also a child of this widget; deleting it here keeps menus from piling up until
    // the tree goes. exec returns only after the menu has closed.
    std::unique_ptr<QMenu> menu(BuildContextMenu());
    menu->exec(event->globalPos());
}

void CDirTreeCtrl::ToggleItem(QTreeWidgetItem *item)
{
    // Opening goes through Expand, so the folder is read exactly once; closing needs no reading.
    if (item->isExpanded())
        item->setExpanded(false);
    else
        Expand(item);
}

// ---------------------------------------------------------------------------
// CQVTreeCtrl

CQVTreeCtrl::CQVTreeCtrl(QWidget *parent) : QTreeWidget(parent) {}

void CQVTreeCtrl::ToggleItem(QTreeWidgetItem *item) { item->setExpanded(!item->isExpanded()); }

void CQVTreeCtrl::keyPressEvent(QKeyEvent *event)
{
    QTreeWidgetItem *item = currentItem();
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && item) {
        QTreeWidgetItem::ChildIndicatorPolicy policy = item->childIndicatorPolicy();
        // An item that shows the mark is opened or closed by Enter; one without it is reported as
        // activated.
        if (policy == QTreeWidgetItem::ShowIndicator ||
            (policy == QTreeWidgetItem::DontShowIndicatorWhenChildless && item->childCount() > 0)) {
            // A held key is swallowed, so the folder does not flip open and shut.
            if (!event->isAutoRepeat())
                ToggleItem(item);
        } else {
            Q_EMIT itemActivated(item, 0);
        }
        return;
    }
    // Left and Right move the focus to the neighbouring widget instead of closing or opening
    // items. Without a parent widget they keep the tree's own meaning.
    if ((event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) && parentWidget()) {
        focusNextPrevChild(event->key() == Qt::Key_Right);
        return;
    }
    // Not called for the keys handled above, which have already returned.
    if (onKeyDown)
        onKeyDown(event->key());
    QTreeWidget::keyPressEvent(event);
}

// ---------------------------------------------------------------------------
// CFileListTreeCtrl

int CFileListTreeCtrl::ConfirmDelete()
{
    return TreeMessageBox(this, STR_FILE_DELETE, STR_FILE_DELETE_CAPTION,
                          TREE_MB_OKCANCEL | TREE_MB_ICONQUESTION | TREE_MB_DEFBUTTON2);
}

int CFileListTreeCtrl::RenameFile(const QString &path, QString *newPath)
{
    // With hidden extensions the dialog edits only the title and puts the old extension back on
    // the file.
    return RunNameEntry(path, NAME_MODE_RENAME, hideExtension, newPath);
}

// ---------------------------------------------------------------------------
// MDirTreeCtrl

MDirTreeCtrl::MDirTreeCtrl() : top_(std::make_unique<Node>()) {}

// Nodes hold plain pointers to their children, so they are deleted one by one here; top_ then
// frees itself.
MDirTreeCtrl::~MDirTreeCtrl() { DeleteAllItems(); }

CDirTreeBase::Item MDirTreeCtrl::TopItem() const
{
    return top_->children.empty() ? nullptr : top_->children.front();
}

// The hidden top_ node is reported as null. The upward walk in GetItemPath thus ends at the root
// item and never sees top_.
CDirTreeBase::Item MDirTreeCtrl::ParentOf(Item item) const
{
    Node *parent = item ? static_cast<Node *>(item)->parent : nullptr;
    return parent == top_.get() ? nullptr : parent;
}

int MDirTreeCtrl::ChildCount(Item item) const
{
    return (int)(item ? static_cast<Node *>(item) : top_.get())->children.size();
}

CDirTreeBase::Item MDirTreeCtrl::ChildAt(Item item, int index) const
{
    Node *node = item ? static_cast<Node *>(item) : top_.get();
    return index >= 0 && index < (int)node->children.size() ? node->children[index] : nullptr;
}

QString MDirTreeCtrl::LabelOf(Item item) const { return static_cast<Node *>(item)->label; }

void MDirTreeCtrl::SetLabel(Item item, const QString &label) { static_cast<Node *>(item)->label = label; }

int MDirTreeCtrl::KindOf(Item item) const { return static_cast<Node *>(item)->kind; }

CDirTreeBase::Item MDirTreeCtrl::NewChild(Item parent, int index, const QString &label, int kind, int icon)
{
    Node *holder = parent ? static_cast<Node *>(parent) : top_.get();
    auto *node = new Node;
    node->parent = holder;
    node->label = label;
    node->kind = kind;
    node->icon = icon;
    // The index must lie between 0 and the number of children; InsertItem's search yields just
    // that range.
    holder->children.insert(holder->children.begin() + index, node);
    ++nodes_;
    return node;
}

void MDirTreeCtrl::DeleteItem(Item item)
{
    Node *node = static_cast<Node *>(item);
    // The children go first, each through this same method, so nodes_ stays right and a selected
    // node further down also clears selected_.
    DeleteChildren(node);
    if (selected_ == node)
        selected_ = nullptr;
    // Searched from the end: emptying a folder deletes its last child first.
    auto &siblings = node->parent->children;
    for (auto it = siblings.end(); it != siblings.begin();) {
        --it;
        if (*it == node) {
            siblings.erase(it);
            delete node;
            --nodes_;
            break;
        }
    }
}

bool MDirTreeCtrl::SetHasChildren(Item item, bool mark)
{
    if (!item)
        return false;
    static_cast<Node *>(item)->hasChildren = mark;
    return true;
}

bool MDirTreeCtrl::HasChildrenMark(Item item) const { return item && static_cast<Node *>(item)->hasChildren; }

bool MDirTreeCtrl::IsExpanded(Item item) const { return item && static_cast<Node *>(item)->expanded; }

// Only stores the flag. No signal follows as in the Qt control, so nothing is read unless Expand
// does it.
void MDirTreeCtrl::SetExpandedFlag(Item item, bool expanded) { static_cast<Node *>(item)->expanded = expanded; }

// ---------------------------------------------------------------------------
// CNameEntryDialog

CNameEntryDialog::CNameEntryDialog(const QString &sourcePath, int mode, bool keepExtension, QWidget *parent)
    : QDialog(parent), keep_ext_(keepExtension), mode_(mode), source_(sourcePath)
{
    setObjectName(QStringLiteral("dlg_%1").arg(DLG_NAME_ENTRY));
    auto *layout = new QVBoxLayout(this);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("ctl_%1").arg(IDC_NAME_EDIT));
    edit_->setMaxLength(NAME_ENTRY_TEXT_LIMIT);
    // When the extension is kept, the user sees and edits only the title; accept adds the
    // extension again.
    if (mode_ == NAME_MODE_RENAME)
        edit_->setText(keep_ext_ ? GetFileTitle(source_) : GetFileNamePart(source_));
    else
        edit_->setText(Resources_String(STR_NEW_FOLDER_NAME));
    layout->addWidget(edit_);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CNameEntryDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CNameEntryDialog::reject);
    connect(edit_, &QLineEdit::returnPressed, this, &CNameEntryDialog::accept);
    layout->addWidget(buttons);
    // Lets eventFilter see the focus changes of the edit field, which drive the input panel.
    edit_->installEventFilter(this);
    // The menu bar takes over the part of the buttons when there is one; otherwise they stay
    // visible.
    if (CDialogMenuBar::Create(this, NAME_ENTRY_MENU_BAR))
        buttons->hide();
}

bool CNameEntryDialog::event(QEvent *event)
{
    return Kit_AcceptOrReject(this, event) || QDialog::event(event);
}

bool CNameEntryDialog::eventFilter(QObject *watched, QEvent *event)
{
    // The panel opens when the field gains focus and closes when it loses it. The event is still
    // passed on, so the field handles it as usual.
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        ShowInputPanel(event->type() == QEvent::FocusIn ? 1 : 0);
    return QDialog::eventFilter(watched, event);
}

// Each failed check returns without calling QDialog::accept, so the dialog stays open with the
// typed text. Only the last line closes it as accepted.
void CNameEntryDialog::accept()
{
    QString name = TrimBlanks(edit_->text());
    if (int message = CheckEntryName(name)) {
        TreeMessageBox(this, message, STR_NAME_CAPTION, TREE_MB_OK | TREE_MB_ICONEXCLAMATION);
        return;
    }
    QString folder;
    // A new folder goes inside the source when that is a folder; an empty source leads to "/". In
    // all other cases the name replaces the last part of the source path.
    if (mode_ == NAME_MODE_NEW_FOLDER && (source_.isEmpty() || IsFolder(source_)))
        folder = source_.endsWith(u'/') ? source_ : source_ + u'/';
    else
        folder = GetFolderPart(source_);
    QString newPath = folder + name;
    if (keep_ext_) {
        QString ext = GetFileExtension(GetFileNamePart(source_));
        if (!ext.isEmpty())
            newPath += u'.' + ext;
    }
    if (newPath.size() > DIR_PATH_LIMIT) {
        TreeMessageBox(this, STR_WRITE_FAILED, STR_WRITE_FAILED_CAPTION, TREE_MB_OK | TREE_MB_ICONHAND);
        return;
    }
    if (mode_ == NAME_MODE_RENAME && QString::compare(newPath, source_, Qt::CaseInsensitive) == 0)
        return;
    // Even a dangling link at that name counts, and replacing it needs an Ok; the question has
    // Cancel as its default.
    bool exists = PathExists(newPath);
    if (exists && TreeMessageBox(this, STR_NAME_EXISTS, STR_NAME_CAPTION,
                                 TREE_MB_OKCANCEL | TREE_MB_ICONQUESTION | TREE_MB_DEFBUTTON2) != TREE_IDOK)
        return;
    bool done;
    if (mode_ == NAME_MODE_RENAME) {
        // The existing entry goes only as part of a rename that succeeded.
        done = RenameEntry(source_, newPath, exists);
    } else {
        // mkdir fails on a name already in use, so the confirmed old entry is removed first. If
        // that removal fails, nothing is created.
        if (exists && !DeletePath(newPath, true))
            done = false;
        else
            done = mkdir(QFile::encodeName(newPath).constData(), 0777) == 0;
    }
    if (!done) {
        TreeMessageBox(this, STR_WRITE_FAILED, STR_WRITE_FAILED_CAPTION, TREE_MB_OK | TREE_MB_ICONHAND);
        return;
    }
    result_ = newPath;
    // The file on disk keeps its extension but the result leaves it out: renaming "/d/a.txt" to
    // "b" makes "/d/b.txt" and returns "/d/b", from which Rename takes the label "b".
    if (keep_ext_ && !IsFolder(newPath))
        result_ = GetFolderPart(newPath) + name;
    QDialog::accept();
}
