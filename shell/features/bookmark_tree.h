// bookmark_tree.h: the bookmark folder tree held in memory for the visual
// bookmark page, its loader, and the pruning walk of the picture store.
//
// The tree is one process-wide MDirTreeCtrl rooted at the Favorites folder
// with its sub-folders and ".url" files (labelled by their titles). A
// low-priority worker loads its first two levels when the engine starts;
// the page calls the same load on its own thread, which waits while the
// worker runs and finds the tree built afterwards. Deeper folders are read
// when the page enters them. g_BookmarkTreeLock serialises the loads; once
// the page's load has returned, the tree is the page's alone.
//
// The pruning walk deletes pictures and style bindings under the Thumbnail
// folder whose bookmark no longer exists, and the folders this empties.
#pragma once

#include <QCollator>
#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>

#include "shell/features/dir_tree.h"

enum : int {
    BOOKMARK_WORKER_NICE = 10,       // the workers' scheduling niceness
    BOOKMARK_PRUNE_DEPTH_LIMIT = 64, // folder levels the pruning walk descends
    BOOKMARK_PRUNE_READ_LIMIT = 65536,   // entries taken from one folder
};

// The bookmark tree: filter "*.url", siblings in the collation order of the
// user's locale (case-sensitive), folders and bookmarks mixed.
class CBookmarkTree : public MDirTreeCtrl {
public:
    CBookmarkTree();
    int CompareLabelText(const QString &a, const QString &b) const override;
    // The tree keeps no icons (the icon list is the GUI thread's).
    int GetItemIcon(const QString &, bool, const QString &) override { return 0; }
    // The item the page stands on (the page shows its parent's children).
    Item Current() const { return SelectedItem(); }
    void SetCurrent(Item item) { SelectItem(item); }
    // Frees every node; the tree is then empty (no root).
    void Clear() { DeleteAllItems(); }
    // Takes the collation of the user's locale as it is now.
    void TakeLocale();

private:
    QCollator collator_;
};

extern QMutex g_BookmarkTreeLock;
extern CBookmarkTree g_BookmarkTree;
// Set when a bookmark was saved; the page clears it and rebuilds the tree.
extern std::atomic<int> g_bBookmarksChanged;

// Builds the tree's first two levels when it has no root (a Favorites folder
// that cannot be had leaves it without one), under g_BookmarkTreeLock. With
// `runAsThread` the wait cursor is not driven. Returns 1.
int LoadBookmarkTree(int runAsThread);
// When g_bBookmarksChanged is set: clears it, frees the tree and loads it
// again. True when it rebuilt.
bool ReloadBookmarkTreeIfChanged();
// Starts LoadBookmarkTree(1) on a low-priority worker thread. False when
// no thread could be made.
bool StartBookmarkTreeLoader();

// Deletes, under `folderPath` (the Thumbnail folder or a folder below it),
// every "vbt" and "info" file whose bookmark does not exist, and every
// folder left empty, `folderPath` included. Symbolic links are neither
// followed nor deleted, a folder that cannot be read is left as it is, and
// nothing happens while the Favorites folder cannot be had.
void PruneThumbnailFolder(const QString &folderPath);
// The walk over the whole Thumbnail folder (the pruning worker's body).
void PruneThumbnailsThread();
// Starts PruneThumbnailsThread on a low-priority worker thread; nothing
// waits for it. False when no thread could be made.
bool StartPruneThumbnailsThread();

// For tests: builds that made a tree since process start; a hook run by a
// build right after it took the lock (null: none); waiting until no worker
// started here runs.
int BookmarkTreeLoadCount();
void SetBookmarkTreeLoadHook(std::function<void()> hook);
void WaitForBookmarkWorkers();
