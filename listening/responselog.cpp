#include "responselog.h"
#include "syncedwrite.h"
#include "systemreason.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace responselog {

QString headerLine()
{
    return QString::fromUtf8("題號,題目, Lwavefile, Rwavefile, 反應");
}

QString listenerIdLine(const QString &id)
{
    return QString::fromUtf8("受試者編號/ID: ") + id + QLatin1Char('\n');
}

QString answerLine(int item, const QString &question, const QString &left, const QString &right, Side answered)
{
    return QString::number(item) + QLatin1Char(',') + question + QLatin1Char(',') + left + QLatin1Char(',') + right
        + QLatin1Char(',') + (answered == Side::Left ? QStringLiteral("resp: L") : QStringLiteral("resp: R"));
}

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ResponseLog", text);
}

QString failure(const QString &path, const QString &reason,
                const QString &advice = tr("請換一個位置再存一次。"))
{
    return tr("無法把反應紀錄存到「%1」。\n原因：%2\n反應紀錄仍完整保留在視窗中，%3")
        .arg(QFileInfo(path).absoluteFilePath(), reason, advice);
}

} // namespace

bool saveLogText(const QString &path, const QString &text, QString *errorMessage)
{
    if (text.isEmpty())
        return true; // nothing to write: no file is created either

    // Encode first: an unencodable character must stop the save before the file is touched.
    QTextCodec *codec = QTextCodec::codecForLocale();
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QByteArray bytes = codec->fromUnicode(text.constData(), text.size(), &state);
    // A lone surrogate at the very end is held back as unfinished, not counted.
    if (state.invalidChars > 0 || state.remainingChars > 0) {
        // The first character at fault: half of a surrogate pair alone, or
        // one the encoding lacks (a pair counts as one character).
        QString shown;
        uint code = 0;
        bool found = false;
        for (int i = 0; i < text.size() && !found; ++i) {
            const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
            const QString ch = text.mid(i, pair ? 2 : 1);
            const bool lone = !pair && ch.at(0).isSurrogate();
            if (lone || !codec->canEncode(ch)) {
                found = true;
                code = pair ? QChar::surrogateToUcs4(ch.at(0), ch.at(1)) : ch.at(0).unicode();
                shown = lone ? QString() : ch; // half a pair shows as nothing
            }
            if (pair)
                ++i;
        }
        *errorMessage = failure(path, tr("字元「%1」(U+%2) 無法以系統的文字編碼 %3 寫入；檔案沒有被更動。")
                                          .arg(shown)
                                          .arg(code, 4, 16, QLatin1Char('0'))
                                          .arg(QString::fromLatin1(codec->name())),
                                tr("可在視窗左下的反應紀錄上按右鍵，選「Select All」再選「Copy」，"
                                   "貼到文字編輯器另存。"));
        return false;
    }

    // Only a regular file takes the log: opening a pipe would wait for a
    // reader for ever, and a device is no place for results. The type is
    // checked before opening (opening some devices acts on them) and again
    // on what was opened.
    const QByteArray name = QFile::encodeName(path);
    const QString notRegular = tr("它不是一般檔案（例如具名管道或裝置），不能當作結果檔；沒有寫入任何資料。");
    struct stat st {};
    if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        *errorMessage = failure(path, notRegular);
        return false;
    }
    // Opened for reading too, to see its last byte; a file that may only be
    // written is appended to as it is.
    const int flags = O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(name.constData(), O_RDWR | flags, 0666);
    if (fd < 0 && errno == EACCES)
        fd = ::open(name.constData(), O_WRONLY | flags, 0666);
    if (fd < 0) {
        *errorMessage = failure(path, errno == ENXIO ? notRegular : systemReason(errno));
        return false;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *errorMessage = failure(path, notRegular);
        return false;
    }

    // A file that does not end with a line break (another program's, or an
    // earlier save) would run its last line into the first one saved now.
    const off_t sizeBefore = st.st_size;
    char last = '\n';
    if (sizeBefore > 0 && ::pread(fd, &last, 1, sizeBefore - 1) == 1 && last != '\n')
        bytes.prepend(codec->fromUnicode(QStringLiteral("\n")));

    // On disk before the save is reported done.
    if (const int err = writeAllSynced(fd, bytes)) {
        if (::ftruncate(fd, sizeBefore) == 0) // leave no half-written copy behind
            ::fdatasync(fd);
        ::close(fd);
        *errorMessage = failure(path, systemReason(err));
        return false;
    }
    if (::close(fd) != 0) {
        *errorMessage = failure(path, systemReason(errno));
        return false;
    }
    return true;
}

} // namespace responselog
