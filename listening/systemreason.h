#pragma once

// What the system says when a file cannot be had, as the window says it:
// the common reasons in Traditional Chinese with the system's own words after
// them, so that both the examiner and a technician can read them; any other
// reason in the system's words alone. Header only: sound/ uses it too.

#include <QFile>
#include <QString>
#include <cerrno>
#include <sys/stat.h>
#include <system_error>

// "沒有權限（Permission denied）" for EACCES; the system's text alone for an
// errno without a Chinese wording.
inline QString systemReason(int errnoValue)
{
    const QString system = QString::fromLocal8Bit(std::generic_category().message(errnoValue).c_str());
    const char *said = nullptr;
    switch (errnoValue) {
    case ENOENT: said = "沒有這個檔案或資料夾"; break;
    case EACCES:
    case EPERM: said = "沒有權限"; break;
    case EROFS: said = "檔案系統是唯讀的"; break;
    case ENOSPC: said = "磁碟空間不足"; break;
    case EDQUOT: said = "磁碟配額已用完"; break;
    case EFBIG: said = "檔案超過允許的大小"; break;
    case EISDIR: said = "這是資料夾，不是檔案"; break;
    case ENOTDIR: said = "路徑中有一層不是資料夾"; break;
    case ELOOP: said = "符號連結繞成一圈或層數太多"; break;
    default: return system;
    }
    return QString::fromUtf8(said) + QString::fromUtf8("（") + system + QString::fromUtf8("）");
}

// Whether a failed look at a path (stat, open) means that nothing is there: no
// such name, a link to nowhere, a path through a file as if it were a folder,
// a name too long to exist. A link loop or a folder that may not be searched
// leaves open what is there.
inline bool meansNothingThere(int errnoValue)
{
    return errnoValue == ENOENT || errnoValue == ENOTDIR || errnoValue == ENAMETOOLONG;
}

// Whether nothing is at `path`, in the sense of meansNothingThere().
inline bool nothingAt(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) != 0 && meansNothingThere(errno);
}
