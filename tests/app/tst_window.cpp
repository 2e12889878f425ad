// The window as built: its start state, the form's widgets and menus, the
// Help menu's boxes, the pictures, and how closing ends the program.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFontInfo>
#include <QHash>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSet>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <memory>

#include "fixednames.h"
#include "fonts.h"
#include "modal.h"
#include "tovi.h"
#include "windowstate.h"

namespace {

// The window's title in Chinese. The file holds UTF-8 text, so QString::fromUtf8 decodes it
// explicitly here and in the tables below; QLatin1String would turn each byte into a character of
// its own.
const QString kTitle = QString::fromUtf8("語音辨識");

// One object of the window's form: what it is, where it sits and how it reads.
struct FormObject
{
    // Also used as the data tag in formObjects, which finds the object by it, so each name must
    // occur only once in the table.
    const char *name;
    // Compared with the exact class in the object's meta-object; a subclass of the named class
    // would not match.
    const char *className;
    const char *parent; // empty: the window itself
    QRect geometry; // null: the form sets none (the window places it); the window: its size
    QString family; // empty: the form sets no font
    // Size and weight count only when a family is given; rows without one hold 0 in both, and
    // formObjects never compares those zeros.
    int pointSize;
    // On the scale where 50 is normal and 75 is bold. formObjects also expects bold() to be true
    // for exactly the rows whose weight equals QFont::Bold.
    int weight;
    QString styleSheet;
    QString text; // title, caption or label; a combo box's items joined by "|"
    int alignment; // 0: not a label
    bool enabled;
};

// The form, object by object, in the order the window holds them.
const QVector<FormObject> &formTable()
{
    // These are the families the form asks for, not the faces that end up on screen.
    // QFont::family() returns the requested name even where a substitute is drawn, so the table
    // stays valid whichever fonts are installed; substituteFonts checks the faces themselves.
    const QString jh = QString::fromUtf8("微軟正黑體");
    const QString kai = QString::fromUtf8("標楷體");
    // Alignment flags are stored as plain int so that they can travel through a test data column
    // and be compared with int(label->alignment()).
    const int centre = int(Qt::AlignCenter);
    const int leftAlign = int(Qt::AlignLeft | Qt::AlignVCenter);
    // clang-format off
    static const QVector<FormObject> table = {
        {"MainWindow", "QMainWindow", "", QRect(0, 0, 1280, 902), QString(), 0, 0,
         "background:rgb(255, 242, 233)", QString::fromUtf8("語音辨識"), 0, true},
        {"centralwidget", "QWidget", "MainWindow", QRect(), QString(), 0, 0, QString(), QString(), 0, true},
        {"nextButton", "QPushButton", "centralwidget", QRect(940, 680, 271, 151), jh, 22, 50,
         "background-color:rgb(162, 167, 255)", QString::fromUtf8("下一題"), 0, true},
        {"preButton", "QPushButton", "centralwidget", QRect(240, 690, 211, 111), jh, 22, 50,
         "background-color:rgb(85, 170, 255)", QString::fromUtf8("上一題"), 0, true},
        {"frame1", "QFrame", "centralwidget", QRect(30, 120, 1211, 531), QString(), 0, 0,
         "background:rgb(255, 255, 255)", QString(), 0, true},
        {"Button_1", "QPushButton", "frame1", QRect(160, 390, 261, 111), jh, 20, 75,
         "background:rgb(244, 253, 228)", QString::fromUtf8("是他"), 0, true},
        {"Button_2", "QPushButton", "frame1", QRect(800, 390, 251, 111), jh, 20, 75,
         "background-color:rgb(193, 255, 164)", QString::fromUtf8("是他"), 0, true},
        {"left_Button", "QPushButton", "frame1", QRect(120, 80, 351, 281), QString(), 0, 0, QString(), QString(), 0, true},
        {"right_Button", "QPushButton", "frame1", QRect(730, 80, 381, 281), QString(), 0, 0, QString(), QString(), 0, true},
        {"itemno", "QLabel", "centralwidget", QRect(1180, 60, 71, 41), "Arial Black", 14, 75,
         QString(), "0", centre, true},
        {"label_2", "QLabel", "centralwidget", QRect(170, 20, 991, 71), kai, 22, 50,
         QString(), QString::fromUtf8("聽聽看播出來的聲音是屬於左右哪一個動物發出來的聲音?"), centre, true},
        {"textBrowser", "QTextBrowser", "centralwidget", QRect(30, 660, 191, 181), "Arial Narrow", 8, 50,
         QString(), QString(), 0, true},
        {"Current_dir", "QLabel", "centralwidget", QRect(240, 810, 251, 31), "Arial Narrow", 8, 50,
         QString(), "Current_dir", leftAlign, false},
        {"comboBox", "QComboBox", "centralwidget", QRect(90, 90, 80, 22), QString(), 0, 0, QString(), "No|Yes", 0, true},
        {"label_4", "QLabel", "centralwidget", QRect(10, 90, 71, 16), QString(), 0, 0,
         QString(), QString::fromUtf8("隨機順序:"), leftAlign, true},
        {"againButton", "QPushButton", "centralwidget", QRect(570, 680, 261, 141), jh, 18, 50,
         "background-color:rgb(187, 255, 253)", QString::fromUtf8("再聽一次題目"), 0, true},
        {"menubar", "QMenuBar", "MainWindow", QRect(0, 0, 1280, 25), QString(), 0, 0, QString(), QString(), 0, true},
        {"menuSetting", "QMenu", "menubar", QRect(), QString(), 0, 0, QString(), QString::fromUtf8("設定"), 0, true},
        {"menuHelp", "QMenu", "menubar", QRect(), QString(), 0, 0, QString(), "Help", 0, true},
        {"menuPlay_Demo", "QMenu", "menubar", QRect(), QString(), 0, 0, QString(), QString::fromUtf8("音檔"), 0, true},
        {"statusbar", "QStatusBar", "MainWindow", QRect(), QString(), 0, 0, QString(), QString(), 0, true},
        {"actionwave_Directory", "QAction", "MainWindow", QRect(), QString(), 0, 0, QString(), "Read_CSV", 0, true},
        {"actionHelp", "QAction", "MainWindow", QRect(), QString(), 0, 0, QString(), "Help", 0, true},
        {"actionAbout", "QAction", "MainWindow", QRect(), QString(), 0, 0, QString(), "About", 0, true},
        {"actionListener_ID", "QAction", "MainWindow", QRect(), QString(), 0, 0, QString(), "Listener ID", 0, true},
        {"actionSave_textFile", "QAction", "MainWindow", QRect(), QString(), 0, 0, QString(), "Save textFile", 0, true},
        {"actionClear_textBox", "QAction", "MainWindow", QRect(), QString(), 0, 0, QString(), "Reset", 0, true},
        {"actiondir", "QAction", "MainWindow", QRect(), QString(), 0, 0, QString(), "Set directory", 0, true},
    };
    // clang-format on
    return table;
}

// What an object of the form reads: the window's title, a caption, a menu's
// title, a combo box's items.
QString shownText(const QObject *o)
{
    // None of the classes tried here derives from another, so at most one cast succeeds and the
    // order of the tests does not matter. A new class that derives from one already listed would
    // have to be tried before it.
    if (auto *w = qobject_cast<const QMainWindow *>(o))
        return w->windowTitle();
    if (auto *b = qobject_cast<const QAbstractButton *>(o))
        return b->text();
    if (auto *l = qobject_cast<const QLabel *>(o))
        return l->text();
    if (auto *t = qobject_cast<const QTextBrowser *>(o))
        return t->toPlainText();
    // Joins the items in index order, so a box with the items No and Yes reads "No|Yes", the form
    // used in the table. An item that itself held a "|" could not be told from two items.
    if (auto *c = qobject_cast<const QComboBox *>(o)) {
        QStringList items;
        for (int i = 0; i < c->count(); ++i)
            items << c->itemText(i);
        return items.join(QLatin1Char('|'));
    }
    if (auto *m = qobject_cast<const QMenu *>(o))
        return m->title();
    if (auto *s = qobject_cast<const QStatusBar *>(o))
        return s->currentMessage();
    if (auto *a = qobject_cast<const QAction *>(o))
        return a->text();
    // Plain widgets, frames and the menu bar end up here; their rows in the table have an empty
    // text to match.
    return QString();
}

// Names that Qt gives its own helpers (a layout, a scroll area's parts).
bool qtsOwn(const QString &name)
{
    // formCreationOrder skips the objects this accepts when it looks for ones the table lacks. A
    // form object without a name, or with one that starts with "qt_" or "_", would therefore go
    // unnoticed there.
    return name.isEmpty() || name.startsWith(QLatin1String("qt_")) || name.startsWith(QLatin1Char('_'));
}

} // namespace

// Qt Test runs the private slots as tests in the order they are declared, calling a slot once per
// row where a slot of the same name ending in _data exists. The tests share one thing, the current
// directory, which initTestCase points at the pictures folder; a test that moves it has to move it
// back. Each test builds its own window, so no window state passes from one to the next.
class tst_Window : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests; if a check fails here, Qt Test runs none of them. Font
    // substitutes are registered before any window or font of the tests exists, and the current
    // directory changes only after both pictures are saved in the folder.
    void initTestCase()
    {
        registerFontSubstitutes();
        QVERIFY(pictures.isValid());
        // A new QImage has undefined pixels, so it is filled before each save. The two colours
        // make the left and right files differ, and save() returns false if no JPEG writer is
        // available.
        QImage img(90, 70, QImage::Format_RGB32);
        img.fill(Qt::darkGreen);
        QVERIFY(img.save(pictures.filePath(fixednames::kLeftPicture), "JPEG"));
        img.fill(Qt::darkBlue);
        QVERIFY(img.save(pictures.filePath(fixednames::kRightPicture), "JPEG"));
        QVERIFY(QDir::setCurrent(pictures.path()));
    }

    // Runs after every test and every data row, when the windows a test held as locals are already
    // destroyed. What it finds is thus something left behind, such as a box nobody closed.
    void cleanup() { QVERIFY(noOtherWindowOpen()); }

    void startState()
    {
        ListenUi w;
        w.show();
        // Showing a window is asynchronous on many platforms, so the size and the maximised state
        // are read only once the window system has exposed it.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.size(), QSize(1280, 902));
        QVERIFY(!w.isMaximized());
        QCOMPARE(w.windowTitle(), kTitle);
        QCOMPARE(w.objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(w.styleSheet(), QStringLiteral("background:rgb(255, 242, 233)"));
        // The form's helpers must not hide the window's own font(); the form sets none on the window.
        QCOMPARE(w.font(), QApplication::font());

        // The form leaves these seven buttons enabled, as their rows in formTable say, so it is
        // the window's own start-up that disables them. That is why this test needs a ListenUi and
        // not the bare form.
        for (QPushButton *b : {w.nextButton, w.preButton, w.againButton, w.left_Button, w.right_Button, w.Button_1,
                               w.Button_2})
            QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
        const QList<QAction *> actions = {w.actionwave_Directory, w.actionListener_ID, w.actionSave_textFile,
                                          w.actionClear_textBox, w.actiondir, w.actionHelp, w.actionAbout};
        for (QAction *a : actions)
            QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
        QVERIFY(w.comboBox->isEnabled());
        // Another value set after the form is built: the form's own text for this label is
        // "Current_dir", which formObjects checks. The label is disabled by the form already.
        QCOMPARE(w.Current_dir->text(), QStringLiteral("./stiw"));
        QVERIFY(!w.Current_dir->isEnabled());
        QCOMPARE(w.itemno->text(), QStringLiteral("0"));
        QCOMPARE(w.comboBox->currentIndex(), 0);
        QCOMPARE(w.comboBox->currentText(), QStringLiteral("No"));
        QCOMPARE(w.textBrowser->toPlainText(), QString());

        // The fields at their start values. The fixed names are spelled out here,
        // not taken from fixednames.h: test folders are laid out by them.
        QCOMPARE(w.item, 0);
        QCOMPARE(w.totalitem, 0);
        QCOMPARE(w.wavpath, QStringLiteral("./stiw"));
        QCOMPARE(w.pic1, QStringLiteral("mon1.jpg"));
        QCOMPARE(w.pic2, QStringLiteral("mon3.jpg"));
        // Pointers are listed so that the loop looks at the window's own fields and not at copies.
        // A failure here does not say which field was filled.
        for (const QString *s : {&w.csvfile, &w.current_w, &w.current_L, &w.current_R, &w.pfilename, &w.Lpfilename,
                                 &w.Rpfilename})
            QVERIFY(s->isEmpty());
        for (const QStringList *l : {&w.filelist, &w.left_filelist, &w.right_filelist})
            QVERIFY(l->isEmpty());

        // The pictures of the working directory, at icon size 450 x 350.
        for (QPushButton *b : {w.left_Button, w.right_Button}) {
            QVERIFY2(!b->icon().isNull(), qPrintable(b->objectName()));
            // The icon size is a setting of the button and does not follow the picture: the test
            // pictures are 90 x 70, and the buttons themselves, at 351 x 281 and 381 x 281, are
            // smaller than the icon size.
            QCOMPARE(b->iconSize(), QSize(450, 350));
            QCOMPARE(b->text(), QString());
        }
        QVERIFY(w.statusBar()->currentMessage().isEmpty());
    }

    void formObjects_data()
    {
        // The values streamed into each row must follow the order of these columns, and QFETCH
        // must later ask for the same names and types. The object's name has no column because it
        // is the row's tag.
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("family");
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<int>("weight");
        QTest::addColumn<QString>("styleSheet");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("alignment");
        QTest::addColumn<bool>("enabled");
        for (const FormObject &row : formTable())
            QTest::newRow(row.name) << QString::fromLatin1(row.className) << QString::fromLatin1(row.parent)
                                    << row.geometry << row.family << row.pointSize << row.weight << row.styleSheet
                                    << row.text << row.alignment << row.enabled;
    }

    // The form alone, before the window's own start-up steps change it.
    void formObjects()
    {
        QFETCH(QString, className);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, family);
        QFETCH(int, pointSize);
        QFETCH(int, weight);
        QFETCH(QString, styleSheet);
        QFETCH(QString, text);
        QFETCH(int, alignment);
        QFETCH(bool, enabled);

        // A plain QMainWindow takes the form, so nothing that ListenUi does can affect the values.
        // It is never shown, and the checks read what setupUi left.
        QMainWindow window;
        Ui_MainWindow form;
        form.setupUi(&window);
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        // findChild searches below an object and never returns the object itself, so the window's
        // own row needs a separate case.
        QObject *o = name == QLatin1String("MainWindow") ? &window : window.findChild<QObject *>(name);
        QVERIFY(o);
        QCOMPARE(o->objectName(), name);
        // Requires the name to be unique in the form: exactly one descendant for a child, and none
        // for the window, since findChildren does not count the window either.
        QCOMPARE(window.findChildren<QObject *>(name).size(), o == &window ? 0 : 1);
        QCOMPARE(QString::fromLatin1(o->metaObject()->className()), className);
        QCOMPARE(o->parent() ? o->parent()->objectName() : QString(), parent);
        QCOMPARE(shownText(o), text);

        // A QAction is not a QWidget and has no geometry or style sheet, so its checks end here;
        // going on would fail the widget cast below. A font equal to QFont() means the form set
        // none.
        if (auto *a = qobject_cast<QAction *>(o)) {
            QCOMPARE(a->isEnabled(), enabled);
            QCOMPARE(a->font(), QFont());
            return;
        }
        auto *w = qobject_cast<QWidget *>(o);
        QVERIFY(w);
        // Menus are popups, so isWindow() is true for them even though they have a parent; they
        // are kept out of this branch and, having a null geometry in the table, are not measured
        // at all. For the main window only the size counts, because its position is not the form's
        // to decide.
        if (w->isWindow() && !qobject_cast<QMenu *>(w))
            QCOMPARE(w->size(), geometry.size());
        else if (!geometry.isNull())
            QCOMPARE(w->geometry(), geometry);
        QCOMPARE(w->styleSheet(), styleSheet);
        QCOMPARE(w->isEnabled(), enabled);
        if (family.isEmpty()) {
            // The attribute tells a font set on the widget itself from one inherited from its
            // parent or the application. Comparing font() alone could not show this, as it returns
            // the inherited font too.
            QVERIFY2(!w->testAttribute(Qt::WA_SetFont), "the form sets no font here");
        } else {
            QVERIFY(w->testAttribute(Qt::WA_SetFont));
            QCOMPARE(w->font().family(), family);
            QCOMPARE(w->font().pointSize(), pointSize);
            QCOMPARE(w->font().weight(), weight);
            QCOMPARE(w->font().bold(), weight == QFont::Bold);
        }
        // The only place the alignment column is read, so the 0 in the rows of other classes is
        // never compared.
        if (auto *l = qobject_cast<QLabel *>(w))
            QCOMPARE(int(l->alignment()), alignment);
        if (auto *c = qobject_cast<QComboBox *>(w)) {
            QCOMPARE(c->currentIndex(), 0);
            QVERIFY(!c->isEditable());
        }
        // QLabel and QTextBrowser derive from QFrame as well, so the cast alone would also catch
        // them; the class name limits these checks to the plain frame.
        if (auto *f = qobject_cast<QFrame *>(w); f && className == QLatin1String("QFrame")) {
            QCOMPARE(f->frameShape(), QFrame::StyledPanel);
            QCOMPARE(f->frameShadow(), QFrame::Raised);
        }
        if (auto *t = qobject_cast<QTextBrowser *>(w))
            QVERIFY(t->isReadOnly());
    }

    // The form makes the table's objects and no others, and the window holds
    // them in the table's order: the order its children are listed, stacked
    // and deleted in.
    void formCreationOrder()
    {
        // A hash has no fixed order of parents, but each parent's list keeps the order of the
        // table rows, and that is all the comparison needs.
        QHash<QString, QStringList> expected; // parent -> children, in order
        QSet<QString> names;
        for (const FormObject &row : formTable()) {
            names << QString::fromLatin1(row.name);
            // An empty parent string starts with the terminating zero, so the window's row adds
            // its name to the set but is not listed as a child of anything.
            if (*row.parent)
                expected[QString::fromLatin1(row.parent)] << QString::fromLatin1(row.name);
        }

        QMainWindow bare;
        Ui_MainWindow form;
        form.setupUi(&bare);
        // findChildren goes through all levels below the window but leaves out the window, so its
        // name is put in first. Comparing sets finds both a missing and an extra object, whatever
        // the order.
        QSet<QString> built{bare.objectName()};
        for (QObject *o : bare.findChildren<QObject *>())
            if (!qtsOwn(o->objectName()))
                built << o->objectName();
        QCOMPARE(built, names);

        // The order is checked on the real window, after its start-up steps, while the names above
        // came from the bare form.
        ListenUi w;
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QObject *parent = it.key() == w.objectName() ? &w : w.findChild<QObject *>(it.key());
            QVERIFY2(parent, qPrintable(it.key()));
            QStringList children;
            // children() holds direct children only, in their current order. Those not named in
            // the table, such as Qt's helpers, are skipped, so they may sit between the form's
            // objects without upsetting the comparison.
            for (QObject *o : parent->children())
                if (names.contains(o->objectName()))
                    children << o->objectName();
            QCOMPARE(children, it.value());
        }
        // QMainWindow makes a menu bar or status bar on request if it has none. Comparing pointers
        // shows that the form's own objects were installed, which a check for non-null could not.
        QCOMPARE(w.menuBar(), w.menubar);
        QCOMPARE(w.statusBar(), w.statusbar);
        QCOMPARE(w.centralWidget(), w.centralwidget);
    }

    void menus()
    {
        ListenUi w;
        QStringList bar;
        for (QAction *a : w.menubar->actions())
            bar << a->text();
        // The order on the bar is that of the added actions, not of creation: the form makes
        // menuHelp before menuPlay_Demo, yet Help stands last here.
        QCOMPARE(bar, QStringList({QString::fromUtf8("設定"), QString::fromUtf8("音檔"), QStringLiteral("Help")}));
        QCOMPARE(w.menubar->actions().at(0)->menu(), w.menuSetting);
        QCOMPARE(w.menubar->actions().at(1)->menu(), w.menuPlay_Demo);
        QCOMPARE(w.menubar->actions().at(2)->menu(), w.menuHelp);

        // Separators are actions too and take up an index. They are written as "---" so that their
        // place is compared along with the captions.
        auto entries = [](QMenu *m) {
            QStringList out;
            for (QAction *a : m->actions())
                out << (a->isSeparator() ? QStringLiteral("---") : a->text());
            return out;
        };
        QCOMPARE(entries(w.menuSetting),
                 QStringList({"Read_CSV", "Listener ID", "---", "Save textFile", "Reset"}));
        QCOMPARE(entries(w.menuPlay_Demo), QStringList({"Set directory"}));
        QCOMPARE(entries(w.menuHelp), QStringList({"Help", "About"}));
        QCOMPARE(w.menuSetting->actions().at(0), w.actionwave_Directory);
        QCOMPARE(w.menuSetting->actions().at(1), w.actionListener_ID);
        // Index 3, not 2, because the separator after "Listener ID" is entry 2.
        QCOMPARE(w.menuSetting->actions().at(3), w.actionSave_textFile);
        QCOMPARE(w.menuSetting->actions().at(4), w.actionClear_textBox);
        QCOMPARE(w.menuPlay_Demo->actions().at(0), w.actiondir);
        QCOMPARE(w.menuHelp->actions().at(0), w.actionHelp);
        QCOMPARE(w.menuHelp->actions().at(1), w.actionAbout);

        for (QAction *a : {w.actionwave_Directory, w.actionHelp, w.actionAbout, w.actionListener_ID,
                           w.actionSave_textFile, w.actionClear_textBox, w.actiondir}) {
            QVERIFY2(a->shortcut().isEmpty(), qPrintable(a->objectName()));
            QVERIFY(a->icon().isNull());
            QVERIFY(!a->isCheckable());
            // QAction derives a tooltip from its text when none is set, so equality here means
            // that the form gave the action no tooltip of its own.
            QVERIFY(a->toolTip() == a->text());
        }
    }

    void aboutTextLines_data()
    {
        QTest::addColumn<QString>("contact");
        QTest::addColumn<QString>("text");
        const QString credit = QString::fromUtf8("tovi 語音配對聽力測驗");
        // With a contact the text gains a second line that begins with a space; without one there
        // is no line break at all.
        QTest::newRow("with a contact") << QStringLiteral("lab@example.net")
                                        << credit + QString::fromUtf8("\n 敬請指教，lab@example.net");
        QTest::newRow("without one") << QString() << credit;
    }

    void aboutTextLines()
    {
        QFETCH(QString, contact);
        QFETCH(QString, text);
        QCOMPARE(aboutText(QString::fromUtf8("tovi 語音配對聽力測驗"), contact), text);
    }

    void helpMenuBoxes_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("Help") << "actionHelp" << "Welcome!"
                              << QString::fromUtf8(
                                     "1.首先要先編好csv檔(格式請參照原附檔注意不能有空格)，\n"
                                     "2.檢查喇叭音量並於[設定]設定好csv檔和音檔目錄位置，再按下[下一題]按鈕即開始播放題目音，"
                                     "再分別按下左右兩隻動物播放聲音，之後判斷題目音是和左右哪一隻聲音一樣，"
                                     "再按下下方的[是他]按鈕完成該題作答，之後再按[下一題]繼續，\n"
                                     " 3.全部完成後可將文字框的反應資料存檔(.txt檔案),\n"
                                     " 4.若要隨機順序，需要一開始時即選擇隨機'Yes'，之後再設置csv檔");
        // The empty text does not mean an empty box: it tells helpMenuBoxes to check only the
        // shape of the message, since the credit and contact depend on the build.
        QTest::newRow("About") << "actionAbout" << QString::fromUtf8("開發") << QString();
    }

    void helpMenuBoxes()
    {
        QFETCH(QString, action);
        QFETCH(QString, title);
        QFETCH(QString, text);
        ListenUi w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Taken before the box opens and compared at the end, so that opening and accepting a Help
        // menu box is shown to leave the window as it was.
        const WindowState before = WindowState::of(w);
        auto *a = w.findChild<QAction *>(action);
        QVERIFY(a);
        // The action is triggered inside runWithModals with a single planned answer, as a modal
        // box would otherwise hold up the test until someone closed it.
        const ModalRun run = runWithModals([a] { a->trigger(); }, {ModalAnswer::accept()});
        VERIFY_MODALS(run);
        // A failed QCOMPARE returns from the test, so seen[0] is read below only if there is
        // exactly one box.
        QCOMPARE(run.seen.size(), 1);
        QCOMPARE(run.seen[0].className, QStringLiteral("QMessageBox"));
        QCOMPARE(run.seen[0].title, title);
        QCOMPARE(run.seen[0].icon, QMessageBox::Information);
        QVERIFY2(!run.seen[0].hasParent, "the box has no parent window");
        QCOMPARE(run.seen[0].buttons.size(), 1);
        if (!text.isEmpty()) {
            QCOMPARE(run.seen[0].text, text);
        } else {
            // A credit line, then (where the build names a contact) " 敬請指教，"
            // and the address.
            const QStringList lines = run.seen[0].text.split(QLatin1Char('\n'));
            // split() returns at least one entry even for an empty text, so lines[0] exists; the
            // next check is what rejects a blank credit line.
            QVERIFY2(lines.size() == 1 || lines.size() == 2, qPrintable(run.seen[0].text));
            QVERIFY(!lines[0].trimmed().isEmpty());
            QVERIFY(!lines[0].startsWith(QLatin1Char(' ')));
            if (lines.size() == 2) {
                QVERIFY2(lines[1].startsWith(QString::fromUtf8(" 敬請指教，")), qPrintable(lines[1]));
                QVERIFY(lines[1].contains(QLatin1Char('@')));
            }
        }
        const QString changed = firstDifference(before, WindowState::of(w));
        QVERIFY2(changed.isEmpty(), qPrintable(changed));
    }

    void withoutPictures()
    {
        QTemporaryDir empty;
        QVERIFY(QDir::setCurrent(empty.path()));
        auto w = std::make_unique<ListenUi>();
        // The window is built while the empty folder is current, and the directory is put back
        // straight afterwards, before any check that could leave the test early. Otherwise later
        // tests would run without the pictures, in a folder that is deleted when this test
        // returns.
        QVERIFY(QDir::setCurrent(pictures.path()));
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        for (QPushButton *b : {w->left_Button, w->right_Button}) {
            // An icon made from the name of a file that does not exist need not be null, so one
            // without any sizes is accepted too. The null pixmap in the next check shows that
            // there is nothing to draw in either case.
            QVERIFY(b->icon().isNull() || b->icon().availableSizes().isEmpty());
            QVERIFY(b->icon().pixmap(QSize(450, 350)).isNull());
            QCOMPARE(b->text(), QString());
        }
    }

    void substituteFonts_data()
    {
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QString>("shown");
        QTest::newRow("JhengHei") << QString::fromUtf8("微軟正黑體") << "Noto Sans CJK TC";
        QTest::newRow("Kai") << QString::fromUtf8("標楷體") << "AR PL UKai TW";
        QTest::newRow("Arial Black") << "Arial Black" << "Liberation Sans";
        QTest::newRow("Arial Narrow") << "Arial Narrow" << "Liberation Sans Narrow";
    }

    // With the free faces installed, the window's families resolve to them.
    void substituteFonts()
    {
        QFETCH(QString, requested);
        QFETCH(QString, shown);
        QFont f(requested, 12);
        // QFontInfo reports the font actually chosen, whereas f.family() would only repeat the
        // request. The result rests on the substitutes registered in initTestCase and on the
        // installed fonts.
        QCOMPARE(QFontInfo(f).family(), shown);
    }

    // Chinese in the default font (menus, captions) and in the log's font is
    // drawn in the sans face, not a Kai one; Latin keeps its own face.
    void chineseFallbackIsSans_data()
    {
        QTest::addColumn<QString>("family"); // empty: the default font
        QTest::addColumn<QString>("latinFace");
        // The Latin face of the default font differs between machines, so it is looked up when the
        // rows are made.
        QTest::newRow("default font") << QString() << QFontInfo(QApplication::font()).family();
        QTest::newRow("Arial Narrow") << "Arial Narrow" << "Liberation Sans Narrow";
        QTest::newRow("Arial Black") << "Arial Black" << "Liberation Sans";
    }

    void chineseFallbackIsSans()
    {
        QFETCH(QString, family);
        QFETCH(QString, latinFace);
        QFont font = QApplication::font();
        if (!family.isEmpty())
            font.setFamily(family);
        // Mixes Chinese and Latin in one string so that the layout has to pick a face for each
        // script. Glyph runs exist only after a line has been created between beginLayout and
        // endLayout.
        QTextLayout layout(QString::fromUtf8("設定 Help"), font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        QStringList faces;
        for (const QGlyphRun &run : layout.glyphRuns())
            faces << run.rawFont().familyName().toLower();
        // removeDuplicates and the sorting on both sides make this a comparison of sets: how many
        // runs the layout made, and in what order, does not matter. For Arial Narrow both lists
        // come to "liberation sans narrow" and "noto sans cjk tc".
        faces.sort();
        faces.removeDuplicates();
        QStringList expected{QStringLiteral("noto sans cjk tc"), latinFace.toLower()};
        expected.sort();
        QCOMPARE(faces, expected);
    }

    void closingEndsTheLoopWithZero()
    {
        ListenUi w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // A zero timer fires only once an event loop is running, so the window closes inside
        // exec() and not before it. By default Qt quits when the last visible window closes, which
        // makes exec() return 0; any other window still open would keep the loop going.
        QTimer::singleShot(0, &w, &QWidget::close);
        const int status = QApplication::exec();
        QCOMPARE(status, 0);
        QVERIFY(!w.isVisible());
    }

private:
    // A member, so the folder outlives the single tests that use it as current directory; it is
    // deleted together with the test object.
    QTemporaryDir pictures;
};

// Creates the QApplication before the test object runs, which the windows and fonts need. The moc
// output is included after it because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_MAIN(tst_Window)
#include "tst_window.moc"
