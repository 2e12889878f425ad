// A window that ends without a clean close (a crash, kill -9: its journal
// stays, its lock goes) and the next start in the same folder: the box that
// offers the unsaved answers, and the test going on where it stopped.

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>

#include "files.h"
#include "journal.h"
#include "fixednames.h"
#include "modal.h"
#include "responselog.h"
#include "soundfiles.h"
#include "tovi.h"

namespace {


ModalAnswer pressReturn()
{
    return ModalAnswer::custom([](QWidget *w) { QTest::keyClick(w, Qt::Key_Return); });
}

ModalAnswer clickButton(const QString &text)
{
    return ModalAnswer::custom([text](QWidget *w) -> QString {
        for (QPushButton *b : w->findChildren<QPushButton *>())
            if (b->text() == text) {
                b->click();
                return QString();
            }
        return "no button " + text;
    });
}

// The journals folder and the result file as they are on disk now: what a
// kill -9 at this moment leaves (every journal record is on disk before the
// window goes on).
struct DiskState
{
    QMap<QString, QByteArray> journals; // file name -> bytes
    QByteArray result;
    bool hasResult = false;
};

DiskState diskNow(const QString &journals)
{
    DiskState d;
    for (const QString &name : QDir(journals).entryList(QDir::Files))
        d.journals[name] = readFile(journals + "/" + name);
    d.hasResult = QFile::exists(fixednames::kResultFile);
    d.result = readFile(fixednames::kResultFile);
    return d;
}

// Puts `d` back in place of what is there.
void restoreDisk(const QString &journals, const DiskState &d)
{
    QDir(journals).removeRecursively();
    QDir().mkpath(journals);
    for (auto it = d.journals.cbegin(); it != d.journals.cend(); ++it) {
        QFile f(journals + "/" + it.key());
        if (f.open(QIODevice::WriteOnly))
            f.write(it.value());
    }
    QFile::remove(fixednames::kResultFile);
    if (d.hasResult) {
        QFile f(fixednames::kResultFile);
        if (f.open(QIODevice::WriteOnly))
            f.write(d.result);
    }
}

// A window started on what is on disk saves every journal it is offered
// ("立即存檔", chooser cancelled: "resp.txt"); then how often each of
// `answers` is in the result file.
QString savedOnce(const QString &journals, const QStringList &answers)
{
    ListenUi w;
    w.startJournal(journals);
    // As many answers as there could be boxes: each journal's box, then its chooser.
    const int most = 2 * QDir(journals).entryList({"journal-*.txt"}, QDir::Files).size();
    QList<ModalAnswer> saveAll;
    for (int i = 0; i < most; ++i)
        saveAll << (i % 2 ? ModalAnswer::reject() : clickButton("立即存檔"));
    const ModalRun run = runWithModals([&] { w.offerRecovery(journals); }, saveAll);
    QStringList faults = run.fault.split("; ", Qt::SkipEmptyParts);
    faults.erase(std::remove_if(faults.begin(), faults.end(),
                                [](const QString &f) { return f.contains("modal window(s) expected"); }),
                 faults.end());
    if (!faults.isEmpty())
        return faults.join("; ");
    w.closeJournal();
    const QString file = QString::fromUtf8(readFile(fixednames::kResultFile));
    QStringList counts;
    for (const QString &a : answers)
        if (file.count(a) != 1)
            counts << QString("%1 times: %2").arg(file.count(a)).arg(a);
    return counts.join("; ");
}

// What happens to the table between a window's crash and the next start.
enum class Meanwhile {
    Nothing,
    TableGrows,     // a row is added to the table the window used
    PipeInItsPlace, // a FIFO takes the table's name
};

} // namespace

Q_DECLARE_METATYPE(Meanwhile)

// The way through the recovery box that a killed window is checked along.
enum class Route {
    RestoreAnswerSave, // 還原, one more answer, then save
    SaveAtOnce,        // 立即存檔
    TableChanged,      // the table changed since: the log alone comes back, then save
};
Q_DECLARE_METATYPE(Route)

class tst_Recovery : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        dir.reset(new QTemporaryDir);
        QVERIFY(QDir::setCurrent(dir->path()));
        QCOMPARE(writeLetterTones("stiw", 0.1), QString());
        QFile table(fixednames::kTable);
        QVERIFY(table.open(QIODevice::WriteOnly));
        table.write("Qwavf,L_wavf,R_wavf\na.wav,b.wav,c.wav\nb.wav,c.wav,d.wav\nc.wav,d.wav,e.wav\n"
                    "d.wav,e.wav,f.wav\ne.wav,f.wav,a.wav\nf.wav,a.wav,b.wav\n");
    }

    void afterACrash_data()
    {
        QTest::addColumn<bool>("randomOrder");
        QTest::addColumn<Meanwhile>("meanwhile");
        QTest::addColumn<QString>("answer"); // the button of the box
        QTest::newRow("Return restores") << false << Meanwhile::Nothing << "Return";
        QTest::newRow("random order restored, not shuffled again") << true << Meanwhile::Nothing << "Return";
        QTest::newRow("table changed: the log alone") << false << Meanwhile::TableGrows << "Return";
        QTest::newRow("a pipe in the table's place: the log alone") << false << Meanwhile::PipeInItsPlace << "Return";
        QTest::newRow("saved at once") << false << Meanwhile::Nothing << "立即存檔";
        QTest::newRow("discarded") << false << Meanwhile::Nothing << "捨棄";
    }

    void afterACrash()
    {
        QFETCH(bool, randomOrder);
        QFETCH(Meanwhile, meanwhile);
        QFETCH(QString, answer);
        const QString journals = dir->filePath("journals");
        auto first = std::make_unique<ListenUi>();
        first->show();
        first->startJournal(journals);
        VERIFY_MODALS(runWithModals([&] { first->actionListener_ID->trigger(); }, {ModalAnswer::text("C07")}));
        if (randomOrder)
            first->comboBox->setCurrentIndex(1);
        VERIFY_MODALS(runWithModals([&] { first->actionwave_Directory->trigger(); }, {ModalAnswer::reject()}));
        const QStringList order = first->filelist;
        VERIFY_MODALS(click(first->nextButton));
        VERIFY_MODALS(click(first->left_Button));
        VERIFY_MODALS(click(first->Button_1));
        VERIFY_MODALS(click(first->nextButton));
        VERIFY_MODALS(click(first->right_Button));
        VERIFY_MODALS(click(first->Button_2));
        const QString logBefore = first->textBrowser->toPlainText();
        first.reset(); // no clean end: the journal stays behind

        if (meanwhile == Meanwhile::TableGrows) {
            QFile table(randomOrder ? fixednames::kShuffledTable : fixednames::kTable);
            QVERIFY(table.open(QIODevice::Append));
            table.write("a.wav,c.wav,e.wav\n");
        }
        if (meanwhile == Meanwhile::PipeInItsPlace) {
#ifdef Q_OS_WIN
            QSKIP("no FIFO in a folder on Windows");
#else
            QVERIFY(QFile::remove(fixednames::kTable));
            QCOMPARE(::mkfifo(QFile::encodeName(fixednames::kTable).constData(), 0600), 0);
#endif
        }

        ListenUi second;
        second.show();
        QList<ModalAnswer> answers{answer == "Return" ? pressReturn() : clickButton(answer)};
        if (answer == "立即存檔")
            answers << ModalAnswer::reject(); // the save chooser, cancelled: "resp.txt"
        if (meanwhile != Meanwhile::Nothing)
            answers << ModalAnswer::accept(); // the box that says only the log came back
        second.startJournal(journals); // as at start-up: this window's journal first
        const ModalRun run = runWithModals([&] { second.offerRecovery(journals); }, answers);
        VERIFY_MODALS(run);
        QVERIFY(!run.seen.isEmpty());
        QVERIFY2(run.seen[0].text.contains("C07") && run.seen[0].text.contains(QString::fromUtf8("反應：2 行")),
                 qPrintable(run.seen[0].text));
        QStringList buttons = run.seen[0].buttons; // laid out by role, in the style's order
        buttons.sort();
        QStringList expected{"還原", "立即存檔", "捨棄"};
        expected.sort();
        QCOMPARE(buttons, expected);
        QCOMPARE(journal::orphans(journals), QStringList());

        if (answer == "捨棄") {
            QCOMPARE(second.textBrowser->toPlainText(), QString());
            QCOMPARE(QDir(journals).entryList({"journal-*.txt"}, QDir::Files).size(), 1); // this window's own
            return;
        }
        if (answer == "立即存檔") {
            // The chooser was cancelled: "resp.txt", and the window starts afresh.
            QCOMPARE(readFile(fixednames::kResultFile), logBefore.toUtf8());
            QCOMPARE(second.textBrowser->toPlainText(), QString());
            return;
        }
        QCOMPARE(second.textBrowser->toPlainText(), logBefore);
        QVERIFY(second.textBrowser->document()->isModified()); // closing still asks
        if (meanwhile != Meanwhile::Nothing) {
            QCOMPARE(run.seen.size(), 2);
            QVERIFY2(run.seen[1].text.contains(QString::fromUtf8("已經改變")), qPrintable(run.seen[1].text));
            QVERIFY(!second.nextButton->isEnabled());
            return;
        }
        QCOMPARE(second.filelist, order);
        QCOMPARE(second.item, 2);
        QCOMPARE(second.itemno->text(), QStringLiteral("2"));
        QCOMPARE(second.comboBox->currentIndex(), randomOrder ? 1 : 0);
        QVERIFY(!second.Button_1->isEnabled());
        VERIFY_MODALS(click(second.nextButton));
        VERIFY_MODALS(click(second.left_Button));
        VERIFY_MODALS(click(second.Button_1));
        const QString third = responselog::answerLine(3, order[2], second.current_L, second.current_R, responselog::Side::Left);
        QCOMPARE(second.textBrowser->toPlainText(), logBefore + "\n" + third);
        VERIFY_MODALS(runWithModals([&] { second.actionSave_textFile->trigger(); }, {ModalAnswer::reject()}));
        QCOMPARE(readFile(fixednames::kResultFile), (logBefore + "\n" + third).toUtf8());
        second.closeJournal();
        QCOMPARE(QDir(journals).entryList({"journal-*.txt"}, QDir::Files), QStringList());
    }

    // A journal without an answer in it (an ID entered, a table loaded) is
    // removed without a question.
    void nothingToLoseNoQuestion()
    {
        const QString journals = dir->filePath("journals");
        {
            ListenUi first;
            first.startJournal(journals);
            VERIFY_MODALS(runWithModals([&] { first.actionListener_ID->trigger(); }, {ModalAnswer::text("C07")}));
            VERIFY_MODALS(runWithModals([&] { first.actionwave_Directory->trigger(); }, {ModalAnswer::reject()}));
        } // no clean end
        QCOMPARE(journal::orphans(journals).size(), 1);
        ListenUi second;
        second.startJournal(journals);
        VERIFY_MODALS(runWithModals([&] { second.offerRecovery(journals); }, {}));
        QCOMPARE(journal::orphans(journals), QStringList());
        QCOMPARE(second.textBrowser->toPlainText(), QString());
    }

    // A journal of a newer format is not read: a box says so, and the file
    // stays for the tovi that wrote it.
    void newerJournalLeftInPlace()
    {
        const QString journals = dir->filePath("journals");
        QVERIFY(QDir().mkpath(journals));
        const QString path = journals + "/journal-newer.txt";
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("tovi-journal\t2\nA\t0\t1,q.wav,l.wav,r.wav,resp: L\n");
        f.close();
        ListenUi w;
        const ModalRun run = runWithModals([&] { w.offerRecovery(journals); }, {ModalAnswer::accept()});
        VERIFY_MODALS(run);
        QCOMPARE(run.seen.size(), 1);
        QVERIFY2(run.seen[0].text.contains(QString::fromUtf8("較新版本")) && run.seen[0].text.contains(path),
                 qPrintable(run.seen[0].text));
        QVERIFY(QFile::exists(path));
        QCOMPARE(w.textBrowser->toPlainText(), QString());
    }

    // A journal the disk stops taking mid-test (a file size limit, which stops
    // root too) is said once; the answers still go into the log, and a clean,
    // saved end leaves no journal behind to be offered again.
    void journalFailsMidTest()
    {
        const QString journals = dir->filePath("journals");
        ListenUi w;
        w.startJournal(journals);
        w.item = 1;
        w.current_w = "q.wav";
        const QStringList files = QDir(journals).entryList({"journal-*.txt"}, QDir::Files);
        QCOMPARE(files.size(), 1);
        ModalRun run;
        {
            const FileSizeLimit limit(QFileInfo(journals + "/" + files.first()).size());
            QVERIFY(limit.ok());
            run = runWithModals([&] { w.judge1(); w.judge2(); }, {ModalAnswer::accept()});
        }
        VERIFY_MODALS(run);
        QCOMPARE(run.seen.size(), 1);
        QVERIFY2(run.seen[0].text.contains(QString::fromUtf8("反應只保留在視窗中，直到存檔為止")),
                 qPrintable(run.seen[0].text));
        QCOMPARE(w.textBrowser->document()->blockCount(), 2);
        VERIFY_MODALS(runWithModals([&] { w.actionSave_textFile->trigger(); }, {ModalAnswer::reject()}));
        QCOMPARE(readFile("resp.txt").count("resp: "), 2);
        w.closeJournal();
        QCOMPARE(QDir(journals).entryList({"journal-*.txt"}, QDir::Files), QStringList());
    }

    // A signal while the save chooser is open ends the chooser: no save to
    // "resp.txt" the examiner did not choose, and the journal keeps the answers.
    void signalWhileChoosingSaveNothing()
    {
        const QString journals = dir->filePath("journals");
        ListenUi w;
        w.startJournal(journals);
        w.item = 1;
        w.current_w = "q.wav";
        w.judge1();
        const ModalAnswer signalThenReject = ModalAnswer::custom([&w](QWidget *chooser) {
            w.endAtSignal();
            static_cast<QDialog *>(chooser)->reject();
        });
        VERIFY_MODALS(runWithModals([&] { w.actionSave_textFile->trigger(); }, {signalThenReject}));
        QVERIFY(!QFile::exists("resp.txt"));
        QVERIFY(w.textBrowser->document()->isModified());
        w.closeJournal();
        const QStringList left = QDir(journals).entryList({"journal-*.txt"}, QDir::Files);
        QCOMPARE(left.size(), 1);
        QVERIFY(journal::readFile(journals + "/" + left.first()).contents.unsaved);
    }

    // A journals folder that is a link (planted by whoever made the test
    // folder, say): its journals are not offered, and none is written there.
    void linkedJournalsFolderNotOffered()
    {
#ifdef Q_OS_WIN
        QSKIP("links are tried on Linux");
#endif
        const QString elsewhere = dir->filePath("elsewhere");
        QVERIFY(!firstSession(elsewhere, "C07").isEmpty());
        const QString journals = dir->filePath("journals");
        QVERIFY(QFile::link(elsewhere, journals));
        const QStringList before = QDir(elsewhere).entryList(QDir::Files);
        ListenUi w;
        w.show();
        const ModalRun run = runWithModals([&] { w.startJournal(journals); w.offerRecovery(journals); },
                                           {ModalAnswer::accept()});
        VERIFY_MODALS(run);
        QVERIFY2(run.seen[0].text.contains("連結"), qPrintable(run.seen[0].text));
        QCOMPARE(w.textBrowser->toPlainText(), QString());
        QCOMPARE(QDir(elsewhere).entryList(QDir::Files), before);
    }

    // A kill -9 at any step of a restore and of the save after it, and
    // between a save's write and its record: started again, the window
    // offers every answer not yet in the result file once, and none that is.
    void killAtEachStep_data()
    {
        QTest::addColumn<Route>("route");
        QTest::newRow("restore, answer, save") << Route::RestoreAnswerSave;
        QTest::newRow("save at once") << Route::SaveAtOnce;
        QTest::newRow("table changed: the log alone, then save") << Route::TableChanged;
    }

    void killAtEachStep()
    {
        QFETCH(Route, route);
        const QString journals = dir->filePath("journals");
        QStringList answers = firstSession(journals, "C07");
        QVERIFY(!answers.isEmpty());
        if (route == Route::TableChanged) {
            QFile table(fixednames::kTable);
            QVERIFY(table.open(QIODevice::Append));
            table.write("a.wav,c.wav,e.wav\n");
        }
        QList<DiskState> states;
        QList<QStringList> owed; // the answers acknowledged by then
        auto snap = [&] {
            states << diskNow(journals);
            owed << answers;
        };
        auto snapThen = [&](const ModalAnswer &a) {
            return ModalAnswer::custom([&snap, a](QWidget *w) {
                snap();
                return a.act(w);
            });
        };
        {
            ListenUi second;
            second.show();
            second.startJournal(journals);
            snap();
            QList<ModalAnswer> boxes;
            if (route == Route::SaveAtOnce)
                boxes << snapThen(clickButton("立即存檔")) << snapThen(ModalAnswer::reject());
            else
                boxes << snapThen(pressReturn());
            if (route == Route::TableChanged)
                boxes << snapThen(ModalAnswer::accept());
            VERIFY_MODALS(runWithModals([&] { second.offerRecovery(journals); }, boxes));
            snap();
            if (route == Route::RestoreAnswerSave) {
                VERIFY_MODALS(click(second.nextButton));
                VERIFY_MODALS(click(second.left_Button));
                VERIFY_MODALS(click(second.Button_1));
                answers << second.textBrowser->toPlainText().split('\n').last();
                snap();
            }
            if (route != Route::SaveAtOnce) {
                VERIFY_MODALS(runWithModals([&] { second.actionSave_textFile->trigger(); },
                                            {snapThen(ModalAnswer::reject())}));
                snap();
                // Killed between the result file's write and the journal's
                // record of it; and killed before that write.
                DiskState cut = states.last();
                int withRecord = 0;
                for (QByteArray &bytes : cut.journals)
                    if (bytes.endsWith("\nS\n")) {
                        bytes.chop(2);
                        ++withRecord;
                    }
                QCOMPARE(withRecord, 1);
                states << cut;
                owed << answers;
                cut.result = states[states.size() - 3].result;
                cut.hasResult = states[states.size() - 3].hasResult;
                states << cut;
                owed << answers;
            }
        } // no clean end
        for (int i = 0; i < states.size(); ++i) {
            restoreDisk(journals, states[i]);
            const QString fault = savedOnce(journals, owed[i]);
            QVERIFY2(fault.isEmpty(), qPrintable(QString("state %1: %2").arg(i).arg(fault)));
        }
    }

    // Two windows ended at once leave two journals: one is restored into the
    // window, the other offered on its own, under its listener's ID.
    void twoJournalsOneWindow_data()
    {
        QTest::addColumn<QString>("second"); // the button for the second journal
        QTest::newRow("left for the next start") << "留到下次";
        QTest::newRow("saved at once") << "立即存檔";
        QTest::newRow("discarded") << "捨棄";
    }

    void twoJournalsOneWindow()
    {
        QFETCH(QString, second);
        const QString journals = dir->filePath("journals");
        const QStringList a = firstSession(journals, "A01");
        const QStringList b = firstSession(journals, "B02");
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        const QStringList before = QDir(journals).entryList({"journal-*.txt"}, QDir::Files);
        QCOMPARE(before.size(), 2);

        ListenUi w;
        w.show();
        w.startJournal(journals);
        QList<ModalAnswer> answers{pressReturn(), clickButton(second)};
        if (second == "立即存檔")
            answers << ModalAnswer::reject(); // "resp.txt"
        const ModalRun run = runWithModals([&] { w.offerRecovery(journals); }, answers);
        VERIFY_MODALS(run);
        QCOMPARE(run.seen.size(), answers.size());
        const bool aFirst = run.seen[0].text.contains("A01");
        QVERIFY2(run.seen[1].text.contains(aFirst ? "B02" : "A01"), qPrintable(run.seen[1].text));
        QStringList buttons = run.seen[1].buttons;
        buttons.sort();
        QStringList expected{"立即存檔", "捨棄", "留到下次"};
        expected.sort();
        QCOMPARE(buttons, expected);
        const QString log = w.textBrowser->toPlainText();
        QVERIFY2(log.contains(aFirst ? "A01" : "B02") && !log.contains(aFirst ? "B02" : "A01"), qPrintable(log));
        const QString other = aFirst ? "B02" : "A01";
        const QString result = QString::fromUtf8(readFile(fixednames::kResultFile));
        if (second == "立即存檔")
            QVERIFY2(result.contains(other) && result.count("resp: ") == 2, qPrintable(result));
        else
            QVERIFY(!QFile::exists(fixednames::kResultFile));
        // The restored journal is this window's now; the one left waits for the next start.
        QCOMPARE(journal::orphans(journals).size(), second == "留到下次" ? 1 : 0);
        QCOMPARE(QDir(journals).entryList({"journal-*.txt"}, QDir::Files).size(), second == "留到下次" ? 2 : 1);
    }

private:
    // A window that takes listener `id` through two answers and ends without
    // a clean close; its answer lines, empty on a failure.
    QStringList firstSession(const QString &journals, const QString &id)
    {
        ListenUi w;
        w.show();
        w.startJournal(journals);
        if (!runWithModals([&] { w.actionListener_ID->trigger(); }, {ModalAnswer::text(id)}).fault.isEmpty()
            || !runWithModals([&] { w.actionwave_Directory->trigger(); }, {ModalAnswer::reject()}).fault.isEmpty())
            return {};
        for (QPushButton *b : {w.nextButton, w.left_Button, w.Button_1, w.nextButton, w.right_Button, w.Button_2})
            if (!click(b).fault.isEmpty())
                return {};
        QStringList answers;
        for (const QString &line : w.textBrowser->toPlainText().split('\n'))
            if (line.contains("resp: "))
                answers << line;
        return answers.size() == 2 ? answers : QStringList();
    }

    std::unique_ptr<QTemporaryDir> dir;
};

QTEST_MAIN(tst_Recovery)
#include "tst_recovery.moc"
