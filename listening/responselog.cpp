#include "responselog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QTextCodec>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

namespace responselog {

QString headerLine()
{
    return QString::fromUtf8("題號,題目, Lwavefile, Rwavefile, 反應");
}

QString listenerIdLine(const QString &id)
{
    return QString::fromUtf8("受試者編號/ID: ") + id + QLatin1Char('\n');
}

QString answerLine(int item, const QString &question, const QString &left, const QString &right, bool answeredLeft)
{
    return QString::number(item) + QLatin1Char(',') + question + QLatin1Char(',') + left + QLatin1Char(',') + right
        + QLatin1Char(',') + (answeredLeft ? QStringLiteral("resp: L") : QStringLiteral("resp: R"));
}

void appendLine(QTextBrowser *log, const QString &text)
{
    // As QTextEdit::append does, but never reading the text as markup.
    QScrollBar *bar = log->verticalScrollBar();
    const bool atBottom = bar->value() >= bar->maximum();
    QTextDocument *doc = log->document();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    const QTextCharFormat format = log->textCursor().charFormat();
    if (!doc->isEmpty())
        cursor.insertBlock(log->textCursor().blockFormat(), format);
    else
        cursor.setCharFormat(format);
    cursor.insertText(text); // each "\n" becomes a paragraph break
    cursor.endEditBlock();
    if (atBottom)
        bar->setValue(bar->maximum());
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
    QString content = text;
    if (!content.isEmpty() && !content.endsWith(QLatin1Char('\n')))
        content += QLatin1Char('\n');

    // Encode first: an unencodable character must stop the save before the file is touched.
    QTextCodec *codec = QTextCodec::codecForLocale();
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QByteArray bytes = codec->fromUnicode(content.constData(), content.size(), &state);
    if (state.invalidChars > 0) {
        QChar bad;
        for (QChar c : content)
            if (!codec->canEncode(QString(c))) {
                bad = c;
                break;
            }
        *errorMessage = failure(path, tr("字元「%1」(U+%2) 無法以系統的文字編碼 %3 寫入；檔案沒有被更動。")
                                          .arg(bad)
                                          .arg(bad.unicode(), 4, 16, QLatin1Char('0'))
                                          .arg(QString::fromLatin1(codec->name())),
                                tr("請在使用 UTF-8 的語言環境（例如 zh_TW.UTF-8）下啟動 tovi 再存檔。"));
        return false;
    }

    // Unbuffered, and every write checked: a buffered file reports success when
    // the disk takes only part of the text (full disk, file size limit).
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered)) {
        *errorMessage = failure(path, file.errorString());
        return false;
    }
    const qint64 sizeBefore = file.size();
    bool written = true;
    for (qint64 done = 0; written && done < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        written = n > 0;
        done += n;
    }
    if (!written) {
        const QString reason = file.errorString();
        if (!file.isSequential())
            file.resize(sizeBefore); // leave no half-written copy behind
        file.close();
        *errorMessage = failure(path, reason);
        return false;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        *errorMessage = failure(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace responselog
