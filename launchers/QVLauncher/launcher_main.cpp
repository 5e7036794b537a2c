// launcher_main.cpp: the timed launcher program, windowless: the launcher's
// logic on the real file checks, sleeps and a detached start. Always
// exits with 0.
#include "launchers/QVLauncher/wake_launcher.h"
#include "launchers/command_line.h"
#include "port/folders.h"

#include <QFile>
#include <QString>

#include <spawn.h>
#include <sys/stat.h>
#include <time.h>

extern char **environ;

namespace {

QByteArray native(const char16_t *text) { return QFile::encodeName(QString::fromUtf16(text)); }

bool file_exists(void *, const char16_t *path)
{
    struct stat st;
    return stat(native(path).constData(), &st) == 0;
}

void sleep_ms(void *, int milliseconds)
{
    struct timespec left = {milliseconds / 1000, (long)(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0) {
    }
}

// A new session of its own, so the browser outlives the launcher and its
// terminal; nothing is waited for.
void start(void *, const char16_t *program, const char16_t *argument)
{
    QByteArray path = native(program), arg = QString::fromUtf16(argument).toLocal8Bit();
    char *argv[3] = {path.data(), argument[0] ? arg.data() : nullptr, nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child;
    posix_spawn(&child, path.constData(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
}

}  // namespace

int main(int argc, char **argv)
{
    QString line = JoinArguments(argc, argv);
    QString folder = Port_ProgramFolder();
    WakeLauncherServices services = {file_exists, sleep_ms, start, nullptr};
    return WakeLauncher_Run(reinterpret_cast<const char16_t *>(line.utf16()),
                            reinterpret_cast<const char16_t *>(folder.utf16()), services);
}
