// delete_tree_bench.cpp: deleting a folder tree of 50,000 files in 1,000
// folders with DeleteFolderTree, beside rm -rf of the same tree: the time
// of each, and the peak memory of the process that deletes (counters
// peak_rss_kb, and grown_kb: the growth of a forked child's peak while it
// runs DeleteFolderTree; rm runs as its own small process).
#include "shell/features/dir_walker.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const int kFolders = 1000;
const int kFilesPerFolder = 50;

void make_tree(const QByteArray &root)
{
    mkdir(root.constData(), 0755);
    for (int d = 0; d < kFolders; d++) {
        QByteArray folder = root + "/folder" + QByteArray::number(d);
        mkdir(folder.constData(), 0755);
        for (int f = 0; f < kFilesPerFolder; f++) {
            QByteArray file = folder + "/file" + QByteArray::number(f) + ".dat";
            int fd = open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                if (write(fd, "x", 1) != 1)
                    perror("write");
                close(fd);
            }
        }
    }
}

bool exists(const QByteArray &path)
{
    struct stat st;
    return lstat(path.constData(), &st) == 0;
}

// Runs `deleter` in a forked child; its peak resident size and how much
// that grew during the deletion, in KB.
template <typename F>
void child_peak(F deleter, long *peakKb, long *grownKb)
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    pid_t child = fork();
    if (child == 0) {
        struct rusage before, after;
        getrusage(RUSAGE_SELF, &before);
        deleter();
        getrusage(RUSAGE_SELF, &after);
        long grown = after.ru_maxrss - before.ru_maxrss;
        if (write(fds[1], &grown, sizeof grown) != sizeof grown)
            _exit(1);
        _exit(0);
    }
    close(fds[1]);
    struct rusage usage = {};
    int status;
    wait4(child, &status, 0, &usage);
    *peakKb = usage.ru_maxrss;
    if (read(fds[0], grownKb, sizeof *grownKb) != sizeof *grownKb)
        *grownKb = -1;
    close(fds[0]);
}

void BM_DeleteFolderTree(benchmark::State &state)
{
    QTemporaryDir tmp;
    QByteArray root = QFile::encodeName(tmp.path()) + "/tree";
    // The memory first, before earlier deletions have grown this
    // process's heap (the child would reuse it unseen).
    make_tree(root);
    long peak = 0, grown = 0;
    child_peak([&] { DeleteFolderTree(QString::fromLocal8Bit(root)); }, &peak, &grown);
    for (auto _ : state) {
        state.PauseTiming();
        make_tree(root);
        state.ResumeTiming();
        if (DeleteFolderTree(QString::fromLocal8Bit(root)) != 1 || exists(root))
            state.SkipWithError("the tree was not deleted");
    }
    state.counters["peak_rss_kb"] = peak;
    state.counters["grown_kb"] = grown;
    state.counters["files"] = kFolders * kFilesPerFolder;
}
BENCHMARK(BM_DeleteFolderTree)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// rm -rf as its own process; its peak comes from wait4.
long rm_rf(const QByteArray &root)
{
    QByteArray path = root;
    char rm[] = "rm", flags[] = "-rf";
    char *argv[] = {rm, flags, path.data(), nullptr};
    pid_t child;
    if (posix_spawnp(&child, "rm", nullptr, nullptr, argv, environ) != 0)
        return -1;
    struct rusage usage = {};
    int status;
    wait4(child, &status, 0, &usage);
    return usage.ru_maxrss;
}

void BM_RmRf(benchmark::State &state)
{
    QTemporaryDir tmp;
    QByteArray root = QFile::encodeName(tmp.path()) + "/tree";
    long peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        make_tree(root);
        state.ResumeTiming();
        peak = rm_rf(root);
        if (exists(root))
            state.SkipWithError("the tree was not deleted");
    }
    state.counters["peak_rss_kb"] = peak;
    state.counters["files"] = kFolders * kFilesPerFolder;
}
BENCHMARK(BM_RmRf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
