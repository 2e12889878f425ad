// A whole session as an examiner runs it: listener ID, a table, every item
// heard and answered (some twice), the result saved with the chooser
// cancelled, and "resp.txt" compared byte for byte.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "fixednames.h"
#include "modal.h"
#include "soundfiles.h"
#include "tovi.h"

class tst_Session : public QObject
{
    Q_OBJECT

private slots:
    void wholeSession()
    {
        QTemporaryDir dir;
        QVERIFY(QDir::setCurrent(dir.path()));
        QCOMPARE(writeLetterTones("stiw", 0.2), QString());
        {
            QFile table(fixednames::kTable);
            QVERIFY(table.open(QIODevice::WriteOnly));
            table.write("Qwavf,L_wavf,R_wavf,answer\n"
                        "a.wav,b.wav,c.wav,L\nb.wav,c.wav,d.wav,R\nc.wav,d.wav,e.wav,L\n"
                        "d.wav,e.wav,f.wav,R\ne.wav,f.wav,a.wav,L\n");
        }

        ListenUi w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        VERIFY_MODALS(runWithModals([&] { w.actionListener_ID->trigger(); }, {ModalAnswer::text("C07")}));
        VERIFY_MODALS(runWithModals([&] { w.actionwave_Directory->trigger(); }, {ModalAnswer::reject()}));
        // item 1: both candidates, left
        VERIFY_MODALS(click(w.nextButton));
        VERIFY_MODALS(click(w.left_Button));
        VERIFY_MODALS(click(w.right_Button));
        VERIFY_MODALS(click(w.Button_1));
        // item 2: right, then replay and change of mind: left
        VERIFY_MODALS(click(w.nextButton));
        VERIFY_MODALS(click(w.right_Button));
        VERIFY_MODALS(click(w.Button_2));
        VERIFY_MODALS(click(w.againButton));
        VERIFY_MODALS(click(w.Button_1));
        // item 3: left
        VERIFY_MODALS(click(w.nextButton));
        VERIFY_MODALS(click(w.left_Button));
        VERIFY_MODALS(click(w.Button_1));
        // item 4: right
        VERIFY_MODALS(click(w.nextButton));
        VERIFY_MODALS(click(w.right_Button));
        VERIFY_MODALS(click(w.Button_2));
        // back to item 3 and answered again: right
        VERIFY_MODALS(click(w.preButton));
        VERIFY_MODALS(click(w.left_Button));
        VERIFY_MODALS(click(w.Button_2));
        // item 4 again and item 5: left
        VERIFY_MODALS(click(w.nextButton));
        VERIFY_MODALS(click(w.nextButton));
        VERIFY_MODALS(click(w.left_Button));
        VERIFY_MODALS(click(w.Button_1));
        // past the end
        const ModalRun end = click(w.nextButton, {ModalAnswer::accept()});
        VERIFY_MODALS(end);
        QCOMPARE(end.seen.value(0).text, QString::fromUtf8("沒有了!   "));

        VERIFY_MODALS(runWithModals([&] { w.actionSave_textFile->trigger(); }, {ModalAnswer::reject()}));
        QFile resp(fixednames::kResultFile);
        QVERIFY(resp.open(QIODevice::ReadOnly));
        QCOMPARE(resp.readAll(), QByteArray("受試者編號/ID: C07\n"
                                            "\n"
                                            "題號,題目, Lwavefile, Rwavefile, 反應\n"
                                            "1,a.wav,b.wav,c.wav,resp: L\n"
                                            "2,b.wav,c.wav,d.wav,resp: R\n"
                                            "2,b.wav,c.wav,d.wav,resp: L\n"
                                            "3,c.wav,d.wav,e.wav,resp: L\n"
                                            "4,d.wav,e.wav,f.wav,resp: R\n"
                                            "3,c.wav,d.wav,e.wav,resp: R\n"
                                            "5,e.wav,f.wav,a.wav,resp: L"));
        // Saved: the window closes without a question.
        bool closed = false;
        VERIFY_MODALS(runWithModals([&] { closed = w.close(); }, {}));
        QVERIFY(closed);
    }
};

QTEST_MAIN(tst_Session)
#include "tst_session.moc"
