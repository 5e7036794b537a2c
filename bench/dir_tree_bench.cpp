// dir_tree_bench.cpp: expanding a folder of 10,000 files in the folder tree
// control and in the window-less tree (sorted insertion, icons served from
// the shared list), beside Python's sorted(os.listdir()) of the same folder
// in the same run (its time measured inside Python, reported as manual
// time).
#include "shell/features/dir_tree.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const int kFiles = 10000;

// Creates the application and the shared image list on the first call; later calls find qApp set.
// The argument variables are static because QApplication keeps referring to them for as long as it
// lives.
QApplication *App()
{
    static int argc = 1;
    static char name[] = "dir_tree_bench";
    static char *argv[] = {name, nullptr};
    if (!qApp) {
        // Has to be set before the application is constructed, since that is when Qt chooses its
        // platform plugin.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
        CShellImageList::Create();
    }
    return qobject_cast<QApplication *>(qApp);
}

// The folder, made once: files in shuffled order of creation, mixed types.
const QString &Folder()
{
    static QTemporaryDir dir;
    static QString path;
    // The empty path marks the folder as not yet made, so whichever benchmark runs first pays for
    // it, outside its timed loop.
    if (path.isEmpty()) {
        path = dir.path() + "/many";
        QByteArray native = QFile::encodeName(path);
        mkdir(native.constData(), 0755);
        std::vector<int> order(kFiles);
        for (int i = 0; i < kFiles; i++)
            order[i] = i;
        // The fixed seed repeats the same creation order on each run.
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        const char *types[] = {".html", ".txt", ".png", ".url", ".mht"};
        for (int i : order) {
            // 100003 is prime and larger than kFiles, so no two values of i share a number and
            // exactly 10,000 files result. For example, i = 13 gives 102947 % 100003 = 2944 and
            // the name File2944.url.
            QByteArray file = native + "/File" + QByteArray::number(i * 7919 % 100003) + types[i % 5];
            int fd = open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0)
                close(fd);
        }
    }
    return path;
}

void Expand(CDirTreeBase *tree, benchmark::State &state)
{
    tree->showWaitCursor = false;
    tree->SetFilter("*.*");
    tree->SetRoot(Folder());
    for (auto _ : state) {
        // One tree serves all iterations, so the exact count below would also catch entries added
        // twice by a repeated expansion.
        tree->Expand(tree->TopItem());
        if (tree->ChildCount(tree->TopItem()) != kFiles)
            state.SkipWithError("not every file was listed");
    }
    state.counters["items"] = tree->ChildCount(tree->TopItem());
}

void BM_ExpandTreeControl(benchmark::State &state)
{
    // Comes before the tree is constructed, so that the application and image list already exist.
    App();
    CFileListTreeCtrl tree;
    Expand(&tree, state);
}
BENCHMARK(BM_ExpandTreeControl)->Unit(benchmark::kMillisecond);

void BM_ExpandMemoryTree(benchmark::State &state)
{
    App();
    MDirTreeCtrl tree;
    Expand(&tree, state);
}
BENCHMARK(BM_ExpandMemoryTree)->Unit(benchmark::kMillisecond);

void BM_PythonSortedListdir(benchmark::State &state)
{
    // Python prints the file count after the time, letting the loop confirm that it listed the
    // same folder in full.
    std::string command = "/usr/bin/python3 -c 'import os, sys, time\n"
                          "t = time.perf_counter(); n = len(sorted(os.listdir(sys.argv[1])))\n"
                          "print(time.perf_counter() - t, n)' '" +
                          Folder().toStdString() + "'";
    for (auto _ : state) {
        FILE *p = popen(command.c_str(), "r");
        double seconds = 0;
        int n = 0;
        // The tests run left to right, so a null pipe is never read and n is compared only once
        // both fields have been parsed.
        if (!p || fscanf(p, "%lf %d", &seconds, &n) != 2 || n != kFiles) {
            if (p)
                pclose(p);
            state.SkipWithError("python did not answer");
            return;
        }
        pclose(p);
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_PythonSortedListdir)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
