// call_win_main.h: the one export of the browser library, by which the
// browser program enters it. The library runs the whole browser inside
// the call (its single-instance check, its command line, its message loop)
// and returns the program's result.
#pragma once

extern "C" {
// `instance` is the program's own module, `previousInstance` always null,
// `commandLine` the arguments as one zero-terminated UTF-16 text (without
// the program's name), `showCommand` how the main window first shows.
int CallWinMain(void *instance, void *previousInstance, const char16_t *commandLine, int showCommand);
}

enum : int {
    SW_SHOWNORMAL = 1,
};
