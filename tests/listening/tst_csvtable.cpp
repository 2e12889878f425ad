// The table reader and writer: rows as read from bytes, where reading fails,
// and the bytes written for rows.
#include "csvtable.h"

#include <QtTest>

using RowList = QVector<QStringList>;

namespace {

// Rows as one readable line, line ends shown, so that a failed comparison says what differs.
QString show(const RowList &rows)
{
    // For example, the rows {"a", "b\n"} and {} show as [<a>,<b\n>] []. A row without cells is []
    // and a row with one empty cell is [<>], so the two cannot be confused in a comparison.
    QStringList out;
    for (const QStringList &r : rows) {
        QStringList cells;
        // Taken by value because replace() changes the string in place; the caller's rows stay as
        // they were.
        for (QString c : r)
            cells << QLatin1Char('<') + c.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n")) + QLatin1Char('>');
        out << QLatin1Char('[') + cells.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    return out.join(QLatin1Char(' '));
}

// "||" gives three empty cells. A row of one empty cell cannot be written this way, nor a cell
// holding "|"; such rows are spelled out as lists.
QStringList cells(const char *utf8) // "a|b|c"; "" is an empty line
{
    const QString s = QString::fromUtf8(utf8);
    return s.isEmpty() ? QStringList() : s.split(QLatin1Char('|'));
}

} // namespace

// Reading and writing are checked against fixed bytes, and each also against the other: rows that
// were read are written and read again, and bytes that were written are read back.
class tst_CsvTable : public QObject {
    Q_OBJECT
private slots:
    void reads_data();
    void reads();
    void readErrors_data();
    void readErrors();
    void writes_data();
    void writes();
};

void tst_CsvTable::reads_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<RowList>("rows");
    // The line in the file, counted from 1, on which each row starts; one entry per row.
    QTest::addColumn<QVector<int>>("lines");

    QTest::newRow("LF") << QByteArray("Qwavf,L_wavf\nq1,l1\n") << RowList{cells("Qwavf|L_wavf"), cells("q1|l1")} << QVector<int>{1, 2};
    QTest::newRow("no line end after the last row") << QByteArray("a,b\n1,2") << RowList{cells("a|b"), cells("1|2")} << QVector<int>{1, 2};
    QTest::newRow("CR LF") << QByteArray("a,b\r\n1,2\r\n") << RowList{cells("a|b"), cells("1|2")} << QVector<int>{1, 2};
    QTest::newRow("lone CR") << QByteArray("a,b\r1,2\r") << RowList{cells("a|b"), cells("1|2")} << QVector<int>{1, 2};
    QTest::newRow("mixed line ends") << QByteArray("a\r\nb\nc\rd") << RowList{cells("a"), cells("b"), cells("c"), cells("d")}
                                     << QVector<int>{1, 2, 3, 4};
    QTest::newRow("quoted comma") << QByteArray("\"x,y\",z\n") << RowList{cells("x,y|z")} << QVector<int>{1};
    // Inside quotes a doubled quote stands for one: the second cell, four quotes in a row, is an
    // opening quote, one quote character and a closing quote.
    QTest::newRow("doubled quote") << QByteArray("\"say \"\"hi\"\"\",\"\"\"\"\n") << RowList{cells("say \"hi\"|\"")} << QVector<int>{1};
    QTest::newRow("line breaks inside cells")
        << QByteArray("\"a\nb\",c\r\n\"d\r\ne\",\"f\rg\"\nh,i") << RowList{{"a\nb", "c"}, {"d\r\ne", "f\rg"}, {"h", "i"}}
        << QVector<int>{1, 3, 6};
    QTest::newRow("byte-order mark skipped") << QByteArray("\xEF\xBB\xBFQwavf,x\n") << RowList{cells("Qwavf|x")} << QVector<int>{1};
    // Past the start of the file the mark is ordinary text, quoted or not. The literal is split
    // before "b" because a hex escape would otherwise take that letter as a further digit.
    QTest::newRow("byte-order marks later kept") << QByteArray("a,\xEF\xBB\xBF\xEF\xBB\xBF" "b\xEF\xBB\xBF,\"\xEF\xBB\xBF\"")
                                                 << RowList{{"a", QString(2, QChar(0xFEFF)) + "b" + QChar(0xFEFF), QString(QChar(0xFEFF))}}
                                                << QVector<int>{1};
    QTest::newRow("empty lines are empty rows") << QByteArray("a\n\nb\r\n\r\nc\r\rd\n\n")
                                                << RowList{cells("a"), {}, cells("b"), {}, cells("c"), {}, cells("d"), {}}
                                                << QVector<int>{1, 2, 3, 4, 5, 6, 7, 8};
    QTest::newRow("first line empty") << QByteArray("\na,b\n") << RowList{{}, cells("a|b")} << QVector<int>{1, 2};
    QTest::newRow("blanks kept") << QByteArray(" a, b ,c \n\" q \",\t\n") << RowList{cells(" a| b |c "), cells(" q |\t")}
                                 << QVector<int>{1, 2};
    // A quoted empty cell reads the same as a bare one, and a comma at the end of a line is
    // followed by one more empty cell.
    QTest::newRow("empty cells") << QByteArray(",,\n\"\",x,\n,\"\"") << RowList{cells("||"), cells("|x|"), cells("|")}
                                 << QVector<int>{1, 2, 3};
    QTest::newRow("numbers stay text") << QByteArray("007,1e3,-0,1.50") << RowList{cells("007|1e3|-0|1.50")} << QVector<int>{1};
    QTest::newRow("UTF-8 text") << QByteArray("題目,ü😀\n") << RowList{cells("題目|ü😀")} << QVector<int>{1};
    QTest::newRow("empty input") << QByteArray() << RowList{} << QVector<int>{};
    QTest::newRow("byte-order mark only") << QByteArray("\xEF\xBB\xBF") << RowList{} << QVector<int>{};
    // One row without cells, unlike the empty input above, which has no rows at all.
    QTest::newRow("a line end only") << QByteArray("\r\n") << RowList{{}} << QVector<int>{1};
}

void tst_CsvTable::reads()
{
    QFETCH(QByteArray, input);
    QFETCH(RowList, rows);
    QFETCH(QVector<int>, lines);
    const csv::Rows got = csv::readRows(input);
    QCOMPARE(int(got.error.kind), int(csv::ReadError::None));
    // Compared through show() so that a mismatch prints the cells themselves.
    QCOMPARE(show(got.rows), show(rows));
    QCOMPARE(got.lines, lines);
    // What the writer makes of them reads back as the same rows.
    QCOMPARE(show(csv::readRows(csv::writeRows(got.rows)).rows), show(rows));
}

void tst_CsvTable::readErrors_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("line");
    // Counts cells from 1, not characters: in x,y"z the quote is the fourth character, but the
    // column is 2.
    QTest::addColumn<int>("column");
    // Counted from 0 and set for invalid UTF-8; the quoting errors leave it at 0, just as invalid
    // UTF-8 leaves row and column at 0.
    QTest::addColumn<qint64>("byteOffset");

    const int unterminated = csv::ReadError::UnterminatedQuote, stray = csv::ReadError::QuoteInUnquotedCell,
              after = csv::ReadError::TextAfterQuote, utf8 = csv::ReadError::InvalidUtf8;
    QTest::newRow("unterminated quote") << QByteArray("a,b\n1,\"2\n3,4\n") << unterminated << 2 << 2 << 2 << qint64(0);
    QTest::newRow("unterminated after a cell of two lines")
        << QByteArray("\"x\ny\",b\n\nc,d,\"e") << unterminated << 3 << 4 << 3 << qint64(0);
    // The last two quotes are one quote character of the text, so nothing closes the cell.
    QTest::newRow("unterminated: closing quote doubled") << QByteArray("\"a\"\"") << unterminated << 1 << 1 << 1 << qint64(0);
    QTest::newRow("quote inside an unquoted cell") << QByteArray("a,b\nx,y\"z\n") << stray << 2 << 2 << 2 << qint64(0);
    QTest::newRow("quote ending an unquoted cell") << QByteArray("a,b\r\r\nx\",y") << stray << 3 << 3 << 1 << qint64(0);
    QTest::newRow("text after a closing quote") << QByteArray("k\n\"a\"b,c") << after << 2 << 2 << 1 << qint64(0);
    QTest::newRow("blank after a closing quote") << QByteArray("\"a\" ,c") << after << 1 << 1 << 1 << qint64(0);
    QTest::newRow("invalid byte") << QByteArray("ab\ncd\xFF") << utf8 << 0 << 2 << 0 << qint64(5);
    // C3 announces a two-byte character, but 44 cannot continue one; the offset is that of the C3,
    // after the six bytes of the first line.
    QTest::newRow("Big5 text") << QByteArray("Qwavf\n\xC3\x44\xA5\xD8") << utf8 << 0 << 2 << 0 << qint64(6);
    QTest::newRow("overlong form") << QByteArray("\xC0\xAF") << utf8 << 0 << 1 << 0 << qint64(0);
    QTest::newRow("surrogate") << QByteArray("a\n\xED\xA0\x80") << utf8 << 0 << 2 << 0 << qint64(2);
    // E9 begins a three-byte character of which two bytes are there; the offset is that of its
    // first byte, not the end of the input.
    QTest::newRow("cut short at the end") << QByteArray("ok,\xE9\xA1") << utf8 << 0 << 1 << 0 << qint64(3);
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << utf8 << 0 << 1 << 0 << qint64(0);
    QTest::newRow("counted from the file start, mark included") << QByteArray("\xEF\xBB\xBF\x80") << utf8 << 0 << 1 << 0 << qint64(3);
    QTest::newRow("lines of every ending, quoted ones too")
        << QByteArray("a\rb\r\n\"c\nd\"\n\xFE") << utf8 << 0 << 5 << 0 << qint64(11);
}

void tst_CsvTable::readErrors()
{
    QFETCH(QByteArray, input);
    QFETCH(int, kind);
    QFETCH(int, row);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(qint64, byteOffset);
    const csv::Rows got = csv::readRows(input);
    QCOMPARE(int(got.error.kind), kind);
    QCOMPARE(got.error.row, row);
    QCOMPARE(got.error.line, line);
    QCOMPARE(got.error.column, column);
    QCOMPARE(got.error.byteOffset, byteOffset);
    // The rows before the faulty one are kept; none when the bytes are not UTF-8.
    QCOMPARE(got.rows.size(), kind == csv::ReadError::InvalidUtf8 ? 0 : row - 1);
}

void tst_CsvTable::writes_data()
{
    QTest::addColumn<RowList>("rows");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("bare cells") << RowList{cells("a|b"), cells("c")} << QByteArray("a,b\r\nc\r\n");
    // Comma, quote, CR and LF call for quotes; blanks at the edges, an empty cell among others and
    // apostrophes do not.
    QTest::newRow("quoted only where needed")
        << RowList{{"x,y", "say \"hi\"", "a\rb", "c\nd", " sp ", "", "'q'"}}
        << QByteArray("\"x,y\",\"say \"\"hi\"\"\",\"a\rb\",\"c\nd\", sp ,,'q'\r\n");
    // Bare at the start of the file, the character would be read as a byte-order mark and lost.
    // The quotes are expected at the start of the later row too, but not in a second cell.
    QTest::newRow("U+FEFF starting a row quoted") << RowList{{QChar(0xFEFF) + QString("a"), QChar(0xFEFF) + QString("b")}, {QString(QChar(0xFEFF))}}
                                                  << QByteArray("\"\xEF\xBB\xBF" "a\",\xEF\xBB\xBF" "b\r\n\"\xEF\xBB\xBF\"\r\n");
    QTest::newRow("empty line") << RowList{cells("h"), {}, cells("d")} << QByteArray("h\r\n\r\nd\r\n");
    // Written bare it would be an empty line, which reads back as a row without cells; two empty
    // cells need no quotes, as their comma tells them apart.
    QTest::newRow("one empty cell, not an empty line") << RowList{{""}} << QByteArray("\"\"\r\n");
    QTest::newRow("two empty cells") << RowList{{"", ""}} << QByteArray(",\r\n");
    QTest::newRow("UTF-8, no byte-order mark") << RowList{cells("題目|ü")} << QByteArray("題目,ü\r\n");
    QTest::newRow("no rows") << RowList{} << QByteArray();
}

void tst_CsvTable::writes()
{
    QFETCH(RowList, rows);
    QFETCH(QByteArray, bytes);
    QCOMPARE(csv::writeRows(rows), bytes);
    // Shows that the expected bytes themselves mean the same rows to the reader, not just that the
    // writer produces them.
    const csv::Rows back = csv::readRows(bytes);
    QVERIFY(back.ok());
    QCOMPARE(show(back.rows), show(rows));
}

// Nothing here needs a window, so the tests run with a QCoreApplication and without a display.
QTEST_GUILESS_MAIN(tst_CsvTable)
#include "tst_csvtable.moc"
