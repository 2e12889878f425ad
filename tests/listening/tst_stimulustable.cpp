// Loading the stimulus table, its failures and their messages, and the shuffled
// table: its content and form, its uniform order, and what a failure leaves.
#include "files.h"
#include "csvtable.h"
#include "stimulustable.h"
#include "systemfaults.h"

#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using RowList = QVector<QStringList>;

namespace {

// Turns a table into a list that can be compared without regard to row order. Each row becomes one
// string, such as [q1|l1|r1], and the strings are sorted. Duplicates stay, so a row lost or
// written twice still shows; an empty line gives [] and counts as a row too.
QStringList sortedRows(const RowList &rows)
{
    QStringList out;
    for (const QStringList &r : rows)
        out << QLatin1Char('[') + r.join(QLatin1String("|")) + QLatin1Char(']');
    out.sort();
    return out;
}

// The value that a chi-square variable with 23 degrees of freedom exceeds with
// probability 1e-6: the x where Q(23/2, x/2) = 1e-6, Q being the regularized
// upper incomplete gamma function (solved by bisection; 70.54956).
constexpr double kChiSquare23Above1e6 = 70.5496;

// The smallest sound header, 20 bytes with its line end. Because the line end is included, tests
// append data rows directly, and byte offsets in expected messages count on this length.
const QByteArray table3 = "Qwavf,L_wavf,R_wavf\n";

} // namespace

// Qt Test runs the private slots as tests and pairs a slot ending in _data with the slot of the
// same name without it, so the two must be renamed together. init() and cleanup() surround every
// test function and every data row, which therefore start in an empty folder of their own and
// cannot see each other's files.
class tst_StimulusTable : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void loads_data();
    void loads();
    void loadFailures_data();
    void loadFailures();
    void readFailsMidway();
    void refusesHugeTable();
    void shuffles_data();
    void shuffles();
    void shufflesInPlace();
    void replacesOutputEveryTime();
    void killedShuffleLeavesNothingForLong();
    void leavesTableInAnotherFolder();
    void usesGivenGenerator();
    void shuffleReadFailures_data();
    void shuffleReadFailures();
    void shuffleWriteFailures_data();
    void shuffleWriteFailures();
    void everyOrderEquallyLikely();

private:
    // Owns the folder of the running test. Replacing the pointer destroys the old QTemporaryDir,
    // which removes its folder with all its content; the last one goes with the test object.
    QScopedPointer<QTemporaryDir> tmp;
    // Accepts names with folders in them, such as "closed/t.csv", and neither creates nor checks
    // anything. QTemporaryDir refuses absolute names, so a file outside the folder has to be
    // passed without this helper.
    QString path(const QString &name) const { return tmp->filePath(name); }
};

// Runs before each data row as well as before each plain test. The reset removes the previous
// folder, which is why cleanup() has to have made its subfolders accessible by then.
void tst_StimulusTable::init()
{
    tmp.reset(new QTemporaryDir);
    QVERIFY(tmp->isValid());
}

// Folders a test closed are opened again, so that they can be removed.
void tst_StimulusTable::cleanup()
{
    // Only direct children are visited, hidden ones included; the iterator does not descend. A
    // test that closes a folder deeper down would need more than this for the removal to succeed.
    QDirIterator it(tmp->path(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    while (it.hasNext())
        QFile::setPermissions(it.next(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Each row gives the bytes of a file and the three lists expected from it. The lists run in
// parallel: entry i of questions, lefts and rights comes from the same table row.
void tst_StimulusTable::loads_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<QStringList>("lefts");
    QTest::addColumn<QStringList>("rights");

    QTest::newRow("three columns") << table3 + "q1.wav,l1.wav,r1.wav\nq2.wav,l2.wav,r2.wav\n" << QStringList{"q1.wav", "q2.wav"}
                                   << QStringList{"l1.wav", "l2.wav"} << QStringList{"r1.wav", "r2.wav"};
    // Columns are found by name and not by position: here Qwavf is the fourth column, L_wavf the
    // fifth and R_wavf the second. The input also mixes LF with CR LF and has no line end after
    // its last row.
    QTest::newRow("other order, further columns")
        << QByteArray("note,R_wavf,x,Qwavf,L_wavf\nn1,r1,x1,q1,l1\r\nn2,r2,x2,q2,l2") << QStringList{"q1", "q2"}
        << QStringList{"l1", "l2"} << QStringList{"r1", "r2"};
    // Empty lines count for nothing when loading, whether before the header, between rows or at
    // the end, so two items remain.
    QTest::newRow("empty lines skipped") << "\r\n" + table3 + "\nq1,l1,r1\n\n\nq2,l2,r2\n\n" << QStringList{"q1", "q2"}
                                         << QStringList{"l1", "l2"} << QStringList{"r1", "r2"};
    // A table without items is a successful load of size 0, unlike a file without a header, which
    // loadFailures_data expects to fail as Empty.
    QTest::newRow("header only") << QByteArray("R_wavf,L_wavf,Qwavf\r\n") << QStringList{} << QStringList{} << QStringList{};
    // The first row holds a comma inside quotes, a leading blank that must survive, and doubled
    // quotes that become single ones. The second has an empty cell, a quoted empty cell and a line
    // break within a cell; the two kinds of empty cell must load alike.
    QTest::newRow("quoting, blanks and empty cells kept")
        << table3 + "\"a,b.wav\", l.wav,\"say \"\"r\"\".wav\"\n,\"\",\"two\nlines\"\n" << QStringList{"a,b.wav", ""}
        << QStringList{" l.wav", ""} << QStringList{"say \"r\".wav", "two\nlines"};
    // The mark at the start must not become part of the name Qwavf, and a CR without LF must end a
    // line.
    QTest::newRow("byte-order mark, lone CR, UTF-8 names")
        << QByteArray("\xEF\xBB\xBFQwavf,L_wavf,R_wavf\r貓.wav,狗.wav,牛.wav\r") << QStringList{"貓.wav"} << QStringList{"狗.wav"}
        << QStringList{"牛.wav"};
    // Only one mark is taken off the file. The second stays in the name of the first column, which
    // does no harm here because that column is not one of the three required.
    QTest::newRow("second byte-order mark before a further column")
        << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFnote,Qwavf,L_wavf,R_wavf\nn,q,l,r\n") << QStringList{"q"} << QStringList{"l"}
        << QStringList{"r"};
    // With Qwavf in columns 1 and 4, the value comes from column 1, so "other" must not appear.
    QTest::newRow("first of two equal names") << QByteArray("Qwavf,L_wavf,R_wavf,Qwavf\nq,l,r,other\n") << QStringList{"q"}
                                              << QStringList{"l"} << QStringList{"r"};
}

// Success means more than equal lists: size() must agree with them and the error message must be
// empty.
void tst_StimulusTable::loads()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, questions);
    QFETCH(QStringList, lefts);
    QFETCH(QStringList, rights);
    QVERIFY(writeFile(path("t.csv"), input));
    const TableResult r = loadStimulusTable(path("t.csv"));
    QVERIFY2(r.ok(), qPrintable(r.error.message));
    QCOMPARE(r.table.questions, questions);
    QCOMPARE(r.table.lefts, lefts);
    QCOMPARE(r.table.rights, rights);
    QCOMPARE(r.table.size(), questions.size());
    QVERIFY(r.error.message.isEmpty());
}

// Each failure: the file as it is, the kind, and the message in full; "F"
// stands for the file's path.
void tst_StimulusTable::loadFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Fault>("fault"); // what stands at the name; a file holds the input
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");

    // Nothing is made at the name, so the load meets a path that does not exist. The kind travels
    // as an int so that QCOMPARE can print it without a conversion for the enum.
    QTest::newRow("missing") << "none.csv" << Fault::Nothing << QByteArray() << int(TableError::Missing) << QString("找不到題目表「F」。");
    QTest::newRow("dangling link") << "gone.csv" << Fault::DanglingLink << QByteArray() << int(TableError::Missing)
                                   << QString("找不到題目表「F」。");
    QTest::newRow("path through a file") << "plain/t.csv" << Fault::UnderAFile << QByteArray() << int(TableError::Missing)
                                         << QString("找不到題目表「F」。");
    // A loop counts as Unreadable and not Missing, because something does stand at the name. The
    // message gives a Chinese reason first and the system's own words in parentheses.
    QTest::newRow("link loop") << "loop.csv" << Fault::LinkLoop << QByteArray() << int(TableError::Unreadable)
                               << QString("無法開啟題目表「F」：符號連結繞成一圈或層數太多（Too many levels of symbolic links）。");
    QTest::newRow("no permission") << "t.csv" << Fault::UnreadableFile << table3 << int(TableError::Unreadable)
                                   << QString("無法開啟題目表「F」：沒有權限（Permission denied）。");
    QTest::newRow("folder that may not be searched") << "closed/t.csv" << Fault::UnsearchableFolder << table3
                                                     << int(TableError::Unreadable)
                                                     << QString("無法開啟題目表「F」：沒有權限（Permission denied）。");
    // The name has 304 characters, beyond the 255 that common file systems allow. No such file can
    // exist, so the expected answer is the plain "not found" one.
    QTest::newRow("name too long to exist") << QString(300, 'n') + ".csv" << Fault::Nothing << QByteArray() << int(TableError::Missing)
                                            << QString("找不到題目表「F」。");
    QTest::newRow("folder") << "folder.csv" << Fault::Folder << QByteArray() << int(TableError::NotAFile) << QString("「F」是資料夾，不是題目表檔案。");
    QTest::newRow("empty file") << "t.csv" << Fault::File << QByteArray() << int(TableError::Empty) << QString("題目表「F」是空的：沒有標題列。");
    // A mark and line ends alone hold no header, so this gives the same kind and message as a file
    // of zero bytes.
    QTest::newRow("empty lines only") << "t.csv" << Fault::File << QByteArray("\xEF\xBB\xBF\r\n\n\r") << int(TableError::Empty)
                                      << QString("題目表「F」是空的：沒有標題列。");
    QTest::newRow("not UTF-8") << "t.csv" << Fault::File << table3 + "q1,\xB0\xCA.wav,r1\n" << int(TableError::InvalidUtf8)
                               << QString("題目表「F」不是 UTF-8 文字：第 2 行（從檔案開頭算起第 24 個位元組）有無法解讀的位元組。"
                                          "請用 UTF-8 編碼另存這個檔案。");
    // The open quote swallows everything up to the end of the file. The message must point to
    // where the cell begins, row 3 and column 2, and not to the end where the trouble is noticed.
    QTest::newRow("unterminated quote") << "t.csv" << Fault::File << table3 + "q1,l1,r1\nq2,\"l2,r2\nq3,l3,r3\n" << int(TableError::BrokenQuoting)
                                        << QString("題目表「F」的引號沒有結束：第 3 列第 2 欄的儲存格以雙引號（\"）開頭，"
                                                   "但到檔案結尾都沒有對應的結束引號。");
    QTest::newRow("quote in an unquoted cell") << "t.csv" << Fault::File << table3 + "q1,l1,r\"1\"\n" << int(TableError::BrokenQuoting)
                                               << QString("題目表「F」的引號有誤：第 2 列第 3 欄的儲存格沒有用雙引號包住，卻含有雙引號（\"）。"
                                                          "含有雙引號的儲存格須整格用雙引號包住，裡面的雙引號寫成兩個（\"\"）。");
    QTest::newRow("text after a closing quote") << "t.csv" << Fault::File << table3 + "\"q\nq\",\"l\"1,r1\n" << int(TableError::BrokenQuoting)
                                                << QString("題目表「F」的引號有誤：第 2 列（文字第 3 行）第 2 欄的儲存格在結束引號之後、"
                                                           "逗號或換行之前還有其他文字。");
    // Names are compared exactly: "qwavf" differs in case and "R_wavf " has a blank at its end, so
    // both are missing, while L_wavf is found.
    QTest::newRow("two columns missing") << "t.csv" << Fault::File << QByteArray("qwavf,L_wavf,R_wavf \nq,l,r\n") << int(TableError::MissingColumns)
                                         << QString("題目表「F」的標題列缺少欄位 Qwavf、R_wavf。標題列須有 Qwavf、L_wavf 和 R_wavf 三欄，"
                                                    "欄名須完全相同（大小寫和空格都算）。");
    // The first line that is not empty is the header, so the message is about its missing column
    // and not about the empty lines before it.
    QTest::newRow("header after empty lines lacks one") << "t.csv" << Fault::File << QByteArray("\n\nQwavf,R_wavf\nq,r\n") << int(TableError::MissingColumns)
                                                        << QString("題目表「F」的標題列缺少欄位 L_wavf。標題列須有 Qwavf、L_wavf 和 R_wavf 三欄，"
                                                                   "欄名須完全相同（大小寫和空格都算）。");
    // Characters that show as nothing: the name looks right on screen.
    QTest::newRow("second byte-order mark") << "t.csv" << Fault::File << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFQwavf,L_wavf,R_wavf\nq,l,r\n")
                                            << int(TableError::MissingColumns)
                                            << QString("題目表「F」的標題列缺少欄位 Qwavf。第 1 欄看來是 Qwavf，但欄名前有看不見的字元 U+FEFF；"
                                                       "請重新輸入這個欄名再存檔。標題列須有 Qwavf、L_wavf 和 R_wavf 三欄，"
                                                       "欄名須完全相同（大小寫和空格都算）。");
    // Hints come in the order of the required columns, not of the file: L_wavf in column 3 is
    // named before R_wavf in column 1. One has its hidden character after the name, the other
    // inside it.
    QTest::newRow("zero-width space after, word joiner inside")
        << "t.csv" << Fault::File << QByteArray("R_\xE2\x81\xA0wavf,Qwavf,L_wavf\xE2\x80\x8B\nr,q,l\n") << int(TableError::MissingColumns)
        << QString("題目表「F」的標題列缺少欄位 L_wavf、R_wavf。第 3 欄看來是 L_wavf，但欄名後有看不見的字元 U+200B；"
                   "請重新輸入這個欄名再存檔。第 1 欄看來是 R_wavf，但欄名中有看不見的字元 U+2060；請重新輸入這個欄名再存檔。"
                   "標題列須有 Qwavf、L_wavf 和 R_wavf 三欄，欄名須完全相同（大小寫和空格都算）。");
    // Two hidden characters before the name and one after it are listed in one sentence, each by
    // its code point. The quotes around the cell do not count as part of the name.
    QTest::newRow("joiners before, byte-order mark after, in quotes")
        << "t.csv" << Fault::File << QByteArray("\"\xE2\x80\x8C\xE2\x80\x8DQwavf\xEF\xBB\xBF\",L_wavf,R_wavf\n") << int(TableError::MissingColumns)
        << QString("題目表「F」的標題列缺少欄位 Qwavf。第 1 欄看來是 Qwavf，但欄名前有看不見的字元 U+200C、U+200D，"
                   "欄名後有看不見的字元 U+FEFF；請重新輸入這個欄名再存檔。標題列須有 Qwavf、L_wavf 和 R_wavf 三欄，"
                   "欄名須完全相同（大小寫和空格都算）。");
    // U+00A0 gets no hint of its own: it counts as a blank, so only the general remark that blanks
    // matter is expected.
    QTest::newRow("no-break space is a blank") << "t.csv" << Fault::File << QByteArray("Qwavf\xC2\xA0,L_wavf,R_wavf\n")
                                               << int(TableError::MissingColumns)
                                               << QString("題目表「F」的標題列缺少欄位 Qwavf。標題列須有 Qwavf、L_wavf 和 R_wavf 三欄，"
                                                          "欄名須完全相同（大小寫和空格都算）。");
    // Without its hidden mark the name reads "qwavf", which still is not Qwavf. A hint to retype
    // it because of the mark would mislead, so none is expected.
    QTest::newRow("byte-order mark before a misspelt name") << "t.csv" << Fault::File << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFqwavf,L_wavf,R_wavf\n")
                                                            << int(TableError::MissingColumns)
                                                            << QString("題目表「F」的標題列缺少欄位 Qwavf。標題列須有 Qwavf、L_wavf 和 R_wavf 三欄，"
                                                                       "欄名須完全相同（大小寫和空格都算）。");
    QTest::newRow("row with a cell too many") << "t.csv" << Fault::File << table3 + "q1,l1,r1\n\nq2,l2,r2,\n" << int(TableError::RowWidth)
                                              << QString("題目表「F」的第 4 列有 4 欄，但標題列有 3 欄。");
    QTest::newRow("row with a cell too few, after a cell of two lines")
        << "t.csv" << Fault::File << table3 + "\"q\n1\",l1,r1\nq2,l2\n" << int(TableError::RowWidth)
        << QString("題目表「F」的第 3 列（文字第 4 行）有 2 欄，但標題列有 3 欄。");
}

// Makes the fault first, then loads while it is in force, and compares kind and message in full.
// Any failure must also leave the returned table empty, even when sound rows came before the bad
// one.
void tst_StimulusTable::loadFailures()
{
    QFETCH(QString, name);
    QFETCH(Fault, fault);
    QFETCH(QByteArray, input);
    QFETCH(int, kind);
    QFETCH(QString, message);
    const MadeFault made = makeFault(fault, path(name), input);
    // A fault that cannot be made here skips the row, while one that should have been made but was
    // not fails it. The skip comes first so that an unsuitable system is not counted as a failure.
    if (!made.skip.isEmpty())
        QSKIP(qPrintable(made.skip));
    QVERIFY2(made.failed.isEmpty(), qPrintable(made.failed));
    // The brackets are part of the text replaced. A bare F would also match inside "UTF-8" and
    // "U+FEFF" and spoil those messages.
    message.replace("「F」", "「" + QDir::toNativeSeparators(path(name)) + "」"); // as the system writes paths

    // The load runs inside during(), since some faults are to hold only for the length of the call
    // and not for the test's own checks.
    const TableResult r = made.during([&] { return loadStimulusTable(path(name)); });
    QCOMPARE(int(r.error.kind), kind);
    QCOMPARE(r.error.message, message);
    QCOMPARE(r.table.size(), 0);
    QVERIFY(r.table.lefts.isEmpty() && r.table.rights.isEmpty());
}

// A table far beyond any test's size is refused before it is read, with its
// size in the message (a sparse file: nothing is written to the disk). Qt
// reads nothing at all from one of 2 GiB or more.
void tst_StimulusTable::refusesHugeTable()
{
    // 257 MiB lies just above the limit of 256, and 2 GiB is the size at which reading itself
    // changes. The 64-bit type is needed before the shift: 2 << 30 does not fit in a 32-bit int.
    for (const qint64 size : {qint64(257) << 20, qint64(2) << 30}) {
        QFile f(path("huge.csv"));
        // The file begins with a sound header, so a refusal can only come from its size. resize()
        // then extends it without writing the rest.
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("Qwavf,L_wavf,R_wavf\n") > 0 && f.resize(size));
        f.close();
        const TableResult r = loadStimulusTable(path("huge.csv"));
        QCOMPARE(int(r.error.kind), int(TableError::Unreadable));
        // Shifting right by 20 gives back the size in MiB, so the messages must show 257 and 2048.
        QVERIFY2(r.error.message.contains(QString::fromUtf8("太大（%1 MB），上限是 256 MB").arg(size >> 20)),
                 qPrintable(r.error.message));
        // The shuffle must refuse the same file with the same message, and before it creates any
        // output.
        QCOMPARE(shuffleTable(path("huge.csv"), path("output.csv")).message, r.error.message);
        QVERIFY(!QFile::exists(path("output.csv")));
    }
}

// A file that opens but cannot be read, also for root: reading the process's
// own memory at offset 0 fails with EIO.
void tst_StimulusTable::readFailsMidway()
{
    const QString mem = "/proc/self/mem";
#ifdef Q_OS_WIN
    QSKIP("no /proc on Windows"); // (wine would show the Linux one)
#endif
    // Systems without this file, or where it is no regular file, cannot show a read that fails
    // after a successful open.
    if (!QFileInfo(mem).isFile())
        QSKIP("no /proc/self/mem here");
    const TableResult r = loadStimulusTable(mem);
    QCOMPARE(int(r.error.kind), int(TableError::Unreadable));
    // A reason without Chinese words comes in the system's words alone.
    QCOMPARE(r.error.message, "無法讀取題目表「/proc/self/mem」：" + QString::fromLocal8Bit(strerror(EIO)) + "。");
    // An old output is put in place first, to show that a read error in the input leaves it
    // untouched.
    QVERIFY(writeFile(path("output.csv"), "old"));
    QCOMPARE(int(shuffleTable(mem, path("output.csv")).kind), int(TableError::Unreadable));
    QCOMPARE(readFile(path("output.csv")), QByteArray("old"));
}

// Each input is sound and must shuffle without error. An empty "exact" means that several orders
// are possible, so only the properties checked in shuffles() can be compared.
void tst_StimulusTable::shuffles_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QStringList>("header");
    QTest::addColumn<QByteArray>("exact"); // the whole output, where only one order exists

    QTest::newRow("plain") << table3 + "q1,l1,r1\nq2,l2,r2\nq3,l3,r3\nq4,l4,r4\nq5,l5,r5\n" << QStringList{"Qwavf", "L_wavf", "R_wavf"}
                           << QByteArray();
    // Quotes remain only where a cell needs them: "no,te" for its comma, l""1 for its quote and
    // the last cell for its line break, while Qwavf and r1 lose theirs. The mark at the start
    // goes, and the last row gains the line end it lacked. With a single data row there is only
    // one order.
    QTest::newRow("quoting made minimal, marks dropped")
        << QByteArray("\xEF\xBB\xBF\"Qwavf\",L_wavf,R_wavf,\"no,te\"\n\"q,1\",\"l\"\"1\",\"r1\",\"a\r\nb\"")
        << QStringList{"Qwavf", "L_wavf", "R_wavf", "no,te"}
        << QByteArray("Qwavf,L_wavf,R_wavf,\"no,te\"\r\n\"q,1\",\"l\"\"1\",r1,\"a\r\nb\"\r\n");
    // Here quotes are needed though the cell has no comma, quote or line break. Written bare at
    // the start of the file, its U+FEFF would be taken for a byte-order mark on the next read and
    // the column name would change.
    QTest::newRow("header cell beginning with U+FEFF stays quoted")
        << QByteArray("\xEF\xBB\xBF\"\xEF\xBB\xBFn\",Qwavf,L_wavf,R_wavf\nx,q,l,r\n")
        << QStringList{QChar(0xFEFF) + QString("n"), "Qwavf", "L_wavf", "R_wavf"}
        << QByteArray("\"\xEF\xBB\xBFn\",Qwavf,L_wavf,R_wavf\r\nx,q,l,r\r\n");
    // Four rows follow the header, two of them empty. Loading skips empty lines, but the shuffle
    // must carry them along, and the empty last cell of the first data row must stay as well.
    QTest::newRow("empty lines kept, lone CR") << QByteArray("R_wavf,Qwavf,L_wavf,x\rr1,q1,l1,\r\rr2,q2,l2,x2\r\r")
                                               << QStringList{"R_wavf", "Qwavf", "L_wavf", "x"} << QByteArray();
    // The header moves to the top and the two empty lines that stood before it follow as rows.
    // They are equal, so the output is the same in either order.
    QTest::newRow("first line empty") << "\n\n" + table3 << QStringList{"Qwavf", "L_wavf", "R_wavf"}
                                      << QByteArray("Qwavf,L_wavf,R_wavf\r\n\r\n\r\n");
    QTest::newRow("header only, no line end") << QByteArray("Qwavf,L_wavf,R_wavf") << QStringList{"Qwavf", "L_wavf", "R_wavf"}
                                              << QByteArray("Qwavf,L_wavf,R_wavf\r\n");
}

// Since the order is random, the test checks what holds for every order: header first, the same
// rows, the writer's own form, and a result that loads with as many items as the input.
void tst_StimulusTable::shuffles()
{
    QFETCH(QByteArray, input);
    QFETCH(QStringList, header);
    QFETCH(QByteArray, exact);
    QVERIFY(writeFile(path("in.csv"), input));
    const TableError e = shuffleTable(path("in.csv"), path("output.csv"));
    QVERIFY2(e.ok(), qPrintable(e.message));

    const QByteArray out = readFile(path("output.csv"));
    if (!exact.isEmpty())
        QCOMPARE(out, exact);
    const csv::Rows written = csv::readRows(out);
    QVERIFY(written.ok());
    QVERIFY(!written.rows.isEmpty());
    QCOMPARE(written.rows.first(), header);
    // Minimal quoting and CR LF after every row: the bytes are what the writer makes of these rows.
    QVERIFY(out.endsWith("\r\n"));
    // Reading the output and writing its rows again must give identical bytes. Superfluous quotes
    // or an LF alone would be lost on the way and show up as a difference.
    QCOMPARE(out, csv::writeRows(written.rows));
    // The same rows, empty lines included, header taken out once.
    RowList inRows = csv::readRows(input).rows;
    // Takes out the first row equal to the header wherever it stands, since empty lines may come
    // before it. Removing just one keeps any later equal row in the comparison.
    inRows.removeOne(header);
    RowList outRows = written.rows.mid(1);
    QCOMPARE(sortedRows(outRows), sortedRows(inRows));
    // It loads as the input does, up to the order of the items.
    const TableResult before = loadStimulusTable(path("in.csv")), after = loadStimulusTable(path("output.csv"));
    QVERIFY2(after.ok(), qPrintable(after.error.message));
    QCOMPARE(after.table.size(), before.table.size());
    // The input is left as it was.
    QCOMPARE(readFile(path("in.csv")), input);
}

// Input and output are the same file, so the whole table has to be read before it is replaced.
// Besides the rows, the file's permissions must survive the replacement.
void tst_StimulusTable::shufflesInPlace()
{
    QByteArray input = table3;
    // Row 7, for instance, ends in "r,""7", which reads as r,"7. The comma and the quote force
    // quoting, and the number ties the right cell to its question.
    for (int i = 1; i <= 30; ++i)
        input += QByteArray::number(i) + ".wav,l,\"r,\"\"" + QByteArray::number(i) + "\"\n";
    QVERIFY(writeFile(path("output.csv"), input));
    // Group write access is more than a newly created file usually gets, so a replacement with
    // default permissions would be noticed.
    const QFileDevice::Permissions shared = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                            | QFileDevice::WriteGroup | QFileDevice::ReadOther;
    QVERIFY(QFile::setPermissions(path("output.csv"), shared));
    const TableError e = shuffleTable(path("output.csv"), path("output.csv"));
    QVERIFY2(e.ok(), qPrintable(e.message));
    // Qt also reports what the current user may do, as the User bits. They are masked out because
    // the set value names only owner, group and others.
    if (QSysInfo::kernelType() != QLatin1String("winnt")) // Windows has no such permissions, only "read-only"
        QCOMPARE(QFile::permissions(path("output.csv")) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), shared);
    // The old state is parsed from the bytes in memory, since the file itself has been overwritten
    // by now.
    const TableResult before = parseStimulusTable(input, "x"), after = loadStimulusTable(path("output.csv"));
    QVERIFY2(after.ok(), qPrintable(after.error.message));
    QCOMPARE(after.table.size(), 30);
    QStringList q1 = before.table.questions, q2 = after.table.questions;
    QVERIFY2(q1 != q2, "30 items came back in their old order"); // 1 in 30! by chance
    q1.sort();
    q2.sort();
    QCOMPARE(q2, q1);
    // Question 7.wav must still stand beside r,"7. Columns shuffled separately would pass the
    // sorted comparison above but fail here.
    for (int i = 0; i < 30; ++i) // rows stay whole
        QCOMPARE(after.table.rights.at(i), "r,\"" + QString(after.table.questions.at(i)).remove(".wav"));
    // Nothing but the table may remain, so the file written on the way to the replacement must be
    // gone.
    QCOMPARE(QDir(tmp->path()).entryList(QDir::Files), QStringList{"output.csv"});
}

// Every load in random order writes output.csv anew over the one before: the
// new file must take the old one's place, where Windows' rename refuses a
// name that is taken (the second shuffle of a session would fail).
void tst_StimulusTable::replacesOutputEveryTime()
{
    QByteArray input = table3;
    for (int i = 1; i <= 12; ++i)
        input += "q" + QByteArray::number(i) + ".wav,l.wav,r.wav\n";
    QVERIFY(writeFile(path("in.csv"), input));
    // With this in place the first round already has to replace a file, and the second replaces
    // what the first wrote.
    QVERIFY(writeFile(path("output.csv"), "an earlier output\n"));
    // Items are compared sorted, because each round may give another order.
    QStringList expected = parseStimulusTable(input, "x").table.questions;
    expected.sort();
    for (int round = 1; round <= 2; ++round) {
        const TableError e = shuffleTable(path("in.csv"), path("output.csv"));
        QVERIFY2(e.ok(), qPrintable(QStringLiteral("shuffle %1: %2").arg(round).arg(e.message)));
        const TableResult after = loadStimulusTable(path("output.csv"));
        QVERIFY2(after.ok(), qPrintable(after.error.message));
        QStringList items = after.table.questions;
        items.sort();
        QCOMPARE(items, expected);
    }
    // Nothing is left beside it.
    QCOMPARE(QDir(tmp->path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             (QStringList{"in.csv", "output.csv"}));
}

// A shuffle killed while it writes output.csv (here by the file size limit,
// whose signal ends the process) leaves its new file beside it; the next
// shuffle once that is a minute old removes it.
void tst_StimulusTable::killedShuffleLeavesNothingForLong()
{
#ifdef Q_OS_WIN
    QSKIP("Windows has no per-process file size limit to end a shuffle midway");
#else
    // Each row has at least 33 bytes, so the output exceeds 66,000, far more than the 4096 that
    // the child may write. The limit is thus sure to strike in the middle of the table.
    QByteArray input = table3;
    for (int i = 0; i < 2000; ++i)
        input += "question" + QByteArray::number(i) + ".wav,left.wav,right.wav\n";
    QVERIFY(writeFile(path("in.csv"), input));
    QVERIFY(writeFile(path("output.csv"), "an earlier output\n"));
    const pid_t child = fork();
    QVERIFY(child >= 0);
    // The child must not return into the test framework, or two processes would go on running the
    // tests and both would remove the folder. It leaves through _exit(), which runs no destructors
    // or exit handlers.
    if (child == 0) {
        rlimit small{};
        // Reads the present limits first, so that only the soft one changes and the hard one is
        // passed back as it was.
        getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = 4096;
        // An ignored signal is inherited across fork(). The write would then fail with an error
        // and the shuffle could tidy up, so the default action, ending the process, is restored
        // first.
        std::signal(SIGXFSZ, SIG_DFL);
        setrlimit(RLIMIT_FSIZE, &small);
        shuffleTable(path("in.csv"), path("output.csv"));
        _exit(0);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    // If the shuffle got through, the child would exit with 0 and this check would fail: the test
    // proves first that the process really was killed.
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ, qPrintable(QString::number(status)));
    const QDir folder(tmp->path());
    // Exactly one file is expected, with the child's process id in its name. The old output must
    // still be whole, because the new file takes its place only once it is complete.
    const QStringList left = folder.entryList({"output.csv.tmp-*"}, QDir::Files | QDir::Hidden);
    QCOMPARE(left.size(), 1);
    QVERIFY2(left.first().startsWith("output.csv.tmp-" + QString::number(child) + "-"), qPrintable(left.first()));
    QCOMPARE(readFile(path("output.csv")), QByteArray("an earlier output\n"));

    // Left by a process that is gone, but just now: another shuffle may still be writing it.
    QVERIFY(shuffleTable(path("in.csv"), path("output.csv")).ok());
    // Age decides and not just the missing process: a file seconds old must survive this shuffle,
    // although its writer has ended.
    QVERIFY(folder.exists(left.first()));
    // Sets access and modification time 120 seconds back, past the one-minute limit, so that the
    // test need not wait.
    const timespec minutesAgo{time(nullptr) - 120, 0};
    const timespec times[2] = {minutesAgo, minutesAgo};
    QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(path(left.first())).constData(), times, 0), 0);
    const TableError e = shuffleTable(path("in.csv"), path("output.csv"));
    QVERIFY2(e.ok(), qPrintable(e.message));
    // Lists entries of every kind, hidden ones included, so that the aged file and any new
    // leftover would both show.
    QCOMPARE(folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
             (QStringList{"in.csv", "output.csv"}));
    QCOMPARE(loadStimulusTable(path("output.csv")).table.size(), 2000);
#endif
}

// Input and output share the name output.csv but lie in different folders, so a comparison by file
// name alone would take them for the same file.
void tst_StimulusTable::leavesTableInAnotherFolder()
{
    QVERIFY(QDir(tmp->path()).mkdir("sub"));
    // The quoted header cell and the LF line ends make a rewrite visible: written by the shuffle,
    // the file would have a bare Qwavf and CR LF.
    const QByteArray input = "\"Qwavf\",L_wavf,R_wavf\na,b,c\nd,e,f\ng,h,i\n";
    QVERIFY(writeFile(path("sub/output.csv"), input));
    const TableError e = shuffleTable(path("sub/output.csv"), path("output.csv"));
    QVERIFY2(e.ok(), qPrintable(e.message));
    QCOMPARE(readFile(path("sub/output.csv")), input);
    QVERIFY(readFile(path("output.csv")).startsWith("Qwavf,L_wavf,R_wavf\r\n"));
    QCOMPARE(QDir(path("sub")).entryList(QDir::Files), QStringList{"output.csv"});
}

// The order comes from the generator handed in: equal seeds, equal tables.
void tst_StimulusTable::usesGivenGenerator()
{
    QByteArray input = table3;
    for (int i = 0; i < 12; ++i)
        input += "q" + QByteArray::number(i) + ",l,r\n";
    QVERIFY(writeFile(path("in.csv"), input));
    // Two separate generators with one seed give the same draws, so a.csv and b.csv must agree
    // byte for byte.
    QRandomGenerator a(20261218), b(20261218);
    QVERIFY(shuffleTable(path("in.csv"), path("a.csv"), a).ok());
    QVERIFY(shuffleTable(path("in.csv"), path("b.csv"), b).ok());
    QCOMPARE(readFile(path("a.csv")), readFile(path("b.csv")));
    // Generator a has moved on by one shuffle, so its next draws should give another order. Twelve
    // rows have 479,001,600 orders, which makes an equal one by chance very unlikely. This also
    // shows that the caller's generator itself is advanced and not a copy.
    QVERIFY(shuffleTable(path("in.csv"), path("c.csv"), a).ok());
    QVERIFY2(readFile(path("c.csv")) != readFile(path("a.csv")), "the generator's next draws gave the same order");
}

// What stops a load stops the shuffle, with the same message, before anything is written.
void tst_StimulusTable::shuffleReadFailures_data()
{
    // Only the kind is listed. The message is compared with that of a load of the same file, whose
    // wording loadFailures_data spells out.
    QTest::addColumn<QString>("name");
    QTest::addColumn<Fault>("fault"); // what stands at the name, as in loadFailures_data
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("kind");

    QTest::newRow("missing") << "none.csv" << Fault::Nothing << QByteArray() << int(TableError::Missing);
    QTest::newRow("link loop") << "loop.csv" << Fault::LinkLoop << QByteArray() << int(TableError::Unreadable);
    QTest::newRow("second byte-order mark") << "t.csv" << Fault::File << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFQwavf,L_wavf,R_wavf\n")
                                            << int(TableError::MissingColumns);
    QTest::newRow("folder") << "folder.csv" << Fault::Folder << QByteArray() << int(TableError::NotAFile);
    QTest::newRow("empty") << "t.csv" << Fault::File << QByteArray("\n\r\n") << int(TableError::Empty);
    // 0xE9 opens a character of three bytes in UTF-8, but a line end follows it.
    QTest::newRow("not UTF-8") << "t.csv" << Fault::File << table3 + "a,b,\xE9\n" << int(TableError::InvalidUtf8);
    QTest::newRow("broken quoting") << "t.csv" << Fault::File << table3 + "a,b,\"c\n" << int(TableError::BrokenQuoting);
    QTest::newRow("column missing") << "t.csv" << Fault::File << QByteArray("\nQwavf,L_wavf,Rwavf\na,b,c\n") << int(TableError::MissingColumns);
    // A sound row comes before the short one, so the whole table must be checked before any output
    // is written.
    QTest::newRow("row too short") << "t.csv" << Fault::File << table3 + "a,b,c\n\"d\n\",e\n" << int(TableError::RowWidth);
}

// The fault stands at the input here, while the output is an ordinary file with an old table. That
// table must be unchanged byte for byte afterwards.
void tst_StimulusTable::shuffleReadFailures()
{
    QFETCH(QString, name);
    QFETCH(Fault, fault);
    QFETCH(QByteArray, input);
    QFETCH(int, kind);
    const MadeFault made = makeFault(fault, path(name), input);
    if (!made.skip.isEmpty())
        QSKIP(qPrintable(made.skip));
    QVERIFY2(made.failed.isEmpty(), qPrintable(made.failed));
    const QByteArray old = "Qwavf,L_wavf,R_wavf\r\nold,old,old\r\n";
    QVERIFY(writeFile(path("output.csv"), old));

    const TableError e = shuffleTable(path(name), path("output.csv"));
    QCOMPARE(int(e.kind), kind);
    // Loading the same path again gives the expected text, so load and shuffle cannot drift apart
    // in wording.
    QCOMPARE(e.message, loadStimulusTable(path(name)).error.message);
    QCOMPARE(readFile(path("output.csv")), old);
}

// Each reason is a part of the message, taken with its punctuation where the system's words are
// quoted, so that nothing may stand between the Chinese reason and them.
void tst_StimulusTable::shuffleWriteFailures_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<Fault>("fault"); // what stands at or around the target; a table there holds an old one
    QTest::addColumn<QString>("reason");
    QTest::newRow("under a regular file") << "plain/output.csv" << Fault::UnderAFile << "：路徑中有一層不是資料夾（Not a directory）；";
    QTest::newRow("missing folder") << "none/output.csv" << Fault::Nothing << "：沒有這個檔案或資料夾（No such file or directory）；";
    // Only a regular file may be replaced. A folder, a pipe or a link is refused with a reason of
    // its own, where a rename could otherwise put a table in the place of the pipe or link.
    QTest::newRow("a folder") << "output.csv" << Fault::Folder << "它不是一般檔案";
    QTest::newRow("a pipe") << "output.csv" << Fault::Fifo << "它不是一般檔案";
    QTest::newRow("a link to another table") << "output.csv" << Fault::Link << "它是指向別處的連結";
    QTest::newRow("a dangling link") << "output.csv" << Fault::DanglingLink << "它是指向別處的連結";
    // Unlike in killedShuffleLeavesNothingForLong(), the limit must come back as a write error
    // here, so the shuffle lives on and has to remove its own unfinished file.
    QTest::newRow("file size limit") << "output.csv" << Fault::SizeLimit << "：檔案超過允許的大小（File too large）；";
    QTest::newRow("folder not writable") << "closed/output.csv" << Fault::UnwritableFolder << "：沒有權限（Permission denied）；";
    // A rename needs write access to the folder only and would succeed over a read-only table. The
    // refusal therefore has to come from a look at the table's own permissions.
    QTest::newRow("table not writable") << "output.csv" << Fault::ReadOnlyFile << "：沒有權限（Permission denied）；";
    // The system words differ from the rows above, "Operation not permitted" against "Permission
    // denied", but both get the same Chinese reason.
    QTest::newRow("unchangeable table") << "output.csv" << Fault::UnchangeableFile << "：沒有權限（Operation not permitted）；";
    QTest::newRow("unchangeable folder") << "fixed/output.csv" << Fault::UnchangeableFolder << "：沒有權限（Operation not permitted）；";
}

// Faults that stop root as well; the old table at the target stays whole, a
// file a link points to is untouched, and nothing is left beside them.
void tst_StimulusTable::shuffleWriteFailures()
{
    QFETCH(QString, output);
    QFETCH(Fault, fault);
    // 400 rows of at least 33 bytes make more than 13,000 bytes, so there is a real amount to
    // write when a limit applies.
    QByteArray input = table3;
    for (int i = 0; i < 400; ++i)
        input += "question" + QByteArray::number(i) + ".wav,left.wav,right.wav\n";
    QVERIFY(writeFile(path("in.csv"), input));
    // An ordinary user may read the input.
    QVERIFY(QFile::setPermissions(path("in.csv"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    const QByteArray old = "Qwavf,L_wavf,R_wavf\r\nold,old,old\r\n";
    const QString folder = QFileInfo(path(output)).path();
    const MadeFault made = makeFault(fault, path(output), old);
    if (!made.skip.isEmpty())
        QSKIP(qPrintable(made.skip));
    QVERIFY2(made.failed.isEmpty(), qPrintable(made.failed));
    const QFileInfo before(path(output));
    // isFile() follows links, so a link to a table would pass for one; links are left out here and
    // checked on their own below.
    const bool oldThere = before.isFile() && !before.isSymLink();
    // Both lists are taken after the fault is made and before the shuffle, so what the fault
    // itself put there is not mistaken for a leftover. For a target directly in the temporary
    // folder the two lists are of the same folder; a missing folder gives an empty list both
    // times.
    const QStringList filesBefore = QDir(tmp->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    const QStringList besideBefore = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);

    const TableError e = made.during([&] { return shuffleTable(path("in.csv"), path(output)); });
    QCOMPARE(int(e.kind), int(TableError::WriteFailed));
    const QString shownOutput = "「" + QDir::toNativeSeparators(path(output)) + "」";
    // The message must name the target, say that it could not be written, and end by stating that
    // the target was not changed; the checks below hold it to that.
    QVERIFY2(e.message.startsWith("無法寫") && e.message.contains(shownOutput), qPrintable(e.message));
    QVERIFY2(e.message.endsWith(shownOutput + "沒有被改動。"), qPrintable(e.message));
    QFETCH(QString, reason);
    QVERIFY2(e.message.contains(reason), qPrintable(e.message));
    if (oldThere)
        QCOMPARE(readFile(path(output)), old);
    // The file behind the link must keep its content and the link must still be a link: neither
    // writing through it nor replacing it is allowed.
    if (fault == Fault::Link) {
        QCOMPARE(readFile(made.target), old);
        QVERIFY(QFileInfo(path(output)).isSymLink());
    }
#ifndef Q_OS_WIN
    if (fault == Fault::Fifo) {
        struct stat st{};
        // lstat() looks at the name itself without opening it; opening a pipe to read could wait
        // for a writer that never comes.
        QVERIFY(lstat(QFile::encodeName(path(output)).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    }
#endif
    QCOMPARE(QDir(tmp->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), filesBefore);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), besideBefore);
    QCOMPARE(readFile(path("in.csv")), input);
}

// Four rows beside the header have 24 orders. Over n shuffles each order is
// expected n/24 times; Pearson's statistic over the 24 counts follows a
// chi-square distribution with 23 degrees of freedom when every order is equally
// likely. The test fails above the value that such a distribution exceeds with
// probability 1e-6 (kChiSquare23Above1e6), so a fair shuffle fails it less
// than once in a million runs. With 240,000 draws,
// orders 5 % off their share (half above, half below) fail it nearly always, and
// the textbook fault of swapping each row with any row fails it by far.
void tst_StimulusTable::everyOrderEquallyLikely()
{
    // Each of the 24 orders is expected 240,000 / 24 = 10,000 times.
    const int draws = 240000;
    // Of the five rows 0 to 4, row 2 is the header and must come first; the other four, among them
    // the rows before it, are free to move. A typical result is 2, 0, 4, 1, 3.
    const int header = 2; // as after two empty lines
    std::map<QVector<int>, int> counts;
    for (int i = 0; i < draws; ++i) {
        const QVector<int> order = shuffledOrder(5, header, *QRandomGenerator::global());
        QCOMPARE(order.size(), 5);
        QCOMPARE(order.first(), header);
        ++counts[order];
    }
    // Must come before the sum: an order that never occurred has no entry in the map, so its share
    // of 10,000 would silently be left out of the statistic.
    QCOMPARE(int(counts.size()), 24);
    // Every order must hold each row number exactly once. Otherwise 24 distinct but wrong
    // sequences could still pass the count.
    for (const auto &c : counts) {
        QVector<int> sorted = c.first;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(sorted, QVector<int>({0, 1, 2, 3, 4}));
    }
    const double expected = draws / 24.0;
    double chi2 = 0;
    // An order drawn 10,500 times adds 500 * 500 / 10,000 = 25. If all 24 were off by as much, the
    // sum would be about 600, far over the limit of 70.5.
    for (const auto &c : counts)
        chi2 += (c.second - expected) * (c.second - expected) / expected;
    QVERIFY2(chi2 < kChiSquare23Above1e6,
             qPrintable(QString("chi-square %1 over 23 degrees of freedom, limit %2").arg(chi2).arg(kChiSquare23Above1e6)));
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc file has to be
// included below because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_StimulusTable)
#include "tst_stimulustable.moc"
