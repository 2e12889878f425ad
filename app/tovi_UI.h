#pragma once

// The main window's form: fixed geometry, no layout manager, every text
// through translate() with the context "MainWindow".

#include <QtCore/QCoreApplication>
#include <QtCore/QVariant>
#include <QtWidgets/QAction>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QWidget>

// The form's helpers, outside the form class so that they hide no member
// (QWidget::font()) of the window that derives from it.
namespace mainform {

// A fresh default font with family and size; bold and weight only where the form sets them.
inline QFont font(const QString &family, int pointSize, int weight = -1)
{
    QFont f;
    f.setFamily(family);
    f.setPointSize(pointSize);
    if (weight >= 0) {
        f.setBold(weight >= QFont::Bold);
        f.setWeight(weight);
    }
    return f;
}

inline QAction *action(QMainWindow *window, const char *name)
{
    auto *a = new QAction(window);
    a->setObjectName(QString::fromUtf8(name));
    return a;
}

} // namespace mainform

class Ui_MainWindow
{
public:
    QWidget *centralwidget;
    QPushButton *nextButton;
    QPushButton *preButton;
    QFrame *frame1;
    QPushButton *Button_1;
    QPushButton *Button_2;
    QPushButton *left_Button;
    QPushButton *right_Button;
    QLabel *itemno;
    QLabel *label_2;
    QTextBrowser *textBrowser;
    QLabel *Current_dir;
    QComboBox *comboBox;
    QLabel *label_4;
    QPushButton *againButton;
    QMenuBar *menubar;
    QMenu *menuSetting;
    QMenu *menuHelp;
    QMenu *menuPlay_Demo;
    QStatusBar *statusbar;
    QAction *actionwave_Directory;
    QAction *actionHelp;
    QAction *actionAbout;
    QAction *actionListener_ID;
    QAction *actionSave_textFile;
    QAction *actionClear_textBox;
    QAction *actiondir;

    void setupUi(QMainWindow *MainWindow)
    {
        if (MainWindow->objectName().isEmpty())
            MainWindow->setObjectName(QString::fromUtf8("MainWindow"));
        MainWindow->resize(1280, 902);
        MainWindow->setStyleSheet(QString::fromUtf8("background:rgb(255, 242, 233)"));

        centralwidget = new QWidget(MainWindow);
        centralwidget->setObjectName(QString::fromUtf8("centralwidget"));

        nextButton = new QPushButton(centralwidget);
        nextButton->setGeometry(QRect(940, 680, 271, 151));
        nextButton->setFont(mainform::font(QString::fromUtf8("微軟正黑體"), 22));
        nextButton->setStyleSheet(QString::fromUtf8("background-color:rgb(162, 167, 255)"));
        nextButton->setObjectName(QString::fromUtf8("nextButton"));

        preButton = new QPushButton(centralwidget);
        preButton->setGeometry(QRect(240, 690, 211, 111));
        preButton->setFont(mainform::font(QString::fromUtf8("微軟正黑體"), 22));
        preButton->setStyleSheet(QString::fromUtf8("background-color:rgb(85, 170, 255)"));
        preButton->setObjectName(QString::fromUtf8("preButton"));

        frame1 = new QFrame(centralwidget);
        frame1->setGeometry(QRect(30, 120, 1211, 531));
        frame1->setStyleSheet(QString::fromUtf8("background:rgb(255, 255, 255)"));
        frame1->setFrameShape(QFrame::StyledPanel);
        frame1->setFrameShadow(QFrame::Raised);
        frame1->setObjectName(QString::fromUtf8("frame1"));

        Button_1 = new QPushButton(frame1);
        Button_1->setGeometry(QRect(160, 390, 261, 111));
        Button_1->setFont(mainform::font(QString::fromUtf8("微軟正黑體"), 20, QFont::Bold));
        Button_1->setStyleSheet(QString::fromUtf8("background:rgb(244, 253, 228)"));
        Button_1->setObjectName(QString::fromUtf8("Button_1"));

        Button_2 = new QPushButton(frame1);
        Button_2->setGeometry(QRect(800, 390, 251, 111));
        Button_2->setFont(mainform::font(QString::fromUtf8("微軟正黑體"), 20, QFont::Bold));
        Button_2->setStyleSheet(QString::fromUtf8("background-color:rgb(193, 255, 164)"));
        Button_2->setObjectName(QString::fromUtf8("Button_2"));

        left_Button = new QPushButton(frame1);
        left_Button->setGeometry(QRect(120, 80, 351, 281));
        left_Button->setText(QString());
        left_Button->setObjectName(QString::fromUtf8("left_Button"));

        right_Button = new QPushButton(frame1);
        right_Button->setGeometry(QRect(730, 80, 381, 281));
        right_Button->setText(QString());
        right_Button->setObjectName(QString::fromUtf8("right_Button"));

        itemno = new QLabel(centralwidget);
        itemno->setGeometry(QRect(1180, 60, 71, 41));
        itemno->setFont(mainform::font(QString::fromUtf8("Arial Black"), 14, QFont::Bold));
        itemno->setAlignment(Qt::AlignCenter);
        itemno->setObjectName(QString::fromUtf8("itemno"));

        label_2 = new QLabel(centralwidget);
        label_2->setGeometry(QRect(170, 20, 991, 71));
        label_2->setFont(mainform::font(QString::fromUtf8("標楷體"), 22));
        label_2->setAlignment(Qt::AlignCenter);
        label_2->setObjectName(QString::fromUtf8("label_2"));

        textBrowser = new QTextBrowser(centralwidget);
        textBrowser->setGeometry(QRect(30, 660, 191, 181));
        textBrowser->setFont(mainform::font(QString::fromUtf8("Arial Narrow"), 8));
        textBrowser->setObjectName(QString::fromUtf8("textBrowser"));

        Current_dir = new QLabel(centralwidget);
        Current_dir->setGeometry(QRect(240, 810, 251, 31));
        Current_dir->setFont(mainform::font(QString::fromUtf8("Arial Narrow"), 8));
        Current_dir->setEnabled(false);
        Current_dir->setObjectName(QString::fromUtf8("Current_dir"));

        comboBox = new QComboBox(centralwidget);
        comboBox->addItem(QString());
        comboBox->addItem(QString());
        comboBox->setGeometry(QRect(90, 90, 80, 22));
        comboBox->setObjectName(QString::fromUtf8("comboBox"));

        label_4 = new QLabel(centralwidget);
        label_4->setGeometry(QRect(10, 90, 71, 16));
        label_4->setObjectName(QString::fromUtf8("label_4"));

        againButton = new QPushButton(centralwidget);
        againButton->setGeometry(QRect(570, 680, 261, 141));
        againButton->setFont(mainform::font(QString::fromUtf8("微軟正黑體"), 18, QFont::Normal));
        againButton->setStyleSheet(QString::fromUtf8("background-color:rgb(187, 255, 253)"));
        againButton->setObjectName(QString::fromUtf8("againButton"));

        MainWindow->setCentralWidget(centralwidget);

        menubar = new QMenuBar(MainWindow);
        menubar->setObjectName(QString::fromUtf8("menubar"));
        menubar->setGeometry(QRect(0, 0, 1280, 25));
        menuSetting = new QMenu(menubar);
        menuSetting->setObjectName(QString::fromUtf8("menuSetting"));
        menuHelp = new QMenu(menubar);
        menuHelp->setObjectName(QString::fromUtf8("menuHelp"));
        menuPlay_Demo = new QMenu(menubar);
        menuPlay_Demo->setObjectName(QString::fromUtf8("menuPlay_Demo"));
        MainWindow->setMenuBar(menubar);

        statusbar = new QStatusBar(MainWindow);
        statusbar->setObjectName(QString::fromUtf8("statusbar"));
        MainWindow->setStatusBar(statusbar);

        actionwave_Directory = mainform::action(MainWindow, "actionwave_Directory");
        actionHelp = mainform::action(MainWindow, "actionHelp");
        actionAbout = mainform::action(MainWindow, "actionAbout");
        actionListener_ID = mainform::action(MainWindow, "actionListener_ID");
        actionSave_textFile = mainform::action(MainWindow, "actionSave_textFile");
        actionClear_textBox = mainform::action(MainWindow, "actionClear_textBox");
        actiondir = mainform::action(MainWindow, "actiondir");

        menuSetting->addAction(actionwave_Directory);
        menuSetting->addAction(actionListener_ID);
        menuSetting->addSeparator();
        menuSetting->addAction(actionSave_textFile);
        menuSetting->addAction(actionClear_textBox);
        menuHelp->addAction(actionHelp);
        menuHelp->addAction(actionAbout);
        menuPlay_Demo->addAction(actiondir);
        menubar->addAction(menuSetting->menuAction());
        menubar->addAction(menuPlay_Demo->menuAction());
        menubar->addAction(menuHelp->menuAction());

        retranslateUi(MainWindow);
    }

    void retranslateUi(QMainWindow *MainWindow)
    {
        MainWindow->setWindowTitle(QCoreApplication::translate("MainWindow", "語音辨識", nullptr));
        nextButton->setText(QCoreApplication::translate("MainWindow", "下一題", nullptr));
        preButton->setText(QCoreApplication::translate("MainWindow", "上一題", nullptr));
        Button_1->setText(QCoreApplication::translate("MainWindow", "是他", nullptr));
        Button_2->setText(QCoreApplication::translate("MainWindow", "是他", nullptr));
        itemno->setText(QCoreApplication::translate("MainWindow", "0", nullptr));
        label_2->setText(QCoreApplication::translate("MainWindow", "聽聽看播出來的聲音是屬於左右哪一個動物發出來的聲音?", nullptr));
        Current_dir->setText(QCoreApplication::translate("MainWindow", "Current_dir", nullptr));
        comboBox->setItemText(0, QCoreApplication::translate("MainWindow", "No", nullptr));
        comboBox->setItemText(1, QCoreApplication::translate("MainWindow", "Yes", nullptr));
        label_4->setText(QCoreApplication::translate("MainWindow", "隨機順序:", nullptr));
        againButton->setText(QCoreApplication::translate("MainWindow", "再聽一次題目", nullptr));
        menuSetting->setTitle(QCoreApplication::translate("MainWindow", "設定", nullptr));
        menuHelp->setTitle(QCoreApplication::translate("MainWindow", "Help", nullptr));
        menuPlay_Demo->setTitle(QCoreApplication::translate("MainWindow", "音檔", nullptr));
        actionwave_Directory->setText(QCoreApplication::translate("MainWindow", "Read_CSV", nullptr));
        actionHelp->setText(QCoreApplication::translate("MainWindow", "Help", nullptr));
        actionAbout->setText(QCoreApplication::translate("MainWindow", "About", nullptr));
        actionListener_ID->setText(QCoreApplication::translate("MainWindow", "Listener ID", nullptr));
        actionSave_textFile->setText(QCoreApplication::translate("MainWindow", "Save textFile", nullptr));
        actionClear_textBox->setText(QCoreApplication::translate("MainWindow", "Reset", nullptr));
        actiondir->setText(QCoreApplication::translate("MainWindow", "Set directory", nullptr));
    }
};

namespace Ui {
class MainWindow : public Ui_MainWindow {};
}
