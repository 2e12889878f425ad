// tovi-launch: the desktop menu's way into tovi. tovi reads and writes its
// files in its working directory, and a menu starts programs in the home
// folder; this asks for the test folder, or makes a writable copy of the demo
// test, and then becomes tovi there.
#include "fileio.h"
#include "fixednames.h"
#include "qttexts.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

const char kUsage[] =
    "Usage: tovi-launch [--demo]\n"
    "Asks for the test folder and starts tovi in it; with --demo, starts tovi in a\n"
    "fresh copy of the demo test in the user's data folder (~/.local/share/tovi/demo).\n"
    "用法：tovi-launch [--demo]\n"
    "選擇測驗資料夾，在其中開始 tovi；加上 --demo 則在使用者資料夾中的示範測驗副本\n"
    "（~/.local/share/tovi/demo）開始 tovi。\n";

const QString kTitle = QStringLiteral("tovi 語音辨識");

void report(const QString &text)
{
    std::fprintf(stderr, "tovi-launch: %s\n", text.toUtf8().constData());
    QMessageBox box(QMessageBox::Critical, kTitle, text);
    box.setTextFormat(Qt::PlainText); // a folder's name is no markup
    box.exec();
}

// Paths relative to this program's folder hold where the package is
// installed and also where it is only unpacked: bin/tovi, share/tovi/demo
// (on Windows tovi.exe and demo beside tovi-launch.exe: TOVI_DEMO_FOLDER).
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

// Why the demo's copy was not refreshed: the path, and what is wrong there.
struct Failure {
    QString path;
    QString reason;
    bool link = false; // a link or another non-folder where a folder must be
};

// The user's data folder and its tovi/, made where missing. They are outside
// the copy, so a link there is the user's own arrangement and is followed.
bool openOrMakeOuterFolder(const QString &path, fileio::Folder *folder, Failure *failure)
{
    if (const int err = folder->openOrMake(path)) {
        *failure = {path, systemReason(err)};
        return false;
    }
    return true;
}

// The folder NAME in the folder PARENT, made where missing, and opened only if
// it is a real folder: through a link the refresh would write outside the copy.
bool openOrMakeInnerFolder(const fileio::Folder &parent, const QString &name, const QString &path,
                           fileio::Folder *folder, Failure *failure)
{
    fileio::Kind found = fileio::Kind::Other;
    const int err = folder->openOrMakeInner(parent, name, &found);
    if (err == fileio::kNotRegular)
        *failure = {path,
                    found == fileio::Kind::Link ? QStringLiteral("這是符號連結，不是資料夾。")
                                                : QStringLiteral("這是檔案，不是資料夾。"),
                    true};
    else if (err)
        *failure = {path, systemReason(err)};
    return err == 0;
}

// All bytes of an installed demo file.
bool readWhole(const QString &from, QByteArray *bytes, Failure *failure)
{
    fileio::File in;
    int err = in.open(from, fileio::File::Read);
    if (!err) {
        bytes->clear();
        err = in.readAll(qint64(1) << 30, bytes);
    }
    if (err)
        *failure = {from, systemReason(err == fileio::kNotRegular ? EINVAL : err)};
    return err == 0;
}

// The demo's file at RELATIVE (below the copy) written anew from FROM, each
// folder on the way a real folder of the copy. A tovi already running in the
// copy reads either the old file or the new one, and a link planted where a
// file belongs is itself replaced, never written through.
bool copyInto(const fileio::Folder &copy, const QString &copyPath, const QString &relative, const QString &from,
              Failure *failure)
{
    QByteArray bytes;
    if (!readWhole(from, &bytes, failure))
        return false;
    QStringList names = relative.split(QLatin1Char('/'));
    names.removeAll(QString());
    if (names.isEmpty()) {
        *failure = {from, systemReason(EINVAL)};
        return false;
    }
    QString path = copyPath;
    fileio::Folder inner; // not open: the copy's own folder
    for (int i = 0; i + 1 < names.size(); ++i) {
        path += QLatin1Char('/') + names.at(i);
        fileio::Folder next;
        if (!openOrMakeInnerFolder(inner.isOpen() ? inner : copy, names.at(i), path, &next, failure))
            return false;
        inner = std::move(next);
    }
    path += QLatin1Char('/') + names.constLast();
    if (const int err = (inner.isOpen() ? inner : copy).replaceFile(names.constLast(), bytes)) {
        *failure = {path, systemReason(err)};
        return false;
    }
    return true;
}

void reportCopyFailure(const Failure &failure)
{
    QString text = QStringLiteral("無法更新示範測驗的副本：\n%1\n%2")
                       .arg(QDir::toNativeSeparators(failure.path), failure.reason);
    if (failure.link)
        text += QStringLiteral("\n\n示範測驗的副本裡必須是真正的資料夾，才能確定只寫在副本裡面；"
                               "副本以外的檔案都沒有動過。請移走或改名這個項目，再開始示範測驗。");
    report(text);
}

// The demo test's copy in the user's data folder, refreshed from the
// installed demo: the demo's own files are written anew as installed, so that
// an earlier change or loss is undone; every other file there (resp.txt,
// output.csv, any result file) is kept. Nothing outside the copy is written:
// a link where one of the demo's folders belongs, the copy's own folder
// included, is refused; a link where one of its files belongs is replaced by
// the file. Empty after a failure, reported; else the copy, open in *folder.
QString refreshDemoCopy(fileio::Folder *folder)
{
    const QString source = besideThisProgram(QStringLiteral(TOVI_DEMO_FOLDER));
    if (!QFileInfo(QDir(source).filePath(fixednames::kTable)).isFile()) {
        report(QStringLiteral("找不到安裝的示範測驗：%1").arg(source));
        return {};
    }
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty()) {
        report(QStringLiteral("找不到使用者的資料夾，無法建立示範測驗的副本。"));
        return {};
    }
    const QString outer = data + QStringLiteral("/tovi");
    const QString copyPath = outer + QStringLiteral("/demo");
    Failure failure;
    fileio::Folder toviFolder, copy;
    if (!openOrMakeOuterFolder(outer, &toviFolder, &failure)
        || !openOrMakeInnerFolder(toviFolder, QStringLiteral("demo"), copyPath, &copy, &failure)) {
        reportCopyFailure(failure);
        return {};
    }
    const QDir sourceDir(source);
    QDirIterator files(source, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString from = files.next();
        if (!copyInto(copy, copyPath, sourceDir.relativeFilePath(from), from, &failure)) {
            reportCopyFailure(failure);
            return {};
        }
    }
    *folder = std::move(copy);
    return copyPath;
}

// Why execv failed, in Chinese too for the failure of a file that is no
// program, which systemReason() words in the system's text alone.
QString execReason(int error)
{
    if (error != ENOEXEC)
        return systemReason(error);
    return QStringLiteral("這個檔案不是可以執行的程式（%1）")
        .arg(QString::fromLocal8Bit(std::strerror(error)));
}

// Whether tovi can take this process's place. Once the window is gone,
// execv's failure can only be printed, which a menu start does not show.
bool canStart(const QString &program)
{
    fileio::Kind found = fileio::Kind::Other;
    const int err = fileio::runnable(program, &found);
    if (!err)
        return true;
    const QString reason = err == fileio::kNotRegular ? QStringLiteral("這不是一般的檔案") : systemReason(err);
    report(QStringLiteral("無法開始程式：\n%1\n%2").arg(QDir::toNativeSeparators(program), reason));
    return false;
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

    fileio::matchCLocaleToQt();
    QString program;
    {
        QApplication app(argc, argv);
        useChineseQtTexts(app);

        const QStringList args = QCoreApplication::arguments().mid(1);
        const bool demo = args == QStringList{QStringLiteral("--demo")};
        if (!demo && !args.isEmpty()) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        const QString tovi = besideThisProgram(QStringLiteral("tovi"));
        if (!canStart(tovi))
            return 1;
        fileio::Folder demoFolder;
        const QString folder = demo ? refreshDemoCopy(&demoFolder) : chooseTestFolder();
        if (folder.isEmpty())
            return demo ? 1 : 0;
        // The demo's copy as it was checked and refreshed, not whatever its
        // path names by now.
        if (const int err = demo ? demoFolder.enter() : fileio::enterFolder(folder)) {
            report(QStringLiteral("無法進入資料夾：\n%1\n%2").arg(QDir::toNativeSeparators(folder), systemReason(err)));
            return 1;
        }
        // Again, right before the window goes: tovi may have gone meanwhile.
        if (!canStart(tovi))
            return 1;
        program = tovi;
    }
    // The chooser and the connection to the display are gone: tovi takes
    // this process's place, in the chosen folder.
    const int error = fileio::runInstead(program);
    std::fprintf(stderr, "tovi-launch: %s: %s\n", program.toLocal8Bit().constData(), std::strerror(error));
    // A failure that the check above cannot foresee (a file that is no
    // program): told in a box too, for a start from the menu.
    QApplication app(argc, argv);
    report(QStringLiteral("無法開始程式：\n%1\n%2").arg(QDir::toNativeSeparators(program), execReason(error)));
    return 127;
}
