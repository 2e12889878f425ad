// The journal of the response log: what it keeps, read back after a cut at
// any byte, and one journal per window.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QTest>
#include <csignal>
#ifndef Q_OS_WIN
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "files.h"
#include "journal.h"
#include "systemfaults.h"

#include <sys/stat.h>

namespace {


} // namespace

class tst_Journal : public QObject
{
    Q_OBJECT

private slots:
    void init() { dir.reset(new QTemporaryDir); QVERIFY(dir->isValid()); }

    // A session's changes come back as the log and the position they made.
    void keepsTheLogAndPosition()
    {
        Journal j;
        QString error;
        QVERIFY2(j.open(dir->path(), &error), qPrintable(error));
        QVERIFY(j.appended("受試者編號/ID: S\t01\\x\n"));
        QVERIFY(j.appended("old answer"));
        QVERIFY(j.cleared()); // Reset
        QVERIFY(j.appended("題號,題目, Lwavefile, Rwavefile, 反應"));
        journal::Position p;
        p.table = dir->filePath("a\ttable.csv");
        p.tableHash = "abc123";
        p.soundFolder = "./stiw";
        p.item = 3;
        p.randomOrder = true;
        p.open = true;
        QVERIFY(j.position(p));
        QVERIFY(j.appended("3,q.wav,l.wav,r.wav,resp: L"));

        const journal::ReadResult r = journal::readFile(j.path());
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.contents.appended,
                 QStringList({"題號,題目, Lwavefile, Rwavefile, 反應", "3,q.wav,l.wav,r.wav,resp: L"}));
        QVERIFY(r.contents.unsaved);
        QVERIFY(r.contents.hasPosition);
        QVERIFY(r.contents.position == p);
        QVERIFY(qAbs(r.contents.lastAppended.msecsTo(QDateTime::currentDateTimeUtc())) < 60000);

        QVERIFY(j.saved());
        QVERIFY(!journal::readFile(j.path()).contents.unsaved);
        // Escapes survive: a tab, a line break and a backslash in one text.
        QVERIFY(j.appended("a\tb\nc\\n"));
        QCOMPARE(journal::readFile(j.path()).contents.appended.last(), QStringLiteral("a\tb\nc\\n"));
    }

    // Cut at every byte of its last record, a journal still gives every
    // record before it, and never refuses them.
    void tornLastRecord()
    {
        Journal j;
        QString error;
        QVERIFY(j.open(dir->path(), &error));
        QVERIFY(j.appended("受試者編號/ID: S01\n"));
        QVERIFY(j.appended("1,q.wav,l.wav,r.wav,resp: R"));
        const QByteArray whole = readFile(j.path());
        QVERIFY(j.appended("2,q2.wav,l2.wav,r2.wav,resp: L"));
        const QByteArray longer = readFile(j.path());
        for (int cut = whole.size(); cut < longer.size(); ++cut) {
            const journal::ReadResult r = journal::parse(longer.left(cut));
            QVERIFY2(r.ok, qPrintable(QString::number(cut) + ": " + r.error));
            QCOMPARE(r.contents.appended.size(), 2);
            QCOMPARE(r.contents.appended.last(), QStringLiteral("1,q.wav,l.wav,r.wav,resp: R"));
        }
        QCOMPARE(journal::parse(longer).contents.appended.size(), 3);
    }

    void refusesWhatItCannotRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("says");
        QTest::newRow("newer format") << QByteArray("tovi-journal\t2\nA\t0\tx\n") << "較新版本";
        QTest::newRow("not a journal") << QByteArray("hello\n") << "不是 tovi 的日誌檔";
        QTest::newRow("empty") << QByteArray() << "空的";
        QTest::newRow("torn first line") << QByteArray("tovi-jour") << "空的";
    }

    void refusesWhatItCannotRead()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, says);
        const journal::ReadResult r = journal::parse(bytes);
        QVERIFY(!r.ok);
        QVERIFY2(r.error.contains(says), qPrintable(r.error));
    }

    // Two windows at once: two journals, neither taken for an orphan while
    // its window runs; one left with unsaved answers is found once its lock goes.
    void oneJournalPerWindow()
    {
        QString error;
        auto a = std::make_unique<Journal>();
        auto b = std::make_unique<Journal>();
        QVERIFY(a->open(dir->path(), &error));
        QVERIFY(b->open(dir->path(), &error));
        QVERIFY(a->path() != b->path());
        QVERIFY(a->appended("from a"));
        QVERIFY(b->appended("from b"));
        QCOMPARE(journal::orphans(dir->path()), QStringList());

        const QString aPath = a->path();
        a.reset(); // ends without a clean close, as at a crash: the lock goes, the file stays
        QCOMPARE(journal::orphans(dir->path()), QStringList{aPath});
        QCOMPARE(journal::readFile(aPath).contents.appended, QStringList{"from a"});

        // A clean end with everything saved removes the journal.
        const QString bPath = b->path();
        QVERIFY(b->saved());
        b->close();
        QVERIFY(!QFile::exists(bPath));
    }

    // A window that was cut off (a crash, a power cut) leaves its lock with
    // its process number in it, and numbers come round again: on Windows soon,
    // after a restart at once, so the lock can hold the number this process
    // has now. Such a lock is no one's and its journal is offered; one this
    // process really holds is not.
    void lockWithOwnNumberIsLeftBehind()
    {
        auto j = std::make_unique<Journal>();
        QString error;
        QVERIFY2(j->open(dir->path(), &error), qPrintable(error));
        QVERIFY(j->appended("1,q.wav,l.wav,r.wav,resp: L"));
        const QString path = j->path();
        const QString lockPath = path + ".lock";
        const QByteArray lockBytes = readFile(lockPath);
        QVERIFY2(lockBytes.startsWith(QByteArray::number(QCoreApplication::applicationPid()) + '\n'),
                 lockBytes.constData());
        QCOMPARE(journal::orphans(dir->path()), QStringList()); // held: a running window's
        j.reset(); // gone without a clean end...
        QVERIFY(writeFile(lockPath, lockBytes)); // ...and its lock left as it was written
        QCOMPARE(journal::orphans(dir->path()), QStringList{path});
        QCOMPARE(journal::readFile(path).contents.appended, QStringList{"1,q.wav,l.wav,r.wav,resp: L"});
    }

    // A journal that cannot be made says so; later records write nothing
    // (and fail nothing), while it still follows whether answers are unsaved.
    void unwritableFolder()
    {
        QVERIFY(QFile(dir->filePath("file")).open(QIODevice::WriteOnly));
        Journal j;
        QString error;
        QVERIFY(!j.open(dir->filePath("file/journals"), &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!j.isOpen());
        QVERIFY(j.appended("x"));
        QVERIFY(j.unsaved());
        QVERIFY(j.saved());
        QVERIFY(!j.unsaved());
        QVERIFY(j.path().isEmpty());
    }

    // A journals folder that is a link leads elsewhere: nothing is written
    // there, and the message names the folder and where it leads.
    void linkedFolderRefused()
    {
#ifdef Q_OS_WIN
        QSKIP("links are tried on Linux; the Windows build refuses junctions the same way");
#endif
        QVERIFY(QDir(dir->path()).mkdir("elsewhere"));
        const QString folder = dir->filePath("tovi");
        QVERIFY(QFile::link(dir->filePath("elsewhere"), folder));
        Journal j;
        QString error;
        QVERIFY(!j.open(folder, &error));
        QVERIFY2(error.contains(folder) && error.contains(dir->filePath("elsewhere")) && error.contains("連結"),
                 qPrintable(error));
        QCOMPARE(QDir(dir->filePath("elsewhere")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        QVERIFY(j.open(dir->filePath("elsewhere"), &error)); // the folder itself is fine
    }

    // Folders above the journal's that are missing are made.
    void makesMissingFolders()
    {
        Journal j;
        QString error;
        QVERIFY2(j.open(dir->filePath("a/b/c"), &error), qPrintable(error));
        QCOMPARE(QFileInfo(j.path()).path(), dir->filePath("a/b/c"));
        QVERIFY(j.appended("x"));
        QCOMPARE(journal::readFile(j.path()).contents.appended, QStringList{"x"});
    }

    // Why a journal cannot be made, in the system's words with the common
    // reasons in Chinese; "F" stands for the folder.
    void openFailures_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<Fault>("fault"); // what makes the folder refuse a journal
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("reason");
        QTest::newRow("under a regular file") << "file/journals" << Fault::Nothing << "無法建立資料夾「F」："
                                              << "路徑中有一層不是資料夾（Not a directory）";
        QTest::newRow("a file where the folder goes") << "file" << Fault::Nothing << "無法建立資料夾「F」："
                                                      << "路徑中有一層不是資料夾（Not a directory）";
        QTest::newRow("folder not writable") << "closed" << Fault::UnwritableFolder << "無法鎖定日誌檔「F/journal-"
                                             << "沒有權限（Permission denied）";
        QTest::newRow("unchangeable folder") << "fixed" << Fault::UnchangeableFolder << "無法鎖定日誌檔「F/journal-"
                                             << "沒有權限（Operation not permitted）";
    }

    void openFailures()
    {
        QFETCH(QString, folder);
        QFETCH(Fault, fault);
        QFETCH(QString, start);
        QFETCH(QString, reason);
        const QString at = dir->filePath(folder);
        QVERIFY(writeFile(dir->filePath("file"), "a file, not a folder"));
        const MadeFault made = makeFault(fault, at + "/journal-x.txt"); // the folder a journal would go in
        if (!made.skip.isEmpty())
            QSKIP(qPrintable(made.skip));
        QVERIFY2(made.failed.isEmpty(), qPrintable(made.failed));
        Journal j;
        QString error;
        const bool opened = made.during([&] { return j.open(at, &error); });
        QVERIFY(!opened);
        start.replace("「F", "「" + at);
        QVERIFY2(error.startsWith(start) && error.endsWith("：" + reason), qPrintable(error));
        QVERIFY(!j.isOpen());
        if (fault != Fault::Nothing)
            QCOMPARE(QDir(at).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // The journal's file system refuses: read-only from the start, or full
    // mid-test, when the write fails and the journal closes.
    void failsOnOwnFileSystem_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("says");
        QTest::newRow("read-only") << true << "無法鎖定日誌檔「F/journal-%：檔案系統是唯讀的（Read-only file system）";
        QTest::newRow("full") << false << "無法寫入日誌檔「F/journal-%：磁碟空間不足（No space left on device）";
    }

    void failsOnOwnFileSystem()
    {
        QFETCH(bool, readOnly);
        QFETCH(QString, says);
        const QString folder = dir->filePath("own");
        QVERIFY(QDir(dir->path()).mkdir("own"));
        const OwnFileSystemRun run = inOwnFileSystem(folder, 64 << 10, readOnly, [] { return true; }, [&] {
            Journal j;
            QString error;
            if (!j.open(folder, &error))
                return QStringList{error, "not opened"};
            if (!j.appended("1,q.wav,l.wav,r.wav,resp: L"))
                return QStringList{j.lastError(), "first answer not kept"};
            // The rest of the disk goes to another file.
            QFile fill(folder + "/fill");
            if (!fill.open(QIODevice::WriteOnly))
                return QStringList{"<no fill>"};
            while (fill.write(QByteArray(4096, 'f')) > 0 && fill.flush()) {
            }
            const bool kept = j.appended(QString(8192, 'a'));
            return QStringList{kept ? "kept" : j.lastError(), j.isOpen() ? "open" : "closed",
                               journal::readFile(j.path()).contents.appended.join('|')};
        });
        if (!run.made)
            QSKIP(qPrintable("no file system of its own here: " + run.why));
        const QStringList parts = says.replace("「F", "「" + folder).split('%');
        QVERIFY2(run.result.value(0).startsWith(parts[0]) && run.result.value(0).endsWith(parts[1]),
                 qPrintable(run.result.join('\n')));
        if (!readOnly)
            QCOMPARE(run.result.mid(1), (QStringList{"closed", "1,q.wav,l.wav,r.wav,resp: L"}));
    }

    // A journal that cannot be read is never taken for an empty one, which
    // would be removed with its answers.
    void readFailures_data()
    {
        QTest::addColumn<Fault>("fault"); // a file there is a journal's first line
        QTest::addColumn<QString>("message"); // %1: the journal's path
        QTest::newRow("missing") << Fault::Nothing << "無法讀取日誌檔「%1」：沒有這個檔案或資料夾（No such file or directory）";
        QTest::newRow("not readable") << Fault::UnreadableFile << "無法讀取日誌檔「%1」：沒有權限（Permission denied）";
        QTest::newRow("reading fails") << Fault::FailingReads << "無法讀取日誌檔「%1」：Input/output error";
        QTest::newRow("a pipe") << Fault::Fifo << "日誌檔「%1」不是一般檔案。";
    }

    void readFailures()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, message);
        const QString path = dir->filePath("journal-x.txt");
        const MadeFault made = makeFault(fault, path, "tovi-journal\t1\n");
        if (!made.skip.isEmpty())
            QSKIP(qPrintable(made.skip));
        QVERIFY2(made.failed.isEmpty(), qPrintable(made.failed));
        const journal::ReadResult r = made.during([&] { return journal::readFile(path); });
        QVERIFY(!r.ok);
        QVERIFY(!r.incomplete);
        QCOMPARE(r.error, message.arg(path));
    }

    // The disk stops taking the journal mid-test (here a file size limit, which
    // stops root too): the write fails, says why, and the journal closes.
    void writeFailsMidTest()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows has no per-process file size limit");
#endif
        Journal j;
        QString error;
        QVERIFY(j.open(dir->path(), &error));
        QVERIFY(j.appended("1,q.wav,l.wav,r.wav,resp: L"));
        bool ok = true;
        {
            const FileSizeLimit limit(QFileInfo(j.path()).size());
            QVERIFY(limit.ok());
            ok = j.appended("2,q.wav,l.wav,r.wav,resp: R");
        }
        QVERIFY(!ok);
        QVERIFY(!j.isOpen());
        QVERIFY2(j.lastError().contains(QFileInfo(j.path()).fileName()), qPrintable(j.lastError()));
        QVERIFY2(j.lastError().endsWith("：檔案超過允許的大小（File too large）"), qPrintable(j.lastError()));
        QCOMPARE(journal::readFile(j.path()).contents.appended, QStringList{"1,q.wav,l.wav,r.wav,resp: L"});
    }

    // A window killed outright (no destructor runs, its lock file stays with
    // a process that is gone) leaves a journal the next start finds.
    void killedWindowsJournalFound()
    {
#ifdef Q_OS_WIN
        QSKIP("no fork on Windows: tst_windowsfiles kills a process of its own");
#else
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            Journal j;
            QString error;
            const bool ok = j.open(dir->path(), &error) && j.appended("1,q.wav,l.wav,r.wav,resp: L");
            _exit(ok ? 0 : 1);
        }
        int status = -1;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QCOMPARE(QDir(dir->path()).entryList({"*.lock"}, QDir::Files).size(), 1); // the dead process's lock
        const QStringList found = journal::orphans(dir->path());
        QCOMPARE(found.size(), 1);
        QCOMPARE(journal::readFile(found.first()).contents.appended, QStringList{"1,q.wav,l.wav,r.wav,resp: L"});
#endif
    }

    // A lock no window that runs could have written hides nothing: its
    // journal is offered. So is one in a folder where no lock can be made.
    void locksThatHideNothing_data()
    {
        QTest::addColumn<QString>("lock");
        QTest::newRow("empty lock file") << "empty";
        QTest::newRow("garbage in the lock file") << "garbage";
        QTest::newRow("a link to nowhere") << "dangling link";
        QTest::newRow("a link to a file") << "link";
        QTest::newRow("a read-only folder") << "read-only";
        QTest::newRow("a full folder") << "full";
        QTest::newRow("a read-only folder, a killed window's lock") << "read-only, killed";
        QTest::newRow("a full folder, a killed window's lock") << "full, killed";
    }

    void locksThatHideNothing()
    {
        QFETCH(QString, lock);
#ifdef Q_OS_WIN
        if (lock.contains("link") || lock.startsWith("read-only") || lock.startsWith("full"))
            QSKIP("links and file systems of its own are tried on Linux");
#endif
        const QByteArray journalBytes = "tovi-journal\t1\nA\t1\t1,q.wav,l.wav,r.wav,resp: L\n";
        const QString name = "journal-20260101-000000-000-1-00000000.txt";
        if (lock.startsWith("read-only") || lock.startsWith("full")) {
            const QString folder = dir->filePath("own");
            // A window killed outright: its journal and its lock stay.
            auto killedWindow = [&] {
#ifndef Q_OS_WIN
                const pid_t child = fork();
                if (child == 0) {
                    Journal j;
                    QString error;
                    _exit(j.open(folder, &error) && j.appended("1,q.wav,l.wav,r.wav,resp: L") ? 0 : 1);
                }
                int status = -1;
                return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0
                    && QDir(folder).entryList({"*.lock"}, QDir::Files).size() == 1;
#else
                return false;
#endif
            };
            QVERIFY(QDir(dir->path()).mkdir("own"));
            auto fill = [&] {
                QFile f(folder + "/fill");
                if (!f.open(QIODevice::WriteOnly))
                    return false;
                while (f.write(QByteArray(4096, 'f')) > 0 && f.flush()) {
                }
                return true;
            };
            const bool killed = lock.endsWith("killed");
            const OwnFileSystemRun run = inOwnFileSystem(
                folder, 64 << 10, lock.startsWith("read-only"),
                [&] {
                    return (killed ? killedWindow() : writeFile(folder + "/" + name, journalBytes))
                        && (!lock.startsWith("full") || fill());
                },
                [&] {
                    QStringList found;
                    for (const QString &path : journal::orphans(folder))
                        found << journal::readFile(path).contents.appended;
                    return found;
                });
            if (!run.made)
                QSKIP(qPrintable("no file system of its own here: " + run.why));
            QCOMPARE(run.result, QStringList{"1,q.wav,l.wav,r.wav,resp: L"});
            return;
        }
        const QString path = dir->filePath(name);
        QVERIFY(writeFile(path, journalBytes));
        if (lock == "empty" || lock == "garbage")
            QVERIFY(writeFile(path + ".lock", lock == "empty" ? QByteArray() : QByteArray("\x01\x02 no lock\n")));
        else
            QVERIFY(QFile::link(lock == "link" ? path : dir->filePath("nowhere"), path + ".lock"));
        QCOMPARE(journal::orphans(dir->path()), QStringList{path});
        QCOMPARE(readFile(path), journalBytes); // a link's target is left alone
    }

    // An orphan stays locked while it is being offered: a second window
    // started meanwhile does not offer it too.
    void orphanHeldUntilLetGo()
    {
        auto j = std::make_unique<Journal>();
        QString error;
        QVERIFY2(j->open(dir->path(), &error), qPrintable(error));
        QVERIFY(j->appended("1,q.wav,l.wav,r.wav,resp: L"));
        const QString path = j->path();
        j.reset();
        {
            std::vector<journal::Orphan> taken = journal::takeOrphans(dir->path());
            QCOMPARE(taken.size(), std::size_t(1));
            QCOMPARE(taken.front().path, path);
            QCOMPARE(journal::orphans(dir->path()), QStringList());
        }
        QCOMPARE(journal::orphans(dir->path()), QStringList{path});
    }

    // A save begun and never said to have ended: done when the result file
    // ends with what it was to write, not done otherwise.
    void saveCutBeforeItsRecord_data()
    {
        QTest::addColumn<QByteArray>("file"); // the result file afterwards; "-": none
        QTest::addColumn<QString>("after");   // a record after the save's
        QTest::addColumn<bool>("saved");
        const QByteArray log = "1,q.wav,l.wav,r.wav,resp: L";
        QTest::newRow("written") << QByteArray("earlier\n" + log) << "" << true;
        QTest::newRow("written, the file's only content") << log << "" << true;
        QTest::newRow("not written") << QByteArray("earlier\n") << "" << false;
        QTest::newRow("no file") << QByteArray("-") << "" << false;
        QTest::newRow("half written") << QByteArray("earlier\n" + log.left(10)) << "" << false;
        QTest::newRow("another program's line after it") << QByteArray(log + "\nother") << "" << false;
        QTest::newRow("a pipe there now") << QByteArray("fifo") << "" << false;
        QTest::newRow("an answer after it") << QByteArray(log) << "A" << false;
        QTest::newRow("said to be saved") << QByteArray(log) << "S" << false;
    }

    void saveCutBeforeItsRecord()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, after);
        QFETCH(bool, saved);
        const QByteArray log = "1,q.wav,l.wav,r.wav,resp: L";
        const QString result = dir->filePath("resp.txt");
        if (file == "fifo") {
#ifdef Q_OS_WIN
            QSKIP("no FIFO in a folder on Windows");
#else
            QCOMPARE(::mkfifo(QFile::encodeName(result).constData(), 0600), 0);
#endif
        } else if (file != "-") {
            QVERIFY(writeFile(result, file));
        }
        Journal j;
        QString error;
        QVERIFY(j.open(dir->filePath("journals"), &error));
        QVERIFY(j.appended(QString::fromUtf8(log)));
        QVERIFY(j.saving(result, log));
        if (after == "A")
            QVERIFY(j.appended("2,q.wav,l.wav,r.wav,resp: R"));
        else if (after == "S")
            QVERIFY(j.saved());
        const journal::Contents c = journal::readFile(j.path()).contents;
        QCOMPARE(journal::savedMeanwhile(c), saved);
        QCOMPARE(c.unsaved, after != "S");
    }

    // Taken over, a journal its window was cut off in while writing a record
    // loses that record only: what is written next is read back whole.
    void adoptDropsATornRecord()
    {
        const QString path = dir->filePath("journal-20260101-000000-000-1-00000000.txt");
        QVERIFY(writeFile(path, "tovi-journal\t1\nA\t1\tfirst\nA\t2\tsec"));
        std::vector<journal::Orphan> taken = journal::takeOrphans(dir->path());
        QCOMPARE(taken.size(), std::size_t(1));
        const journal::ReadResult before = journal::readFile(path);
        QCOMPARE(before.contents.appended, QStringList{"first"});
        Journal j;
        QString error;
        QVERIFY2(j.adopt(taken.front(), before.contents, &error), qPrintable(error));
        QCOMPARE(j.path(), path);
        QVERIFY(j.unsaved());
        QVERIFY(j.appended("third"));
        QCOMPARE(journal::readFile(path).contents.appended, (QStringList{"first", "third"}));
        // This window holds it now.
        QCOMPARE(journal::orphans(dir->path()), QStringList());
        QVERIFY(j.saved());
        j.close();
        QVERIFY(!QFile::exists(path));
    }

    // What the start-up box says of a journal, and whether it is offered at
    // all: read back from the log's own line formats.
    void summaries_data()
    {
        QTest::addColumn<QStringList>("appended");
        QTest::addColumn<bool>("unsaved");
        QTest::addColumn<QString>("id"); // "-" for none entered
        QTest::addColumn<int>("answers");
        QTest::addColumn<bool>("offered");

        const QString header = QStringLiteral("題號,題目, Lwavefile, Rwavefile, 反應");
        QTest::newRow("answers after an ID")
            << QStringList{header, "受試者編號/ID: S01\n", "1,q.wav,l.wav,r.wav,resp: L", "2,q.wav,l.wav,r.wav,resp: R"}
            << true << "S01" << 2 << true;
        QTest::newRow("the last ID entered")
            << QStringList{"受試者編號/ID: A\n", "1,q.wav,l.wav,r.wav,resp: L", "受試者編號/ID: B\n"} << true << "B" << 1
            << true;
        QTest::newRow("an empty ID") << QStringList{"受試者編號/ID: \n", "1,q.wav,l.wav,r.wav,resp: R"} << true << ""
                                     << 1 << true;
        QTest::newRow("no ID") << QStringList{header, "1,q.wav,l.wav,r.wav,resp: R"} << true << "-" << 1 << true;
        QTest::newRow("lines of one text") << QStringList{"1,a.wav,l.wav,r.wav,resp: L\n2,b.wav,l.wav,r.wav,resp: R"}
                                           << true << "-" << 2 << true;
        // Nothing to lose: not offered, removed.
        QTest::newRow("an ID only") << QStringList{header, "受試者編號/ID: S01\n"} << true << "S01" << 0 << false;
        QTest::newRow("an ID that ends like an answer")
            << QStringList{"受試者編號/ID: x,resp: L\n"} << true << "x,resp: L" << 0 << false;
        QTest::newRow("saved") << QStringList{"1,q.wav,l.wav,r.wav,resp: L"} << false << "-" << 1 << false;
    }
    void summaries()
    {
        QFETCH(QStringList, appended);
        QFETCH(bool, unsaved);
        QFETCH(QString, id);
        QFETCH(int, answers);
        QFETCH(bool, offered);

        journal::Contents c;
        c.appended = appended;
        c.unsaved = unsaved;
        c.lastAppended = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
        const journal::Summary s = journal::summarize(c);
        QCOMPARE(s.hasListenerId ? s.listenerId : QStringLiteral("-"), id);
        QCOMPARE(s.answers, answers);
        QCOMPARE(!s.nothingToLose, offered);
        QCOMPARE(s.lastAppended, c.lastAppended);
    }

private:
    std::unique_ptr<QTemporaryDir> dir;
};

QTEST_MAIN(tst_Journal)
#include "tst_journal.moc"
