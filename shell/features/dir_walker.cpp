// dir_walker.cpp: the folder-tree walker and deletion.
//
// A scan reads each folder once: sub-folders and files are told apart with
// the entry's type as the listing gives it (lstat when it gives none), so a
// symbolic link to a folder is a file node, and each folder is opened with
// O_NOFOLLOW, so a folder replaced by a link between listing and opening is
// not entered. Depth needs no limit of its own: paths are built whole and a
// folder whose path exceeds PATH_MAX cannot be opened, so it stays.
#include "shell/features/dir_walker.h"

#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kEveryFile = "*.*";

bool is_dot_entry(const char *name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

// Whether the entry `name` of the open folder is a folder (not a link to one).
bool entry_is_folder(DIR *dir, const struct dirent *entry)
{
    if (entry->d_type != DT_UNKNOWN)
        return entry->d_type == DT_DIR;
    struct stat st;
    return fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// `path` without trailing "/" (a trailing "/" would make the system follow
// a link named by the last component).
QByteArray native_path(const QString &path)
{
    QByteArray bytes = QFile::encodeName(path);
    while (bytes.size() > 1 && bytes.endsWith('/'))
        bytes.chop(1);
    return bytes;
}

bool path_missing(const QByteArray &path)
{
    struct stat st;
    return lstat(path.constData(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Shows the wait cursor while it lives, on the GUI thread of a GUI program.
class WaitCursor {
public:
    WaitCursor()
        : shown_(qobject_cast<QGuiApplication *>(QCoreApplication::instance()) &&
                 QThread::currentThread() == QCoreApplication::instance()->thread())
    {
        if (shown_)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~WaitCursor()
    {
        if (shown_)
            QGuiApplication::restoreOverrideCursor();
    }

private:
    bool shown_;
};

}  // namespace

QString CDirWalkerNode::DisplayName() const { return QFile::decodeName(name); }

void CDirWalkerFile::Accept(CDirWalker *walker) { walker->VisitFile(this); }
void CDirWalkerFolder::Accept(CDirWalker *walker) { walker->VisitFolder(this); }
void CDirWalkerFolder::Expand(CDirWalker *walker) { walker->Scan(this); }

CDirWalker::CDirWalker(const QString &path) : CDirWalker(QFile::encodeName(path)) {}

CDirWalker::CDirWalker(const QByteArray &path) : rootPath(path), filePattern(kEveryFile), root(path) {}

void CDirWalker::VisitFile(CDirWalkerFile *) {}

void CDirWalker::AddFile(CDirWalkerFolder *folder, const QByteArray &name)
{
    folder->files.push_back(std::make_unique<CDirWalkerFile>(name));
}

void CDirWalker::AddFolder(CDirWalkerFolder *folder, const QByteArray &name)
{
    folder->folders.push_back(std::make_unique<CDirWalkerFolder>(name));
}

void CDirWalker::Enter(const CDirWalkerNode *folder)
{
    if (currentPath.isEmpty())
        currentPath = folder->name;
    else
        currentPath += '/' + folder->name;
}

void CDirWalker::Scan(CDirWalkerFolder *folder)
{
    QByteArray saved = currentPath;
    Enter(folder);
    folder->files.clear();
    folder->folders.clear();
    int fd = open(currentPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir && fd >= 0)
        close(fd);
    if (dir) {
        QByteArray suffix = filePattern == kEveryFile ? QByteArray() : filePattern.mid(1);
        while (const struct dirent *entry = readdir(dir)) {
            if (is_dot_entry(entry->d_name))
                continue;
            QByteArray name(entry->d_name);
            if (entry_is_folder(dir, entry))
                AddFolder(folder, name);
            else if (name.endsWith(suffix))
                AddFile(folder, name);
        }
        closedir(dir);
    }
    for (auto &child : folder->folders)
        child->Expand(this);
    currentPath = saved;
}

void CDirWalker::ScanAll(const QString &extension)
{
    filePattern = extension.isEmpty() ? kEveryFile : "*." + QFile::encodeName(extension);
    currentPath.clear();
    Scan(&root);
}

void CDirWalker::Walk()
{
    currentPath.clear();
    depth = 0;
    fileIndex = 0;
    VisitFolder(&root);
}

void CDirWalker::VisitFolder(CDirWalkerFolder *folder)
{
    QByteArray savedPath = currentPath;
    int savedDepth = depth, savedIndex = fileIndex;
    Enter(folder);
    for (fileIndex = 0; fileIndex < (int)folder->files.size(); fileIndex++)
        folder->files[fileIndex]->Accept(this);
    depth++;
    for (auto &child : folder->folders)
        child->Accept(this);
    currentPath = savedPath;
    depth = savedDepth;
    fileIndex = savedIndex;
}

void CDirDeleteWalker::VisitFile(CDirWalkerFile *file)
{
    // Failures leave the file, and so its folders, in place.
    unlink((currentPath + '/' + file->name).constData());
}

void CDirDeleteWalker::VisitFolder(CDirWalkerFolder *folder)
{
    CDirWalker::VisitFolder(folder);
    QByteArray path = currentPath.isEmpty() ? folder->name : currentPath + '/' + folder->name;
    rmdir(path.constData());
}

int DeleteFolderTree(const QString &path)
{
    WaitCursor wait;
    QByteArray root = native_path(path);
    {
        CDirDeleteWalker walker(root);
        walker.ScanAll(QString());
        walker.Walk();
    }
    return path_missing(root) ? 1 : 0;
}

int DeletePath(const QString &path, bool recursive)
{
    // A tree too big for memory ends the walk with bad_alloc: not deleted.
    try {
        QByteArray native = native_path(path);
        struct stat st;
        if (lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (recursive)
                return DeleteFolderTree(path);
            return rmdir(native.constData()) == 0 ? 1 : 0;
        }
        return unlink(native.constData()) == 0 ? 1 : 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}
