#include "stimulustable.h"

#include "csvtable.h"
#include "fileio.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>

namespace {

constexpr qint64 kMaxTableBytes = qint64(256) << 20;

QString shown(const QString &path)
{
    return QString::fromUtf8("「%1」").arg(QDir::toNativeSeparators(path));
}

// "第 3 列", or "第 3 列（第 5 行）" where the row starts on another line.
QString rowAt(int row, int line)
{
    if (row == line)
        return QString::fromUtf8("第 %1 列").arg(row);
    return QString::fromUtf8("第 %1 列（文字第 %2 行）").arg(row).arg(line);
}

TableError error(TableError::Kind kind, const QString &message)
{
    TableError e;
    e.kind = kind;
    e.message = message;
    return e;
}

TableError readError(const csv::ReadError &r, const QString &path)
{
    const QString file = QString::fromUtf8("題目表") + shown(path);
    switch (r.kind) {
    case csv::ReadError::None:
        break;
    case csv::ReadError::InvalidUtf8:
        return error(TableError::InvalidUtf8,
                     QString::fromUtf8("%1不是 UTF-8 文字：第 %2 行（從檔案開頭算起第 %3 個位元組）有無法解讀的位元組。"
                                       "請用 UTF-8 編碼另存這個檔案。")
                         .arg(file).arg(r.line).arg(r.byteOffset + 1));
    case csv::ReadError::UnterminatedQuote:
        return error(TableError::BrokenQuoting,
                     QString::fromUtf8("%1的引號沒有結束：%2第 %3 欄的儲存格以雙引號（\"）開頭，"
                                       "但到檔案結尾都沒有對應的結束引號。")
                         .arg(file, rowAt(r.row, r.line)).arg(r.column));
    case csv::ReadError::QuoteInUnquotedCell:
        return error(TableError::BrokenQuoting,
                     QString::fromUtf8("%1的引號有誤：%2第 %3 欄的儲存格沒有用雙引號包住，卻含有雙引號（\"）。"
                                       "含有雙引號的儲存格須整格用雙引號包住，裡面的雙引號寫成兩個（\"\"）。")
                         .arg(file, rowAt(r.row, r.line)).arg(r.column));
    case csv::ReadError::TextAfterQuote:
        return error(TableError::BrokenQuoting,
                     QString::fromUtf8("%1的引號有誤：%2第 %3 欄的儲存格在結束引號之後、逗號或換行之前還有其他文字。")
                         .arg(file, rowAt(r.row, r.line)).arg(r.column));
    }
    return TableError();
}

// `size` -1: grown past the limit while it was read.
TableError tooLarge(const QString &path, qint64 size)
{
    const qint64 limit = kMaxTableBytes / (1024 * 1024);
    if (size < 0)
        return error(TableError::Unreadable, QString::fromUtf8("題目表%1在讀取時變得比上限 %2 MB 還大，無法當作題目表讀取。")
                                                 .arg(shown(path))
                                                 .arg(limit));
    return error(TableError::Unreadable, QString::fromUtf8("題目表%1太大（%2 MB），上限是 %3 MB，無法當作題目表讀取。")
                                             .arg(shown(path))
                                             .arg(size / (1024 * 1024))
                                             .arg(limit));
}

TableError cannotOpen(const QString &path, int err)
{
    if (meansNothingThere(err))
        return error(TableError::Missing, QString::fromUtf8("找不到題目表%1。").arg(shown(path)));
    return error(TableError::Unreadable, QString::fromUtf8("無法開啟題目表%1：%2。").arg(shown(path), systemReason(err)));
}

// The file's bytes, or why they cannot be had. Only a path with nothing at it
// is missing; a link loop or a folder that may not be searched is a table
// that cannot be opened.
TableError readFile(const QString &path, QByteArray &bytes)
{
    fileio::Status st;
    if (const int err = fileio::statusAt(path, &st))
        return cannotOpen(path, err);
    if (st.kind == fileio::Kind::Folder)
        return error(TableError::NotAFile, QString::fromUtf8("%1是資料夾，不是題目表檔案。").arg(shown(path)));
    if (st.kind != fileio::Kind::Regular)
        return error(TableError::NotAFile, QString::fromUtf8("%1不是一般檔案，無法當作題目表讀取。").arg(shown(path)));
    // Tables have tens to thousands of rows; a file far beyond that is no table.
    if (st.size > kMaxTableBytes)
        return tooLarge(path, st.size);
    // Without waiting, should a pipe have taken the file's place since; and
    // only the regular file that was measured is read.
    fileio::File file;
    const int err = file.open(path, fileio::File::Read);
    fileio::Status opened;
    if (err && err != fileio::kNotRegular)
        return cannotOpen(path, err);
    if (err || file.status(&opened) != 0 || !opened.sameFileAs(st))
        return error(TableError::NotAFile,
                     QString::fromUtf8("%1在讀取時換成了別的檔案，無法當作題目表讀取。").arg(shown(path)));
    bytes.clear();
    bytes.reserve(int(st.size));
    if (const int readErr = file.readAll(kMaxTableBytes, &bytes)) {
        if (readErr == EFBIG) // grown since it was measured
            return tooLarge(path, -1);
        return error(TableError::Unreadable,
                     QString::fromUtf8("無法讀取題目表%1：%2。").arg(shown(path), systemReason(readErr)));
    }
    return TableError();
}

// A character that shows as nothing: a format character such as U+FEFF (a
// byte-order mark), U+200B to U+200D or U+2060. A no-break space shows as a
// blank, which the message's word on blanks covers.
bool invisible(uint c)
{
    return QChar::category(c) == QChar::Other_Format;
}

QString codePoint(uint c)
{
    return QStringLiteral("U+%1").arg(c, 4, 16, QLatin1Char('0')).toUpper();
}

// Where `cell` hides characters that show as nothing, when without them it
// would be `wanted`: "欄名前有看不見的字元 U+FEFF"; empty otherwise.
QString hiddenCharacters(const QString &cell, const QString &wanted)
{
    const QVector<uint> chars = cell.toUcs4();
    int first = 0, end = chars.size();
    while (first < end && invisible(chars[first]))
        ++first;
    while (end > first && invisible(chars[end - 1]))
        --end;
    QVector<uint> bare;
    QStringList before, inside, after;
    for (int i = 0; i < chars.size(); ++i) {
        if (!invisible(chars[i]))
            bare.append(chars[i]);
        else
            (i < first ? before : i >= end ? after : inside) << codePoint(chars[i]);
    }
    if (bare.size() == chars.size() || QString::fromUcs4(bare.constData(), bare.size()) != wanted)
        return QString();
    QStringList said;
    const QString sep = QString::fromUtf8("、");
    if (!before.isEmpty())
        said << QString::fromUtf8("欄名前有看不見的字元 ") + before.join(sep);
    if (!inside.isEmpty())
        said << QString::fromUtf8("欄名中有看不見的字元 ") + inside.join(sep);
    if (!after.isEmpty())
        said << QString::fromUtf8("欄名後有看不見的字元 ") + after.join(sep);
    return said.join(QString::fromUtf8("，"));
}

// The checks every table passes: a header with the three columns, and data
// rows as wide as the header. Fed one row at a time.
class TableShape {
public:
    explicit TableShape(const QString &path) : path(path) {}

    bool hasHeader() const { return width > 0; }
    int question = -1, left = -1, right = -1; // columns of the three names

    TableError setHeader(const QStringList &header)
    {
        width = header.size();
        question = header.indexOf(QStringLiteral("Qwavf"));
        left = header.indexOf(QStringLiteral("L_wavf"));
        right = header.indexOf(QStringLiteral("R_wavf"));
        QStringList missing;
        if (question < 0)
            missing << QStringLiteral("Qwavf");
        if (left < 0)
            missing << QStringLiteral("L_wavf");
        if (right < 0)
            missing << QStringLiteral("R_wavf");
        if (missing.isEmpty())
            return TableError();
        // A name that is there but hides a character that shows as nothing
        // (often a second byte-order mark) looks right on screen: say where.
        QString hidden;
        for (const QString &name : missing)
            for (int i = 0; i < header.size(); ++i) {
                const QString where = hiddenCharacters(header.at(i), name);
                if (where.isEmpty())
                    continue;
                hidden += QString::fromUtf8("第 %1 欄看來是 %2，但%3；請重新輸入這個欄名再存檔。").arg(i + 1).arg(name, where);
                break;
            }
        return error(TableError::MissingColumns,
                     QString::fromUtf8("題目表%1的標題列缺少欄位 %2。%3標題列須有 Qwavf、L_wavf 和 R_wavf 三欄，"
                                       "欄名須完全相同（大小寫和空格都算）。")
                         .arg(shown(path), missing.join(QString::fromUtf8("、")), hidden));
    }

    TableError checkRow(int cells, int row, int line) const
    {
        if (cells == width)
            return TableError();
        return error(TableError::RowWidth,
                     QString::fromUtf8("題目表%1的%2有 %3 欄，但標題列有 %4 欄。")
                         .arg(shown(path), rowAt(row, line)).arg(cells).arg(width));
    }

    TableError noHeader() const
    {
        return error(TableError::Empty, QString::fromUtf8("題目表%1是空的：沒有標題列。").arg(shown(path)));
    }

private:
    QString path;
    int width = 0;
};

// The checks of a table's rows in order: the first non-empty row is the
// header, every later non-empty row must be as wide; a fault in the rows
// before a reading error is the one reported. Sets `header` to the header's
// position.
TableError checkTable(const csv::Rows &read, const QString &path, TableShape &shape, int &header)
{
    header = -1;
    for (int i = 0; i < read.rows.size(); ++i) {
        if (read.rows.at(i).isEmpty())
            continue;
        const TableError e = header < 0 ? shape.setHeader(read.rows.at(i))
                                        : shape.checkRow(read.rows.at(i).size(), i + 1, read.lines.at(i));
        if (header < 0)
            header = i;
        if (!e.ok())
            return e;
    }
    if (!read.ok())
        return readError(read.error, path);
    if (header < 0)
        return shape.noHeader();
    return TableError();
}

} // namespace

TableResult parseStimulusTable(const QByteArray &bytes, const QString &path)
{
    TableResult result;
    const csv::Rows rows = csv::readRows(bytes);
    TableShape shape(path);
    int header = -1;
    result.error = checkTable(rows, path, shape, header);
    if (!result.ok())
        return result;
    for (QStringList *list : {&result.table.questions, &result.table.lefts, &result.table.rights})
        list->reserve(rows.rows.size() - header - 1);
    for (int i = header + 1; i < rows.rows.size(); ++i) {
        const QStringList &r = rows.rows.at(i);
        if (r.isEmpty())
            continue;
        result.table.questions.append(r.at(shape.question));
        result.table.lefts.append(r.at(shape.left));
        result.table.rights.append(r.at(shape.right));
    }
    return result;
}

TableResult loadStimulusTable(const QString &path)
{
    QByteArray bytes;
    TableResult result;
    result.error = readFile(path, bytes);
    if (!result.ok())
        return result;
    result = parseStimulusTable(bytes, path);
    // Of the bytes loaded: the file may change after it was read.
    result.hash = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    return result;
}

QVector<int> shuffledOrder(int count, int header, QRandomGenerator &rng)
{
    QVector<int> order;
    order.reserve(count);
    order.append(header);
    for (int i = 0; i < count; ++i)
        if (i != header)
            order.append(i);
    // std::shuffle draws each position with an exactly uniform distribution.
    std::shuffle(order.begin() + 1, order.end(), rng);
    return order;
}

TableError shuffleTable(const QString &inputPath, const QString &outputPath, QRandomGenerator &rng)
{
    // Read, check, reorder, write: only a table that loads is written, so
    // that a failed load never leaves a changed output behind.
    csv::Rows read;
    {
        QByteArray bytes;
        const TableError readFailure = readFile(inputPath, bytes);
        if (!readFailure.ok())
            return readFailure;
        read = csv::readRows(bytes);
    }
    TableShape shape(inputPath);
    int header = -1;
    const TableError failure = checkTable(read, inputPath, shape, header);
    if (!failure.ok())
        return failure;
    QVector<QStringList> &rows = read.rows;
    QVector<QStringList> shuffled;
    shuffled.reserve(rows.size());
    for (const int i : shuffledOrder(rows.size(), header, rng))
        shuffled.append(rows.at(i));
    rows.clear();
    const QByteArray text = csv::writeRows(shuffled);

    const QString kept = QString::fromUtf8("%1沒有被改動。").arg(shown(outputPath));
    // Written only as a regular file of its own: never through a link to
    // another file, never in place of a device or a pipe.
    const QFileInfo target(outputPath);
    if (target.isSymLink())
        return error(TableError::WriteFailed, QString::fromUtf8("無法寫入隨機順序的題目表%1：它是指向別處的連結；%2")
                                                  .arg(shown(outputPath), kept));
    if (target.exists() && !target.isFile())
        return error(TableError::WriteFailed, QString::fromUtf8("無法寫入隨機順序的題目表%1：它不是一般檔案；%2")
                                                  .arg(shown(outputPath), kept));
    bool begun = false;
    if (const int err = fileio::replaceFile(outputPath, text, &begun))
        return error(TableError::WriteFailed,
                     (begun ? QString::fromUtf8("無法寫完隨機順序的題目表%1：%2；%3")
                            : QString::fromUtf8("無法寫入隨機順序的題目表%1：%2；%3"))
                         .arg(shown(outputPath), systemReason(err), kept));
    return TableError();
}

QString soundPath(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name;
}
