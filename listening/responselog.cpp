#include "responselog.h"

#include "fileio.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cerrno>

namespace responselog {

namespace {

const char kIdPrefix[] = "受試者編號/ID: ";
const QLatin1String kLeftAnswer(",resp: L"), kRightAnswer(",resp: R");

} // namespace

QString headerLine()
{
    return QString::fromUtf8("題號,題目, Lwavefile, Rwavefile, 反應");
}

QString listenerIdLine(const QString &id)
{
    return QString::fromUtf8(kIdPrefix) + id + QLatin1Char('\n');
}

QString answerLine(int item, const QString &question, const QString &left, const QString &right, Side answered)
{
    return QString::number(item) + QLatin1Char(',') + question + QLatin1Char(',') + left + QLatin1Char(',') + right
        + (answered == Side::Left ? kLeftAnswer : kRightAnswer);
}

Summary summarize(const QString &logText)
{
    const QString idPrefix = QString::fromUtf8(kIdPrefix);
    Summary s;
    for (const QString &line : logText.split(QLatin1Char('\n'))) {
        if (line.startsWith(idPrefix)) {
            s.listenerId = line.mid(idPrefix.size());
            s.hasListenerId = true;
        } else if (line.endsWith(kLeftAnswer) || line.endsWith(kRightAnswer)) {
            ++s.answers;
        }
    }
    return s;
}

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ResponseLog", text);
}

// The result file as the message names it: the whole path, also where the
// working folder that a relative name was in has been removed.
QString shownPath(const QString &path)
{
    QString former;
    if (QFileInfo(path).isRelative() && fileio::workingFolderGone(&former)) {
        if (former.isEmpty())
            return tr("「%1」（在程式的工作資料夾中，但這個資料夾已經被刪除了）").arg(path);
        return tr("「%1」（程式的工作資料夾已經被刪除了）").arg(QDir::cleanPath(QDir(former).filePath(path)));
    }
    return tr("「%1」").arg(QFileInfo(path).absoluteFilePath());
}

// `state`: what became of the file, where the save had begun to change it.
QString failure(const QString &path, const QString &reason,
                const QString &advice = tr("請換一個位置再存一次。"), const QString &state = QString())
{
    return tr("無法把反應紀錄存到%1。\n原因：%2\n%3反應紀錄仍完整保留在視窗中，%4")
        .arg(shownPath(path), reason, state.isEmpty() ? QString() : state + QLatin1Char('\n'), advice);
}

// Takes back what a failed save wrote: the `ours` bytes appended to a file of
// `sizeBefore` bytes (a file this save made is removed), but only while the
// file still ends with exactly them. When another program wrote to the file
// meanwhile, its lines come after ours or in place of them: the file is then
// left as it is. Says what became of the file.
QString undoSave(fileio::File &file, const QString &path, qint64 sizeBefore, const QByteArray &ours)
{
    const QString partial = tr("檔案末尾可能留有這次沒寫完的部分紀錄。");
    fileio::Status now;
    QByteArray end(ours.size(), '\0');
    qint64 got = 0;
    if (file.status(&now) != 0 || file.readAt(sizeBefore, end.data(), end.size(), &got) != 0)
        return tr("無法讀回檔案來確認末尾是不是這次寫入的資料，所以沒有去動它；") + partial;
    if (now.size != sizeBefore + ours.size() || got != ours.size() || end != ours)
        return tr("存檔期間有其他程式也寫入了這個檔案；為了不刪掉它寫入的內容，檔案沒有被復原，") + partial;
    if (file.created() && sizeBefore == 0) {
        const int err = fileio::removeFileIfItIs(path, now);
        if (err == 0)
            return tr("存檔前沒有這個檔案，這次建立的檔案已經刪除。");
        if (err == fileio::kNotTheFile)
            return tr("這次建立的檔案已經被換成別的檔案，沒有去動它。");
        return tr("這次建立的檔案無法刪除（%1），裡面只有這次寫入的部分紀錄。").arg(systemReason(err));
    }
    if (!ours.isEmpty()) {
        if (const int err = file.truncate(sizeBefore))
            return tr("無法把這次寫入的部分從檔案末尾移除（%1）；").arg(systemReason(err)) + partial;
        file.sync();
    }
    return tr("檔案保持存檔前的內容。");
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

bool saveLogText(const QString &path, const QString &text, QString *errorMessage, Link link)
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
    const fileio::File::Mode mode = link == Link::Refuse ? fileio::File::AppendNoLink : fileio::File::Append;
    if (const int err = file.open(path, mode, &found)) {
        if (err == fileio::kNotRegular && found == fileio::Kind::Link) {
            *errorMessage = failure(path,
                                    tr("它是符號連結，指向別的檔案。這個預設的檔名可能是別人放在資料夾裡的，"
                                       "為了不把紀錄寫進別的檔案，沒有寫入任何資料。"),
                                    tr("請從選單選「Save textFile」，在「結果存檔」視窗中自己選一個檔案。"));
            return false;
        }
        *errorMessage = failure(path, err != fileio::kNotRegular ? systemReason(err)
                                      : found == fileio::Kind::Folder ? systemReason(EISDIR)
                                                                      : notRegular);
        return false;
    }
    qint64 sizeBefore = 0;
    if (const int err = file.size(&sizeBefore)) {
        const QString state = file.created() ? undoSave(file, path, 0, QByteArray()) : QString();
        *errorMessage = failure(path, systemReason(err), tr("請換一個位置再存一次。"), state);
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

    // On disk before the save is reported done; a failure leaves no
    // half-written copy behind where that can be told for certain.
    qint64 written = 0;
    if (const int err = file.writeAllSynced(bytes, &written)) {
        const QString state = undoSave(file, path, sizeBefore, bytes.left(int(written)));
        file.close();
        *errorMessage = failure(path, systemReason(err), tr("請換一個位置再存一次。"), state);
        return false;
    }
    if (const int err = file.close()) {
        *errorMessage = failure(path, systemReason(err));
        return false;
    }
    return true;
}

} // namespace responselog
