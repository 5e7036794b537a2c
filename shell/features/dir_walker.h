// dir_walker.h: reading a folder tree into memory and visiting it, and the
// deletion of files and whole folder trees built on that.
//
// A walker on a root path first scans the tree (ScanAll) into folder and
// file nodes, then visits it (Walk): VisitFolder visits a folder's files in
// listing order, then its sub-folders, each completely. CDirDeleteWalker
// deletes on the way back up, so a folder goes after everything in it and
// the root goes last. The nodes own their children and the walker owns the
// root; nothing outlives the walker.
//
// Names and paths are held as the file system's bytes, so every name,
// whatever its encoding, is deleted under the name it has. A symbolic link
// is never followed: it becomes a file node and is removed as a link.
//
// Usage: CDirDeleteWalker w(path); w.ScanAll(QString()); w.Walk();
// (DeleteFolderTree does that and says whether the root is gone).
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

class CDirWalker;

class CDirWalkerNode {
public:
    explicit CDirWalkerNode(const QByteArray &nodeName) : name(nodeName) {}
    virtual ~CDirWalkerNode() = default;
    virtual void Accept(CDirWalker *walker) = 0;
    virtual void Expand(CDirWalker *walker) = 0;
    QString DisplayName() const;

    QByteArray name;   // entry name; the root folder's is the full root path
};

class CDirWalkerFile : public CDirWalkerNode {
public:
    using CDirWalkerNode::CDirWalkerNode;
    void Accept(CDirWalker *walker) override;
    void Expand(CDirWalker *) override {}
};

class CDirWalkerFolder : public CDirWalkerNode {
public:
    using CDirWalkerNode::CDirWalkerNode;
    void Accept(CDirWalker *walker) override;
    void Expand(CDirWalker *walker) override;

    std::vector<std::unique_ptr<CDirWalkerFile>> files;      // in listing order
    std::vector<std::unique_ptr<CDirWalkerFolder>> folders;  // in listing order
};

class CDirWalker {
public:
    explicit CDirWalker(const QString &rootPath);
    explicit CDirWalker(const QByteArray &nativeRootPath);   // the file system's bytes
    virtual ~CDirWalker() = default;
    CDirWalker(const CDirWalker &) = delete;
    CDirWalker &operator=(const CDirWalker &) = delete;

    virtual void VisitFolder(CDirWalkerFolder *folder);
    virtual void VisitFile(CDirWalkerFile *file);
    virtual void AddFile(CDirWalkerFolder *folder, const QByteArray &name);
    virtual void AddFolder(CDirWalkerFolder *folder, const QByteArray &name);

    // Reads `folder` (its earlier children dropped) and everything below
    // it. A folder that cannot be read, or that is a symbolic link, yields
    // no children.
    void Scan(CDirWalkerFolder *folder);
    // Lists files ending in "." + `extension` (every file when empty), then
    // scans the whole tree from the root.
    void ScanAll(const QString &extension);
    // Visits the tree from the root.
    void Walk();

    QByteArray rootPath;
    QByteArray currentPath;   // the folder being scanned or visited; empty above the root
    QByteArray filePattern;   // "*.*" (every file) or "*." + extension
    CDirWalkerFolder root;    // named rootPath
    int depth = 0;            // sub-folder level during a walk
    int fileIndex = 0;        // position of the file being visited in its folder

protected:
    // `currentPath` extended by `folder` as scanning and visiting do.
    void Enter(const CDirWalkerNode *folder);
};

class CDirDeleteWalker : public CDirWalker {
public:
    using CDirWalker::CDirWalker;
    void VisitFolder(CDirWalkerFolder *folder) override;
    void VisitFile(CDirWalkerFile *file) override;
};

// Deletes the folder at `path` with everything in it (a wait cursor shows
// meanwhile when called on the thread of a GUI application). 1 when the
// root no longer exists afterwards (also when it never did), else 0: a
// file that could not be deleted keeps its folder chain up to the root.
int DeleteFolderTree(const QString &path);
// Deletes a file or symbolic link, or a folder: with `recursive` with all
// it holds (DeleteFolderTree's result), without only when it is empty.
// 1 when deleted, 0 otherwise (also for a path that does not exist).
int DeletePath(const QString &path, bool recursive = true);
