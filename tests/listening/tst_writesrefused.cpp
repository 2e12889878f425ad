// Writes that the file system itself refuses, read-only or full before all is
// written: saving the response log to the result file, and writing the
// shuffled table. What was there stays, and nothing is left beside it.
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "files.h"
#include "responselog.h"
#include "stimulustable.h"
#include "systemfaults.h"

class tst_WritesRefused : public QObject
{
    Q_OBJECT

private slots:
    void refusedByItsFileSystem_data()
    {
        QTest::addColumn<QString>("write"); // "save" or "shuffle"
        QTest::addColumn<qint64>("room");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("fileThere");
        QTest::addColumn<bool>("filled"); // another file takes all the room first
        QTest::addColumn<QString>("reason");
        const QString readOnly = "檔案系統是唯讀的（Read-only file system）", full = "磁碟空間不足（No space left on device）";
        const QString removed = "\n存檔前沒有這個檔案，這次建立的檔案已經刪除。";
        QTest::newRow("save: read-only, a file there") << "save" << qint64(1 << 20) << true << true << false
                                                       << "\n原因：" + readOnly + "\n";
        QTest::newRow("save: read-only, no file yet") << "save" << qint64(1 << 20) << true << false << false
                                                      << "\n原因：" + readOnly + "\n";
        QTest::newRow("save: full") << "save" << qint64(8 << 10) << false << true << false
                                    << "\n原因：" + full + "\n檔案保持存檔前的內容。\n";
        // The file that the save made goes again: no empty or half file stays.
        QTest::newRow("save: full midway, no file yet") << "save" << qint64(4 << 10) << false << false << false
                                                        << "\n原因：" + full + removed + "\n";
        QTest::newRow("save: full before, no file yet") << "save" << qint64(8 << 10) << false << false << true
                                                        << "\n原因：" + full + removed + "\n";
        QTest::newRow("shuffle: read-only, a table there") << "shuffle" << qint64(1 << 20) << true << true << false
                                                           << "：" + readOnly + "；";
        QTest::newRow("shuffle: read-only, no table yet") << "shuffle" << qint64(1 << 20) << true << false << false
                                                          << "：" + readOnly + "；";
        QTest::newRow("shuffle: full") << "shuffle" << qint64(16 << 10) << false << true << false << "：" + full + "；";
    }

    void refusedByItsFileSystem()
    {
        QFETCH(QString, write);
        QFETCH(qint64, room);
        QFETCH(bool, readOnly);
        QFETCH(bool, fileThere);
        QFETCH(bool, filled);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("own"));
        const bool save = write == "save";
        const QString name = save ? "resp.txt" : "output.csv";
        const QString own = dir.filePath("own"), target = own + "/" + name;
        // What is there before; what is written is more than the room left.
        const QByteArray before = save ? QByteArray(3000, 'x') : QByteArray("Qwavf,L_wavf,R_wavf\r\nold,old,old\r\n");
        QString log;
        for (int i = 1; i <= 200; ++i)
            log += responselog::answerLine(i, "q.wav", "l.wav", "r.wav", responselog::Side::Left) + "\n";
        QByteArray table = "Qwavf,L_wavf,R_wavf\n";
        for (int i = 0; i < 2000; ++i)
            table += "question" + QByteArray::number(i) + ".wav,left.wav,right.wav\n";
        QVERIFY(writeFile(dir.filePath("in.csv"), table));

        const OwnFileSystemRun run = inOwnFileSystem(
            own, room, readOnly,
            [&] {
                QFile filler(own + "/filler");
                if (filled && filler.open(QIODevice::WriteOnly))
                    filler.write(QByteArray(int(room), 'f')); // as much as it takes
                return !fileThere || writeFile(target, before);
            },
            [&] {
                QString error;
                if (save && responselog::saveLogText(target, log, &error))
                    error = "saved";
                if (!save) {
                    const TableError e = shuffleTable(dir.filePath("in.csv"), target);
                    error = e.ok() ? "written" : e.message;
                }
                return QStringList{error, QString::fromLatin1(readFile(target)),
                                   QDir(own).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(' ')};
            });
        if (!run.made)
            QSKIP(qPrintable("no file system of its own here: " + run.why));
        QCOMPARE(run.result.size(), 3);
        const QString message = run.result[0];
        const QString start = save ? "無法把反應紀錄存到「" + target + "」。" : QString("無法寫");
        QVERIFY2(message.startsWith(start) && message.contains(reason), qPrintable(message));
        if (!save)
            QVERIFY2(message.endsWith("「" + target + "」沒有被改動。"), qPrintable(message));
        QCOMPARE(run.result[1], fileThere ? QString::fromLatin1(before) : QString("<unreadable>"));
        QStringList left;
        if (filled)
            left << "filler";
        if (fileThere)
            left << name;
        QCOMPARE(run.result[2], left.join(' '));
    }
};

QTEST_GUILESS_MAIN(tst_WritesRefused)
#include "tst_writesrefused.moc"
