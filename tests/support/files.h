#pragma once

// Files for tests: whole-file reads and writes, and a file size limit.

#include <QByteArray>
#include <QString>
#include <sys/resource.h>

// The file's bytes; "<unreadable>" when it cannot be read, so that a
// comparison names the fault.
QByteArray readFile(const QString &path);
// Writes `bytes` as the whole file; false when that failed.
[[nodiscard]] bool writeFile(const QString &path, const QByteArray &bytes);

// While it lives, writes past `bytes` in any file fail with EFBIG (SIGXFSZ
// ignored), for root too: a full disk that a test can make.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
    bool ok() const { return ok_; } // the limit was set

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
    bool ok_ = false;
};
