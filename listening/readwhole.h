#pragma once

// Reading a whole file that the program's own files stand in: the table and
// the journal. Plain calls, so that a failure has the system's errno.

#include <QByteArray>
#include <cerrno>
#include <unistd.h>

// Appends what `fd` holds to `bytes`, up to `limit` bytes (again after an
// interruption). 0; EFBIG when there is more than `limit`; or the errno of the
// read that failed. `bytes` is emptied on a failure.
inline int readWhole(int fd, qint64 limit, QByteArray &bytes)
{
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        const int err = n < 0 ? errno : bytes.size() + n > limit ? EFBIG : 0;
        if (err) {
            bytes.clear();
            return err;
        }
        if (n == 0)
            return 0;
        bytes.append(chunk, int(n));
    }
}
