// The parts of fileio that are the same on every system.
#include "fileio.h"

#include <cerrno>
#include <system_error>

QString systemReason(int errnoValue)
{
    const QString system = QString::fromLocal8Bit(std::generic_category().message(errnoValue).c_str());
    const char *said = nullptr;
    switch (errnoValue) {
    case ENOENT: said = "沒有這個檔案或資料夾"; break;
    case EACCES:
    case EPERM: said = "沒有權限"; break;
    case EROFS: said = "檔案系統是唯讀的"; break;
    case EBUSY: said = "檔案正由另一個程式使用中，請先在那個程式裡關閉它"; break;
    case ENOSPC: said = "磁碟空間不足"; break;
#ifdef EDQUOT // not on every system
    case EDQUOT: said = "磁碟配額已用完"; break;
#endif
    case EFBIG: said = "檔案超過允許的大小"; break;
    case EISDIR: said = "這是資料夾，不是檔案"; break;
    case ENOTDIR: said = "路徑中有一層不是資料夾"; break;
    case ELOOP: said = "符號連結繞成一圈或層數太多"; break;
    default: return system;
    }
    return QString::fromUtf8(said) + QString::fromUtf8("（") + system + QString::fromUtf8("）");
}

bool meansNothingThere(int errnoValue)
{
    return errnoValue == ENOENT || errnoValue == ENOTDIR || errnoValue == ENAMETOOLONG;
}

bool nothingAt(const QString &path)
{
    fileio::Status status;
    return meansNothingThere(fileio::statusAt(path, &status));
}

namespace fileio {

bool TextEncoding::encode(const QString &text, QByteArray *bytes, int *firstBad) const
{
    bytes->clear();
    // A lone surrogate is no character: no encoding may take it, though some
    // would write a stand-in.
    int lone = -1;
    for (int i = 0; i < text.size() && lone < 0; ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            lone = i;
    }
    if (lone < 0 && valid_ && encodeWhole(text, bytes))
        return true;
    bytes->clear();
    // The first character at fault, one at a time up to it.
    for (int i = 0; i < text.size(); ++i) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        QByteArray one;
        if (i == lone || !valid_ || !encodeWhole(text.mid(i, pair ? 2 : 1), &one)) {
            *firstBad = i;
            return false;
        }
        if (pair)
            ++i;
    }
    // Each character alone has a form, the whole has none (a stateful encoding):
    // the first is named.
    *firstBad = 0;
    return false;
}

} // namespace fileio
