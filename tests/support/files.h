#pragma once

// Files for tests: whole-file reads and writes, and a file size limit.

#include <QByteArray>
#include <QString>
#ifndef _WIN32
#include <sys/resource.h>
#endif

// The file's bytes; "<unreadable>" when it cannot be read, so that a
// comparison names the fault.
QByteArray readFile(const QString &path);
// Writes `bytes` as the whole file; false when that failed.
[[nodiscard]] bool writeFile(const QString &path, const QByteArray &bytes);

// Makes `link` a link to the folder `target` that the system follows (a
// symbolic link; on Windows one the system itself resolves, not a
// shortcut); false where it cannot be made.
[[nodiscard]] bool makeFolderLink(const QString &target, const QString &link);

// How many files, pipes and other objects this process holds open now (its
// descriptors; on Windows its handles); -1 when the system does not say.
int openFileCount();

// While it lives, writes past `bytes` in any file fail with EFBIG (SIGXFSZ
// ignored), for root too: a full disk that a test can make. Windows has no
// such limit: ok() is false there.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool ok() const { return ok_; } // the limit was set

private:
#ifndef _WIN32
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
#endif
    bool ok_ = false;
};
