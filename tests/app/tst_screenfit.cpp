// The window on screens of every size: where the form fits, the window is
// the form exactly; where it does not, the window fits the screen's free area
// and its central widget scrolls, every control still in reach.

#include <QAbstractButton>
#include <QImage>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QWindow>

#include "screenfit.h"
#include "ui_tovi.h"

Q_DECLARE_METATYPE(QMargins)

namespace {

// The form alone: the window of the program without its operations, so that
// its buttons can be clicked without sounds or boxes.
class FormWindow : public QMainWindow, public Ui_MainWindow
{
public:
    FormWindow() { setupUi(this); }
};

// Class, name, parent and geometry of every widget under `root`, in tree
// order; but for the hidden widgets of Qt itself (no name, or a "qt_" one),
// which it makes when it needs them (a combo box's list, made anew when the box
// changes parent).
QStringList widgetTree(const QWidget &root)
{
    QStringList tree;
    for (const QWidget *w : root.findChildren<QWidget *>()) {
        const bool qtInternal = w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"));
        if (qtInternal && !w->isVisible())
            continue;
        tree << QStringLiteral("%1 %2 in %3 at %4,%5 %6x%7 visible=%8")
                    .arg(QLatin1String(w->metaObject()->className()), w->objectName(),
                         w->parentWidget()->objectName())
                    .arg(w->x())
                    .arg(w->y())
                    .arg(w->width())
                    .arg(w->height())
                    .arg(w->isVisible());
    }
    return tree;
}

// The form's widgets that an examiner works with.
QList<QWidget *> controls(FormWindow &w)
{
    return {w.nextButton, w.preButton, w.againButton, w.left_Button, w.right_Button, w.Button_1,
            w.Button_2,   w.textBrowser, w.comboBox,  w.itemno,      w.Current_dir};
}

const QColor kBackground(255, 242, 233);
const QSize kFormSize(1280, 902);

} // namespace

class tst_ScreenFit : public QObject
{
    Q_OBJECT

private slots:
    void fitWindow_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<bool>("scroll");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("framePos"); // only with scroll
        const QMargins none;
        const QMargins titleBar(0, 37, 0, 0);
        const QMargins framed(2, 30, 2, 2);
        const QPoint unused;
        // A scroll bar 16 wide: a vertical one widens the window to 1296.
        QTest::newRow("1920x1080") << QRect(0, 0, 1920, 1080) << none << false << kFormSize << unused;
        QTest::newRow("1920x1080 framed") << QRect(0, 0, 1920, 1080) << framed << false << kFormSize << unused;
        QTest::newRow("1400x1000 top panel, framed") << QRect(0, 32, 1400, 968) << framed << false << kFormSize
                                                     << unused;
        QTest::newRow("1280x902 exactly") << QRect(0, 0, 1280, 902) << none << false << kFormSize << unused;
        QTest::newRow("1280x902 framed") << QRect(0, 0, 1280, 902) << framed << true << QSize(1276, 870)
                                         << QPoint(0, 0);
        QTest::newRow("1279x902: a pixel short") << QRect(0, 0, 1279, 902) << none << true << QSize(1279, 902)
                                                 << QPoint(0, 0);
        QTest::newRow("1280x901: a pixel short") << QRect(0, 0, 1280, 901) << none << true << QSize(1280, 901)
                                                 << QPoint(0, 0);
        QTest::newRow("1366x768") << QRect(0, 0, 1366, 768) << none << true << QSize(1296, 768) << QPoint(35, 0);
        QTest::newRow("1366x768 top panel, title bar")
            << QRect(0, 27, 1366, 741) << titleBar << true << QSize(1296, 704) << QPoint(35, 27);
        QTest::newRow("1366x768 dock at the left") << QRect(64, 0, 1302, 768) << none << true << QSize(1296, 768)
                                                   << QPoint(67, 0);
        QTest::newRow("1366x768 right of a 1920 screen, panel")
            << QRect(1920, 300, 1366, 740) << framed << true << QSize(1296, 708) << QPoint(1953, 300);
        QTest::newRow("1290x768: no room beside the bar") << QRect(0, 0, 1290, 768) << none << true
                                                          << QSize(1290, 768) << QPoint(0, 0);
        QTest::newRow("1280x720") << QRect(0, 0, 1280, 720) << none << true << QSize(1280, 720) << QPoint(0, 0);
        QTest::newRow("1024x600") << QRect(0, 0, 1024, 600) << none << true << QSize(1024, 600) << QPoint(0, 0);
        QTest::newRow("2560x800: only too low") << QRect(0, 0, 2560, 800) << none << true << QSize(1296, 800)
                                                << QPoint(632, 0);
        QTest::newRow("1024x1280 portrait: only too narrow")
            << QRect(0, 0, 1024, 1280) << none << true << QSize(1024, 918) << QPoint(0, 181);
        QTest::newRow("1200x2000 portrait, negative offset")
            << QRect(-1200, -500, 1200, 2000) << none << true << QSize(1200, 918) << QPoint(-1200, 41);
    }

    void fitWindow()
    {
        QFETCH(QRect, available);
        QFETCH(QMargins, frame);
        QFETCH(bool, scroll);
        QFETCH(QSize, size);
        QFETCH(QPoint, framePos);
        const screenfit::Fit fit = screenfit::fitWindow(available, frame, kFormSize, 16);
        QCOMPARE(fit.scroll, scroll);
        QCOMPARE(fit.size, size);
        if (scroll) {
            QCOMPARE(fit.framePos, framePos);
            const QRect frameRect(fit.framePos, fit.size.grownBy(frame));
            QVERIFY2(available.contains(frameRect), "the window with its frame lies in the free area");
        }
    }

    // Where the form fits, the fitted window cannot be told from the form:
    // the same widgets at the same places, the same pixels.
    void largeScreenChangesNothing_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QMargins>("frame");
        QTest::newRow("1920x1080") << QRect(0, 0, 1920, 1080) << QMargins();
        QTest::newRow("1280x902 exactly") << QRect(0, 0, 1280, 902) << QMargins();
        QTest::newRow("1400x1000 at an offset, framed") << QRect(1920, 40, 1400, 960) << QMargins(2, 30, 2, 2);
    }

    void largeScreenChangesNothing()
    {
        QFETCH(QRect, available);
        QFETCH(QMargins, frame);
        FormWindow plain;
        FormWindow fitted;
        auto *fitter = new ScreenFitter(&fitted);
        fitter->apply(available, frame);
        QVERIFY(!fitter->scrollArea());
        plain.show();
        fitted.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        QVERIFY(QTest::qWaitForWindowExposed(&fitted));
        QCOMPARE(fitted.size(), kFormSize);
        QCOMPARE(fitted.pos(), plain.pos());
        QCOMPARE(fitted.centralWidget(), fitted.centralwidget);
        QVERIFY(fitted.findChildren<QScrollArea *>().isEmpty());
        QCOMPARE(widgetTree(fitted), widgetTree(plain));
        QCOMPARE(fitted.grab().toImage(), plain.grab().toImage());
    }

    // Where it does not fit: the form's own widget, at its own size, in a
    // scroll area; the window with its frame in the free area.
    void smallScreenScrolls_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<QSize>("shownAt"); // setup: shown and resized by the user first; empty: fitted, then shown
        QTest::addColumn<bool>("verticalBar");
        QTest::addColumn<bool>("horizontalBar");
        const QMargins none;
        const QSize unshown;
        QTest::newRow("1366x768") << QRect(0, 0, 1366, 768) << none << unshown << true << false;
        QTest::newRow("1366x768 top panel, title bar")
            << QRect(0, 27, 1366, 741) << QMargins(0, 37, 0, 0) << unshown << true << false;
        QTest::newRow("1366x768, the window made smaller before")
            << QRect(0, 0, 1366, 768) << none << QSize(900, 500) << true << false;
        QTest::newRow("1280x720") << QRect(0, 0, 1280, 720) << none << unshown << true << true;
        QTest::newRow("1024x600, framed") << QRect(0, 0, 1024, 600) << QMargins(2, 30, 2, 2) << unshown << true
                                          << true;
        QTest::newRow("1024x1280 portrait") << QRect(0, 0, 1024, 1280) << none << unshown << false << true;
    }

    void smallScreenScrolls()
    {
        QFETCH(QRect, available);
        QFETCH(QMargins, frame);
        QFETCH(QSize, shownAt);
        QFETCH(bool, verticalBar);
        QFETCH(bool, horizontalBar);
        FormWindow plain;
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plain));

        FormWindow w;
        auto *fitter = new ScreenFitter(&w);
        if (shownAt.isValid()) {
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.resize(shownAt);
            QTRY_VERIFY(w.centralwidget->height() < plain.centralwidget->height());
        }
        fitter->apply(available, frame);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QScrollArea *scroll = fitter->scrollArea();
        QVERIFY(scroll);
        QCOMPARE(w.centralWidget(), scroll);
        QCOMPARE(scroll->widget(), w.centralwidget);
        QCOMPARE(w.centralwidget->objectName(), QStringLiteral("centralwidget"));
        QCOMPARE(w.centralwidget->size(), plain.centralwidget->size());
        QCOMPARE(widgetTree(*w.centralwidget), widgetTree(*plain.centralwidget));
        QCOMPARE(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QCOMPARE(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);

        // Placed in the free area with room for the frame, which the
        // offscreen platform does not draw: the window is where its frame would be.
        QVERIFY(available.contains(QRect(w.pos(), w.size().grownBy(frame))));
        QCOMPARE(w.menuBar()->geometry().top(), 0);
        QVERIFY(w.statusBar()->isVisible());
        QVERIFY(w.rect().contains(w.statusBar()->geometry()));
        QTRY_COMPARE(scroll->verticalScrollBar()->isVisible(), verticalBar); // a shown window resizes later
        QTRY_COMPARE(scroll->horizontalScrollBar()->isVisible(), horizontalBar);
        // Next, at the bottom right of the form, is out of view at first.
        const QRect nextAtStart(w.nextButton->mapTo(scroll->viewport(), QPoint()), w.nextButton->size());
        QVERIFY(!scroll->viewport()->rect().contains(nextAtStart));

        // Each control, scrolled into view, is on the window where the
        // window shows it and takes a click there.
        for (QWidget *c : controls(w)) {
            // The whole widget, not only its text cursor as ensureWidgetVisible would.
            const QRect onForm(c->mapTo(w.centralwidget, QPoint()), c->size());
            scroll->ensureVisible(onForm.center().x(), onForm.center().y(), c->width() / 2 + 1, c->height() / 2 + 1);
            const QRect onViewport(c->mapTo(scroll->viewport(), QPoint()), c->size());
            QVERIFY2(scroll->viewport()->rect().contains(onViewport), qPrintable(c->objectName()));
            const QPoint centre = c->mapTo(&w, c->rect().center());
            QVERIFY2(w.rect().contains(centre), qPrintable(c->objectName()));
            QWidget *hit = w.childAt(centre);
            QVERIFY2(hit == c || c->isAncestorOf(hit), qPrintable(c->objectName()));
            if (auto *b = qobject_cast<QAbstractButton *>(c)) {
                b->setEnabled(true);
                QSignalSpy clicked(b, &QAbstractButton::clicked);
                QTest::mouseClick(w.windowHandle(), Qt::LeftButton, Qt::NoModifier, centre);
                QCOMPARE(clicked.count(), 1);
            }
        }

        // Enlarged past the form, the scroll bars go and the scroll area's
        // own background shows in the window's colour.
        w.resize(1500, 1100);
        QTRY_VERIFY(!scroll->verticalScrollBar()->isVisible() && !scroll->horizontalScrollBar()->isVisible());
        QCOMPARE(w.centralwidget->size(), plain.centralwidget->size());
        const QImage image = w.grab().toImage();
        const QPoint beyondForm = scroll->viewport()->mapTo(&w, QPoint(1400, 950));
        QCOMPARE(image.pixelColor(beyondForm), kBackground);
        QCOMPARE(image.pixelColor(w.centralwidget->mapTo(&w, QPoint(5, 5))), kBackground);
    }

    // Back on a screen where the form fits: the form as it was, pixel for pixel.
    void backToLargeScreen()
    {
        FormWindow plain;
        plain.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plain));
        const QStringList treeBefore = widgetTree(plain);

        FormWindow w;
        auto *fitter = new ScreenFitter(&w);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        fitter->apply(QRect(0, 0, 1024, 600), QMargins());
        QVERIFY(fitter->scrollArea());
        QTRY_VERIFY(w.centralwidget->isVisible());
        QScrollBar *bar = fitter->scrollArea()->verticalScrollBar();
        bar->setValue(bar->maximum());
        QVERIFY(w.centralwidget->y() < 0);
        fitter->apply(QRect(0, 0, 1920, 1080), QMargins());
        QVERIFY(!fitter->scrollArea());
        QCOMPARE(w.size(), kFormSize);
        QCOMPARE(w.centralWidget(), w.centralwidget);
        QTRY_VERIFY(w.centralwidget->isVisible());
        QVERIFY(w.findChildren<QScrollArea *>().isEmpty());
        QCOMPARE(widgetTree(w), treeBefore);
        QVERIFY(!w.centralwidget->autoFillBackground());
        QCOMPARE(w.grab().toImage(), plain.grab().toImage());
    }

    // Going to a small screen and back keeps the keyboard where it was.
    void keepsKeyboardFocus()
    {
        FormWindow w;
        auto *fitter = new ScreenFitter(&w);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.comboBox->setFocus();
        QCOMPARE(w.focusWidget(), w.comboBox);
        fitter->apply(QRect(0, 0, 1024, 600), QMargins());
        QVERIFY(fitter->scrollArea());
        QCOMPARE(w.focusWidget(), w.comboBox);
        fitter->apply(QRect(0, 0, 1920, 1080), QMargins());
        QVERIFY(!fitter->scrollArea());
        QCOMPARE(w.focusWidget(), w.comboBox);
    }

    // keepOnScreen reads the window's real screen (the offscreen platform's
    // 800 x 600) and, once the window is shown, its frame (2 pixels there);
    // a size that the user then gives the window stays while both are the same.
    void keepOnScreenFollowsTheScreen()
    {
        FormWindow w;
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY2(available.width() < kFormSize.width(), "the offscreen screen is smaller than the form");
        ScreenFitter *fitter = keepOnScreen(w);
        QVERIFY(fitter->scrollArea());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY(w.frameGeometry() != w.geometry());
        QTRY_VERIFY(available.contains(w.frameGeometry()));
        w.resize(700, 500);
        w.move(10, 10);
        fitter->check();
        QCOMPARE(w.size(), QSize(700, 500));
        QVERIFY(fitter->scrollArea());
    }
};

QTEST_MAIN(tst_ScreenFit)
#include "tst_screenfit.moc"
