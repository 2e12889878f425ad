// A window that ends without a clean close (a crash, kill -9: its journal
// stays, its lock goes) and the next start in the same folder: the box that
// offers the unsaved answers, and the test going on where it stopped.

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>
#include <sys/resource.h>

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

// Clicks `b`, which is to open no window.
ModalRun click(QPushButton *b)
{
    if (!b->isEnabled())
        return {{}, b->objectName() + " is disabled"};
    return runWithModals([&] { QTest::mouseClick(b, Qt::LeftButton); }, {});
}

} // namespace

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
        QTest::addColumn<QString>("between"); // what happens to the table before the new start
        QTest::addColumn<QString>("answer");  // the button of the box
        QTest::newRow("Return restores") << false << "" << "Return";
        QTest::newRow("random order restored, not shuffled again") << true << "" << "Return";
        QTest::newRow("table changed: the log alone") << false << "changed" << "Return";
        QTest::newRow("saved at once") << false << "" << "立即存檔";
        QTest::newRow("discarded") << false << "" << "捨棄";
    }

    void afterACrash()
    {
        QFETCH(bool, randomOrder);
        QFETCH(QString, between);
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

        if (between == "changed") {
            QFile table(randomOrder ? fixednames::kShuffledTable : fixednames::kTable);
            QVERIFY(table.open(QIODevice::Append));
            table.write("a.wav,c.wav,e.wav\n");
        }

        ListenUi second;
        second.show();
        QList<ModalAnswer> answers{answer == "Return" ? pressReturn() : clickButton(answer)};
        if (answer == "立即存檔")
            answers << ModalAnswer::reject(); // the save chooser, cancelled: "resp.txt"
        if (between == "changed")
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
        if (between == "changed") {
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

private:
    std::unique_ptr<QTemporaryDir> dir;
};

QTEST_MAIN(tst_Recovery)
#include "tst_recovery.moc"
