// page_files.cpp: whole-file writing through QSaveFile (see page_files.h).
#include "shell/host/page_files.h"

#include <QFileDevice>
#include <QSaveFile>

bool PageFile_WriteWholeFn(const QString &path, int64_t (*next)(void *state, char *buffer, int64_t size),
                           void *state)
{
    // QSaveFile writes a temporary file beside the target and renames it
    // over the target on commit; cancelWriting drops it.
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    char buffer[DOC_CHUNK];
    for (;;) {
        int64_t n = next(state, buffer, (int64_t)sizeof buffer);
        if (n == 0)
            break;
        if (n < 0 || n > (int64_t)sizeof buffer || file.write(buffer, n) != n) {
            file.cancelWriting();
            return false;
        }
    }
    return file.commit();
}
