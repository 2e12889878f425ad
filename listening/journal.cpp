#include "journal.h"

#include "fileio.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSysInfo>
#include <cerrno>

namespace journal {

namespace {

const QByteArray kMagic = "tovi-journal";

QString tr(const char *text)
{
    return QCoreApplication::translate("Journal", text);
}

QByteArray escape(const QString &field)
{
    QByteArray out;
    for (const char c : field.toUtf8()) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

QString unescape(const QByteArray &field)
{
    QByteArray out;
    for (int i = 0; i < field.size(); ++i) {
        char c = field.at(i);
        if (c == '\\' && i + 1 < field.size()) {
            const char n = field.at(++i);
            c = n == 'n' ? '\n' : n == 'r' ? '\r' : n == 't' ? '\t' : n;
        }
        out += c;
    }
    return QString::fromUtf8(out);
}

// Why no file can be made and written at `path`, where a lock file could not
// be: the system's answer to doing the same. 0 when that now works (the file
// is removed again).
int whyNoNewFile(const QString &path)
{
    fileio::File file;
    if (const int err = file.open(path, fileio::File::CreateNew))
        return err == fileio::kNotRegular ? EEXIST : err;
    const int err = file.writeAllSynced("0\n");
    file.close();
    fileio::removeFile(path);
    return err;
}

// Whether the lock at `path`, which QLockFile takes to be held, was left
// behind by a window that is gone although its number lives on: a lock with
// this process's own number (no window takes a journal it already has), or
// with that of a process that started only after the lock was written. After
// a power cut numbers come round again, and on some systems at once. Whether
// it is really free is then for the system to say (removeStaleLockFile).
bool leftBehind(const QLockFile &lock, const QString &path)
{
    qint64 pid = 0;
    QString host, program;
    if (!lock.getLockInfo(&pid, &host, &program))
        return false;
    // QLockFile writes the host name, on Windows the computer's name.
    const bool here = host.isEmpty() || host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0
                   || host.compare(qEnvironmentVariable("COMPUTERNAME"), Qt::CaseInsensitive) == 0;
    if (!here)
        return false; // another computer's, on a shared folder
    return pid == QCoreApplication::applicationPid()
        || fileio::processStartedAfter(pid, QFileInfo(path).lastModified());
}

} // namespace

ReadResult parse(const QByteArray &bytes)
{
    ReadResult r;
    QList<QByteArray> lines = bytes.split('\n');
    lines.removeLast(); // after the last line end: empty, or a torn record
    if (lines.isEmpty()) {
        r.error = tr("日誌檔是空的或不完整。");
        r.incomplete = true;
        return r;
    }
    const QList<QByteArray> head = lines.first().split('\t');
    bool numeric = false;
    const int version = head.value(1).toInt(&numeric);
    if (head.size() != 2 || head.first() != kMagic || !numeric) {
        r.error = tr("這不是 tovi 的日誌檔。");
        return r;
    }
    if (version > kVersion) {
        r.error = tr("日誌檔是較新版本的 tovi 寫的（格式 %1，這個版本只懂到 %2）；檔案留在原處。")
                      .arg(version)
                      .arg(kVersion);
        return r;
    }
    Contents &c = r.contents;
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines.at(i).split('\t');
        const QByteArray kind = f.first();
        if (kind == "A" && f.size() == 3) {
            c.appended.append(unescape(f.at(2)));
            c.lastAppended = QDateTime::fromMSecsSinceEpoch(f.at(1).toLongLong(), Qt::UTC);
            c.unsaved = true;
        } else if (kind == "C" && f.size() == 1) {
            c.appended.clear();
            c.unsaved = false;
        } else if (kind == "S" && f.size() == 1) {
            c.unsaved = false;
        } else if (kind == "P" && f.size() == 7) {
            c.hasPosition = true;
            c.position.table = unescape(f.at(1));
            c.position.tableHash = f.at(2);
            c.position.soundFolder = unescape(f.at(3));
            c.position.item = f.at(4).toInt();
            c.position.randomOrder = f.at(5) == "1";
            c.position.open = f.at(6) == "1";
        }
        // Anything else is a record this version does not know: skipped.
    }
    r.ok = true;
    return r;
}

ReadResult readFile(const QString &path)
{
    // Read here for the system's reason when it cannot be. A journal that
    // cannot be read stays where it is: its answers may still be there.
    ReadResult r;
    fileio::File file;
    QByteArray bytes;
    int err = file.open(path, fileio::File::Read);
    if (err == fileio::kNotRegular) {
        r.error = tr("日誌檔「%1」不是一般檔案。").arg(path);
        return r;
    }
    if (!err)
        err = file.readAll(64 << 20, &bytes); // a journal is a few kilobytes; never trust a huge one
    if (err == EFBIG)
        r.error = tr("日誌檔「%1」太大，不像是反應紀錄的日誌。").arg(path);
    else if (err)
        r.error = tr("無法讀取日誌檔「%1」：%2").arg(path, systemReason(err));
    return err ? r : parse(bytes);
}

QByteArray fileHash(const QString &path)
{
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f))
        return QByteArray();
    return hash.result().toHex();
}

QStringList orphans(const QString &folder)
{
    QStringList found;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("journal-*.txt")}, QDir::Files, QDir::Name)) {
        const QString lockPath = dir.filePath(name) + QStringLiteral(".lock");
        QLockFile lock(lockPath);
        lock.setStaleLockTime(0); // held as long as its window runs, however long
        bool free = lock.tryLock(0);
        if (!free && lock.error() == QLockFile::LockFailedError && leftBehind(lock, lockPath))
            free = lock.removeStaleLockFile() && lock.tryLock(0);
        if (free) {
            lock.unlock();
            found.append(dir.filePath(name));
        }
    }
    return found;
}

} // namespace journal

Journal::Journal() = default;

Journal::~Journal() = default;

bool Journal::open(const QString &folder, QString *error)
{
    if (const int err = fileio::makeFolders(folder)) {
        *error = journal::tr("無法建立資料夾「%1」：%2").arg(folder, systemReason(err));
        return false;
    }
    // Time and process, and a random part for two journals of one process.
    const QString base = QStringLiteral("journal-%1-%2-%3")
                             .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")))
                             .arg(QCoreApplication::applicationPid())
                             .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    const QString path = QDir(folder).filePath(base + QStringLiteral(".txt"));
    const QString lockPath = path + QStringLiteral(".lock");
    auto lock = std::make_unique<QLockFile>(lockPath);
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        // QLockFile keeps the system's reason to itself: ask the system again.
        const int err = lock->error() == QLockFile::LockFailedError ? 0 : journal::whyNoNewFile(lockPath);
        *error = err ? journal::tr("無法鎖定日誌檔「%1」：%2").arg(path, systemReason(err))
                     : journal::tr("無法鎖定日誌檔「%1」。").arg(path);
        return false;
    }
    fileio::File file;
    if (int err = file.open(path, fileio::File::CreateNew)) {
        *error = journal::tr("無法建立日誌檔「%1」：%2").arg(path, systemReason(err == fileio::kNotRegular ? EEXIST : err));
        return false;
    }
    file_ = std::move(file);
    path_ = path;
    lock_ = std::move(lock);
    if (!write("tovi-journal\t" + QByteArray::number(journal::kVersion) + '\n')) {
        *error = error_;
        return false;
    }
    return true;
}

bool Journal::write(const QByteArray &record)
{
    if (!file_.isOpen())
        return true; // never opened, or closed after a failure already reported
    const int err = file_.writeAllSynced(record);
    if (!err)
        return true;
    error_ = journal::tr("無法寫入日誌檔「%1」：%2").arg(path_, systemReason(err));
    file_.close();
    return false;
}

bool Journal::appended(const QString &text)
{
    unsaved_ = true;
    return write("A\t" + QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + '\t' + journal::escape(text) + '\n');
}

bool Journal::cleared()
{
    unsaved_ = false;
    return write("C\n");
}

bool Journal::saved()
{
    unsaved_ = false;
    return write("S\n");
}

bool Journal::position(const journal::Position &p)
{
    if (hasPosition_ && p == last_)
        return isOpen();
    hasPosition_ = true;
    last_ = p;
    return write("P\t" + journal::escape(p.table) + '\t' + p.tableHash + '\t' + journal::escape(p.soundFolder) + '\t'
                 + QByteArray::number(p.item) + '\t' + (p.randomOrder ? "1" : "0") + '\t' + (p.open ? "1" : "0")
                 + '\n');
}

void Journal::close()
{
    file_.close();
    if (!path_.isEmpty() && !unsaved_)
        QFile::remove(path_);
    lock_.reset();
}
