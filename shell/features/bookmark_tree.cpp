// bookmark_tree.cpp: the bookmark tree, its loader and the pruning walk.
#include "shell/features/bookmark_tree.h"

#include <QFile>
#include <QLocale>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "shell/features/bookmark_files.h"
#include "shell/features/file_utils.h"

namespace {

// Declared before the tree: the workers' count outlives it.
std::mutex g_workers_lock;
std::condition_variable g_workers_idle;
int g_workers = 0;

} // namespace

QMutex g_BookmarkTreeLock;
CBookmarkTree g_BookmarkTree;
std::atomic<int> g_bBookmarksChanged{0};

namespace {

// Destroyed before the tree: process end waits for a worker still
// reading folders into it.
struct WorkersJoinedAtExit {
    ~WorkersJoinedAtExit() { WaitForBookmarkWorkers(); }
} g_workers_joined_at_exit;

std::atomic<int> g_load_count{0};
std::function<void()> g_load_hook;   // read under g_BookmarkTreeLock

void lower_thread_priority()
{
    (void)setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), BOOKMARK_WORKER_NICE);
}

// Runs `body` on a detached low-priority thread counted in g_workers.
bool start_worker(void (*body)())
{
    {
        std::lock_guard<std::mutex> hold(g_workers_lock);
        ++g_workers;
    }
    try {
        std::thread([body] {
            lower_thread_priority();
            body();
            std::lock_guard<std::mutex> hold(g_workers_lock);
            if (--g_workers == 0)
                g_workers_idle.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        std::lock_guard<std::mutex> hold(g_workers_lock);
        if (--g_workers == 0)
            g_workers_idle.notify_all();
        return false;
    }
    return true;
}

// `path` is `root` or lies below it, written without "." or ".." parts
// or doubled separators (so no text trick leads outside).
bool lexically_inside(const QString &path, const QString &root)
{
    if (root.isEmpty() || !root.startsWith(u'/'))
        return false;
    if (path == root)
        return true;
    if (!path.startsWith(root + u'/'))
        return false;
    const QStringList parts = path.mid(root.size() + 1).split(u'/');
    for (const QString &part : parts)
        if (part.isEmpty() || part == u"." || part == u"..")
            return false;
    return true;
}

bool exists_no_follow(const QString &path)
{
    struct stat st;
    return lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The extension after the last "." of a file name, case as written.
QByteArray name_extension(const QByteArray &name)
{
    const qsizetype dot = name.lastIndexOf('.');
    return dot < 0 ? QByteArray() : name.mid(dot + 1);
}

// Removes an empty folder; a folder that got entries meanwhile stays.
void remove_if_empty(const QByteArray &path)
{
    QMutexLocker store(&BookmarkStoreLock());
    (void)rmdir(path.constData());
}

void prune_folder(const QByteArray &path, int depth)
{
    if (depth > BOOKMARK_PRUNE_DEPTH_LIMIT)
        return;
    const int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;   // missing, a link, or unreadable: left as it is
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    struct Entry {
        QByteArray name;
        mode_t type;
    };
    std::vector<Entry> entries;
    while (struct dirent *ent = readdir(dir)) {
        if (!strcmp(ent->d_name, ".") || !strcmp(ent->d_name, ".."))
            continue;
        if ((int)entries.size() >= BOOKMARK_PRUNE_READ_LIMIT) {
            // Not all of it was seen: keep the folder.
            entries.push_back({QByteArray(), S_IFLNK});
            break;
        }
        struct stat st;
        if (fstatat(fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            st.st_mode = S_IFLNK;   // vanished or unknown: counted, not touched
        entries.push_back({QByteArray(ent->d_name), (mode_t)(st.st_mode & S_IFMT)});
    }
    closedir(dir);

    int kept = 0;
    for (const Entry &entry : entries) {
        const QByteArray child = path + '/' + entry.name;
        if (entry.type == S_IFDIR) {
            prune_folder(child, depth + 1);
            ++kept;
            continue;
        }
        const QByteArray ext = name_extension(entry.name);
        if (entry.type != S_IFREG || (ext != "vbt" && ext != "info")) {
            ++kept;
            continue;
        }
        const QString bookmark = GetBookmarkPathOfCompanion(QFile::decodeName(child));
        if (bookmark.isEmpty()) {
            // No bookmark can be named for it: never taken for an orphan.
            ++kept;
            continue;
        }
        QMutexLocker store(&BookmarkStoreLock());
        if (exists_no_follow(bookmark))
            ++kept;
        else
            (void)unlink(child.constData());
    }
    if (kept == 0)
        remove_if_empty(path);
}

void load_thread_body() { (void)LoadBookmarkTree(1); }

} // namespace

CBookmarkTree::CBookmarkTree()
{
    collator_.setCaseSensitivity(Qt::CaseSensitive);
}

void CBookmarkTree::TakeLocale()
{
    collator_ = QCollator(QLocale());
    collator_.setCaseSensitivity(Qt::CaseSensitive);
}

int CBookmarkTree::CompareLabelText(const QString &a, const QString &b) const
{
    return collator_.compare(a, b);
}

int LoadBookmarkTree(int runAsThread)
{
    QMutexLocker hold(&g_BookmarkTreeLock);
    if (runAsThread)
        g_BookmarkTree.showWaitCursor = false;
    if (!g_BookmarkTree.TopItem()) {
        if (g_load_hook)
            g_load_hook();
        const QString favorites = GetFavoritesFolder();
        // Without a Favorites folder no tree is built: an empty root label
        // would make the whole file system its contents.
        if (!favorites.isEmpty()) {
            g_BookmarkTree.TakeLocale();
            g_BookmarkTree.SetFilter(QStringLiteral("*.url"));
            g_BookmarkTree.SetRoot(favorites);
            CDirTreeBase::Item root = g_BookmarkTree.TopItem();
            if (root) {
                g_BookmarkTree.SetCurrent(root);
                g_BookmarkTree.DeleteChildren(root);
                (void)g_BookmarkTree.Populate(root, g_BookmarkTree.Filter());
                CDirTreeBase::Item first = g_BookmarkTree.ChildAt(root, 0);
                g_BookmarkTree.SetCurrent(first ? first : root);
                for (int i = 0; i < g_BookmarkTree.ChildCount(root); i++) {
                    CDirTreeBase::Item child = g_BookmarkTree.ChildAt(root, i);
                    if (g_BookmarkTree.KindOf(child) != DIR_ITEM_FOLDER)
                        continue;
                    g_BookmarkTree.DeleteChildren(child);
                    (void)g_BookmarkTree.Populate(child, g_BookmarkTree.Filter());
                }
                g_load_count.fetch_add(1);
            }
        }
    }
    g_BookmarkTree.showWaitCursor = true;
    return 1;
}

bool ReloadBookmarkTreeIfChanged()
{
    if (!g_bBookmarksChanged.exchange(0))
        return false;
    {
        QMutexLocker hold(&g_BookmarkTreeLock);
        g_BookmarkTree.Clear();
    }
    (void)LoadBookmarkTree(0);
    return true;
}

bool StartBookmarkTreeLoader() { return start_worker(load_thread_body); }

void PruneThumbnailFolder(const QString &folderPath)
{
    const QString store = GetThumbnailFolder();
    if (GetFavoritesFolder().isEmpty() || !lexically_inside(folderPath, store))
        return;
    // The store itself must be a real folder, not a link to elsewhere.
    struct stat st;
    if (lstat(QFile::encodeName(store).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    prune_folder(QFile::encodeName(folderPath), 0);
}

void PruneThumbnailsThread() { PruneThumbnailFolder(GetThumbnailFolder()); }

bool StartPruneThumbnailsThread() { return start_worker(PruneThumbnailsThread); }

int BookmarkTreeLoadCount() { return g_load_count.load(); }

void SetBookmarkTreeLoadHook(std::function<void()> hook)
{
    QMutexLocker hold(&g_BookmarkTreeLock);
    g_load_hook = std::move(hook);
}

void WaitForBookmarkWorkers()
{
    std::unique_lock<std::mutex> hold(g_workers_lock);
    g_workers_idle.wait(hold, [] { return g_workers == 0; });
}
