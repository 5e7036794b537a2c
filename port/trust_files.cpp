// trust_files.cpp: the trust source read with POSIX calls.
#include "port/trust_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Supplies three callbacks that classify a path, list a folder and read a file, and hands them out
// in one record. They share no state, and each ignores its first argument.
int trust_stat(void *, const char *path, int64_t *size, uint64_t identity[2])
{
    struct stat st;
    if (!path || stat(path, &st) != 0)
        return TRUST_PATH_NONE;
    if (S_ISDIR(st.st_mode))
        return TRUST_PATH_FOLDER;
    if (!S_ISREG(st.st_mode))
        return TRUST_PATH_NONE;
    if (size)
        *size = (int64_t)st.st_size;
    // Device and inode together identify the file, and stat follows symbolic links, so a link and
    // its target give the same pair.
    if (identity) {
        identity[0] = (uint64_t)st.st_dev;
        identity[1] = (uint64_t)st.st_ino;
    }
    return TRUST_PATH_FILE;
}

int trust_list(void *, const char *path, int (*each)(void *arg, const char *name), void *arg)
{
    DIR *dir = path ? opendir(path) : nullptr;
    if (!dir)
        return -1;
    for (struct dirent *d; (d = readdir(dir)) != nullptr;) {
        const char *name = d->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        // A non-zero answer from the callback ends the listing early; the folder is still closed
        // and the result is still 0.
        if (each(arg, name))
            break;
    }
    closedir(dir);
    return 0;
}

int64_t trust_read(void *, const char *path, void *buffer, int64_t capacity)
{
    int fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0)
        return -1;
    int64_t total = 0;
    // A file longer than capacity is cut off there without an error; a shorter one ends at the
    // read that gives 0 bytes.
    while (total < capacity) {
        ssize_t n = read(fd, (char *)buffer + total, (size_t)(capacity - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return -1;
        }
        if (n == 0)
            break;
        total += n;
    }
    close(fd);
    return total;
}

}  // namespace

HostTrustFiles TrustFiles_Record() { return HostTrustFiles{nullptr, trust_stat, trust_list, trust_read}; }
