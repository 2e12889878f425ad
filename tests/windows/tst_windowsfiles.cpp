// Files as tovi meets them on Windows, where the system's text encoding is a
// code page and file names are Unicode: the result file's bytes, names that
// the code page cannot spell, and the journal of a program ended outright.
// (What Windows shares with Linux, such as output.csv replaced at every load,
// handles left open and a lock holding this process's own number, is in the
// tests of listening/ and sound/, which run under wine too.)
//
//     tst_windowsfiles 950 [QTest options]    on a Traditional Chinese system
//     tst_windowsfiles 1252 [QTest options]   on a Western one
// The first argument is the ANSI code page that the rows are written for; the
// program fails at once on a system with another one.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "csvtable.h"
#include "decodedsound.h"
#include "files.h"
#include "journal.h"
#include "responselog.h"
#include "soundfiles.h"
#include "stimulustable.h"

#include <sndfile.h>
#include <windows.h>

#include <optional>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The log of a short session, as the window's plain text gives it.
QString exampleLog(const QString &question)
{
    using namespace responselog;
    return listenerIdLine(QStringLiteral("S01")) + QLatin1Char('\n') + headerLine() + QLatin1Char('\n')
        + answerLine(1, question, QStringLiteral("a01.wav"), QStringLiteral("b01.wav"), Side::Left) + QLatin1Char('\n')
        + answerLine(2, QStringLiteral("q02.wav"), QStringLiteral("a02.wav"), QStringLiteral("b02.wav"), Side::Right);
}

// exampleLog("問題.wav") in Big5 (code page 950) with CR LF, as iconv writes
// it; 受試者編號 is a8fc b8d5 aacc bd73 b8b9.
const QByteArray kExampleBig5 = QByteArray::fromHex(
    "a8fcb8d5aaccbd73b8b92f49443a20533031" "0d0a"                                          // 受試者編號/ID: S01
    "0d0a"                                                                                 // (empty)
    "c344b8b92cc344a5d82c204c7761766566696c652c20527761766566696c652c20a4cfc0b3" "0d0a"  // 題號,題目, Lwavefile, Rwavefile, 反應
    "312cb0ddc3442e7761762c6130312e7761762c6230312e7761762c726573703a204c" "0d0a"        // 1,問題.wav,a01.wav,b01.wav,resp: L
    "322c7130322e7761762c6130322e7761762c6230322e7761762c726573703a2052");              // 2,q02.wav,a02.wav,b02.wav,resp: R

// A one-second 16-bit mono tone at `path`. libsndfile is given an ASCII name
// and the file is then renamed through Qt, so that names the code page cannot
// spell are made without the code under test.
QString writeTone(const QString &path, long frames = 8000)
{
    const QString ascii = QFileInfo(path).dir().filePath(QStringLiteral("tone-being-written.wav"));
    const QString error = writeSound(ascii, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, frames, sine(8000, 440, 0.3));
    if (!error.isEmpty())
        return error;
    QFile::remove(path);
    return QFile::rename(ascii, path) ? QString() : QStringLiteral("cannot rename to ") + path;
}

QByteArray tableFor(const QString &question)
{
    return ("Qwavf,L_wavf,R_wavf\r\n" + question + ",l.wav,r.wav\r\n").toUtf8();
}

// Names the tests open files by: spelled in Big5 or not, in cp1252 or not.
void addNames()
{
    QTest::addColumn<QString>("base");
    QTest::newRow("Traditional Chinese (Big5 has it)") << QString::fromUtf8("問題");
    QTest::newRow("Simplified Chinese (Big5 lacks it)") << QString::fromUtf8("问题");
    QTest::newRow("accented Latin (cp950 lacks it)") << QString::fromUtf8("café-ü");
    QTest::newRow("beyond the first 65536 (no code page has it)") << QString::fromUtf8("🐶問");
}

// Every name of addNames() opens as a sound, as a table and as a result file.
void namesOpen(const QString &base)
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path();
    const QString sound = QDir(folder).filePath(base + QStringLiteral(".wav"));
    QCOMPARE(writeTone(sound), QString());
    const DecodedSound d = decodeSound(sound);
    QVERIFY2(d.ok(), qPrintable(d.error));
    QCOMPARE(d.frames(), std::size_t(8000));
    QCOMPARE(d.sampleRate, 8000);

    const QString table = QDir(folder).filePath(base + QStringLiteral(".csv"));
    QVERIFY(writeFile(table, tableFor(base + QStringLiteral(".wav"))));
    const TableResult loaded = loadStimulusTable(table);
    QVERIFY2(loaded.ok(), qPrintable(loaded.error.message));
    QCOMPARE(loaded.table.questions, QStringList{base + QStringLiteral(".wav")});

    const QString shuffled = QDir(folder).filePath(base + QStringLiteral("-output.csv"));
    const TableError written = shuffleTable(table, shuffled);
    QVERIFY2(written.ok(), qPrintable(written.message));
    QCOMPARE(readFile(shuffled), tableFor(base + QStringLiteral(".wav")));

    const QString result = QDir(folder).filePath(base + QStringLiteral(".txt"));
    QString error;
    QVERIFY2(responselog::saveLogText(result, QStringLiteral("1,q.wav,l.wav,r.wav,resp: L"), &error),
             qPrintable(error));
    QCOMPARE(readFile(result), QByteArray("1,q.wav,l.wav,r.wav,resp: L"));
    // Under its own name, not one the code page comes closest to.
    QCOMPARE(QDir(folder).entryList({QStringLiteral("*.txt")}), QStringList{base + QStringLiteral(".txt")});
}

} // namespace

// On a Traditional Chinese Windows: code page 950.
class tst_Big5System : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        dir.emplace();
        QVERIFY(dir->isValid());
    }
    void cleanup() { dir.reset(); }

    void resultFileBytes_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<int>("saves");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("new file") << QByteArray() << 1 << kExampleBig5;
        // The second copy starts on a line of its own.
        QTest::newRow("saved twice") << QByteArray() << 2 << kExampleBig5 + "\r\n" + kExampleBig5;
        QTest::newRow("after a file ending in CR LF") << QByteArray("x\r\n") << 1 << "x\r\n" + kExampleBig5;
    }

    // The result file in Big5 with CR LF line ends, nothing after the last
    // line, as Notepad and Excel on such a PC read it.
    void resultFileBytes()
    {
        QFETCH(QByteArray, before);
        QFETCH(int, saves);
        QFETCH(QByteArray, after);
        const QString path = dir->filePath(QStringLiteral("resp.txt"));
        QFile::remove(path);
        if (!before.isEmpty())
            QVERIFY(writeFile(path, before));
        for (int i = 0; i < saves; ++i) {
            QString error;
            QVERIFY2(responselog::saveLogText(path, exampleLog(QString::fromUtf8("問題.wav")), &error),
                     qPrintable(error));
        }
        QCOMPARE(readFile(path).toHex(' '), after.toHex(' '));
    }

    // A listener ID line ends the log with its empty paragraph: CR LF last.
    void emptyLastParagraph()
    {
        const QString path = dir->filePath(QStringLiteral("id.txt"));
        QString error;
        QVERIFY2(responselog::saveLogText(path, responselog::listenerIdLine(QStringLiteral("S01")), &error),
                 qPrintable(error));
        QCOMPARE(readFile(path).toHex(' '), QByteArray::fromHex("a8fcb8d5aaccbd73b8b92f49443a20533031 0d0a").toHex(' '));
    }

    // A character that Big5 lacks stops the save, with no stand-in written.
    void simplifiedAnswerStopsTheSave()
    {
        const QString path = dir->filePath(QStringLiteral("resp.txt"));
        QVERIFY(writeFile(path, "before\r\n"));
        QString error;
        QVERIFY(!responselog::saveLogText(path, exampleLog(QString::fromUtf8("问题.wav")), &error));
        QVERIFY2(error.contains(QString::fromUtf8("「问」(U+95ee) 無法以系統的文字編碼")),
                 qPrintable(error));
        QCOMPARE(readFile(path), QByteArray("before\r\n"));
    }

    // A result file that another program holds open without sharing (Excel
    // does so with a file it shows): the message says so, not "no
    // permission", and the file keeps what it had.
    void fileHeldByAnotherProgram()
    {
        const QString path = dir->filePath(QStringLiteral("resp.txt"));
        QVERIFY(writeFile(path, "before\r\n"));
        const HANDLE held = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()),
                                        GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        QVERIFY(held != INVALID_HANDLE_VALUE);
        QString error;
        const bool saved = responselog::saveLogText(path, QStringLiteral("1,q.wav,l.wav,r.wav,resp: L"), &error);
        CloseHandle(held);
        QVERIFY(!saved);
        QVERIFY2(error.contains(QString::fromUtf8("另一個程式使用中")), qPrintable(error));
        QCOMPARE(readFile(path), QByteArray("before\r\n"));
    }

    void namesOpen_data() { addNames(); }
    void namesOpen()
    {
        QFETCH(QString, base);
        ::namesOpen(base);
    }

    // A window ended outright (TerminateProcess: as the Task Manager ends a
    // program, no destructor runs) leaves its journal and lock; the next
    // start finds the journal.
    void endedWindowsJournalFound()
    {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--journal-then-end"), dir->path()});
        QVERIFY2(child.waitForFinished(60000), qPrintable(child.errorString()));
        QCOMPARE(child.exitCode(), 9);
        QCOMPARE(QDir(dir->path()).entryList({QStringLiteral("*.lock")}, QDir::Files).size(), 1);
        const QStringList found = journal::orphans(dir->path());
        QCOMPARE(found.size(), 1);
        QCOMPARE(journal::readFile(found.first()).contents.appended, QStringList{QStringLiteral("1,q.wav,l.wav,r.wav,resp: L")});
    }

private:
    std::optional<QTemporaryDir> dir; // a new one for each test
};

// On a Western Windows: code page 1252, which has no Chinese characters.
class tst_WesternSystem : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        dir.emplace();
        QVERIFY(dir->isValid());
    }
    void cleanup() { dir.reset(); }

    void namesOpen_data() { addNames(); }
    void namesOpen()
    {
        QFETCH(QString, base);
        ::namesOpen(base);
    }

    // The Chinese header and ID lines have no form in cp1252: the save stops
    // with a message, the file keeps what it had, and no '?' stands in.
    void chineseLogStopsTheSave()
    {
        const QString path = dir->filePath(QStringLiteral("resp.txt"));
        QVERIFY(writeFile(path, "before\r\n"));
        QString error;
        QVERIFY(!responselog::saveLogText(path, exampleLog(QStringLiteral("q01.wav")), &error));
        QVERIFY2(error.contains(QString::fromUtf8("「受」(U+53d7) 無法以系統的文字編碼")) && error.contains("resp.txt")
                     && error.contains(QStringLiteral("Select All")),
                 qPrintable(error));
        QCOMPARE(readFile(path), QByteArray("before\r\n"));
        QVERIFY(!QFile::exists(dir->filePath(QStringLiteral("new.txt"))));
        QVERIFY(!responselog::saveLogText(dir->filePath(QStringLiteral("new.txt")), responselog::headerLine(), &error));
        QVERIFY2(!QFile::exists(dir->filePath(QStringLiteral("new.txt"))), "an unencodable log made a file");
    }

    // What cp1252 has is written in it: é as one byte, CR LF.
    void westernTextInCodePage()
    {
        const QString path = dir->filePath(QStringLiteral("resp.txt"));
        QString error;
        QVERIFY2(responselog::saveLogText(path, QString::fromUtf8("café\n1,q.wav,l.wav,r.wav,resp: R"), &error),
                 qPrintable(error));
        QCOMPARE(readFile(path), QByteArray("caf\xe9\r\n1,q.wav,l.wav,r.wav,resp: R"));
    }

private:
    std::optional<QTemporaryDir> dir; // a new one for each test
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The child of endedWindowsJournalFound: a journal with one answer, then
    // the end that leaves everything as it is.
    if (argc == 3 && std::strcmp(argv[1], "--journal-then-end") == 0) {
        Journal j;
        QString error;
        if (!j.open(app.arguments().at(2), &error) || !j.appended(QStringLiteral("1,q.wav,l.wav,r.wav,resp: L"))) {
            std::fprintf(stderr, "%s\n", qPrintable(error + j.lastError()));
            return 1;
        }
        TerminateProcess(GetCurrentProcess(), 9);
    }
    const UINT want = argc > 1 ? UINT(std::strtoul(argv[1], nullptr, 10)) : 0;
    if (want != 950 && want != 1252) {
        std::fprintf(stderr, "usage: %s 950|1252 [QTest options]\n", argv[0]);
        return 2;
    }
    if (GetACP() != want) {
        std::fprintf(stderr, "FAIL: the ANSI code page is %u, not %u: the rows are written for %u\n", GetACP(), want,
                     want);
        return 1;
    }
    // The program's name, then the QTest options.
    QStringList args = app.arguments();
    args.removeAt(1);
    if (want == 950) {
        tst_Big5System t;
        return QTest::qExec(&t, args);
    }
    tst_WesternSystem t;
    return QTest::qExec(&t, args);
}

#include "tst_windowsfiles.moc"
