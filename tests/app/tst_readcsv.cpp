// Read_CSV through the real window and the real chooser: table order, random
// order, the default table, and every failure leaving the earlier state.

#include <QDir>
#include <QMessageBox>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>

#include "files.h"
#include "fixednames.h"
#include "modal.h"
#include "responselog.h"
#include "stdoutcapture.h"
#include "tovi.h"
#include "windowstate.h"

namespace {



// Two rows in plain column order with bare newlines. The names start with d, so a test can tell
// from the lists alone that the default table was the one loaded.
const QByteArray kDefault = "Qwavf,L_wavf,R_wavf\nd1.wav,dl1.wav,dr1.wav\nd2.wav,dl2.wav,dr2.wav\n";
// Differs from kDefault wherever a reader could go wrong: an extra answer column, the columns in
// another order, CRLF line ends and a blank line between rows. It must still load as three rows,
// with the columns found by their header names.
const QByteArray kOther = "answer,R_wavf,Qwavf,L_wavf\r\nL,r1,q1,l1\r\n\r\nR,r2,q2,l2\r\nL,r3,q3,l3\r\n";

} // namespace

// Every test starts from a new window and two new folders. It triggers the window's load action
// inside runWithModals, which gets one scripted answer for each dialog expected, in order of
// appearance. The results are then read from the window's public lists, its log and the files on
// disk.
class tst_ReadCsv : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and again before each data row, so no row sees
    // files or window state left by another.
    void init()
    {
        dir.reset(new QTemporaryDir);
        other.reset(new QTemporaryDir);
        // The names in fixednames are relative, so the current folder must be the temporary one
        // before the table is written. Otherwise the default table would land in the folder the
        // test was started from.
        QVERIFY(QDir::setCurrent(dir->path()));
        QVERIFY(writeFile(fixednames::kTable, kDefault));
        QVERIFY(writeFile(other->filePath("other.csv"), kOther));
        w.reset(new ListenUi);
        w->show();
    }
    void cleanup()
    {
        w->textBrowser->clear(); // no close question
        w.reset();
        // Checked after the window is destroyed, so whatever is still open was left behind by the
        // test.
        QVERIFY(noOtherWindowOpen());
    }

    void cancelLoadsTheDefaultTable()
    {
        const WindowState before = WindowState::of(*w);
        // Created before the action is triggered, so that it catches everything the load prints.
        // Table order with the default table must print nothing.
        StdoutCapture out;
        const ModalRun run = runWithModals([&] { w->actionwave_Directory->trigger(); }, {ModalAnswer::reject()});
        VERIFY_MODALS(run);
        QCOMPARE(run.seen.size(), 1);
        QCOMPARE(run.seen[0].className, QStringLiteral("QFileDialog"));
        QCOMPARE(run.seen[0].title, QString::fromUtf8("開啟csv檔案"));
        QCOMPARE(run.seen[0].parentName, QStringLiteral("MainWindow"));
        QCOMPARE(run.seen[0].directory, QDir::current().absolutePath());
        QCOMPARE(run.seen[0].nameFilters, QStringList{"CSV files (*.csv)"});
        QCOMPARE(run.seen[0].fileMode, int(QFileDialog::ExistingFile));
        QCOMPARE(out.text(), QByteArray());

        // The default table is remembered by its bare name, whereas a chosen table is remembered
        // by its full path, as chosenTableInTableOrder shows.
        QCOMPARE(w->csvfile, fixednames::kTable);
        QCOMPARE(w->filelist, QStringList({"d1.wav", "d2.wav"}));
        QCOMPARE(w->left_filelist, QStringList({"dl1.wav", "dl2.wav"}));
        QCOMPARE(w->right_filelist, QStringList({"dr1.wav", "dr2.wav"}));
        QCOMPARE(w->totalitem, 2);
        QCOMPARE(w->textBrowser->toPlainText(), responselog::headerLine());
        QVERIFY(w->nextButton->isEnabled());
        WindowState after = WindowState::of(*w);
        // A load turns on just one of the seven flags; the others stay off until the test is under
        // way.
        QCOMPARE(after.enabled, QStringLiteral("1000000"));
        // Loading only prepares the test: the position, the number shown and the folder label stay
        // as they were until the next button is clicked.
        QCOMPARE(after.item, before.item);
        QCOMPARE(after.itemno, before.itemno);
        QCOMPARE(after.currentDir, before.currentDir);
        QVERIFY(!QFile::exists(fixednames::kShuffledTable));
    }

    // The row "R,r2,q2,l2" must give q2, l2 and r2 at the same index of the three lists, although
    // the file has them in another order. The blank line adds no item, so the total is 3.
    void chosenTableInTableOrder()
    {
        VERIFY_MODALS(runWithModals([&] { w->actionwave_Directory->trigger(); }, {ModalAnswer::file(other->filePath("other.csv"))}));
        QCOMPARE(w->csvfile, other->filePath("other.csv"));
        QCOMPARE(w->filelist, QStringList({"q1", "q2", "q3"}));
        QCOMPARE(w->left_filelist, QStringList({"l1", "l2", "l3"}));
        QCOMPARE(w->right_filelist, QStringList({"r1", "r2", "r3"}));
        QCOMPARE(w->totalitem, 3);
    }

    void randomOrder_data()
    {
        QTest::addColumn<bool>("chooseOther");
        QTest::newRow("chosen table in another folder") << true;
        QTest::newRow("chooser cancelled") << false;
    }

    void randomOrder()
    {
        QFETCH(bool, chooseOther);
        // Index 1 is "Yes". It has to be set before the load, because the order is decided while
        // the table is being read.
        w->comboBox->setCurrentIndex(1);
        StdoutCapture out;
        VERIFY_MODALS(runWithModals([&] { w->actionwave_Directory->trigger(); },
                                    {chooseOther ? ModalAnswer::file(other->filePath("other.csv")) : ModalAnswer::reject()}));
        QCOMPARE(out.text(), QByteArray("use randomized order\n"));
        // The shuffled copy goes to the working folder, even when the chosen table lies in another
        // one, and it becomes the table in force.
        QCOMPARE(w->csvfile, fixednames::kShuffledTable);
        const QByteArray shuffled = readFile(fixednames::kShuffledTable);
        // The header stays on top, outside the shuffle. The copy has CRLF line ends even when its
        // source, like kDefault, has bare newlines.
        QVERIFY(shuffled.startsWith(chooseOther ? "answer,R_wavf,Qwavf,L_wavf\r\n" : "Qwavf,L_wavf,R_wavf\r\n"));
        // The lists follow output.csv; the chosen table itself is not changed.
        QStringList order;
        // The order is random, so the expected list is read back from the written file. The first
        // piece is the header, and the trimmed check drops the empty piece after the last newline.
        // The question name is cell 2 in kOther ("R,r2,q2,l2" gives q2) and cell 0 in kDefault.
        // Splitting at commas is enough because neither table has quoted cells.
        for (const QByteArray &line : shuffled.split('\n').mid(1))
            if (line.trimmed().size())
                order << QString::fromUtf8(line.split(',').at(chooseOther ? 2 : 0));
        QCOMPARE(w->filelist, order);
        QCOMPARE(w->totalitem, chooseOther ? 3 : 2);
        QStringList sorted = w->filelist;
        // Sorting removes the effect of chance: the comparison then fails only if a row was lost,
        // doubled or altered.
        sorted.sort();
        QCOMPARE(sorted, chooseOther ? QStringList({"q1", "q2", "q3"}) : QStringList({"d1.wav", "d2.wav"}));
        QCOMPARE(readFile(other->filePath("other.csv")), kOther);
        QCOMPARE(readFile(fixednames::kTable), kDefault);
        QCOMPARE(w->comboBox->currentText(), QStringLiteral("Yes"));
    }

    // Here the chosen table and the shuffled copy are the same file, so its rows must have been
    // read before it is overwritten. All three must survive, with the header still first.
    void outputCsvShuffledInPlace()
    {
        QVERIFY(writeFile(fixednames::kShuffledTable, kOther));
        w->comboBox->setCurrentIndex(1);
        VERIFY_MODALS(runWithModals([&] { w->actionwave_Directory->trigger(); },
                                    {ModalAnswer::file(dir->filePath(fixednames::kShuffledTable))}));
        QCOMPARE(w->totalitem, 3);
        QStringList sorted = w->filelist;
        sorted.sort();
        QCOMPARE(sorted, QStringList({"q1", "q2", "q3"}));
        QVERIFY(readFile(fixednames::kShuffledTable).startsWith("answer,R_wavf,Qwavf,L_wavf\r\n"));
    }

    void loadingTwiceAndMidTest()
    {
        VERIFY_MODALS(runWithModals([&] { w->actionwave_Directory->trigger(); }, {ModalAnswer::reject()}));
        // Mid-test: item 2 with its names and labels. Its sounds are not
        // there: each question sound's box says so.
        VERIFY_MODALS(click(w->nextButton, {ModalAnswer::accept()}));
        VERIFY_MODALS(click(w->nextButton, {ModalAnswer::accept()}));
        const WindowState before = WindowState::of(*w);
        QCOMPARE(before.itemno, QStringLiteral("2"));

        // The second table replaces the lists, but the position, number, names and enabled buttons
        // of the running test stay. The log gains a second header line instead of being cleared.
        VERIFY_MODALS(runWithModals([&] { w->actionwave_Directory->trigger(); }, {ModalAnswer::file(other->filePath("other.csv"))}));
        const QString header = responselog::headerLine();
        QCOMPARE(w->textBrowser->toPlainText(), header + "\n" + header);
        QCOMPARE(w->filelist, QStringList({"q1", "q2", "q3"}));
        const WindowState after = WindowState::of(*w);
        QCOMPARE(after.item, 2);
        QCOMPARE(after.itemno, before.itemno);
        QCOMPARE(after.currentDir, before.currentDir);
        QCOMPARE(after.names, before.names);
        QCOMPARE(after.enabled, before.enabled);
    }

    // "Yes" chosen after a load: the test goes on in the loaded order, nothing is shuffled.
    void randomChosenAfterLoad()
    {
        VERIFY_MODALS(runWithModals([&] { w->actionwave_Directory->trigger(); }, {ModalAnswer::reject()}));
        // Changing the box after the load must have no effect until a table is loaded again.
        w->comboBox->setCurrentIndex(1);
        // No audio output here: the question sound reports its failure box.
        VERIFY_MODALS(runWithModals([&] { w->nextButton->click(); }, {ModalAnswer::accept()}));
        QCOMPARE(w->current_w, QStringLiteral("d1.wav"));
        VERIFY_MODALS(runWithModals([&] { w->nextButton->click(); }, {ModalAnswer::accept()}));
        QCOMPARE(w->current_w, QStringLiteral("d2.wav"));
        // With two rows, a shuffle could give d1, d2 by chance. The absent output.csv and the
        // unchanged csvfile are what show that no shuffle took place.
        QVERIFY(!QFile::exists(fixednames::kShuffledTable));
        QCOMPARE(w->csvfile, fixednames::kTable);
    }

    void resetThenLoad()
    {
        VERIFY_MODALS(runWithModals([&] { w->actionwave_Directory->trigger(); }, {ModalAnswer::reject()}));
        // Set to "Yes" so that Reset has an order to put back. Without this the later check for
        // "No" would prove nothing.
        w->comboBox->setCurrentIndex(1);
        VERIFY_MODALS(click(w->nextButton, {ModalAnswer::accept()}));
        VERIFY_MODALS(click(w->nextButton, {ModalAnswer::accept()}));
        // The log holds the unsaved header line, so Reset asks first, and Discard lets it go on.
        VERIFY_MODALS(runWithModals([&] { w->Reset(); }, {ModalAnswer::button(QMessageBox::Discard)}));
        QCOMPARE(w->comboBox->currentText(), QStringLiteral("No"));
        QVERIFY(!w->nextButton->isEnabled());
        // Created only now, so that it holds the output of the second load alone.
        StdoutCapture out;
        VERIFY_MODALS(runWithModals([&] { w->actionwave_Directory->trigger(); }, {ModalAnswer::reject()}));
        QCOMPARE(out.text(), QByteArray()); // table order again
        QCOMPARE(w->textBrowser->toPlainText(), responselog::headerLine());
        QCOMPARE(w->item, 0);
        QVERIFY(w->nextButton->isEnabled());
    }

    // A chosen table that is gone when it is read: the default table, and a line on standard output.
    void chosenTableGone_data()
    {
        QTest::addColumn<bool>("random");
        QTest::newRow("table order") << false;
        QTest::newRow("random order") << true;
    }

    void chosenTableGone()
    {
        QFETCH(bool, random);
        w->comboBox->setCurrentIndex(random ? 1 : 0);
        const QString path = other->filePath("other.csv");
        // Picks the file as the ordinary answer does, then deletes it while the chooser's answer
        // is still being carried out. The path thus exists when it is picked and is gone when the
        // table is read. The fault text is passed on, so a failed pick is still reported.
        const ModalAnswer chooseThenDelete = ModalAnswer::custom([path](QWidget *chooser) {
            const QString fault = ModalAnswer::file(path).act(chooser);
            QFile::remove(path);
            return fault;
        });
        StdoutCapture out;
        // Only the chooser is answered: falling back to the default table opens no box, and the
        // notice goes to standard output alone.
        VERIFY_MODALS(runWithModals([&] { w->actionwave_Directory->trigger(); }, {chooseThenDelete}));
        QCOMPARE(out.text(), random ? QByteArray("use randomized order\n***file not found\n")
                                    : QByteArray("***file not found\n"));
        QCOMPARE(w->csvfile, random ? fixednames::kShuffledTable : fixednames::kTable);
        QCOMPARE(w->totalitem, 2);
        QStringList sorted = w->filelist;
        sorted.sort();
        QCOMPARE(sorted, QStringList({"d1.wav", "d2.wav"}));
    }

    // Each row lists fragments that the box must contain, so the rest of its wording may change
    // freely. The value "dir" puts a folder where toviq.csv was and cancels the chooser.
    void failures_data()
    {
        QTest::addColumn<QByteArray>("table");  // written to bad.csv, then chosen; "-": cancel with no toviq.csv
        QTest::addColumn<bool>("random");
        QTest::addColumn<QStringList>("messageParts");
        const QString bad = QStringLiteral("bad.csv");
        QTest::newRow("default table missing too") << QByteArray("-") << false << QStringList{fixednames::kTable};
        QTest::newRow("default table missing too, random") << QByteArray("-") << true << QStringList{fixednames::kTable};
        QTest::newRow("default table is a folder") << QByteArray("dir") << false << QStringList{fixednames::kTable};
        QTest::newRow("empty file") << QByteArray("") << false << QStringList{bad};
        // The byte 0xff never occurs in valid UTF-8. It stands on the second line of the file, and
        // the message has to give that number.
        QTest::newRow("not UTF-8") << QByteArray("Qwavf,L_wavf,R_wavf\nq\xff,l,r\n") << false
                                   << QStringList{bad, "UTF-8", QString::fromUtf8("第 2 行")};
        QTest::newRow("not UTF-8, random") << QByteArray("Qwavf,L_wavf,R_wavf\nq\xff,l,r\n") << true
                                           << QStringList{bad, "UTF-8"};
        QTest::newRow("unterminated quote") << QByteArray("Qwavf,L_wavf,R_wavf\n\"q,l,r\n") << false
                                            << QStringList{bad, QString::fromUtf8("第 2 列")};
        // The header counts as row 1, so the stray quote in "l\"x" is in row 2, column 2, and the
        // box must name both.
        QTest::newRow("quote inside a cell") << QByteArray("Qwavf,L_wavf,R_wavf\nq,l\"x,r\n") << false
                                             << QStringList{bad, QString::fromUtf8("第 2 列"), QString::fromUtf8("第 2 欄")};
        // Both misspelled columns must be named in the one box, not just the first one found.
        QTest::newRow("missing columns") << QByteArray("Qwavf,Lwavf,R_wav\nq,l,r\n") << false
                                         << QStringList{bad, "L_wavf", "R_wavf"};
        QTest::newRow("short row") << QByteArray("Qwavf,L_wavf,R_wavf\nq,l,r\nq2,l2\n") << false
                                   << QStringList{bad, QString::fromUtf8("第 3 列")};
        QTest::newRow("long row, random") << QByteArray("Qwavf,L_wavf,R_wavf\nq,l,r,x\n") << true
                                          << QStringList{bad, QString::fromUtf8("第 2 列")};
        // The table itself is good; the fault comes from the folder that failures() sets up when
        // it finds "output.csv" in this row's name. Keep that text in the name, and out of the
        // names of other rows.
        QTest::newRow("output.csv cannot be written") << QByteArray("Qwavf,L_wavf,R_wavf\nq,l,r\n") << true
                                                      << QStringList{fixednames::kShuffledTable};
    }

    void failures()
    {
        QFETCH(QByteArray, table);
        QFETCH(bool, random);
        QFETCH(QStringList, messageParts);

        // An earlier table in force, with its header line in the log.
        VERIFY_MODALS(runWithModals([&] { w->actionwave_Directory->trigger(); }, {ModalAnswer::file(other->filePath("other.csv"))}));
        // A marker written after the first load. If it is still there at the end, the failed load
        // did not touch output.csv.
        QVERIFY(writeFile(fixednames::kShuffledTable, "earlier output\r\n"));
        const bool blockOutput = QByteArray(QTest::currentDataTag()).contains("output.csv");
        if (blockOutput) {
            QVERIFY(QFile::remove(fixednames::kShuffledTable));
            // The inner folder keeps this one from being empty, so a plain removal of an empty
            // folder cannot clear the way for the file.
            QVERIFY(QDir().mkpath(fixednames::kShuffledTable + "/keep")); // a folder where output.csv would go
        }
        w->comboBox->setCurrentIndex(random ? 1 : 0);
        // Taken after the order box is set, since the order is part of the state compared. Taken
        // earlier, the random rows would report a difference made by the test itself.
        const WindowState before = WindowState::of(*w);

        ModalAnswer chooser = ModalAnswer::file(dir->filePath("bad.csv"));
        if (table == "-" || table == "dir") {
            QVERIFY(QFile::remove(fixednames::kTable));
            if (table == "dir")
                QVERIFY(QDir().mkdir(fixednames::kTable));
            chooser = ModalAnswer::reject();
        } else {
            QVERIFY(writeFile("bad.csv", table));
        }
        const ModalRun run = runWithModals([&] { w->actionwave_Directory->trigger(); }, {chooser, ModalAnswer::accept()});
        VERIFY_MODALS(run);
        QCOMPARE(run.seen.size(), 2);
        QCOMPARE(run.seen[1].className, QStringLiteral("QMessageBox"));
        QCOMPARE(run.seen[1].icon, QMessageBox::Information);
        QCOMPARE(run.seen[1].parentName, QStringLiteral("MainWindow"));
        for (const QString &part : messageParts)
            QVERIFY2(run.seen[1].text.contains(part), qPrintable(QStringLiteral("%1 not in: %2").arg(part, run.seen[1].text)));
        // An earlier table is loaded, so the box must also say that it is still in force. The two
        // tests below expect other wording, because they have no table to go on with.
        QVERIFY2(run.seen[1].text.contains(QString::fromUtf8("仍然有效")), qPrintable(run.seen[1].text));

        const QString changed = firstDifference(before, WindowState::of(*w));
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
        // In the blocked case the name belongs to a folder, so there is no marker to read back.
        if (!blockOutput)
            QCOMPARE(readFile(fixednames::kShuffledTable), QByteArray("earlier output\r\n"));
    }

    void failureBeforeAnyTable_data()
    {
        QTest::addColumn<bool>("random");
        QTest::newRow("table order") << false;
        QTest::newRow("random order") << true;
    }

    // With nothing loaded before, the box must say so, and the window must stay as it was at the
    // start: no table name, no log line and the next button off. In random order, no output.csv
    // may be left behind either.
    void failureBeforeAnyTable()
    {
        QFETCH(bool, random);
        w->comboBox->setCurrentIndex(random ? 1 : 0);
        QVERIFY(QFile::remove(fixednames::kTable));
        const ModalRun run = runWithModals([&] { w->actionwave_Directory->trigger(); },
                                           {ModalAnswer::reject(), ModalAnswer::accept()});
        VERIFY_MODALS(run);
        QCOMPARE(run.seen.size(), 2);
        QVERIFY2(run.seen[1].text.contains(QString::fromUtf8("尚未載入")), qPrintable(run.seen[1].text));
        QVERIFY(w->csvfile.isEmpty());
        QVERIFY(!w->nextButton->isEnabled());
        QCOMPARE(w->textBrowser->toPlainText(), QString());
        QVERIFY(!QFile::exists(fixednames::kShuffledTable));
    }

    // After Reset the lists are kept, but the box must not say the test can go on.
    void failureAfterReset()
    {
        VERIFY_MODALS(runWithModals([&] { w->actionwave_Directory->trigger(); }, {ModalAnswer::reject()}));
        VERIFY_MODALS(runWithModals([&] { w->Reset(); }, {ModalAnswer::button(QMessageBox::Discard)}));
        // Removed only now, because the first load needed the default table. The second load then
        // fails with the old lists still in memory.
        QVERIFY(QFile::remove(fixednames::kTable));
        const ModalRun run = runWithModals([&] { w->actionwave_Directory->trigger(); },
                                           {ModalAnswer::reject(), ModalAnswer::accept()});
        VERIFY_MODALS(run);
        QCOMPARE(run.seen.size(), 2);
        QVERIFY2(run.seen[1].text.contains(QString::fromUtf8("請載入一個題目表")), qPrintable(run.seen[1].text));
        QVERIFY(!w->nextButton->isEnabled());
    }

private:
    // Declared before the window, and members are destroyed in reverse order, so a window still
    // alive at the end goes before its folders.
    QScopedPointer<QTemporaryDir> dir, other;
    QScopedPointer<ListenUi> w;
};

QTEST_MAIN(tst_ReadCsv)
#include "tst_readcsv.moc"
