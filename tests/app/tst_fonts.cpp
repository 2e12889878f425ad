// The font stand-ins of one platform's table (built once per table): every
// family that the form asks for has stand-ins, and the table names no
// family that the form no longer uses.

#include <QGuiApplication>
#include <QMainWindow>
#include <QSet>
#include <QTest>

#include "fonts.h"
#include "ui_tovi.h"

class tst_Fonts : public QObject
{
    Q_OBJECT

private slots:
    void tableCoversTheFormsFamilies()
    {
        QMainWindow window;
        Ui_MainWindow form;
        form.setupUi(&window);
        QStringList requested;
        for (const QWidget *w : window.findChildren<QWidget *>())
            if (w->testAttribute(Qt::WA_SetFont))
                requested << w->font().family();
        requested.removeDuplicates();
        requested.sort();
        QVERIFY(requested.size() >= 4); // the form sets its fonts

        QStringList listed;
        for (const FontSubstitute &s : platformFontSubstitutes()) {
            listed << s.family;
            QVERIFY2(!s.substitutes.isEmpty(), qPrintable(s.family));
            QVERIFY2(!s.substitutes.contains(s.family), qPrintable(s.family));
            QCOMPARE(s.substitutes.size(), QSet<QString>(s.substitutes.begin(), s.substitutes.end()).size());
        }
        listed.sort();
        QCOMPARE(listed, requested);
    }

    // The Latin faces fall back to the Chinese face, which draws the log's
    // Chinese lines and the default font's Chinese menu titles.
    void latinFamiliesEndInTheChineseFace()
    {
        const QString chinese = platformChineseFace();
        QVERIFY(!chinese.isEmpty());
        for (const FontSubstitute &s : platformFontSubstitutes())
            if (s.family.startsWith(QLatin1String("Arial")))
                QVERIFY2(s.substitutes.constLast() == chinese, qPrintable(s.family));

        registerFontSubstitutes();
        const QStringList defaultChain = QFont::substitutes(QGuiApplication::font().family());
        QVERIFY(!defaultChain.isEmpty());
        QCOMPARE(defaultChain.constLast(), chinese.toLower()); // Qt keeps substitutes in lower case
    }
};

QTEST_MAIN(tst_Fonts)
#include "tst_fonts.moc"
