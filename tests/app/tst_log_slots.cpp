// Listener ID, Save textFile, Reset and the question on closing, through the
// real window and its real dialogs.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "files.h"
#include "fixednames.h"
#include "modal.h"
#include "responselog.h"
#include "responselogview.h"
#include "tovi.h"
#include "windowstate.h"

namespace {


const QString kIdPrefix = QString::fromUtf8("受試者編號/ID: ");

// What a table load and two answers put into the log (their slots are tested with the trials).
void addWorkedExampleAfterId(ListenUi &w)
{
    using namespace responselog;
    appendLine(w.textBrowser, headerLine());
    appendLine(w.textBrowser, answerLine(1, "q01.wav", "a01.wav", "b01.wav", Side::Left));
    appendLine(w.textBrowser, answerLine(2, "q02.wav", "a02.wav", "b02.wav", Side::Right));
}

} // namespace

class tst_LogSlots : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        dir.reset(new QTemporaryDir);
        QVERIFY(QDir::setCurrent(dir->path()));
    }
    void cleanup() { QVERIFY(noOtherWindowOpen()); }

    void listenerId_data()
    {
        QTest::addColumn<QList<QString>>("entries"); // each entry typed and confirmed; "\x18" means Cancel
        QTest::addColumn<QString>("log");
        QTest::newRow("first line of an empty log") << QList<QString>{"S01"} << kIdPrefix + "S01\n";
        QTest::newRow("empty ID") << QList<QString>{""} << kIdPrefix + "\n";
        QTest::newRow("blanks kept") << QList<QString>{"  S 01 "} << kIdPrefix + "  S 01 \n";
        QTest::newRow("entered twice") << QList<QString>{"A", "B"} << kIdPrefix + "A\n\n" + kIdPrefix + "B\n";
        QTest::newRow("markup kept literally") << QList<QString>{"<b>S01</b>"} << kIdPrefix + "<b>S01</b>\n";
        QTest::newRow("cancel appends nothing") << QList<QString>{"\x18"} << QString();
        QTest::newRow("cancel after an ID") << QList<QString>{"A", "\x18"} << kIdPrefix + "A\n";
    }

    void listenerId()
    {
        QFETCH(QList<QString>, entries);
        QFETCH(QString, log);
        ListenUi w;
        w.show();
        for (const QString &e : entries) {
            const ModalAnswer answer = e == "\x18" ? ModalAnswer::reject() : ModalAnswer::text(e);
            const ModalRun run = runWithModals([&] { w.actionListener_ID->trigger(); }, {answer});
            VERIFY_MODALS(run);
            QCOMPARE(run.seen.size(), 1);
            QCOMPARE(run.seen[0].className, QStringLiteral("QInputDialog"));
            QCOMPARE(run.seen[0].title, QString::fromUtf8("輸入受試者編號/ID"));
            QCOMPARE(run.seen[0].text, QStringLiteral("Enter Listeners ID:"));
            QCOMPARE(run.seen[0].textValue, QString());
            QCOMPARE(run.seen[0].parentName, QStringLiteral("MainWindow"));
        }
        QCOMPARE(w.textBrowser->toPlainText(), log);
        QVERIFY(!w.textBrowser->toHtml().contains("<b>S01"));
        QCOMPARE(w.itemno->text(), QStringLiteral("0"));
        QCOMPARE(WindowState::of(w).enabled, QStringLiteral("0000000"));
    }

    // An example session: ID S01, a table, two answers, saved with the chooser cancelled.
    void saveWithCancelledChooserGoesToRespTxt()
    {
        ListenUi w;
        w.show();
        VERIFY_MODALS(runWithModals([&] { w.actionListener_ID->trigger(); }, {ModalAnswer::text("S01")}));
        addWorkedExampleAfterId(w);
        QVERIFY(!QFile::exists(fixednames::kResultFile));
        const ModalRun run = runWithModals([&] { w.actionSave_textFile->trigger(); }, {ModalAnswer::reject()});
        VERIFY_MODALS(run);
        QCOMPARE(run.seen.size(), 1);
        QCOMPARE(run.seen[0].className, QStringLiteral("QFileDialog"));
        QCOMPARE(run.seen[0].title, QString::fromUtf8("結果存檔"));
        QVERIFY2(!run.seen[0].hasParent, "the save chooser has no parent window");
        QCOMPARE(run.seen[0].directory, QStringLiteral("/"));
        QCOMPARE(run.seen[0].nameFilters, QStringList{"Text Files (*.txt)"});
        QCOMPARE(run.seen[0].acceptMode, int(QFileDialog::AcceptSave));
        const QByteArray once = "受試者編號/ID: S01\n\n題號,題目, Lwavefile, Rwavefile, 反應\n"
                                "1,q01.wav,a01.wav,b01.wav,resp: L\n2,q02.wav,a02.wav,b02.wav,resp: R";
        QCOMPARE(readFile(fixednames::kResultFile), once);
        QCOMPARE(w.textBrowser->document()->blockCount(), 5); // the log is kept

        VERIFY_MODALS(runWithModals([&] { w.actionSave_textFile->trigger(); }, {ModalAnswer::reject()}));
        QCOMPARE(readFile(fixednames::kResultFile), once + "\n" + once); // the second copy on a line of its own
    }

    // A test folder may come from anyone: a link planted at the default
    // name is not followed (the file it leads to stays as it was, and the
    // box says so); the same link picked in the chooser is what was picked.
    void plantedLinkAtTheDefaultName_data()
    {
        QTest::addColumn<bool>("picked");
        QTest::newRow("chooser cancelled: refused") << false;
        QTest::newRow("picked in the chooser: followed") << true;
    }

    void plantedLinkAtTheDefaultName()
    {
        QFETCH(bool, picked);
#ifdef Q_OS_WIN
        QSKIP("links are tried on Linux");
#endif
        QVERIFY(writeFile("bashrc", "# the user's own\n"));
        QVERIFY(QFile::link(QDir::current().absoluteFilePath("bashrc"), fixednames::kResultFile));
        ListenUi w;
        responselog::appendLine(w.textBrowser, responselog::answerLine(1, "x;touch F;#", "l.wav", "r.wav", responselog::Side::Left));
        QList<ModalAnswer> answers{picked ? ModalAnswer::file(QDir::current().absoluteFilePath(fixednames::kResultFile))
                                          : ModalAnswer::reject()};
        // The chooser asks whether to replace it; the refused default's failure box.
        answers << (picked ? ModalAnswer::button(QMessageBox::Yes) : ModalAnswer::accept());
        const ModalRun run = runWithModals([&] { w.actionSave_textFile->trigger(); }, answers);
        VERIFY_MODALS(run);
        if (picked) {
            QCOMPARE(readFile("bashrc"), QByteArray("# the user's own\n1,x;touch F;#,l.wav,r.wav,resp: L"));
            QVERIFY(!w.textBrowser->document()->isModified());
            return;
        }
        QCOMPARE(readFile("bashrc"), QByteArray("# the user's own\n"));
        QVERIFY2(run.seen[1].text.contains(fixednames::kResultFile) && run.seen[1].text.contains("連結"),
                 qPrintable(run.seen[1].text));
        QVERIFY(w.textBrowser->document()->isModified()); // still unsaved
    }

    void saveToAChosenExistingFileAppends()
    {
        const QString path = dir->filePath("session.txt");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("earlier\n");
        }
        ListenUi w;
        w.show();
        responselog::appendLine(w.textBrowser, responselog::headerLine());
        // The chooser asks whether to replace the file; yes, and still nothing is truncated.
        const ModalRun run = runWithModals([&] { w.actionSave_textFile->trigger(); },
                                           {ModalAnswer::file(path), ModalAnswer::button(QMessageBox::Yes)});
        VERIFY_MODALS(run);
        QCOMPARE(run.seen.size(), 2);
        QCOMPARE(readFile(path), QByteArray("earlier\n題號,題目, Lwavefile, Rwavefile, 反應"));
        QVERIFY(!QFile::exists(fixednames::kResultFile));
    }

    void saveFailureKeepsLogAndSays()
    {
        ListenUi w;
        w.show();
        responselog::appendLine(w.textBrowser, responselog::headerLine());
        QVERIFY(QDir().mkdir(fixednames::kResultFile)); // a folder where the fallback file would go
        const ModalRun run = runWithModals([&] { w.actionSave_textFile->trigger(); },
                                           {ModalAnswer::reject(), ModalAnswer::accept()});
        VERIFY_MODALS(run);
        QCOMPARE(run.seen.size(), 2);
        QCOMPARE(run.seen[1].className, QStringLiteral("QMessageBox"));
        QCOMPARE(run.seen[1].parentName, QStringLiteral("MainWindow"));
        QVERIFY2(run.seen[1].text.contains(fixednames::kResultFile), qPrintable(run.seen[1].text));
        QCOMPARE(w.textBrowser->toPlainText(), responselog::headerLine());
        QVERIFY(w.textBrowser->document()->isModified()); // still counts as unsaved
    }

    // A restored log goes in at once: the same text as line by line, in
    // the same font, the window's log in view, scrolled to its end.
    void linesAtOnceAsOneByOne_data()
    {
        QTest::addColumn<QStringList>("before"); // in the log already
        QTest::addColumn<QStringList>("lines");
        const QStringList session{responselog::listenerIdLine("S01"), responselog::headerLine(),
                                  responselog::answerLine(1, "q.wav", "<b>l</b>.wav", "r.wav", responselog::Side::Left)};
        QTest::newRow("into an empty log") << QStringList() << session;
        QTest::newRow("after lines") << QStringList{"x"} << session;
        QTest::newRow("empty texts first") << QStringList() << QStringList{"", "", "a", "", "b\n"};
        QTest::newRow("only empty texts") << QStringList() << QStringList{"", ""};
        QStringList many;
        for (int i = 1; i <= 3000; ++i)
            many << responselog::answerLine(i, "q.wav", "l.wav", "r.wav", responselog::Side::Right);
        QTest::newRow("a long log") << QStringList() << many;
    }

    void linesAtOnceAsOneByOne()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, lines);
        ListenUi oneByOne;
        ListenUi atOnce;
        atOnce.show();
        QVERIFY(QTest::qWaitForWindowExposed(&atOnce));
        for (ListenUi *w : {&oneByOne, &atOnce})
            for (const QString &line : before)
                responselog::appendLine(w->textBrowser, line);
        for (const QString &line : lines)
            responselog::appendLine(oneByOne.textBrowser, line);
        responselog::appendLines(atOnce.textBrowser, lines);
        QCOMPARE(atOnce.textBrowser->toPlainText(), oneByOne.textBrowser->toPlainText());
        QCOMPARE(atOnce.textBrowser->document()->blockCount(), oneByOne.textBrowser->document()->blockCount());
        QCOMPARE(atOnce.textBrowser->document()->defaultFont(), atOnce.textBrowser->font());
        // Read-only: no undo steps piling up for the rest of the session.
        QCOMPARE(atOnce.textBrowser->document()->isUndoRedoEnabled(), oneByOne.textBrowser->document()->isUndoRedoEnabled());
        QCoreApplication::processEvents();
        const QScrollBar *bar = atOnce.textBrowser->verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
        // Lines appended later come after them, as ever.
        responselog::appendLine(atOnce.textBrowser, "next");
        QVERIFY(atOnce.textBrowser->toPlainText().endsWith("\nnext") || lines.join("").isEmpty());
    }

    void resetRightAfterStart()
    {
        ListenUi w;
        w.comboBox->setCurrentIndex(1);
        w.Reset();
        QCOMPARE(w.comboBox->currentText(), QStringLiteral("No"));
        QCOMPARE(w.itemno->text(), QStringLiteral("0"));
        QCOMPARE(w.Current_dir->text(), fixednames::kSoundFolder);
        QCOMPARE(w.textBrowser->toPlainText(), QString());
        QCOMPARE(WindowState::of(w).enabled, QStringLiteral("0000000"));
    }

    // Reset mid-test readies the window for the next listener: the old test
    // cannot go on, the order is back to the table's, and the table loaded
    // again starts at item 1 in the sound folder chosen before.
    void resetMidTest()
    {
        QVERIFY(writeFile(fixednames::kTable, "Qwavf,L_wavf,R_wavf\nq1.wav,l1.wav,r1.wav\nq2.wav,l2.wav,r2.wav\n"));
        QVERIFY(QDir().mkdir("sounds")); // empty: each sound's box says it is missing
        const QString sounds = QDir::current().absoluteFilePath("sounds");
        ListenUi w;
        w.show();
        VERIFY_MODALS(runWithModals([&] { w.actiondir->trigger(); }, {ModalAnswer::file(sounds)}));
        VERIFY_MODALS(runWithModals([&] { w.actionwave_Directory->trigger(); }, {ModalAnswer::reject()}));
        VERIFY_MODALS(click(w.nextButton, {ModalAnswer::accept()}));
        VERIFY_MODALS(click(w.nextButton, {ModalAnswer::accept()}));
        QCOMPARE(w.itemno->text(), QStringLiteral("2"));
        w.comboBox->setCurrentIndex(1);

        // The header line is unsaved: let go through the question.
        VERIFY_MODALS(runWithModals([&] { w.actionClear_textBox->trigger(); },
                                    {ModalAnswer::button(QMessageBox::Discard)}));
        const WindowState reset = WindowState::of(w);
        QCOMPARE(reset.log, QString());
        QCOMPARE(w.textBrowser->document()->blockCount(), 1);
        QCOMPARE(reset.enabled, QStringLiteral("0000000"));
        QCOMPARE(reset.itemno, QStringLiteral("0"));
        QCOMPARE(reset.order, QStringLiteral("No"));
        // Nothing left to lose: the window closes without a question.
        bool closed = false;
        VERIFY_MODALS(runWithModals([&] { closed = w.close(); }, {}));
        QVERIFY(closed);
        w.show();

        VERIFY_MODALS(runWithModals([&] { w.actionwave_Directory->trigger(); }, {ModalAnswer::reject()}));
        QVERIFY(!QFile::exists(fixednames::kShuffledTable));
        VERIFY_MODALS(click(w.nextButton, {ModalAnswer::accept()}));
        QCOMPARE(w.itemno->text(), QStringLiteral("1"));
        QCOMPARE(w.Current_dir->text(), sounds + "/q1.wav");
        QCOMPARE(w.textBrowser->toPlainText(), responselog::headerLine());
        w.textBrowser->clear(); // no close question
    }

    // Unsaved lines are not lost without a question, neither by closing the
    // window nor by Reset.
    void unsavedQuestion_data()
    {
        QTest::addColumn<QString>("action");   // "close" or "reset"
        QTest::addColumn<int>("answer");       // QMessageBox::StandardButton
        QTest::addColumn<bool>("saveBlocked"); // the fallback result file cannot be written
        QTest::addColumn<bool>("goesOn");      // the window closes, or the log is cleared
        QTest::addColumn<QByteArray>("respTxt"); // "-": no file
        for (const QString action : {"close", "reset"}) {
            const QByteArray a = action.toLatin1();
            QTest::addRow("%s: save", a.constData()) << action << int(QMessageBox::Save) << false << true << QByteArray("a");
            QTest::addRow("%s: discard", a.constData()) << action << int(QMessageBox::Discard) << false << true << QByteArray("-");
            QTest::addRow("%s: cancel", a.constData()) << action << int(QMessageBox::Cancel) << false << false << QByteArray("-");
            QTest::addRow("%s: failed save keeps the log", a.constData())
                << action << int(QMessageBox::Save) << true << false << QByteArray("-");
        }
    }

    void unsavedQuestion()
    {
        QFETCH(QString, action);
        QFETCH(int, answer);
        QFETCH(bool, saveBlocked);
        QFETCH(bool, goesOn);
        QFETCH(QByteArray, respTxt);
        const bool closing = action == "close";
        if (saveBlocked)
            QVERIFY(QDir().mkdir(fixednames::kResultFile));
        ListenUi w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        responselog::appendLine(w.textBrowser, "a");

        QList<ModalAnswer> answers{ModalAnswer::button(QMessageBox::StandardButton(answer))};
        if (answer == QMessageBox::Save)
            answers << ModalAnswer::reject(); // the save chooser, cancelled: "resp.txt"
        if (saveBlocked)
            answers << ModalAnswer::accept(); // the failure box
        bool closed = false;
        const ModalRun run = runWithModals([&] { closing ? void(closed = w.close()) : w.actionClear_textBox->trigger(); }, answers);
        VERIFY_MODALS(run);
        QCOMPARE(run.seen[0].className, QStringLiteral("QMessageBox"));
        QCOMPARE(run.seen[0].parentName, QStringLiteral("MainWindow"));
        QCOMPARE(run.seen[0].buttons.size(), 3);
        QVERIFY2(run.seen[0].buttons.contains(closing ? QStringLiteral("不存檔，直接關閉") : QStringLiteral("不存檔，清除")),
                 qPrintable(run.seen[0].buttons.join('|')));
        if (closing) {
            QCOMPARE(closed, goesOn);
            QCOMPARE(w.isVisible(), !goesOn);
            QCOMPARE(w.textBrowser->toPlainText(), QStringLiteral("a"));
        } else {
            QVERIFY(w.isVisible());
            QCOMPARE(w.textBrowser->toPlainText(), goesOn ? QString() : QStringLiteral("a"));
        }
        if (respTxt == "-")
            QVERIFY(!QFileInfo(fixednames::kResultFile).isFile());
        else
            QCOMPARE(readFile(fixednames::kResultFile), respTxt);
        if (!goesOn) {
            // The log stays unsaved: discarding now lets it go for good.
            VERIFY_MODALS(runWithModals([&] { closing ? void(closed = w.close()) : w.actionClear_textBox->trigger(); },
                                        {ModalAnswer::button(QMessageBox::Discard)}));
            QVERIFY(closing ? closed : w.textBrowser->toPlainText().isEmpty());
        }
    }

    void closeWithoutQuestion_data()
    {
        QTest::addColumn<bool>("addLine");
        QTest::addColumn<bool>("save");
        QTest::newRow("empty log") << false << false;
        QTest::newRow("saved since its last change") << true << true;
    }

    void closeWithoutQuestion()
    {
        QFETCH(bool, addLine);
        QFETCH(bool, save);
        ListenUi w;
        w.show();
        if (addLine)
            responselog::appendLine(w.textBrowser, "a");
        if (save)
            VERIFY_MODALS(runWithModals([&] { w.savefile(); }, {ModalAnswer::reject()}));
        bool closed = false;
        VERIFY_MODALS(runWithModals([&] { closed = w.close(); }, {}));
        QVERIFY(closed);
    }

    // Discarding through the question still ends the program with status 0.
    void discardExitsWithZero()
    {
        ListenUi w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        responselog::appendLine(w.textBrowser, "a");
        int status = -1;
        VERIFY_MODALS(runWithModals(
            [&] {
                QTimer::singleShot(0, &w, &QWidget::close);
                status = QApplication::exec();
            },
            {ModalAnswer::button(QMessageBox::Discard)}));
        QCOMPARE(status, 0);
        QVERIFY(!QFile::exists(fixednames::kResultFile));
    }

private:
    QScopedPointer<QTemporaryDir> dir;
};

QTEST_MAIN(tst_LogSlots)
#include "tst_log_slots.moc"
