// dir_walker_test.cpp: the walker's visiting order against Python's
// os.scandir, and deletion on trees made by a Python script, with find's
// listing before and after.
#include "shell/features/dir_walker.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/command_output.h"
#include "support/shell_quote.h"

namespace {

// Makes, under ROOT and OUTSIDE, a tree with hidden files, blanks, a name
// that is not UTF-8, an empty folder, and links from ROOT to OUTSIDE.
const char kMakeTree[] = R"(
import os, sys
root, outside = sys.argv[1], sys.argv[2]
def touch(path):
    with open(path, 'wb') as f:
        f.write(b'x')
for d in ['sub1/sub1a', 'sub1/empty', 'sub2', 'with space']:
    os.makedirs(os.path.join(root, d))
for f in ['a.txt', '.hidden', 'b.dat', 'sub1/c.txt', 'sub1/sub1a/d.txt', 'sub2/e.txt', 'with space/f g.txt']:
    touch(os.path.join(root, f))
touch(os.path.join(os.fsencode(root), b'raw\xff.txt'))
os.makedirs(os.path.join(outside, 'inner'))
touch(os.path.join(outside, 'keep.txt'))
touch(os.path.join(outside, 'inner', 'deep.txt'))
os.symlink(outside, os.path.join(root, 'link_out'))
os.symlink(os.path.join(outside, 'keep.txt'), os.path.join(root, 'sub2', 'file_link'))
)";

// Prints the visits a walker makes: "D path depth" when a folder is
// entered, "F path depth index" for each file, in scandir's order.
const char kVisitOrder[] = R"(
import os, sys
suffix = sys.argv[2].encode()
out = sys.stdout.buffer
def visit(path, depth):
    out.write(b'D %s %d\n' % (path, depth))
    entries = list(os.scandir(path))
    files = [e for e in entries if not e.is_dir(follow_symlinks=False) and e.name.endswith(suffix)]
    for i, f in enumerate(files):
        out.write(b'F %s/%s %d %d\n' % (path, f.name, depth, i))
    for d in [e for e in entries if e.is_dir(follow_symlinks=False)]:
        visit(path + b'/' + d.name, depth + 1)
visit(os.fsencode(sys.argv[1]), 0)
)";

std::string find_listing(const QString &dir)
{
    return CommandOutput("find " + ShellQuote(dir.toStdString()) + " | LC_ALL=C sort");
}

class DirWalkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path() + "/root";
        outside = tmp.path() + "/outside";
        CommandOutput("/usr/bin/python3 -c " + ShellQuote(kMakeTree) + " " + ShellQuote(root.toStdString()) + " " +
                      ShellQuote(outside.toStdString()));
        ASSERT_TRUE(QFileInfo(root + "/sub1/sub1a/d.txt").isFile());
    }
    // QTemporaryDir cannot remove the name that is not UTF-8 (it left the
    // folder behind): the tree goes by its bytes first, then the folder
    // must go whole.
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(QFile::encodeName(root).toStdString(), ec);
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_TRUE(tmp.remove()) << "left in the temporary folder: " << tmp.path().toStdString();
    }
    QTemporaryDir tmp;
    QString root, outside;
};

class RecordingWalker : public CDirWalker {
public:
    using CDirWalker::CDirWalker;
    void VisitFolder(CDirWalkerFolder *folder) override
    {
        QByteArray path = currentPath.isEmpty() ? folder->name : currentPath + '/' + folder->name;
        log += "D " + path + ' ' + QByteArray::number(depth) + '\n';
        CDirWalker::VisitFolder(folder);
    }
    void VisitFile(CDirWalkerFile *file) override
    {
        log += "F " + currentPath + '/' + file->name + ' ' + QByteArray::number(depth) + ' ' +
               QByteArray::number(fileIndex) + '\n';
    }
    QByteArray log;
};

TEST_F(DirWalkerTest, VisitsInTheOrderOfTheListing)
{
    for (const char *extension : {"", "txt"}) {
        SCOPED_TRACE(extension);
        std::string suffix = *extension ? std::string(".") + extension : "";
        std::string expected = CommandOutput("/usr/bin/python3 -c " + ShellQuote(kVisitOrder) + " " +
                                             ShellQuote(root.toStdString()) + " " + ShellQuote(suffix));
        RecordingWalker walker(root);
        walker.ScanAll(extension);
        walker.Walk();
        EXPECT_EQ(expected, walker.log.toStdString());
        // A walk restores what it changed; a second walk repeats the first.
        EXPECT_TRUE(walker.currentPath.isEmpty());
        QByteArray first = walker.log;
        walker.log.clear();
        walker.Walk();
        EXPECT_EQ(first, walker.log);
    }
}

TEST_F(DirWalkerTest, RecursiveDeleteEmptiesTheTreeAndLeavesLinkTargets)
{
    std::string outsideBefore = find_listing(outside);
    EXPECT_EQ(1, DeletePath(root, true));
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_EQ(outsideBefore, find_listing(outside));
    EXPECT_EQ(tmp.path().toStdString() + "\n" + outsideBefore, find_listing(tmp.path()));
}

TEST_F(DirWalkerTest, WithoutRecursiveOnlyAnEmptyFolderGoes)
{
    std::string before = find_listing(tmp.path());
    EXPECT_EQ(0, DeletePath(root + "/sub1", false));
    EXPECT_EQ(before, find_listing(tmp.path()));
    EXPECT_EQ(1, DeletePath(root + "/sub1/empty", false));
    EXPECT_FALSE(QFileInfo::exists(root + "/sub1/empty"));
    EXPECT_EQ(1, DeletePath(root + "/a.txt", false));
    EXPECT_FALSE(QFileInfo::exists(root + "/a.txt"));
}

TEST_F(DirWalkerTest, LinksAreRemovedAsLinks)
{
    std::string outsideBefore = find_listing(outside);
    // A link given as the path (with or without a trailing "/") is removed
    // itself; a walk rooted at a link enters nothing and reports failure.
    EXPECT_EQ(0, DeleteFolderTree(root + "/link_out"));
    EXPECT_EQ(0, DeleteFolderTree(root + "/link_out/"));
    EXPECT_EQ(outsideBefore, find_listing(outside));
    EXPECT_EQ(1, DeletePath(root + "/link_out/", true));
    EXPECT_FALSE(QFileInfo(root + "/link_out").isSymLink());
    EXPECT_EQ(1, DeletePath(root + "/sub2/file_link", true));
    EXPECT_EQ(outsideBefore, find_listing(outside));
}

TEST_F(DirWalkerTest, MissingRootDeletesNothing)
{
    std::string before = find_listing(tmp.path());
    EXPECT_EQ(1, DeleteFolderTree(root + "/none"));
    EXPECT_EQ(0, DeletePath(root + "/none", true));
    EXPECT_EQ(0, DeletePath(root + "/none", false));
    EXPECT_EQ(before, find_listing(tmp.path()));
}

// DeletePath run by a user whom the permissions bind: as root, in a child
// that has given up its rights (the tree is handed to that user first).
int delete_unprivileged(const QString &top, const QString &path)
{
    if (geteuid() != 0)
        return DeletePath(path, true);
    const uid_t kNobody = 65534;
    CommandOutput("chown -R 65534:65534 " + ShellQuote(top.toStdString()));
    pid_t child = fork();
    if (child == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(99);
        _exit(DeletePath(path, true));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DirWalkerTest, AFileThatCannotGoKeepsItsFolderChain)
{
    QString locked = root + "/sub1/sub1a";
    ASSERT_EQ(0, chmod(QFile::encodeName(locked).constData(), 0555));
    ASSERT_EQ(0, chmod(QFile::encodeName(tmp.path()).constData(), 0755));
    std::string outsideBefore = find_listing(outside);
    EXPECT_EQ(0, delete_unprivileged(tmp.path(), root));
    std::string r = root.toStdString();
    EXPECT_EQ(r + "\n" + r + "/sub1\n" + r + "/sub1/sub1a\n" + r + "/sub1/sub1a/d.txt\n", find_listing(root));
    EXPECT_EQ(outsideBefore, find_listing(outside));
    chmod(QFile::encodeName(locked).constData(), 0755);
}

}  // namespace
