#include "responselog.h"

#include "fileio.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cerrno>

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

bool encodeLogText(const QString &path, const QString &text, QByteArray *bytes, QString *errorMessage)
{
    // Encode first: an unencodable character must stop the save before the
    // file is touched. The system's line terminator goes in before, so that
    // it is encoded the same way.
    const fileio::TextEncoding encoding = fileio::TextEncoding::system();
    const QString lineEnd = fileio::lineTerminator();
    QString lines = text;
    lines.replace(QLatin1Char('\n'), lineEnd);
    int bad = -1;
    if (!encoding.encode(lines, bytes, &bad)) {
        // The first character at fault: half of a surrogate pair alone, or
        // one the encoding lacks (a pair counts as one character).
        const bool pair = lines.at(bad).isHighSurrogate() && bad + 1 < lines.size() && lines.at(bad + 1).isLowSurrogate();
        const bool lone = !pair && lines.at(bad).isSurrogate();
        const uint code = pair ? QChar::surrogateToUcs4(lines.at(bad), lines.at(bad + 1)) : lines.at(bad).unicode();
        const QString shown = lone ? QString() : lines.mid(bad, pair ? 2 : 1); // half a pair shows as nothing
        *errorMessage = failure(path, tr("字元「%1」(U+%2) 無法以系統的文字編碼 %3 寫入；檔案沒有被更動。")
                                          .arg(shown)
                                          .arg(code, 4, 16, QLatin1Char('0'))
                                          .arg(encoding.name()),
                                tr("可在視窗左下的反應紀錄上按右鍵，選「Select All」再選「Copy」，"
                                   "貼到文字編輯器另存。"));
        return false;
    }
    return true;
}

bool saveLogText(const QString &path, const QString &text, QString *errorMessage)
{
    if (text.isEmpty())
        return true; // nothing to write: no file is created either
    QByteArray bytes;
    if (!encodeLogText(path, text, &bytes, errorMessage))
        return false;
    const fileio::TextEncoding encoding = fileio::TextEncoding::system();

    // Only a regular file takes the log: opening a pipe would wait for a
    // reader for ever, and a device is no place for results. Opened for
    // reading too, to see its last byte; a file that may only be written is
    // appended to as it is.
    const QString notRegular = tr("它不是一般檔案（例如具名管道或裝置），不能當作結果檔；沒有寫入任何資料。");
    fileio::File file;
    fileio::Kind found = fileio::Kind::Other;
    if (const int err = file.open(path, fileio::File::Append, &found)) {
        *errorMessage = failure(path, err != fileio::kNotRegular ? systemReason(err)
                                      : found == fileio::Kind::Folder ? systemReason(EISDIR)
                                                                      : notRegular);
        return false;
    }
    qint64 sizeBefore = 0;
    if (const int err = file.size(&sizeBefore)) {
        *errorMessage = failure(path, systemReason(err));
        return false;
    }

    // A file that does not end with a line break (another program's, or an
    // earlier save) would run its last line into the first one saved now.
    char last = '\n';
    qint64 got = 0;
    if (sizeBefore > 0 && file.readAt(sizeBefore - 1, &last, 1, &got) == 0 && got == 1 && last != '\n') {
        QByteArray terminator;
        int bad = -1;
        encoding.encode(fileio::lineTerminator(), &terminator, &bad);
        bytes.prepend(terminator);
    }

    // On disk before the save is reported done.
    if (const int err = file.writeAllSynced(bytes)) {
        if (file.truncate(sizeBefore) == 0) // leave no half-written copy behind
            file.sync();
        file.close();
        *errorMessage = failure(path, systemReason(err));
        return false;
    }
    if (const int err = file.close()) {
        *errorMessage = failure(path, systemReason(err));
        return false;
    }
    return true;
}

} // namespace responselog
