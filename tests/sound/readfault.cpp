#include "readfault.h"

#include <QFile>
#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The marked files by device and inode, so that any name or link to them counts.
struct Marked
{
    dev_t device;
    ino_t inode;
    off_t from;
};
Marked marked[16];
std::atomic<int> markedCount{0};

using Pread = ssize_t (*)(int, void *, size_t, off_t);

// The pread that this one stands in front of: the C library's, or a
// sanitizer's that leads to it.
Pread nextPread()
{
    static const Pread next = reinterpret_cast<Pread>(dlsym(RTLD_NEXT, "pread"));
    return next;
}

ssize_t readOrFail(int fd, void *buffer, size_t count, off_t offset)
{
    const int n = markedCount.load();
    if (n > 0 && count > 0) {
        struct stat st{};
        if (::fstat(fd, &st) == 0)
            for (int i = 0; i < n; ++i)
                if (marked[i].device == st.st_dev && marked[i].inode == st.st_ino &&
                    offset + off_t(count) > marked[i].from) {
                    errno = EIO;
                    return -1;
                }
    }
    const Pread next = nextPread();
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    return next(fd, buffer, count, offset);
}

} // namespace

extern "C" ssize_t pread(int fd, void *buffer, size_t count, off_t offset)
{
    return readOrFail(fd, buffer, count, offset);
}

#if defined(__GLIBC__) && defined(__LP64__)
// The same function under its large-file name, which a build with 64-bit
// offsets calls instead.
extern "C" ssize_t pread64(int fd, void *buffer, size_t count, off_t offset)
{
    return readOrFail(fd, buffer, count, offset);
}
#endif

bool failReadsFrom(const QString &path, qint64 offset)
{
    struct stat st{};
    const int n = markedCount.load();
    if (n >= int(sizeof marked / sizeof marked[0]) || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    marked[n] = {st.st_dev, st.st_ino, off_t(offset)};
    markedCount.store(n + 1);
    return true;
}
