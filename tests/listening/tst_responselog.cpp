// The response log's lines and the result file they are saved to.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QScrollBar>
#include <QTextCodec>
#include <cerrno>
#include <csignal>
#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "files.h"
#include "responselog.h"
#include "responselogview.h"
#include "systemfaults.h"


namespace {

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
    appendLine(&log, answerLine(1, "q01.wav", "a01.wav", "b01.wav", Side::Left));
    appendLine(&log, answerLine(2, "q02.wav", "a02.wav", "b02.wav", Side::Right));
}

// What another program does to the result file as a save fails.
enum OtherAction { Nothing, Appends, OverwritesTheEnd };

#ifndef Q_OS_WIN
// A log of `answers` answer lines, each 33 bytes and more.
QString longLog(int answers)
{
    QString log;
    for (int i = 1; i <= answers; ++i) {
        const auto side = i % 2 ? responselog::Side::Left : responselog::Side::Right;
        log += responselog::answerLine(i, "q.wav", "l.wav", "r.wav", side) + "\n";
    }
    return log;
}

// Another program that writes to the result file at the moment a save runs
// into the file size limit: run from SIGXFSZ, which the write that fails
// raises before it returns, with the limit lifted for its own write.
struct OtherProgram {
    static OtherAction action;
    static QByteArray path, lines;
    static rlimit unlimited;
    static void onLimit(int)
    {
        const int saved = errno;
        setrlimit(RLIMIT_FSIZE, &unlimited);
        const int fd = action == Nothing ? -1 : ::open(path.constData(), O_WRONLY | (action == Appends ? O_APPEND : 0));
        struct stat st {};
        if (fd >= 0 && action == Appends)
            (void)!::write(fd, lines.constData(), size_t(lines.size()));
        if (fd >= 0 && action == OverwritesTheEnd && ::fstat(fd, &st) == 0)
            (void)!::pwrite(fd, lines.constData(), size_t(lines.size()), st.st_size - lines.size());
        if (fd >= 0)
            ::close(fd);
        action = Nothing;
        errno = saved;
    }
};
OtherAction OtherProgram::action = Nothing;
QByteArray OtherProgram::path, OtherProgram::lines;
rlimit OtherProgram::unlimited{};
#endif

} // namespace

class tst_ResponseLog : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(dir.isValid()); }

    void lineFormats()
    {
        using namespace responselog;
        QCOMPARE(headerLine(), QString::fromUtf8("題號,題目, Lwavefile, Rwavefile, 反應"));
        QCOMPARE(listenerIdLine(QString()), QString::fromUtf8("受試者編號/ID: \n"));
        QCOMPARE(answerLine(12, "q,1.wav", "a.wav", " b.wav", Side::Right), QString::fromUtf8("12,q,1.wav,a.wav, b.wav,resp: R"));
    }

    void appendKeepsTextLiterally_data()
    {
        QTest::addColumn<QStringList>("appends");
        QTest::addColumn<QString>("plainText");
        QTest::addColumn<int>("paragraphs");
        QTest::newRow("first line of an empty log") << QStringList{"a"} << "a" << 1;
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
        QCOMPARE(log.toPlainText(), plainText);
        QCOMPARE(log.document()->blockCount(), paragraphs);
        QVERIFY2(!log.toHtml().contains("<b>S01"), "markup must not be interpreted");
        QVERIFY(!log.toHtml().contains("<img"));
    }

    // The newest line stays in view when the log was at its end, and a log
    // scrolled back by the examiner stays where it is.
    void appendKeepsTheScrollPosition()
    {
        QTextBrowser log;
        log.resize(191, 181);
        log.show();
        for (int i = 0; i < 60; ++i)
            responselog::appendLine(&log, QString::number(i));
        QScrollBar *bar = log.verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        bar->setValue(0);
        responselog::appendLine(&log, "after");
        QCOMPARE(bar->value(), 0);
    }

    // The five lines with none after the last; a second save starts on a new
    // line instead of running on from the first copy's last line.
    void exampleSessionSavedTwice()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows writes the code page's bytes: tst_windowsfiles has them");
#endif
        QTextBrowser log;
        fillExampleSession(log);
        QCOMPARE(log.document()->blockCount(), 5);
        const QString path = dir.filePath("resp.txt");
        const QByteArray once = kExampleSession.chopped(1);
        QString error;
        QVERIFY2(responselog::saveLogText(path, log.toPlainText(), &error), qPrintable(error));
        QCOMPARE(readFile(path), once);
        QVERIFY2(responselog::saveLogText(path, log.toPlainText(), &error), qPrintable(error));
        QCOMPARE(readFile(path), once + "\n" + once);
    }

    void appendsAfterWhatIsThere_data()
    {
        QTest::addColumn<bool>("fileBefore");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fileAfter");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("new file, a line") << false << QByteArray() << "a\nb" << true << QByteArray("a\nb");
        QTest::newRow("new file, an empty last paragraph") << false << QByteArray() << "a\n" << true << QByteArray("a\n");
        QTest::newRow("after a line break") << true << QByteArray("x\n") << "a" << true << QByteArray("x\na");
        QTest::newRow("after a last line without one") << true << QByteArray("x") << "a" << true << QByteArray("x\na");
        QTest::newRow("after CR LF") << true << QByteArray("x\r\n") << "a" << true << QByteArray("x\r\na");
        QTest::newRow("empty file") << true << QByteArray("") << "a" << true << QByteArray("a");
        QTest::newRow("empty log, no file") << false << QByteArray() << QString() << false << QByteArray();
        QTest::newRow("empty log, a file") << true << QByteArray("x") << QString() << true << QByteArray("x");
    }

    void appendsAfterWhatIsThere()
    {
        QFETCH(bool, fileBefore);
        QFETCH(QByteArray, before);
        QFETCH(QString, text);
        QFETCH(bool, fileAfter);
        QFETCH(QByteArray, after);
#ifdef Q_OS_WIN
        // The saved lines end with CR LF, what was there stays as it was.
        after = after.left(before.size()) + after.mid(before.size()).replace("\n", "\r\n");
#endif
        const QString path = dir.filePath(QStringLiteral("t%1.txt").arg(QTest::currentDataTag()));
        if (fileBefore)
            QVERIFY(writeFile(path, before));
        QString error;
        QVERIFY2(responselog::saveLogText(path, text, &error), qPrintable(error));
        QCOMPARE(QFile::exists(path), fileAfter);
        if (fileAfter)
            QCOMPARE(readFile(path), after);
    }

    // The reason line of each message: the common reasons in Chinese with the
    // system's words after them, any other in the system's words alone.
    void failures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Fault>("fault"); // how the file or its folder is made to refuse
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QByteArray>("earlier"); // the file there before, and after; null: none
        const QByteArray none, earlier = "earlier\n";
        QTest::newRow("missing folder") << dir.filePath("no/such/folder/resp.txt") << Fault::Nothing
                                        << "沒有這個檔案或資料夾（No such file or directory）" << none;
        QTest::newRow("folder as the file") << dir.filePath("folder") << Fault::Folder << "這是資料夾，不是檔案（Is a directory）"
                                            << none;
        QTest::newRow("under a regular file") << dir.filePath("plain.txt/resp.txt") << Fault::UnderAFile
                                              << "路徑中有一層不是資料夾（Not a directory）" << none;
        QTest::newRow("name too long") << dir.filePath(QString(300, 'n')) << Fault::Nothing << "File name too long" << none;
        QTest::newRow("folder not writable") << dir.filePath("closed/resp.txt") << Fault::UnwritableFolder
                                             << "沒有權限（Permission denied）" << none;
        QTest::newRow("file not writable") << dir.filePath("resp.txt") << Fault::ReadOnlyFile << "沒有權限（Permission denied）"
                                           << earlier;
        QTest::newRow("unchangeable file") << dir.filePath("resp.txt") << Fault::UnchangeableFile
                                           << "沒有權限（Operation not permitted）" << earlier;
    }

    // Faults that stop root too, since CI runs as root.
    void failures()
    {
        QFETCH(QString, path);
        QFETCH(Fault, fault);
        QFETCH(QString, reason);
        QFETCH(QByteArray, earlier);
        {
            const MadeFault made = makeFault(fault, path, earlier);
            if (!made.skip.isEmpty())
                QSKIP(qPrintable(made.skip));
            QVERIFY2(made.failed.isEmpty(), qPrintable(made.failed));
            QString error;
            const bool saved = made.during([&] {
                return responselog::saveLogText(path, QString::fromUtf8(kExampleSession), &error);
            });
            QVERIFY(!saved);
            QVERIFY2(error.contains(QFileInfo(path).fileName()), qPrintable(error));
            QVERIFY2(error.contains("\n原因：" + reason + "\n"), qPrintable(error));
            QVERIFY2(error.contains("反應紀錄仍完整保留在視窗中"), qPrintable(error));
            QCOMPARE(readFile(path), earlier.isNull() ? QByteArray("<unreadable>") : earlier);
        }
        QFile::remove(path);
    }

    // Never waits for a pipe's reader, never writes into a pipe or a device.
    void refusesWhatIsNotAFile_data()
    {
        QTest::addColumn<QString>("path"); // "": the fault's, in the test's folder
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("reader"); // the pipe is open for reading
        QTest::newRow("a pipe nobody reads") << "" << Fault::Fifo << false;
        QTest::newRow("a pipe with a reader") << "" << Fault::Fifo << true;
        QTest::newRow("a link to a pipe") << "" << Fault::FifoLink << false;
        QTest::newRow("a device") << "/dev/full" << Fault::Nothing << false;
    }

    void refusesWhatIsNotAFile()
    {
#ifdef Q_OS_WIN
        QSKIP("no FIFO in a folder and no /dev on Windows");
#else
        QFETCH(QString, path);
        QFETCH(Fault, fault);
        QFETCH(bool, reader);
        if (path.isEmpty())
            path = dir.filePath("pipe.txt");
        const MadeFault made = makeFault(fault, path);
        QVERIFY2(made.skip.isEmpty() && made.failed.isEmpty(), qPrintable(made.skip + made.failed));
        const int fd = reader ? ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK) : -1;
        QVERIFY(fd >= 0 || !reader);
        QString error;
        const bool ok = responselog::saveLogText(path, QString::fromUtf8(kExampleSession), &error);
        QByteArray got(64, '\0');
        const ssize_t n = fd >= 0 ? ::read(fd, got.data(), got.size()) : -1;
        if (fd >= 0)
            ::close(fd);
        if (fault != Fault::Nothing)
            QFile::remove(path);
        QFile::remove(made.target);
        QVERIFY(!ok);
        QVERIFY2(error.contains(QString::fromUtf8("不是一般檔案")) && error.contains(QFileInfo(path).fileName()),
                 qPrintable(error));
        QVERIFY2(n <= 0, "the log went into the pipe");
#endif
    }

    // The disk takes only part of the text: the save fails and the file keeps its earlier content.
    void partialWriteIsUndone()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows has no per-process file size limit");
#endif
        const QString path = dir.filePath("limited.txt");
        QVERIFY(writeFile(path, QByteArray(3000, 'x')));
        QString log;
        for (int i = 1; i <= 200; ++i) {
            const auto side = i % 2 ? responselog::Side::Left : responselog::Side::Right;
            log += responselog::answerLine(i, "q.wav", "l.wav", "r.wav", side) + "\n";
        }
        QString error;
        bool ok = true;
        {
            const FileSizeLimit limit(4096);
            QVERIFY(limit.ok());
            ok = responselog::saveLogText(path, log, &error);
        }
        QVERIFY(!ok);
        QVERIFY2(error.contains("limited.txt"), qPrintable(error));
        QVERIFY2(error.contains("\n原因：檔案超過允許的大小（File too large）\n檔案保持存檔前的內容。\n"),
                 qPrintable(error));
        QCOMPARE(readFile(path), QByteArray(3000, 'x'));
    }

    void failedSaveKeepsOthersLines_data()
    {
        QTest::addColumn<bool>("fileBefore");
        QTest::addColumn<int>("other"); // what another program does as the save fails
        QTest::addColumn<bool>("fileAfter");
        QTest::addColumn<QString>("state"); // what the message says became of the file
        QTest::newRow("new file") << false << int(Nothing) << false
                                  << "存檔前沒有這個檔案，這次建立的檔案已經刪除。";
        QTest::newRow("another program appends") << true << int(Appends) << true
                                                 << "存檔期間有其他程式也寫入了這個檔案";
        QTest::newRow("another program overwrites the end") << true << int(OverwritesTheEnd) << true
                                                            << "存檔期間有其他程式也寫入了這個檔案";
        QTest::newRow("new file, another program appends") << false << int(Appends) << true
                                                           << "存檔期間有其他程式也寫入了這個檔案";
    }

    // A save cut short by the file size limit takes back only what it wrote
    // itself, and only while that is still the end of the file: lines that
    // another program wrote meanwhile stay, and the message says what may
    // be at the end. A file the save made is removed again.
    void failedSaveKeepsOthersLines()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows has no per-process file size limit");
#else
        QFETCH(bool, fileBefore);
        QFETCH(int, other);
        QFETCH(bool, fileAfter);
        QFETCH(QString, state);
        const QString path = dir.filePath("limited.txt");
        QFile::remove(path);
        const QByteArray before(3000, 'x');
        if (fileBefore)
            QVERIFY(writeFile(path, before));
        const QByteArray theirs = "other program's line 1\nother program's line 2\n";
        QString error;
        bool ok = true;
        {
            const FileSizeLimit limit(4096);
            QVERIFY(limit.ok());
            QVERIFY(getrlimit(RLIMIT_FSIZE, &OtherProgram::unlimited) == 0);
            OtherProgram::unlimited.rlim_cur = OtherProgram::unlimited.rlim_max;
            OtherProgram::action = OtherAction(other);
            OtherProgram::path = QFile::encodeName(path);
            OtherProgram::lines = theirs;
            struct sigaction onLimit {}, saved {};
            onLimit.sa_handler = &OtherProgram::onLimit;
            QVERIFY(sigaction(SIGXFSZ, &onLimit, &saved) == 0);
            ok = responselog::saveLogText(path, longLog(200), &error);
            sigaction(SIGXFSZ, &saved, nullptr);
        }
        QVERIFY(!ok);
        QCOMPARE(QFileInfo::exists(path), fileAfter);
        if (fileAfter) {
            const QByteArray after = readFile(path);
            QVERIFY(after.startsWith(fileBefore ? before : QByteArray("1,q.wav")));
            QVERIFY2(after.endsWith(theirs), after.right(200).constData());
            // Their lines came after ours, or in place of ours: the file is as it was then.
            QCOMPARE(after.size(), 4096 + (other == Appends ? theirs.size() : 0));
            QVERIFY2(error.contains("檔案末尾可能留有這次沒寫完的部分紀錄"), qPrintable(error));
        }
        QVERIFY2(error.contains("limited.txt") && error.contains("\n原因：檔案超過允許的大小（File too large）\n" + state),
                 qPrintable(error));
#endif
    }

    // A relative name in a working folder that was removed: the message names
    // the folder it was in, not the bare name.
    void workingFolderGone()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows lets no one remove a working folder");
#else
        const QString gone = dir.filePath("session");
        QVERIFY(QDir(dir.path()).mkdir("session"));
        const QString real = QFileInfo(gone).canonicalFilePath(); // as the system names it
        const QString back = QDir::currentPath();
        QVERIFY(QDir::setCurrent(gone));
        QVERIFY(QDir(dir.path()).rmdir("session"));
        QString error;
        const bool saved = responselog::saveLogText("resp.txt", QString::fromUtf8(kExampleSession), &error,
                                                    responselog::Link::Refuse);
        QVERIFY(QDir::setCurrent(back));
        QVERIFY(!saved);
        QVERIFY2(error.startsWith("無法把反應紀錄存到「" + real + "/resp.txt」（程式的工作資料夾已經被刪除了）。\n"),
                 qPrintable(error));
        QVERIFY2(error.contains("\n原因：沒有這個檔案或資料夾（No such file or directory）\n"), qPrintable(error));
        QVERIFY(!QFileInfo::exists(gone));
#endif
    }

    void linkAtTheName_data()
    {
        QTest::addColumn<Fault>("fault"); // what is at the result file's name; a file there holds "# mine\n"
        QTest::addColumn<bool>("refuse");   // Link::Refuse: the default name, nobody picked it
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QByteArray>("target"); // what the link's target holds after
        QTest::newRow("a link to another file, default name") << Fault::Link << true << false << QByteArray("# mine\n");
        QTest::newRow("a link to nowhere, default name") << Fault::DanglingLink << true << false << QByteArray("<unreadable>");
        QTest::newRow("a link to a folder, default name") << Fault::FolderLink << true << false << QByteArray("<unreadable>");
        QTest::newRow("a link the examiner picked") << Fault::Link << false << true << "# mine\n" + kExampleSession.chopped(1);
        QTest::newRow("a file, default name") << Fault::File << true << true << QByteArray("<unreadable>");
        QTest::newRow("no file yet, default name") << Fault::Nothing << true << true << QByteArray("<unreadable>");
    }

    // A test folder may come from anyone: a link planted at the default
    // result file's name is not followed, and nothing is written anywhere.
    // A name the examiner picked is what they picked.
    void linkAtTheName()
    {
#ifdef Q_OS_WIN
        QSKIP("QFile::link makes a shortcut on Windows: tst_fileio's appendLinks makes real links where the system lets it");
#else
        QFETCH(Fault, fault);
        QFETCH(bool, refuse);
        QFETCH(bool, saved);
        QFETCH(QByteArray, target);
        const QString path = dir.filePath("resp.txt");
        QFile::remove(path); // the rows share the folder
        const QByteArray mine = "# mine\n";
        const MadeFault made = makeFault(fault, path, mine);
        QVERIFY2(made.skip.isEmpty() && made.failed.isEmpty(), qPrintable(made.skip + made.failed));
        const bool link = !made.target.isEmpty();
        QString error;
        const QByteArray log = kExampleSession.chopped(1);
        QCOMPARE(responselog::saveLogText(path, QString::fromUtf8(log), &error,
                                          refuse ? responselog::Link::Refuse : responselog::Link::Follow),
                 saved);
        const QFileInfo at(made.target);
        QCOMPARE(link && at.isFile() ? readFile(made.target) : QByteArray("<unreadable>"), target);
        QCOMPARE(QFileInfo(path).isSymLink(), link);
        const bool emptyFolder = !at.isDir() || QDir(made.target).isEmpty();
        QFile::remove(made.target);
        QDir().rmdir(made.target);
        if (saved) {
            QVERIFY2(error.isEmpty(), qPrintable(error));
            if (!link)
                QCOMPARE(readFile(path), fault == Fault::File ? mine + log : log);
            return;
        }
        QVERIFY2(error.startsWith("無法把反應紀錄存到「" + path + "」。\n原因：它是符號連結")
                     && error.contains("沒有寫入任何資料") && error.contains("「結果存檔」視窗中自己選一個檔案")
                     && error.contains("反應紀錄仍完整保留在視窗中"),
                 qPrintable(error));
        QVERIFY(emptyFolder);
#endif
    }

    // A character the system encoding lacks stops the save before the file is touched.
    void unencodableCharacterWritesNothing()
    {
#ifdef Q_OS_WIN
        QSKIP("the code page is the encoding on Windows, not Qt's codec: tst_windowsfiles runs under cp950 and cp1252");
#endif
        QTextCodec *saved = QTextCodec::codecForLocale();
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
        const QString path = dir.filePath("latin1.txt");
        QVERIFY(writeFile(path, "before\n"));
        QString error;
        const bool ok = responselog::saveLogText(path, QString::fromUtf8("café\n受試者編號/ID: S01"), &error);
        QTextCodec::setCodecForLocale(saved);
        QVERIFY(!ok);
        QVERIFY2(error.contains(QString::fromUtf8("受")) && error.contains("U+53d7") && error.contains("latin1.txt")
                     && error.contains("Select All"),
                 qPrintable(error));
        QCOMPARE(readFile(path), QByteArray("before\n"));

        // A character beyond the first 65536 is named whole, not by its halves.
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
        const bool emoji = responselog::saveLogText(path, QString::fromUtf8("S01 😀"), &error);
        QTextCodec::setCodecForLocale(saved);
        QVERIFY(!emoji);
        QVERIFY2(error.contains(QString::fromUtf8("「😀」")) && error.contains("U+1f600"), qPrintable(error));
        QCOMPARE(readFile(path), QByteArray("before\n"));

        // A lone surrogate is no text in any encoding, also as the last character.
        for (const QString &broken : {QString::fromUtf8("S0") + QChar(0xD800) + QLatin1Char('1'),
                                      QString::fromUtf8("S01") + QChar(0xD800)}) {
            QVERIFY(!responselog::saveLogText(path, broken, &error));
            QVERIFY2(error.contains("U+d800"), qPrintable(error));
            QCOMPARE(readFile(path), QByteArray("before\n"));
        }

        // Text it can encode is written in that encoding, without a byte-order mark.
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
        const bool latin = responselog::saveLogText(path, QString::fromUtf8("café"), &error);
        QTextCodec::setCodecForLocale(saved);
        QVERIFY(latin);
        QCOMPARE(readFile(path), QByteArray("before\ncaf\xe9"));
    }

    // The system's own encoding, whatever it is here: a character it lacks
    // stops the save with the message and leaves the file alone; any other
    // text reads back from the file as it was. On Windows Qt's codec of the
    // code page writes "?" (or a look-alike: "a" for "ā") for what it lacks,
    // without a word, and the answers come out garbled.
    void systemEncodingWritesNoStandIn_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("mustFail");
        QTest::newRow("Chinese") << QString::fromUtf8("受試者編號/ID: S01") << false;
        QTest::newRow("accented letter") << QString::fromUtf8("caf\u00e9") << false;
        QTest::newRow("letter with a look-alike") << QString::fromUtf8("\u0101.wav") << false;
        QTest::newRow("euro sign") << QString::fromUtf8("\u20ac") << false;
        QTest::newRow("beyond the first 65536") << QString::fromUtf8("S01 \U0001F600") << false;
        QTest::newRow("lone surrogate") << QStringLiteral("S0") + QChar(0xDC00) << true;
    }

    void systemEncodingWritesNoStandIn()
    {
        QFETCH(QString, text);
        QFETCH(bool, mustFail);
        const QString path = dir.filePath("system.txt");
        QVERIFY(writeFile(path, "before\n"));
        QString error;
        const bool saved = responselog::saveLogText(path, text, &error);
        const QByteArray bytes = readFile(path);
        QFile::remove(path);
        if (saved) {
            QVERIFY(!mustFail);
            QVERIFY(bytes.startsWith("before\n"));
            // Read back as every program on this system reads the file.
            QCOMPARE(QTextCodec::codecForLocale()->toUnicode(bytes.mid(7)), text);
            return;
        }
        int first = 0; // the first character that is not ASCII
        while (text.at(first).unicode() < 0x80)
            ++first;
        const uint code = text.at(first).isHighSurrogate() ? QChar::surrogateToUcs4(text.at(first), text.at(first + 1))
                                                           : text.at(first).unicode();
        QVERIFY2(error.contains(QString::fromUtf8("無法以系統的文字編碼"))
                     && error.contains(QStringLiteral("U+%1").arg(code, 4, 16, QLatin1Char('0')))
                     && error.contains("system.txt") && error.contains(QString::fromUtf8("反應紀錄仍完整保留在視窗中")),
                 qPrintable(error));
        QCOMPARE(bytes, QByteArray("before\n"));
    }

private:
    QTemporaryDir dir;
};

QTEST_MAIN(tst_ResponseLog)
#include "tst_responselog.moc"
