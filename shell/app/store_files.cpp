// store_files.cpp: bounded reads and safe replacement of stored files, on
// POSIX calls (mkstemp, fsync and rename give what QFile does not promise:
// mode 0600 from the start and the data on disk before the rename).
#include "shell/app/store_files.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens an existing regular file for reading (O_NONBLOCK so that opening
// a FIFO does not wait for a writer): the descriptor, or -1.
int open_regular(const char *path)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads up to count bytes, fewer only at the end of the file: the count
// read, or -1.
int64_t read_full(int fd, char *bytes, int64_t count)
{
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd, bytes + done, (size_t)(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

bool write_full(int fd, const char *bytes, int64_t count)
{
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd, bytes + done, (size_t)(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Makes a rename inside the folder of path durable.
void sync_folder_of(const char *path)
{
    QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath());
    int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)fsync(fd);
        ::close(fd);
    }
}

// ---- KeyValueStore file operations (descriptors as the opaque files) ----

intptr_t kv_open(const char *path, uint32_t mode)
{
    if (!path)
        return -1;
    if (mode == KV_OPEN_READ)
        return open_regular(path);
    if (mode != KV_OPEN_WRITE)
        return -1;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fchmod(fd, 0600) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int kv_close(intptr_t file)
{
    int fd = (int)file;
    int flags = fcntl(fd, F_GETFL);
    bool ok = flags != -1 && ((flags & O_ACCMODE) == O_RDONLY || fsync(fd) == 0);
    ok = ::close(fd) == 0 && ok;
    return ok ? 0 : -1;
}

int32_t kv_write(intptr_t file, const void *bytes, int32_t count)
{
    if (count < 0)
        return -1;
    return write_full((int)file, (const char *)bytes, count) ? count : -1;
}

int32_t kv_read(intptr_t file, void *bytes, int32_t count)
{
    if (count < 0)
        return -1;
    return (int32_t)read_full((int)file, (char *)bytes, count);
}

int kv_replace(const char *from, const char *to)
{
    if (::rename(from, to) != 0)
        return -1;
    sync_folder_of(to);
    return 0;
}

int kv_remove(const char *path) { return ::unlink(path) == 0 ? 0 : -1; }

} // namespace

bool StoreFile_Read(const QString &path, int64_t limit, QByteArray *bytes)
{
    bytes->clear();
    int fd = open_regular(QFile::encodeName(path).constData());
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && st.st_size <= limit;
    if (ok) {
        // One byte more than the size shows a file that grew meanwhile.
        QByteArray data((qsizetype)st.st_size + 1, Qt::Uninitialized);
        int64_t n = read_full(fd, data.data(), data.size());
        ok = n >= 0 && n <= limit && n <= st.st_size;
        if (ok) {
            data.truncate((qsizetype)n);
            *bytes = data;
        }
    }
    ::close(fd);
    return ok;
}

bool StoreFile_Write(const QString &path, const QByteArray &bytes)
{
    QByteArray target = QFile::encodeName(path);
    QByteArray temp = target + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);   // a new file of mode 0600
    if (fd < 0)
        return false;
    bool ok = write_full(fd, bytes.constData(), bytes.size()) && fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.constData(), target.constData()) == 0;
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    sync_folder_of(target.constData());
    return true;
}

KvFileOps StoreFile_KvOps() { return KvFileOps{kv_open, kv_close, kv_write, kv_read, kv_replace, kv_remove}; }
