#pragma once

// Writing that counts only once it is on disk: the result file and the
// journal both hold answers.

#include <QByteArray>
#include <cerrno>
#include <unistd.h>

// Writes all of `bytes` to `fd` (again after an interruption) and flushes
// them to disk; 0, or the errno of what failed (ENOSPC for a write of none).
inline int writeAllSynced(int fd, const QByteArray &bytes)
{
    for (qint64 done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += n;
    }
    return ::fdatasync(fd) == 0 ? 0 : errno;
}
