// The journal of the response log: what it keeps, read back after a cut at
// any byte, and one journal per window.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QTest>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"
#include "journal.h"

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

    // The disk stops taking the journal mid-test (here a file size limit, which
    // stops root too): the write fails, says why, and the journal closes.
    void writeFailsMidTest()
    {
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
        QCOMPARE(journal::readFile(j.path()).contents.appended, QStringList{"1,q.wav,l.wav,r.wav,resp: L"});
    }

    // A window killed outright (no destructor runs, its lock file stays with
    // a process that is gone) leaves a journal the next start finds.
    void killedWindowsJournalFound()
    {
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
    }

private:
    std::unique_ptr<QTemporaryDir> dir;
};

QTEST_MAIN(tst_Journal)
#include "tst_journal.moc"
