// The window on real X screens (run_xvfb.sh: 1400 x 1000, then 1366 x 768):
// on the large one it is the form exactly; taken to the small one it fits
// that screen and scrolls; back on the large one it is the form again.

#include <QImage>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include "fonts.h"
#include "screenfit.h"
#include "tovi.h"

class tst_Screens : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        registerFontSubstitutes();
        const QList<QScreen *> screens = QGuiApplication::screens();
        QCOMPARE(screens.size(), 2);
        QCOMPARE(screens[0]->availableGeometry(), QRect(0, 0, 1400, 1000));
        QCOMPARE(screens[1]->availableGeometry(), QRect(0, 0, 1366, 768));
    }

    void fromScreenToScreen()
    {
        const QList<QScreen *> screens = QGuiApplication::screens();
        ListenUi plain;
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plain));

        ListenUi w;
        ScreenFitter *fitter = keepOnScreen(w);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.screen(), screens[0]);

        // The large screen: the form as it is.
        QVERIFY(!fitter->scrollArea());
        QVERIFY(w.findChildren<QScrollArea *>().isEmpty());
        QCOMPARE(w.size(), QSize(1280, 902));
        QCOMPARE(w.frameGeometry(), w.geometry()); // no window manager, no frame
        QCOMPARE(w.centralWidget(), w.centralwidget);
        QCOMPARE(w.centralwidget->geometry(), plain.centralwidget->geometry());
        QCOMPARE(w.centralwidget->geometry().bottom() + 1, w.statusBar()->geometry().top());
        const QImage formImage = plain.grab().toImage();
        QCOMPARE(w.grab().toImage(), formImage);

        // To the small screen: fitted to it, the form scrolls. Separate X
        // screens are separate desktops: the window is made anew there and
        // has to be shown again.
        w.windowHandle()->setScreen(screens[1]);
        QVERIFY(fitter->scrollArea());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.screen(), screens[1]);
        QTRY_COMPARE(w.size(), QSize(1296, 768));
        QVERIFY(screens[1]->availableGeometry().contains(w.frameGeometry()));
        QScrollArea *scroll = fitter->scrollArea();
        QTRY_VERIFY(scroll->verticalScrollBar()->isVisible());
        QVERIFY(!scroll->horizontalScrollBar()->isVisible());
        QCOMPARE(scroll->widget(), w.centralwidget);
        QCOMPARE(w.centralwidget->size(), plain.centralwidget->size());
        const int hiddenBelow = w.centralwidget->height() - scroll->viewport()->height();
        QVERIFY(hiddenBelow > 0);
        QCOMPARE(scroll->verticalScrollBar()->maximum(), hiddenBelow);
        scroll->verticalScrollBar()->setValue(hiddenBelow);
        const QRect nextOnWindow(w.nextButton->mapTo(&w, QPoint()), w.nextButton->size());
        QVERIFY(w.rect().contains(nextOnWindow));

        // Back to the large screen: the form again, pixel for pixel.
        w.windowHandle()->setScreen(screens[0]);
        QVERIFY(!fitter->scrollArea());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.size(), QSize(1280, 902));
        QCOMPARE(w.centralWidget(), w.centralwidget);
        QCOMPARE(w.centralwidget->geometry(), plain.centralwidget->geometry());
        QTRY_COMPARE(w.grab().toImage(), formImage);
    }
};

QTEST_MAIN(tst_Screens)
#include "tst_screens.moc"
