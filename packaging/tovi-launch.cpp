// tovi-launch: the desktop menu's way into tovi. tovi reads and writes its
// files in its working directory, and a menu starts programs in the home
// folder; this asks for the test folder, or makes a writable copy of the demo
// test, and then becomes tovi there.
#include "fixednames.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTranslator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

const char kUsage[] =
    "Usage: tovi-launch [--demo]\n"
    "Asks for the test folder and starts tovi in it; with --demo, starts tovi in a\n"
    "fresh copy of the demo test in the user's data folder (~/.local/share/tovi/demo).\n"
    "用法：tovi-launch [--demo]\n"
    "選擇測驗資料夾，在其中開始 tovi；加上 --demo 則在使用者資料夾中的示範測驗副本\n"
    "（~/.local/share/tovi/demo）開始 tovi。\n";

const QString kTitle = QStringLiteral("tovi 語音辨識");

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void report(const QString &text)
{
    std::fprintf(stderr, "tovi-launch: %s\n", text.toUtf8().constData());
    QMessageBox box(QMessageBox::Critical, kTitle, text);
    box.setTextFormat(Qt::PlainText); // a folder's name is no markup
    box.exec();
}

// Paths relative to this program's folder hold where the package is
// installed and also where it is only unpacked: bin/tovi, share/tovi/demo.
QString besideThisProgram(const QString &relative)
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') + relative);
}

// What tovi looks for in its working directory and does not find there.
QStringList missingTestFiles(const QDir &folder)
{
    struct Expected {
        QString name;
        QString meaning;
        bool folder;
    };
    const Expected expected[] = {
        {fixednames::kTable, QStringLiteral("預設題目表"), false},
        {fixednames::kLeftPicture, QStringLiteral("左邊動物的圖片"), false},
        {fixednames::kRightPicture, QStringLiteral("右邊動物的圖片"), false},
        {fixednames::kSoundFolder, QStringLiteral("預設音檔資料夾"), true},
    };
    QStringList missing;
    for (const Expected &e : expected) {
        const QFileInfo info(folder.filePath(e.name));
        if (e.folder ? !info.isDir() : !info.isFile())
            missing << QStringLiteral("%1（%2）").arg(e.name, e.meaning);
    }
    return missing;
}

// The folder that the examiner chooses, or empty after Cancel. A folder that
// lacks the test's files may be taken all the same (another table or sound
// folder can be chosen in tovi), after a word on what is missing.
QString chooseTestFolder()
{
    QString start; // empty: the chooser's last folder, else the working directory
    for (;;) {
        QFileDialog dialog(nullptr, QStringLiteral("選擇測驗資料夾"), start);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("位置："));
        dialog.setLabelText(QFileDialog::FileName, QStringLiteral("資料夾："));
        dialog.setLabelText(QFileDialog::FileType, QStringLiteral("類型："));
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("開始測驗"));
        dialog.setLabelText(QFileDialog::Reject, QStringLiteral("取消"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        const QString folder = dialog.selectedFiles().constFirst();
        const QStringList missing = missingTestFiles(QDir(folder));
        if (missing.isEmpty())
            return folder;

        QMessageBox box(QMessageBox::Question, kTitle,
                        QStringLiteral("%1\n\n這個資料夾裡沒有：\n%2\n\n"
                                       "（題目表和音檔資料夾也可以在 tovi 裡另選。）\n仍要在這裡開始測驗嗎？")
                            .arg(QDir::toNativeSeparators(folder), missing.join(QLatin1Char('\n'))));
        box.setTextFormat(Qt::PlainText);
        QPushButton *here = box.addButton(QStringLiteral("在這裡開始(&S)"), QMessageBox::AcceptRole);
        QPushButton *other = box.addButton(QStringLiteral("另選資料夾(&O)"), QMessageBox::ActionRole);
        QPushButton *cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        box.setDefaultButton(other);
        box.setEscapeButton(cancel);
        box.exec();
        if (box.clickedButton() == here)
            return folder;
        if (box.clickedButton() != other)
            return {};
        start = QFileInfo(folder).absolutePath();
    }
}

// One file of the demo, replaced whole: a tovi already running in the copy
// reads either the old file or the new one.
bool copyFile(const QString &from, const QString &to, QString *failure)
{
    if (!QDir().mkpath(QFileInfo(to).path())) {
        *failure = systemError(errno);
        return false;
    }
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        *failure = in.errorString();
        return false;
    }
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError) {
        *failure = in.errorString();
        return false;
    }
    QSaveFile out(to);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        *failure = out.errorString();
        return false;
    }
    return true;
}

// The demo test's copy in the user's data folder, refreshed from the
// installed demo: the demo's own files are written anew as installed, so that
// an earlier change or loss is undone; every other file there (resp.txt,
// output.csv, any result file) is kept. Empty after a failure, reported.
QString refreshDemoCopy()
{
    const QString source = besideThisProgram(QStringLiteral("../share/tovi/demo"));
    if (!QFileInfo(QDir(source).filePath(fixednames::kTable)).isFile()) {
        report(QStringLiteral("找不到安裝的示範測驗：%1").arg(source));
        return {};
    }
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty()) {
        report(QStringLiteral("找不到使用者的資料夾，無法建立示範測驗的副本。"));
        return {};
    }
    const QString copy = data + QStringLiteral("/tovi/demo");
    const QDir sourceDir(source);
    QDirIterator files(source, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString from = files.next();
        const QString to = copy + QLatin1Char('/') + sourceDir.relativeFilePath(from);
        QString failure;
        if (!copyFile(from, to, &failure)) {
            report(QStringLiteral("無法建立示範測驗的副本：\n%1\n%2").arg(to, failure));
            return {};
        }
    }
    return copy;
}

} // namespace

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }

    QByteArray program;
    {
        QApplication app(argc, argv);
        // Qt's own texts of the chooser in Chinese too, where installed.
        QTranslator qtTexts;
        if (qtTexts.load(QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan),
                         QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
            app.installTranslator(&qtTexts);

        const QStringList args = QCoreApplication::arguments().mid(1);
        const bool demo = args == QStringList{QStringLiteral("--demo")};
        if (!demo && !args.isEmpty()) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        const QString tovi = besideThisProgram(QStringLiteral("tovi"));
        if (!QFileInfo(tovi).isExecutable()) {
            report(QStringLiteral("找不到程式 %1").arg(tovi));
            return 1;
        }
        const QString folder = demo ? refreshDemoCopy() : chooseTestFolder();
        if (folder.isEmpty())
            return demo ? 1 : 0;
        if (::chdir(QFile::encodeName(folder).constData()) != 0) {
            report(QStringLiteral("無法進入資料夾：\n%1\n%2").arg(folder, systemError(errno)));
            return 1;
        }
        program = QFile::encodeName(tovi);
    }
    // The chooser and the connection to the display are gone: tovi takes
    // this process's place, in the chosen folder.
    char *const arguments[] = {program.data(), nullptr};
    ::execv(program.constData(), arguments);
    std::fprintf(stderr, "tovi-launch: %s: %s\n", program.constData(), std::strerror(errno));
    return 127;
}
