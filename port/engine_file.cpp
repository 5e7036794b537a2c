// engine_file.cpp: files by engine path on POSIX calls.
#include "port/engine_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/net/host_net.h"

// Maps the engine's file calls onto POSIX descriptors, passed around as integers. Opening turns
// the mode word into open flags and then checks the descriptor it got; reading, writing, seeking
// and flushing work on that descriptor until EngineFile_Close. To replace a file whole, the caller
// writes and closes another one, then calls EngineFile_Rename, which flushes the data before the
// name changes.
char *EnginePathToPlatform(const char *path)
{
    return path ? strdup(path) : nullptr;
}

intptr_t EngineFile_Open(const char *path, uint32_t mode)
{
    if (!path)
        return -1;
    std::string cut(path);
    size_t query = cut.find('?');
    // "a.htm?x=1" opens "a.htm", while "?x" stays whole, as cutting it would leave an empty path.
    if (query != std::string::npos && query > 0)
        cut.resize(query);
    int flags;
    switch (mode & 3) {
    case FILE_MODE_READ: flags = O_RDONLY; break;
    case FILE_MODE_WRITE: flags = O_WRONLY; break;
    case FILE_MODE_READ | FILE_MODE_WRITE: flags = O_RDWR; break;
    default: return -1;
    }
    switch (mode & FILE_CREATION_MASK) {
    case FILE_OPEN_EXISTING: break;
    case FILE_OPEN_ALWAYS: flags |= O_CREAT; break;
    case FILE_TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    case FILE_CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case FILE_CREATE_NEW:
    case FILE_CREATION_MASK: flags |= O_CREAT | O_EXCL; break;
    default: return -1;   // 16 and 24
    }
    // POSIX leaves O_TRUNC with O_RDONLY undefined, so mode 9 (read, truncate existing) is refused
    // before open can touch the file.
    if ((flags & O_TRUNC) && !(mode & FILE_MODE_WRITE))
        return -1;
    if (mode & FILE_NO_FOLLOW)
        flags |= O_NOFOLLOW;
    bool private_file = (mode & FILE_PRIVATE) && (mode & FILE_MODE_WRITE);
    int fd = ::open(cut.c_str(), flags | O_CLOEXEC, private_file ? 0600 : 0644);
    if (fd < 0)
        return -1;
    // The 0600 given to open applies only to a file it creates, so an existing private file with
    // other rights is set to 0600 here. Each failed check closes the descriptor, since the caller
    // gets only -1.
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
        (private_file && (st.st_mode & 0777) != 0600 && ::fchmod(fd, 0600) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int32_t EngineFile_Read(intptr_t file, void *buffer, int32_t count)
{
    if (count < 0)
        return -1;
    for (;;) {
        ssize_t n = ::read((int)file, buffer, (size_t)count);
        if (n >= 0)
            return (int32_t)n;
        if (errno != EINTR)
            return -1;
    }
}

int32_t EngineFile_Write(intptr_t file, const void *bytes, int32_t count)
{
    if (count < 0)
        return -1;
    int32_t done = 0;
    while (done < count) {
        ssize_t n = ::write((int)file, (const char *)bytes + done, (size_t)(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        // If 60 of 100 bytes went out before an error, the answer is 60; -1 means nothing was
        // written.
        if (n <= 0)
            return done > 0 ? done : -1;
        done += (int32_t)n;
    }
    return done;
}

int EngineFile_Close(intptr_t file) { return ::close((int)file) == 0 ? 0 : -1; }

int64_t EngineFile_Size(intptr_t file)
{
    struct stat st;
    return fstat((int)file, &st) == 0 ? (int64_t)st.st_size : -1;
}

int64_t EngineFile_Seek(intptr_t file, int64_t offset)
{
    if (offset < 0)
        return -1;
    off_t at = ::lseek((int)file, (off_t)offset, SEEK_SET);
    return at < 0 ? -1 : (int64_t)at;
}

int EngineFile_Flush(intptr_t file) { return ::fsync((int)file) == 0 ? 0 : -1; }

int EngineFile_FlushFolder(const char *path)
{
    int fd = path ? ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (fd < 0)
        return -1;
    int synced = ::syncfs(fd);
    ::close(fd);
    return synced == 0 ? 0 : -1;
}

int EngineFile_Delete(const char *path) { return path && ::unlink(path) == 0 ? 0 : -1; }

int EngineFile_Rename(const char *from, const char *to)
{
    int fd = ::open(from, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Without this flush a crash could leave the new name on a file whose data never reached the
    // disk.
    int synced = ::fsync(fd);
    ::close(fd);
    if (synced != 0 || ::rename(from, to) != 0)
        return -1;
    std::string folder(to);
    size_t slash = folder.rfind('/');
    // "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    // A failed folder flush still returns 0: the rename has taken place, and -1 stands for nothing
    // changed.
    return 0;
}
