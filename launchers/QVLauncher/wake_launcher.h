// wake_launcher.h: the timed launcher's logic, with the services it uses
// of the system passed in, so that tests run it without waiting.
//
// The command line "AppRunAtTime" (exactly) starts QVBrowser from the
// launcher's own folder with that one argument. Any other line names a
// program (in double quotes when it holds blanks) and, after one blank or
// the closing quote, the one argument to start it with: the rest of the
// line, unchanged. Either way the launcher waits for the program file (ten
// checks 500 ms apart; none found: nothing starts), then 5,000 ms more,
// then starts the program and does not wait for it.
#pragma once

enum : int {
    WAKE_PATH_CHARS = 260,        // program path buffer, with its zero
    WAKE_ARGUMENT_CHARS = 2048,   // argument buffer, with its zero
    WAKE_FILE_CHECKS = 10,
    WAKE_CHECK_INTERVAL_MS = 500,
    WAKE_START_DELAY_MS = 5000,
};

// What the launcher asks of the system. Every slot must be filled.
struct WakeLauncherServices {
    // Whether the file exists (its attributes can be had).
    bool (*fileExists)(void *ctx, const char16_t *path);
    void (*sleepMs)(void *ctx, int milliseconds);
    // Starts `program` detached, with `argument` as its one argument (none
    // when empty). The texts live only for the call.
    void (*start)(void *ctx, const char16_t *program, const char16_t *argument);
    void *ctx;
};

// Runs the launcher on `commandLine` (zero-terminated UTF-16). `ownFolder`
// is the folder that holds the launcher (and QVBrowser). A program path or
// argument too long for its buffer starts nothing. Always 0.
int WakeLauncher_Run(const char16_t *commandLine, const char16_t *ownFolder, const WakeLauncherServices &services);
