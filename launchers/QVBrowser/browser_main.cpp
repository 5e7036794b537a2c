// browser_main.cpp: the browser program. It holds no browser logic: it
// hands its start values to the browser library, which it is linked
// against by name and finds beside itself, and ends with what that returns.
#include "launchers/command_line.h"
#include "shell/features/call_win_main.h"

#include <dlfcn.h>

int main(int argc, char **argv)
{
    QString line = JoinArguments(argc, argv);
    void *self = dlopen(nullptr, RTLD_LAZY);
    // The exit status keeps the result's low byte (-1 reads as 255).
    return CallWinMain(self, nullptr, reinterpret_cast<const char16_t *>(line.utf16()), SW_SHOWNORMAL);
}
