// Qt's own texts of the choosers and boxes come in Chinese, as the window's.
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTest>

#include "qttexts.h"

class tst_QtTexts : public QObject
{
    Q_OBJECT

private slots:
    void chooserButtonsInChinese()
    {
        useChineseQtTexts(*qApp);
        QFileDialog dialog(nullptr, QStringLiteral("開啟csv檔案"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        auto *buttons = dialog.findChild<QDialogButtonBox *>();
        QVERIFY(buttons);
        QPushButton *cancel = buttons->button(QDialogButtonBox::Cancel);
        QVERIFY(cancel);
        QCOMPARE(cancel->text(), QStringLiteral("取消"));
    }
};

QTEST_MAIN(tst_QtTexts)
#include "tst_qttexts.moc"
