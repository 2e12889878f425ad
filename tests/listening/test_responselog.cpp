// The response log's lines and the result file they are saved to.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QScrollBar>
#include <QTextCodec>
#include <csignal>
#include <sys/resource.h>

#include "responselog.h"

namespace {

// An unopenable file gives "<unreadable>" rather than empty bytes, so a comparison with an empty
// QByteArray passes only if the file could be opened.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// WriteOnly truncates what was there, so a test starts from exactly these bytes; f closes and
// flushes as it goes out of scope, before the caller passes the path on.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// What fillExampleSession() must give once saved. The empty second line comes from the line break
// that listenerIdLine() itself ends with, and the last line break is one that the save adds, since
// the log's text ends at "resp: R".
const QByteArray kExampleSession = "受試者編號/ID: S01\n"
                                  "\n"
                                  "題號,題目, Lwavefile, Rwavefile, 反應\n"
                                  "1,q01.wav,a01.wav,b01.wav,resp: L\n"
                                  "2,q02.wav,a02.wav,b02.wav,resp: R\n";

void fillExampleSession(QTextBrowser &log)
{
    using namespace responselog;
    appendLine(&log, listenerIdLine(QStringLiteral("S01")));
    appendLine(&log, headerLine());
    appendLine(&log, answerLine(1, "q01.wav", "a01.wav", "b01.wav", true));
    appendLine(&log, answerLine(2, "q02.wav", "a02.wav", "b02.wav", false));
}

} // namespace

// Qt Test runs the private slots as tests; a slot named with _data supplies rows, and the slot of
// the same name without it runs once per row.
class ResponseLogTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test and every data row, but the folder is the same one throughout. Since
    // saves append, tests keep apart by file name; reusing another test's name would bring in its
    // content.
    void init() { QVERIFY(dir.isValid()); }

    void lineFormats()
    {
        using namespace responselog;
        QCOMPARE(headerLine(), QString::fromUtf8("題號,題目, Lwavefile, Rwavefile, 反應"));
        // Counted in UTF-16 units, not bytes: six Chinese characters, 18 letters, four commas and
        // three blanks make 31.
        QCOMPARE(headerLine().size(), 31);
        QCOMPARE(listenerIdLine(QString()), QString::fromUtf8("受試者編號/ID: \n"));
        // File names go in as they are: the comma in "q,1.wav" is not quoted and the blank before
        // "b.wav" is not trimmed.
        QCOMPARE(answerLine(12, "q,1.wav", "a.wav", " b.wav", false), QString::fromUtf8("12,q,1.wav,a.wav, b.wav,resp: R"));
    }

    void appendKeepsTextLiterally_data()
    {
        QTest::addColumn<QStringList>("appends");
        QTest::addColumn<QString>("plainText");
        QTest::addColumn<int>("paragraphs");
        QTest::newRow("first line of an empty log") << QStringList{"a"} << "a" << 1;
        // "a\n" gives two paragraphs, "a" and an empty one, and "b" then opens a third; hence the
        // two line breaks in the plain text.
        QTest::newRow("line break starts a paragraph") << QStringList{"a\n", "b"} << "a\n\nb" << 3;
        QTest::newRow("bold markup stays text") << QStringList{"<b>S01</b>"} << "<b>S01</b>" << 1;
        QTest::newRow("image markup stays text")
            << QStringList{"<img src=\"/etc/passwd\">x", "y"} << "<img src=\"/etc/passwd\">x\ny" << 2;
        QTest::newRow("entities stay text") << QStringList{"&amp; &lt;"} << "&amp; &lt;" << 1;
        QTest::newRow("blanks kept") << QStringList{"  x  "} << "  x  " << 1;
    }

    void appendKeepsTextLiterally()
    {
        QFETCH(QStringList, appends);
        QFETCH(QString, plainText);
        QFETCH(int, paragraphs);
        QTextBrowser log;
        for (const QString &a : appends)
            responselog::appendLine(&log, a);
        // Markup taken as HTML would lose its tags here, as toPlainText() gives only the text that
        // is shown.
        QCOMPARE(log.toPlainText(), plainText);
        QCOMPARE(log.document()->blockCount(), paragraphs);
        QVERIFY(log.document()->allFormats().size() > 0);
        // toHtml() writes a literal "<" as "&lt;", so text that merely looks like markup does not
        // match these searches.
        QVERIFY2(!log.toHtml().contains("<b>S01"), "markup must not be interpreted");
        QVERIFY(!log.toHtml().contains("<img"));
    }

    // The newest line stays in view when the log was at its end, and a log
    // scrolled back by the examiner stays where it is.
    void appendKeepsTheScrollPosition()
    {
        QTextBrowser log;
        // Small enough that 60 lines do not fit, which the check of the bar's maximum confirms;
        // without something to scroll, both position checks would hold trivially.
        log.resize(191, 181);
        log.show();
        for (int i = 0; i < 60; ++i)
            responselog::appendLine(&log, QString::number(i));
        QScrollBar *bar = log.verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        // Stands for the examiner scrolling back: from here the log is no longer at its end, so
        // the next line must not move it.
        bar->setValue(0);
        responselog::appendLine(&log, "after");
        QCOMPARE(bar->value(), 0);
    }

    void exampleSessionSavedTwice()
    {
        QTextBrowser log;
        fillExampleSession(log);
        // Four appended lines make five paragraphs, because the ID line brings an empty one along.
        QCOMPARE(log.document()->blockCount(), 5);
        const QString path = dir.filePath("resp.txt");
        QString error;
        QVERIFY2(responselog::saveLogText(path, log.toPlainText(), &error), qPrintable(error));
        QCOMPARE(readAll(path), kExampleSession);
        QVERIFY2(responselog::saveLogText(path, log.toPlainText(), &error), qPrintable(error));
        // The second save adds the whole log again rather than replacing it. It starts on a line
        // of its own because the first save ended with a line break.
        QCOMPARE(readAll(path), kExampleSession + kExampleSession);
    }

    void terminatorOnlyWhenMissing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("ends with a line") << "a\nb" << QByteArray("a\nb\n");
        // The text already ends with a line break, so a second one would leave a blank line in the
        // file.
        QTest::newRow("ends with an empty paragraph") << "a\n" << QByteArray("a\n");
        QTest::newRow("empty log writes nothing") << QString() << QByteArray();
    }

    void terminatorOnlyWhenMissing()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, file);
        // The row's tag in the name gives each row a new file; with a shared one, the rows' texts
        // would pile up.
        const QString path = dir.filePath(QStringLiteral("t%1.txt").arg(QTest::currentDataTag()));
        QString error;
        QVERIFY(responselog::saveLogText(path, text, &error));
        // Holds for the empty log too: its save writes no bytes but still leaves a file.
        QVERIFY(QFile::exists(path));
        QCOMPARE(readAll(path), file);
    }

    void appendsNeverTruncate()
    {
        const QString path = dir.filePath("earlier.txt");
        QVERIFY(writeFile(path, "earlier session\n"));
        QString error;
        // Saving an empty log must leave the earlier session alone, with not even a line break
        // added.
        QVERIFY(responselog::saveLogText(path, QString(), &error));
        QCOMPARE(readAll(path), QByteArray("earlier session\n"));
        QVERIFY(responselog::saveLogText(path, QStringLiteral("x"), &error));
        QCOMPARE(readAll(path), QByteArray("earlier session\nx\n"));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reasonPart");
        QTest::newRow("missing folder") << dir.filePath("no/such/folder/resp.txt") << "No such file";
        QTest::newRow("folder as the file") << dir.path() << "directory";
        // This Linux device can be opened, but writes to it fail with "No space left on device",
        // so the row covers a failure after opening.
        QTest::newRow("full disk") << "/dev/full" << "space";
        QTest::newRow("under a regular file") << dir.filePath("plain.txt/resp.txt") << "directory";
    }

    // Faults that stop root too, since CI runs as root.
    void failures()
    {
        QFETCH(QString, path);
        QFETCH(QString, reasonPart);
        // Needed before the save: the last row's path treats plain.txt as a folder, and without
        // the file the error would be a missing folder instead.
        QVERIFY(writeFile(dir.filePath("plain.txt"), "x"));
        QString error;
        QVERIFY(!responselog::saveLogText(path, QString::fromUtf8(kExampleSession), &error));
        QVERIFY2(error.contains(QFileInfo(path).fileName()), qPrintable(error));
        QVERIFY2(error.contains(reasonPart, Qt::CaseInsensitive), qPrintable(error));
        if (QFileInfo(path).isFile())
            QCOMPARE(QFileInfo(path).size(), 0);
    }

    // The disk takes only part of the text: the save fails and the file keeps its earlier content.
    void partialWriteIsUndone()
    {
        const QString path = dir.filePath("limited.txt");
        // 3000 bytes under a limit of 4096 leave room for 1096, while the 200 lines below come to
        // 5892. So a part fits, and the save has something to undo.
        QVERIFY(writeFile(path, QByteArray(3000, 'x')));
        QString log;
        for (int i = 1; i <= 200; ++i)
            log += responselog::answerLine(i, "q.wav", "l.wav", "r.wav", i % 2) + "\n";
        rlimit saved;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        small.rlim_cur = 4096; // writes past 4 KiB fail with EFBIG, also for root
        // The signal's default action ends the process; ignored, it lets the write return an error
        // that the save can report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        QString error;
        const bool ok = responselog::saveLogText(path, log, &error);
        // Limit and handler go back before the checks: a failing QVERIFY returns at once, and the
        // limit would otherwise stay on for the rest of the process.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY(!ok);
        QVERIFY2(error.contains("limited.txt"), qPrintable(error));
        QCOMPARE(readAll(path), QByteArray(3000, 'x'));
    }

    // A character the system encoding lacks stops the save before the file is touched.
    void unencodableCharacterWritesNothing()
    {
        QTextCodec *saved = QTextCodec::codecForLocale();
        // The locale codec belongs to the whole process, so it is put back right after the save
        // and before a check can return early.
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
        const QString path = dir.filePath("latin1.txt");
        QVERIFY(writeFile(path, "before\n"));
        QString error;
        // "é" exists in ISO-8859-1 and must pass; "受" (U+53D7) is the first character that does
        // not, and is the one the message has to name.
        const bool ok = responselog::saveLogText(path, QString::fromUtf8("café\n受試者編號/ID: S01"), &error);
        QTextCodec::setCodecForLocale(saved);
        QVERIFY(!ok);
        QVERIFY2(error.contains(QString::fromUtf8("受")) && error.contains("U+53d7") && error.contains("latin1.txt")
                     && error.contains("UTF-8"),
                 qPrintable(error));
        QCOMPARE(readAll(path), QByteArray("before\n"));

        // Text it can encode is written in that encoding, without a byte-order mark.
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
        const bool latin = responselog::saveLogText(path, QString::fromUtf8("café"), &error);
        QTextCodec::setCodecForLocale(saved);
        QVERIFY(latin);
        // "é" is the single byte E9 here; UTF-8 would have written C3 A9.
        QCOMPARE(readAll(path), QByteArray("before\ncaf\xe9\n"));
    }

private:
    // Made with the test object, before the _data slots build paths from it, and removed with its
    // contents when that object goes.
    QTemporaryDir dir;
};

// QTextBrowser is a widget and needs the QApplication that this main creates.
QTEST_MAIN(ResponseLogTest)
#include "test_responselog.moc"
