// The listening test through the real window, its dialogs and the real sound
// output: the enabling of the test controls step by step, the edge cases of
// stepping, replaying, answering and choosing a sound folder, and what the
// output really played.

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <sndfile.h>

#include "files.h"
#include "audiorecorder.h"
#include "fixednames.h"
#include "modal.h"
#include "responselog.h"
#include "soundfiles.h"
#include "audioprocess.h"
#include "tovi.h"
#include "windowstate.h"

namespace {

constexpr int kRate = 44100;
constexpr double kLeadIn = 0.05; // silence before each tone

struct Step
{
    char op;           // N P A L R 1 2: Next, Previous, Replay, left/right animal, left/right answer
    QString box;       // title of the box the step shows ("" none, "error!", "題目")
    QString enabled;   // N P A L R 1 2 as 0/1 after the step
    QString itemno;
    QString currentDir;
};

} // namespace
Q_DECLARE_METATYPE(QList<Step>)

class tst_Trials : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        QVERIFY(QDir::setCurrent(root.path()));
        QVERIFY(QDir().mkpath("stiw"));
        QVERIFY(QDir().mkpath("other"));
        // Short tones for the stepping tests.
        for (int i = 1; i <= 5; ++i) {
            QCOMPARE(writeTone(QStringLiteral("stiw/q%1.wav").arg(i), kRate, 0.25, 300 + 100 * i, kLeadIn), QString());
            QCOMPARE(writeTone(QStringLiteral("stiw/l%1.wav").arg(i), kRate, 0.25, 1300 + 100 * i, kLeadIn), QString());
            QCOMPARE(writeTone(QStringLiteral("stiw/r%1.wav").arg(i), kRate, 0.25, 2300 + 100 * i, kLeadIn), QString());
        }
        QCOMPARE(writeTone("other/q1.wav", kRate, 0.25, 3500, kLeadIn), QString());
        QVERIFY(writeFile("stiw/text.wav", "not a sound\n"));
    }

    void init()
    {
        w.reset(new ListenUi);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.data()));
    }

    void cleanup()
    {
        w->textBrowser->clear();
        w.reset();
        QVERIFY(noOtherWindowOpen());
    }

    void enabling_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QString>("log"); // after the header line

        const QByteArray three = "Qwavf,L_wavf,R_wavf\nq1.wav,l1.wav,r1.wav\nq2.wav,l2.wav,r2.wav\nq3.wav,l3.wav,r3.wav\n";
        // The sounds as the default folder names them.
        const QString &folder = fixednames::kSoundFolder;
        const QString s1 = folder + "/q1.wav", s2 = folder + "/q2.wav", s3 = folder + "/q3.wav", nq = folder + "/nq.wav";
        const QString end = QString::fromUtf8("題目"), err = "error!";

        QTest::newRow("three items and a fourth Next") << three
            << QList<Step>{{'N', "", "1111100", "1", s1}, {'N', "", "1111100", "2", s2},
                           {'N', "", "1111100", "3", s3}, {'N', end, "1111100", "3", s3}}
            << QString();
        QTest::newRow("Previous at item 1") << three
            << QList<Step>{{'N', "", "1111100", "1", s1}, {'P', end, "1111100", "1", s1}} << QString();
        QTest::newRow("Next, Next, Previous") << three
            << QList<Step>{{'N', "", "1111100", "1", s1}, {'N', "", "1111100", "2", s2}, {'L', "", "1111111", "2", s2},
                           {'P', "", "1111100", "1", s1}}
            << QString();
        QTest::newRow("empty table") << QByteArray("Qwavf,L_wavf,R_wavf\n")
            << QList<Step>{{'N', end, "1000000", "0", fixednames::kSoundFolder}} << QString();
        QTest::newRow("Replay before any candidate, then answer") << three
            << QList<Step>{{'N', "", "1111100", "1", s1}, {'A', "", "1111111", "1", s1}, {'1', "", "1111100", "1", s1}}
            << "1,q1.wav,l1.wav,r1.wav,resp: L";
        QTest::newRow("answer, Replay, answer") << three
            << QList<Step>{{'N', "", "1111100", "1", s1}, {'R', "", "1111111", "1", s1}, {'2', "", "1111100", "1", s1},
                           {'A', "", "1111111", "1", s1}, {'1', "", "1111100", "1", s1},
                           {'L', "", "1111111", "1", s1}, {'2', "", "1111100", "1", s1}}
            << "1,q1.wav,l1.wav,r1.wav,resp: R\n1,q1.wav,l1.wav,r1.wav,resp: L\n1,q1.wav,l1.wav,r1.wav,resp: R";
        QTest::newRow("back to an answered item, answered again") << three
            << QList<Step>{{'N', "", "1111100", "1", s1}, {'L', "", "1111111", "1", s1}, {'1', "", "1111100", "1", s1},
                           {'N', "", "1111100", "2", s2}, {'R', "", "1111111", "2", s2}, {'2', "", "1111100", "2", s2},
                           {'P', "", "1111100", "1", s1}, {'R', "", "1111111", "1", s1}, {'2', "", "1111100", "1", s1}}
            << "1,q1.wav,l1.wav,r1.wav,resp: L\n2,q2.wav,l2.wav,r2.wav,resp: R\n1,q1.wav,l1.wav,r1.wav,resp: R";
        QTest::newRow("missing left candidate") << QByteArray("Qwavf,L_wavf,R_wavf\nq1.wav,nothere.wav,r1.wav\n")
            << QList<Step>{{'N', "", "1111100", "1", s1}, {'L', err, "1111100", "1", s1}, {'R', "", "1111111", "1", s1},
                           {'L', err, "1111111", "1", s1}}
            << QString();
        QTest::newRow("candidate that is not a sound") << QByteArray("Qwavf,L_wavf,R_wavf\nq1.wav,l1.wav,text.wav\n")
            << QList<Step>{{'N', "", "1111100", "1", s1}, {'R', err, "1111100", "1", s1}} << QString();
        QTest::newRow("missing question sound") << QByteArray("Qwavf,L_wavf,R_wavf\nnq.wav,l1.wav,r1.wav\n")
            << QList<Step>{{'N', err, "1111100", "1", nq}, {'A', err, "1111111", "1", nq},
                           {'2', "", "1111100", "1", nq}, {'L', "", "1111111", "1", nq}}
            << "1,nq.wav,l1.wav,r1.wav,resp: R";
    }

    void enabling()
    {
        QFETCH(QByteArray, table);
        QFETCH(QList<Step>, steps);
        QFETCH(QString, log);
        VERIFY_MODALS(load(table));
        QCOMPARE(enabledState(), QStringLiteral("1000000"));
        int n = 0;
        for (const Step &s : steps) {
            const QString where = QStringLiteral("step %1 (%2)").arg(++n).arg(QLatin1Char(s.op));
            QList<ModalAnswer> answers;
            if (!s.box.isEmpty())
                answers << ModalAnswer::accept();
            const ModalRun run = click(s.op, answers);
            QVERIFY2(run.fault.isEmpty(), qPrintable(where + ": " + run.fault));
            QVERIFY2(run.seen.size() == answers.size(), qPrintable(where));
            if (!s.box.isEmpty()) {
                QCOMPARE(run.seen[0].title, s.box);
                QVERIFY2(!run.seen[0].hasParent, qPrintable(where));
                QCOMPARE(run.seen[0].text, s.box == "error!" ? QStringLiteral("cannot find the wav file")
                                                         : QString::fromUtf8("沒有了!   "));
            }
            QVERIFY2(enabledState() == s.enabled, qPrintable(where + ": " + enabledState()));
            QVERIFY2(w->itemno->text() == s.itemno, qPrintable(where + ": " + w->itemno->text()));
            QVERIFY2(w->Current_dir->text() == s.currentDir, qPrintable(where + ": " + w->Current_dir->text()));
        }
        const QString header = responselog::headerLine();
        QCOMPARE(w->textBrowser->toPlainText(), log.isEmpty() ? header : header + "\n" + log);
    }

    // A question sound that fails: its box opens over labels that already show
    // the new item, and the step's enabling comes only after the box is closed.
    void questionFailureBoxOverTheNewItem()
    {
        VERIFY_MODALS(load("Qwavf,L_wavf,R_wavf\nq1.wav,l1.wav,r1.wav\nnq2.wav,l2.wav,r2.wav\nq3.wav,l3.wav,r3.wav\n"));
        VERIFY_MODALS(click('N'));
        VERIFY_MODALS(click('L'));
        QCOMPARE(enabledState(), QStringLiteral("1111111"));
        struct Seen { QString itemno, currentDir, enabled; } seen;
        const auto readWindow = ModalAnswer::custom([&](QWidget *box) {
            seen = {w->itemno->text(), w->Current_dir->text(), enabledState()};
            return ModalAnswer::accept().act(box);
        });
        const QString missing = fixednames::kSoundFolder + "/nq2.wav";

        VERIFY_MODALS(click('N', {readWindow})); // Next onto item 2
        QCOMPARE(seen.itemno, QStringLiteral("2"));
        QCOMPARE(seen.currentDir, missing);
        QCOMPARE(seen.enabled, QStringLiteral("1111111"));
        QCOMPARE(enabledState(), QStringLiteral("1111100"));

        VERIFY_MODALS(click('A', {readWindow})); // Replay
        QCOMPARE(seen.enabled, QStringLiteral("1111100"));
        QCOMPARE(enabledState(), QStringLiteral("1111111"));

        VERIFY_MODALS(click('N'));
        VERIFY_MODALS(click('R'));
        VERIFY_MODALS(click('P', {readWindow})); // Previous from item 3 back onto item 2
        QCOMPARE(seen.itemno, QStringLiteral("2"));
        QCOMPARE(seen.currentDir, missing);
        QCOMPARE(seen.enabled, QStringLiteral("1111111"));
        QCOMPARE(enabledState(), QStringLiteral("1111100"));
    }

    void soundFolderChangedMidItem()
    {
        VERIFY_MODALS(load("Qwavf,L_wavf,R_wavf\nq1.wav,l1.wav,r1.wav\nq2.wav,l2.wav,r2.wav\n"));
        VERIFY_MODALS(click('N'));
        const QString other = QDir::current().absoluteFilePath("other");
        const ModalRun run = runWithModals([&] { w->actiondir->trigger(); }, {ModalAnswer::file(other)});
        VERIFY_MODALS(run);
        QCOMPARE(run.seen[0].title, QStringLiteral("Select Folder"));
        QCOMPARE(run.seen[0].parentName, QStringLiteral("MainWindow"));
        const int directoryOnly = 4; // the deprecated QFileDialog::DirectoryOnly, as getExistingDirectory sets it
        QCOMPARE(run.seen[0].fileMode, directoryOnly);
        QCOMPARE(w->wavpath, other);
        QCOMPARE(w->Current_dir->text(), other);
        // The item's candidates still come from the old folder; Replay from the new one.
        QCOMPARE(w->Lpfilename, fixednames::kSoundFolder + "/l1.wav");
        QCOMPARE(w->Rpfilename, fixednames::kSoundFolder + "/r1.wav");
        VERIFY_MODALS(click('L'));
        QVERIFY(w->Button_1->isEnabled());
        VERIFY_MODALS(click('A'));
        QCOMPARE(w->pfilename, other + "/q1.wav");
        QCOMPARE(w->Current_dir->text(), other + "/q1.wav");
        QCOMPARE(w->Lpfilename, fixednames::kSoundFolder + "/l1.wav");
        // Next builds all three paths with the new folder: none of item 2's sounds lie there.
        VERIFY_MODALS(click('N', {ModalAnswer::accept()}));
        QCOMPARE(w->pfilename, other + "/q2.wav");
        QCOMPARE(w->Lpfilename, other + "/l2.wav");
        QCOMPARE(w->Rpfilename, other + "/r2.wav");
    }

    void soundFolderChooserCancelled()
    {
        const QString other = QDir::current().absoluteFilePath("other");
        VERIFY_MODALS(runWithModals([&] { w->actiondir->trigger(); }, {ModalAnswer::file(other)}));
        QCOMPARE(w->wavpath, other);
        const ModalRun run = runWithModals([&] { w->actiondir->trigger(); }, {ModalAnswer::reject(), ModalAnswer::accept()});
        VERIFY_MODALS(run);
        QCOMPARE(run.seen.size(), 2);
        QCOMPARE(run.seen[1].title, QStringLiteral("error!"));
        QCOMPARE(run.seen[1].text, QString::fromUtf8("音檔目錄沒有重新設定，預設為./stiw"));
        QCOMPARE(run.seen[1].parentName, QStringLiteral("MainWindow"));
        QCOMPARE(w->wavpath, fixednames::kSoundFolder);
        QCOMPARE(w->Current_dir->text(), other);
        QCOMPARE(enabledState(), QStringLiteral("0000000"));
    }

    void soundFolderEndingInSlash()
    {
        VERIFY_MODALS(runWithModals([&] { w->actiondir->trigger(); }, {ModalAnswer::file("/")}));
        QCOMPARE(w->wavpath, QStringLiteral("/"));
        VERIFY_MODALS(load("Qwavf,L_wavf,R_wavf\nq1.wav,l1.wav,r1.wav\n"));
        VERIFY_MODALS(click('N', {ModalAnswer::accept()})); // "//q1.wav" does not exist
        QCOMPARE(w->pfilename, QStringLiteral("//q1.wav"));
        QCOMPARE(w->Lpfilename, QStringLiteral("//l1.wav"));
        QCOMPARE(w->Current_dir->text(), QStringLiteral("//q1.wav"));
    }

    void tableLoadedAgainMidTest()
    {
        VERIFY_MODALS(load("Qwavf,L_wavf,R_wavf\nq1.wav,l1.wav,r1.wav\nq2.wav,l2.wav,r2.wav\nq3.wav,l3.wav,r3.wav\n"));
        VERIFY_MODALS(click('N'));
        VERIFY_MODALS(click('N'));
        VERIFY_MODALS(click('N'));
        VERIFY_MODALS(load("Qwavf,L_wavf,R_wavf\nq5.wav,l5.wav,r5.wav\nq4.wav,l4.wav,r4.wav\nq3.wav,l3.wav,r3.wav\n"
             "q2.wav,l2.wav,r2.wav\nq1.wav,l1.wav,r1.wav\n"));
        QCOMPARE(w->item, 3);
        VERIFY_MODALS(click('N'));
        QCOMPARE(w->itemno->text(), QStringLiteral("4"));
        QCOMPARE(w->current_w, QStringLiteral("q2.wav"));
        VERIFY_MODALS(click('L'));
        VERIFY_MODALS(click('1'));
        QVERIFY(w->textBrowser->toPlainText().endsWith("\n4,q2.wav,l2.wav,r2.wav,resp: L"));
    }

    // After a shorter table, Previous and Replay at an item past its end change nothing.
    void shorterTableMidTest()
    {
        VERIFY_MODALS(load("Qwavf,L_wavf,R_wavf\nq1.wav,l1.wav,r1.wav\nq2.wav,l2.wav,r2.wav\nq3.wav,l3.wav,r3.wav\n"));
        VERIFY_MODALS(click('N'));
        VERIFY_MODALS(click('N'));
        VERIFY_MODALS(click('N'));
        VERIFY_MODALS(load("Qwavf,L_wavf,R_wavf\nq4.wav,l4.wav,r4.wav\n"));
        const QString log = w->textBrowser->toPlainText();
        for (char op : {'P', 'A', 'N'}) {
            const ModalRun run = click(op, {ModalAnswer::accept()});
            VERIFY_MODALS(run);
            QCOMPARE(run.seen.value(0).title, QString::fromUtf8("題目"));
            QCOMPARE(w->item, 3);
            QCOMPARE(w->itemno->text(), QStringLiteral("3"));
            QCOMPARE(w->current_w, QStringLiteral("q3.wav"));
            QCOMPARE(w->pfilename, fixednames::kSoundFolder + "/q3.wav");
            QCOMPARE(w->Current_dir->text(), fixednames::kSoundFolder + "/q3.wav");
            QCOMPARE(enabledState(), QStringLiteral("1111100"));
            QCOMPARE(w->textBrowser->toPlainText(), log);
        }
        // Item 2 lies past the new table too; item 1 does not.
        w->item = 2;
        VERIFY_MODALS(click('P'));
        QCOMPARE(w->item, 1);
        QCOMPARE(w->current_w, QStringLiteral("q4.wav"));
    }

    // Question, left and right sounds of one item, each heard as its own tone.
    void eachControlPlaysItsFile()
    {
        QCOMPARE(writeTone("stiw/Q.wav", kRate, 0.6, 500, kLeadIn), QString());
        QCOMPARE(writeTone("stiw/L.wav", kRate, 0.6, 1000, kLeadIn), QString());
        QCOMPARE(writeTone("stiw/R.wav", kRate, 0.6, 2000, kLeadIn), QString());
        VERIFY_MODALS(load("Qwavf,L_wavf,R_wavf\nQ.wav,L.wav,R.wav\n"));
        // The last sound of the test before may still drain from the output's
        // buffer (up to its latency): none of it may pass for the first burst.
        AudioProcess::instance().stop();
        QTest::qWait(300);
        AudioRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.error()));
        for (char op : {'N', 'L', 'R', 'A'}) {
            VERIFY_MODALS(click(op));
            QTest::qWait(900);
        }
        const AudioRecording r = recorder.stop();
        // Each sound shows up as a tone burst; the bursts come in the order of the clicks.
        // A burst is told by the strongest of the three tones in it, which a short
        // dropout of the output does not change.
        const QVector<double> tones{500, 1000, 2000};
        const QVector<double> expected{500, 1000, 2000, 500};
        qint64 from = 0;
        for (int k = 0; k < 4; ++k) {
            const qint64 onset = r.firstAbove(3000, 0, from);
            QVERIFY2(onset >= 0, qPrintable(QStringLiteral("burst %1 not heard").arg(k + 1)));
            const qint64 a = onset + kRate / 10, b = onset + kRate / 2;
            double heard = 0, strongest = 0;
            for (double f : tones) {
                const double amplitude = r.toneAmplitude(0, f, a, b);
                if (amplitude > strongest) {
                    strongest = amplitude;
                    heard = f;
                }
            }
            QVERIFY2(heard == expected[k],
                     qPrintable(QStringLiteral("burst %1: %2 Hz, expected %3").arg(k + 1).arg(heard).arg(expected[k])));
            QVERIFY(r.peak(0, a, b) > 8000); // half of full scale, as written
            from = b + kRate / 5;
        }
    }

    // Next while a sound plays: that sound ends, only the next one is heard.
    void nextWhileASoundPlays()
    {
        QCOMPARE(writeTone("stiw/long1.wav", kRate, 2.0, 600, kLeadIn), QString());
        QCOMPARE(writeTone("stiw/long2.wav", kRate, 0.8, 1800, kLeadIn), QString());
        VERIFY_MODALS(load("Qwavf,L_wavf,R_wavf\nlong1.wav,l1.wav,r1.wav\nlong2.wav,l2.wav,r2.wav\n"));
        AudioRecorder recorder;
        QVERIFY2(recorder.start(), qPrintable(recorder.error()));
        VERIFY_MODALS(click('N'));
        QTest::qWait(500);
        VERIFY_MODALS(click('N'));
        QTest::qWait(1500);
        const AudioRecording r = recorder.stop();
        const qint64 first = r.firstAbove(3000, 0);
        QVERIFY(first >= 0);
        QVERIFY(r.toneAmplitude(0, 600, first + kRate / 10, first + kRate / 3) > 4000);
        QVERIFY(r.toneAmplitude(0, 1800, first + kRate / 10, first + kRate / 3) < 1000);
        // Find the second tone, then check that the first never returns after it.
        qint64 second = -1;
        for (qint64 f = first + kRate / 4; f + kRate / 20 < r.frames(); f += kRate / 50)
            if (r.toneAmplitude(0, 1800, f, f + kRate / 20) > 4000) {
                second = f;
                break;
            }
        QVERIFY2(second > 0, "the second sound was not heard");
        const qint64 after = second + kRate / 20;
        QVERIFY(r.toneAmplitude(0, 1800, after, after + kRate / 2) > 8000);
        QVERIFY2(r.toneAmplitude(0, 600, after, r.frames()) < 300, "the first sound goes on after the second started");
    }

private:
    // N P A L R 1 2: the test controls in the window's order.
    QPushButton *button(char op) { return testControls(*w).value(QByteArray("NPALR12").indexOf(op)); }

    [[nodiscard]] ModalRun click(char op, const QList<ModalAnswer> &answers = {})
    {
        return ::click(button(op), answers);
    }

    // N P A L R 1 2 as 0/1.
    QString enabledState() { return WindowState::of(*w).enabled; }

    // Loads `table` as the default table through Read_CSV with the chooser cancelled.
    [[nodiscard]] ModalRun load(const QByteArray &table)
    {
        if (!writeFile(fixednames::kTable, table))
            return {{}, fixednames::kTable + ": cannot write"};
        return runWithModals([&] { w->actionwave_Directory->trigger(); }, {ModalAnswer::reject()});
    }

    QTemporaryDir root;
    QScopedPointer<ListenUi> w;
};

QTEST_MAIN(tst_Trials)
#include "tst_trials.moc"
