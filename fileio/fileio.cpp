// The parts of fileio that are the same on every system.
#include "fileio.h"
#include "fileio_private.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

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

QString temporaryBeside(const QString &path)
{
    return path + QStringLiteral(".tmp-") + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('-')
        + QString::number(QRandomGenerator::global()->generate(), 36);
}

bool isStaleTemporary(const QString &target, const QString &name, const QDateTime &now)
{
    const QString prefix = QFileInfo(target).fileName() + QStringLiteral(".tmp-");
    if (!name.startsWith(prefix))
        return false;
    // The random part is a 32-bit number in base 36: at most 7 digits.
    static const QRegularExpression withPid(QStringLiteral("^([0-9]{1,10})-[0-9a-z]{1,7}$"));
    static const QRegularExpression earlier(QStringLiteral("^[0-9a-z]{1,7}$"));
    const QString rest = name.mid(prefix.size());
    const QRegularExpressionMatch m = withPid.match(rest);
    if (!m.hasMatch() && !earlier.match(rest).hasMatch())
        return false;
    Status s;
    const QString path = QFileInfo(target).dir().filePath(name);
    if (linkStatusAt(path, &s) != 0 || s.kind != Kind::Regular || !s.modified.isValid()
        || s.modified.msecsTo(now) < 60 * 1000)
        return false;
    // A number that another program has now keeps the file only until it ends.
    return !m.hasMatch() || !processStartedAfter(m.captured(1).toLongLong(), QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
}

void removeStaleTemporaries(const QString &path)
{
    const QFileInfo target(path);
    const QString prefix = target.fileName() + QStringLiteral(".tmp-");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QStringList names = target.dir().entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names)
        if (name.startsWith(prefix) && isStaleTemporary(path, name, now))
            removeFile(target.dir().filePath(name));
}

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
