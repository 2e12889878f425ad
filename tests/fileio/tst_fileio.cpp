// The file module as its callers count on it, on every system: what is no
// regular file is refused, a link is refused where asked, a replaced file
// takes the old one's place and what killed replaces left goes, an open file
// is the file that was measured, folders held stay real folders, text
// encodings name what they cannot hold, and process start times.

#include "fileio.h"
#include "files.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Makes `link` a link to the file `target` that the system follows; false
// where none can be made (Windows without the right to make them, wine).
bool makeFileLink(const QString &target, const QString &link)
{
#ifdef Q_OS_WIN
    const auto name = reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(link).utf16());
    if (!CreateSymbolicLinkW(name, reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(target).utf16()), 0x2))
        return false;
    const DWORD attributes = GetFileAttributesW(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    return QFile::link(target, link);
#endif
}

// Gives what is at `path` itself (a link, not what it points to) the time of
// its last change `seconds` ago.
bool makeOlder(const QString &path, int seconds)
{
    const qint64 ms = QDateTime::currentMSecsSinceEpoch() - qint64(seconds) * 1000;
#ifdef Q_OS_WIN
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path).utf16()), FILE_WRITE_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const quint64 steps = quint64(ms) * 10000 + 116444736000000000ULL;
    FILETIME t{DWORD(steps & 0xFFFFFFFFu), DWORD(steps >> 32)};
    const bool ok = SetFileTime(h, nullptr, &t, &t);
    CloseHandle(h);
    return ok;
#else
    const timespec t{time_t(ms / 1000), long(ms % 1000) * 1000000};
    const timespec times[2] = {t, t};
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
#endif
}

// What a test puts at a name before the file module meets it.
enum class At {
    Nothing,
    File,         // a regular file
    Folder,       // an empty folder
    Link,         // a link to the file `target`
    DanglingLink, // a link to `target`, where nothing is
};

// Why `at` could not be put at `path`: `skip` when this system makes no
// link to a file, `failed` for anything else; both empty when it is there.
// A file, and a link's target, hold `bytes`.
struct Put {
    QString skip;
    QString failed;
};

Put put(At at, const QString &path, const QByteArray &bytes, const QString &target = QString())
{
    Put made;
    switch (at) {
    case At::Nothing:
        break;
    case At::File:
        if (!writeFile(path, bytes))
            made.failed = path + ": cannot write";
        break;
    case At::Folder:
        if (!QDir().mkdir(path))
            made.failed = path + ": cannot make the folder";
        break;
    case At::Link:
        if (!writeFile(target, bytes)) {
            made.failed = target + ": cannot write";
            break;
        }
        if (!makeFileLink(target, path)) {
            QFile::remove(target);
            made.skip = "no link to a file can be made here";
        }
        break;
    case At::DanglingLink:
        if (!makeFileLink(target, path))
            made.skip = "no link to a file can be made here";
        break;
    }
    return made;
}

bool isLink(At at)
{
    return at == At::Link || at == At::DanglingLink;
}

// What happens at a file's name while it is open.
enum class Then {
    Stays,         // nothing: the name still leads to the file
    OtherFile,     // the file is moved away and another takes its name
    LinkToTheFile, // the file is moved away and a link to it takes its name
    Gone,          // the file is moved away
};

// A process number that no process has: above Linux's largest, and no
// multiple of 4 as every Windows one is.
const QString kNoProcess = QStringLiteral("2147483646");

} // namespace

Q_DECLARE_METATYPE(At)
Q_DECLARE_METATYPE(Then)

class tst_FileIo : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        dir.reset(new QTemporaryDir);
        QVERIFY(dir->isValid());
    }

    // A folder is refused in every mode, by name before it is opened, and
    // nothing is made in its place.
    void refusesAFolder_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("read") << int(fileio::File::Read);
        QTest::newRow("append") << int(fileio::File::Append);
        QTest::newRow("new") << int(fileio::File::CreateNew);
    }

    void refusesAFolder()
    {
        QFETCH(int, mode);
        QVERIFY(QDir(dir->path()).mkdir("folder"));
        fileio::File file;
        fileio::Kind found = fileio::Kind::Nothing;
        QCOMPARE(file.open(dir->filePath("folder"), fileio::File::Mode(mode), &found), fileio::kNotRegular);
        QCOMPARE(int(found), int(fileio::Kind::Folder));
        QVERIFY(!file.isOpen());
        QVERIFY(QFileInfo(dir->filePath("folder")).isDir());
    }

    void openFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("error");
        QTest::newRow("nothing there") << "missing.txt" << int(fileio::File::Read) << ENOENT;
        QTest::newRow("missing folder") << "none/x.txt" << int(fileio::File::Append) << ENOENT;
        QTest::newRow("new over a file") << "there.txt" << int(fileio::File::CreateNew) << EEXIST;
        QTest::newRow("name too long") << QString(300, 'n') << int(fileio::File::Append) << ENAMETOOLONG;
    }

    // The system's reasons as errno values, whichever system it is.
    void openFailures()
    {
        QFETCH(QString, name);
        QFETCH(int, mode);
        QFETCH(int, error);
        QVERIFY(writeFile(dir->filePath("there.txt"), "x"));
        fileio::File file;
        QCOMPARE(file.open(dir->filePath(name), fileio::File::Mode(mode)), error);
        QCOMPARE(readFile(dir->filePath("there.txt")), QByteArray("x"));
    }

    void appendLinks_data()
    {
        QTest::addColumn<At>("at");       // what is at the name; a link's target holds "before\n"
        QTest::addColumn<bool>("noLink"); // AppendNoLink rather than Append
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("created");
        QTest::addColumn<QByteArray>("target"); // what the link's target holds after; "<unreadable>" when none
        QTest::newRow("nothing there") << At::Nothing << false << true << true << QByteArray("<unreadable>");
        QTest::newRow("nothing there, no link") << At::Nothing << true << true << true << QByteArray("<unreadable>");
        QTest::newRow("a file") << At::File << false << true << false << QByteArray("<unreadable>");
        QTest::newRow("a file, no link") << At::File << true << true << false << QByteArray("<unreadable>");
        QTest::newRow("a link to a file, followed") << At::Link << false << true << false << QByteArray("before\nx");
        QTest::newRow("a link to a file, refused") << At::Link << true << false << false << QByteArray("before\n");
        // Following it makes the file it names, without knowing for certain who made it.
        QTest::newRow("a link to nowhere, followed") << At::DanglingLink << false << true << false << QByteArray("x");
        QTest::newRow("a link to nowhere, refused") << At::DanglingLink << true << false << false
                                                    << QByteArray("<unreadable>");
    }

    // A link at the name is followed by Append, refused by AppendNoLink,
    // also one to nowhere; and the open says whether it made the file.
    void appendLinks()
    {
        QFETCH(At, at);
        QFETCH(bool, noLink);
        QFETCH(bool, opens);
        QFETCH(bool, created);
        QFETCH(QByteArray, target);
        const QString path = dir->filePath("resp.txt");
        const QString elsewhere = dir->filePath("elsewhere.txt");
        const Put made = put(at, path, "before\n", elsewhere);
        if (!made.skip.isEmpty())
            QSKIP(qPrintable(made.skip));
        QVERIFY2(made.failed.isEmpty(), qPrintable(made.failed));
        fileio::File file;
        fileio::Kind found = fileio::Kind::Nothing;
        const int err = file.open(path, noLink ? fileio::File::AppendNoLink : fileio::File::Append, &found);
        if (opens) {
            QCOMPARE(err, 0);
            QCOMPARE(file.created(), created);
            QCOMPARE(file.writeAllSynced("x"), 0);
            QCOMPARE(file.close(), 0);
        } else {
            QCOMPARE(err, fileio::kNotRegular);
            QCOMPARE(int(found), int(fileio::Kind::Link));
            QVERIFY(!file.isOpen());
        }
        QCOMPARE(readFile(elsewhere), target);
        if (at == At::File)
            QCOMPARE(readFile(path), QByteArray("before\nx"));
        if (at == At::Nothing)
            QCOMPARE(readFile(path), QByteArray("x"));
        fileio::Status there;
        QCOMPARE(fileio::linkStatusAt(path, &there), 0);
        QCOMPARE(int(there.kind), int(isLink(at) ? fileio::Kind::Link : fileio::Kind::Regular));
    }

    void removeOnlyTheFile_data()
    {
        QTest::addColumn<Then>("then"); // what happens at the name after the file is opened
        QTest::addColumn<int>("result");
        QTest::newRow("still the file") << Then::Stays << 0;
        QTest::newRow("another file took the name") << Then::OtherFile << fileio::kNotTheFile;
        QTest::newRow("a link to the file took the name") << Then::LinkToTheFile << fileio::kNotTheFile;
        QTest::newRow("the name is gone") << Then::Gone << fileio::kNotTheFile;
    }

    // A file is removed only while its name still leads to it, also while
    // it is open; whatever else is at the name stays.
    void removeOnlyTheFile()
    {
        QFETCH(Then, then);
        QFETCH(int, result);
        const QString path = dir->filePath("resp.txt");
        const QString moved = dir->filePath("moved.txt");
        fileio::File file;
        QCOMPARE(file.open(path, fileio::File::Append), 0);
        QCOMPARE(file.writeAll("ours"), 0);
        fileio::Status ours;
        QCOMPARE(file.status(&ours), 0);
        if (then != Then::Stays)
            QVERIFY(QFile::rename(path, moved));
        if (then == Then::OtherFile)
            QVERIFY(writeFile(path, "theirs"));
        if (then == Then::LinkToTheFile && !makeFileLink(moved, path))
            QSKIP("no link to a file can be made here");
        QCOMPARE(fileio::removeFileIfItIs(path, ours), result);
        QCOMPARE(file.close(), 0);
        if (then == Then::Stays)
            QVERIFY(!QFileInfo::exists(path));
        if (then == Then::OtherFile)
            QCOMPARE(readFile(path), QByteArray("theirs"));
        if (then != Then::Stays)
            QCOMPARE(readFile(moved), QByteArray("ours"));
    }

    // Reads and writes do what they say: appends go to the end, a read at an
    // offset moves nothing, a whole read stops at its limit.
    void readsAndWrites()
    {
        const QString path = dir->filePath("data.bin");
        QVERIFY(writeFile(path, "0123456789"));
        fileio::File file;
        QCOMPARE(file.open(path, fileio::File::Append), 0);
        QCOMPARE(file.writeAllSynced("ab"), 0);
        char two[2] = {};
        qint64 got = -1;
        QCOMPARE(file.readAt(9, two, 2, &got), 0);
        QCOMPARE(got, qint64(2));
        QCOMPARE(QByteArray(two, 2), QByteArray("9a"));
        QCOMPARE(file.readAt(20, two, 2, &got), 0);
        QCOMPARE(got, qint64(0));
        qint64 written = -1;
        QCOMPARE(file.writeAll("c", &written), 0);
        QCOMPARE(written, qint64(1));
        qint64 size = 0;
        QCOMPARE(file.size(&size), 0);
        QCOMPARE(size, qint64(13));
        QCOMPARE(file.truncate(11), 0);
        QCOMPARE(file.close(), 0);
        QCOMPARE(readFile(path), QByteArray("0123456789a"));

        fileio::File again;
        QCOMPARE(again.open(path, fileio::File::Read), 0);
        QByteArray bytes;
        QCOMPARE(again.readAll(10, &bytes), EFBIG);
        QVERIFY(bytes.isEmpty());
    }

    // What was measured by name is what is read: the same file by name and
    // by the open file, another file is another. On Windows the C runtime's
    // stat gives the open file another volume number than the name, so a
    // table was never "the same file" and never loaded.
    void measuredFileIsTheOpenedOne()
    {
        const QString a = dir->filePath(QString::fromUtf8("題目表.csv"));
        const QString b = dir->filePath("other.csv");
        QVERIFY(writeFile(a, "Qwavf,L_wavf,R_wavf\n"));
        QVERIFY(writeFile(b, "x"));
        fileio::Status byName, byOther, opened;
        QCOMPARE(fileio::statusAt(a, &byName), 0);
        QCOMPARE(fileio::statusAt(b, &byOther), 0);
        QCOMPARE(int(byName.kind), int(fileio::Kind::Regular));
        QCOMPARE(byName.size, qint64(20));
        fileio::File file;
        QCOMPARE(file.open(a, fileio::File::Read), 0);
        QCOMPARE(file.status(&opened), 0);
        QVERIFY(opened.sameFileAs(byName));
        QVERIFY(!opened.sameFileAs(byOther));
        QCOMPARE(opened.size, byName.size);
    }

    // A file replaced whole takes the place of the one there, again and
    // again (Windows' plain rename refuses a name that is taken), and leaves
    // nothing beside it.
    void replacesWhatIsThere()
    {
        const QString path = dir->filePath("output.csv");
        bool begun = false;
        QCOMPARE(fileio::replaceFile(path, "first\r\n", &begun), 0);
        QVERIFY(begun);
        QCOMPARE(readFile(path), QByteArray("first\r\n"));
        QCOMPARE(fileio::replaceFile(path, "second\r\n", &begun), 0);
        QCOMPARE(fileio::replaceFile(path, "third\r\n", &begun), 0);
        QCOMPARE(readFile(path), QByteArray("third\r\n"));
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"output.csv"});
        // In a folder that is not there nothing is begun.
        QCOMPARE(fileio::replaceFile(dir->filePath("none/output.csv"), "x", &begun), ENOENT);
        // Nor where the new file beside it cannot be made (its name is longer).
        QCOMPARE(fileio::replaceFile(dir->filePath(QString(250, 'n')), "x", &begun), ENAMETOOLONG);
        QVERIFY(!begun);
    }

    void removesStaleTemporaries_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<At>("kind"); // a link leads to a file of the same age
        QTest::addColumn<int>("age");      // seconds since it was last written
        QTest::addColumn<bool>("removed");
        const QString own = QString::number(QCoreApplication::applicationPid());
        QTest::newRow("its process ended") << "output.csv.tmp-" + kNoProcess + "-1z2x" << At::File << 120 << true;
        QTest::newRow("its process ended, written just now")
            << "output.csv.tmp-" + kNoProcess + "-1z2x" << At::File << 0 << false;
        QTest::newRow("its process runs") << "output.csv.tmp-" + own + "-1z2x" << At::File << 120 << false;
        QTest::newRow("an earlier version's") << "output.csv.tmp-1z2x" << At::File << 120 << true;
        QTest::newRow("an earlier version's, written just now") << "output.csv.tmp-1z2x" << At::File << 0 << false;
        QTest::newRow("another file's") << "other.csv.tmp-" + kNoProcess + "-1z2x" << At::File << 120 << false;
        QTest::newRow("more after the name") << "output.csv.tmp-" + kNoProcess + "-1z2x.csv" << At::File << 120 << false;
        QTest::newRow("capitals") << "output.csv.tmp-" + kNoProcess + "-1Z2X" << At::File << 120 << false;
        QTest::newRow("no random part") << "output.csv.tmp-" + kNoProcess + "-" << At::File << 120 << false;
        QTest::newRow("a link by that name") << "output.csv.tmp-" + kNoProcess + "-1z2x" << At::Link << 120 << false;
        QTest::newRow("a folder by that name") << "output.csv.tmp-" + kNoProcess + "-1z2x" << At::Folder << 120 << false;
    }

    // What a replace killed midway left beside the file goes at the next
    // replace, and nothing else: not what another replace is writing, not
    // another name, not a link or a folder.
    void removesStaleTemporaries()
    {
        QFETCH(QString, name);
        QFETCH(At, kind);
        QFETCH(int, age);
        QFETCH(bool, removed);
        const QString path = dir->filePath(name);
        const QString elsewhere = dir->filePath("elsewhere.csv");
        const Put made = put(kind, path, "half a tab", elsewhere);
        if (!made.skip.isEmpty())
            QSKIP(qPrintable(made.skip));
        QVERIFY2(made.failed.isEmpty(), qPrintable(made.failed));
        if (kind == At::Link)
            QVERIFY(makeOlder(elsewhere, age));
        QVERIFY(makeOlder(path, age));
        QCOMPARE(fileio::isStaleTemporary(dir->filePath("output.csv"), name, QDateTime::currentDateTimeUtc()), removed);
        bool begun = false;
        QCOMPARE(fileio::replaceFile(dir->filePath("output.csv"), "new", &begun), 0);
        QCOMPARE(readFile(dir->filePath("output.csv")), QByteArray("new"));
        fileio::Status there;
        QCOMPARE(fileio::linkStatusAt(path, &there), removed ? ENOENT : 0);
        if (kind == At::Link)
            QCOMPARE(readFile(elsewhere), QByteArray("half a tab"));
        // Nothing of the replace's own is left either.
        QStringList expected{"output.csv"};
        if (!removed)
            expected << name;
        if (kind == At::Link)
            expected << "elsewhere.csv";
        expected.sort();
        QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 expected);
    }

    void makesFolders()
    {
        QCOMPARE(fileio::makeFolders(dir->filePath("a/b/c")), 0);
        QVERIFY(QFileInfo(dir->filePath("a/b/c")).isDir());
        QCOMPARE(fileio::makeFolders(dir->filePath("a/b")), 0); // there already
        QVERIFY(writeFile(dir->filePath("file"), "x"));
        QCOMPARE(fileio::makeFolders(dir->filePath("file")), ENOTDIR);
        QCOMPARE(fileio::makeFolders(dir->filePath("file/sub")), ENOTDIR);
    }

    // A folder taken inside another is a real one; a link or a file where it
    // belongs is refused, and what the link points to stays untouched.
    void innerFolderIsARealOne()
    {
        QVERIFY(QDir(dir->path()).mkdir("elsewhere"));
        if (!makeFolderLink(dir->filePath("elsewhere"), dir->filePath("linked")))
            QSKIP("no link to a folder can be made here");
        QVERIFY(writeFile(dir->filePath("plain"), "x"));
        fileio::Folder top, inner, refused;
        QCOMPARE(top.openOrMake(dir->path()), 0);
        fileio::Kind found = fileio::Kind::Nothing;
        QCOMPARE(inner.openOrMakeInner(top, "made", &found), 0);
        QCOMPARE(inner.replaceFile("a.txt", "new"), 0);
        QCOMPARE(readFile(dir->filePath("made/a.txt")), QByteArray("new"));
        QCOMPARE(refused.openOrMakeInner(top, "linked", &found), fileio::kNotRegular);
        QCOMPARE(int(found), int(fileio::Kind::Link));
        QVERIFY(!refused.isOpen());
        QCOMPARE(refused.openOrMakeInner(top, "plain", &found), fileio::kNotRegular);
        QCOMPARE(int(found), int(fileio::Kind::Regular));
        QCOMPARE(QDir(dir->filePath("elsewhere")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // Known bytes in named encodings; the first character without a form
    // stops it, a look-alike never stands in for it.
    void encodings_data()
    {
        QTest::addColumn<QByteArray>("encoding");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes"); // empty: cannot be encoded
        QTest::addColumn<int>("firstBad");
        const QString shou = QString::fromUtf8("受試");
        const QString emoji = QString::fromUtf8("\U0001F600");
        QTest::newRow("UTF-8") << QByteArray("UTF-8") << QString::fromUtf8("\u00e9") + emoji
                               << QByteArray("\xc3\xa9\xf0\x9f\x98\x80") << -1;
        QTest::newRow("UTF-8, lone surrogate") << QByteArray("UTF-8") << QStringLiteral("ab") + QChar(0xDC00)
                                               << QByteArray() << 2;
        QTest::newRow("Big5") << QByteArray("Big5") << shou << QByteArray("\xa8\xfc\xb8\xd5") << -1;
        QTest::newRow("Big5, no emoji") << QByteArray("Big5") << emoji + shou << QByteArray() << 0;
        QTest::newRow("Shift_JIS") << QByteArray("Shift_JIS") << shou << QByteArray("\x8e\xf3\x8e\x8e") << -1;
        QTest::newRow("GBK") << QByteArray("GBK") << shou << QByteArray("\xca\xdc\xd4\x87") << -1;
        QTest::newRow("windows-1252") << QByteArray("windows-1252") << QString::fromUtf8("\u20ac caf\u00e9")
                                      << QByteArray("\x80 caf\xe9") << -1;
        QTest::newRow("windows-1252, no Chinese") << QByteArray("windows-1252") << QStringLiteral("a") + shou
                                                  << QByteArray() << 1;
        QTest::newRow("windows-1252, no look-alike") << QByteArray("windows-1252") << QString::fromUtf8("x\u0101")
                                                     << QByteArray() << 1;
        QTest::newRow("ISO-8859-1, a pair counts once") << QByteArray("ISO-8859-1") << QStringLiteral("x") + emoji + shou
                                                        << QByteArray() << 1;
        // Windows code pages that take no flags and no "default used" out
        // parameter (ISO-2022-JP here); only where the system has them.
        QTest::newRow("code page 50220") << QByteArray("CP50220") << QString::fromUtf8("\u3042")
                                         << QByteArray("\x1b$B$\"\x1b(B") << -1;
        QTest::newRow("code page 50220, no euro") << QByteArray("CP50220") << QString::fromUtf8("a\u20ac")
                                                  << QByteArray() << 1;
    }

    void encodings()
    {
        QFETCH(QByteArray, encoding);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(int, firstBad);
        const fileio::TextEncoding e = fileio::TextEncoding::named(encoding);
        if (!e.isValid() && encoding.startsWith("CP"))
            QSKIP("no such code page on this system");
        QVERIFY2(e.isValid(), encoding.constData());
        QByteArray got = "not emptied";
        int bad = -1;
        const bool ok = e.encode(text, &got, &bad);
        QCOMPARE(ok, !bytes.isEmpty());
        if (ok) {
            QCOMPARE(got, bytes);
        } else {
            QCOMPARE(bad, firstBad);
            QVERIFY(got.isEmpty());
        }
    }

    void unknownEncoding()
    {
        QVERIFY(!fileio::TextEncoding::named("no-such-encoding").isValid());
        QVERIFY(fileio::TextEncoding::system().isValid());
        QVERIFY(!fileio::TextEncoding::system().name().isEmpty());
    }

    // A lock left behind holds a process number; the process that has that
    // number now is another one when it started after the lock was written.
    void processStartTimes()
    {
        const qint64 self = QCoreApplication::applicationPid();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QVERIFY(fileio::processStartedAfter(self, now.addDays(-1)));
        QVERIFY(!fileio::processStartedAfter(self, now.addSecs(60)));
        QVERIFY(!fileio::processStartedAfter(0, now.addDays(-1)));
    }

private:
    std::unique_ptr<QTemporaryDir> dir;
};

QTEST_GUILESS_MAIN(tst_FileIo)
#include "tst_fileio.moc"
