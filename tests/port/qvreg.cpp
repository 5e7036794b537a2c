// qvreg: a second program writing the registry store, for the tests of
// sharing it.
//
//   qvreg write PREFIX COUNT   writes PREFIX0 .. PREFIX<COUNT-1> (numbers 0..)
//                              under HKCU\Software\QvTest, one write each
//   qvreg report PREFIX COUNT  the same, printing each number on a line of
//                              its own once its write has committed
//   qvreg kill-in-batch COUNT  sets v0 .. v<COUNT-1> to 2 in one batch and
//                              is killed before the batch commits
#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "port/registry.h"

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4)
        return 2;
    HKEY key = nullptr;
    long status = RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\QvTest", &key);
    if (status != ERROR_SUCCESS) {
        std::fprintf(stderr, "qvreg: cannot open the key: %ld\n", status);
        return 1;
    }
    if (argc == 4 && (std::strcmp(argv[1], "write") == 0 || std::strcmp(argv[1], "report") == 0)) {
        bool report = argv[1][0] == 'r';
        int count = std::atoi(argv[3]);
        for (int i = 0; i < count; i++) {
            if ((status = RegSetDword(key, QString::fromUtf8(argv[2]) + QString::number(i), (uint32_t)i))) {
                std::fprintf(stderr, "qvreg: write %d failed: %ld\n", i, status);
                break;
            }
            if (report) {
                std::printf("%d\n", i);
                std::fflush(stdout);
            }
        }
        RegCloseKey(key);
        return status ? 1 : 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "kill-in-batch") == 0) {
        RegistryBatch batch;
        int count = std::atoi(argv[2]);
        for (int i = 0; i < count; i++)
            if (RegSetDword(key, "v" + QString::number(i), 2) != ERROR_SUCCESS)
                return 1;
        std::raise(SIGKILL);
    }
    return 2;
}
