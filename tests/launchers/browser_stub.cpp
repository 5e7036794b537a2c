// browser_stub.cpp: a stand-in for the browser library, for the browser
// program's tests. CallWinMain writes what it was given to the file named
// by $QV_STUB_LOG (the command line's UTF-16 code units as they are, after
// a first line with the other three values) and returns $QV_STUB_RESULT,
// or -1 as the library does when it hands its line to a running browser.
#include <cstdio>
#include <cstdlib>

#include "shell/features/call_win_main.h"

extern "C" __attribute__((visibility("default"))) int CallWinMain(void *instance, void *previousInstance,
                                                                    const char16_t *commandLine, int showCommand)
{
    if (const char *log = getenv("QV_STUB_LOG")) {
        if (FILE *f = fopen(log, "wb")) {
            fprintf(f, "instance %d previous %d show %d\n", instance != nullptr, previousInstance != nullptr,
                    showCommand);
            size_t n = 0;
            while (commandLine[n])
                n++;
            fwrite(commandLine, sizeof(char16_t), n, f);
            fclose(f);
        }
    }
    const char *result = getenv("QV_STUB_RESULT");
    return result ? atoi(result) : -1;
}
