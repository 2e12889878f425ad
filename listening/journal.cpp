#include "journal.h"

#include "responselog.h"

#include "fileio.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSysInfo>
#include <algorithm>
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
    if (!field.contains('\\'))
        return QString::fromUtf8(field);
    QByteArray out;
    out.reserve(field.size());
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
    // Empty or garbage: no window that runs wrote it. (A window writes its
    // lock whole before anything else; the system then still refuses to
    // remove a lock a live window holds.)
    if (!lock.getLockInfo(&pid, &host, &program))
        return true;
    // QLockFile writes the host name, on Windows the computer's name.
    const bool here = host.isEmpty() || host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0
                   || host.compare(qEnvironmentVariable("COMPUTERNAME"), Qt::CaseInsensitive) == 0;
    if (!here)
        return false; // another computer's, on a shared folder
    const bool runs = fileio::processStartedAfter(pid, QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    return pid == QCoreApplication::applicationPid() || !runs
        || fileio::processStartedAfter(pid, QFileInfo(path).lastModified());
}

} // namespace

// Where the journal's last whole record ends: after its last line end.
int wholeRecordsEnd(fileio::File &file, qint64 *end)
{
    qint64 at = 0;
    if (const int err = file.size(&at))
        return err;
    char part[4096];
    while (at > 0) {
        const qint64 from = std::max<qint64>(0, at - qint64(sizeof part));
        qint64 got = 0;
        if (const int err = file.readAt(from, part, at - from, &got))
            return err;
        if (got != at - from)
            return EIO; // shorter than its size a moment ago
        for (qint64 i = got; i > 0; --i) {
            if (part[i - 1] == '\n') {
                *end = from + i;
                return 0;
            }
        }
        at = from;
    }
    *end = 0;
    return 0;
}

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
    qint64 lastAppendedMs = -1;
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines.at(i).split('\t');
        const QByteArray kind = f.first();
        if (kind == "A" && f.size() == 3) {
            c.appended.append(unescape(f.at(2)));
            lastAppendedMs = f.at(1).toLongLong();
            c.unsaved = true;
            c.savePending = false;
        } else if (kind == "C" && f.size() == 1) {
            c.appended.clear();
            c.unsaved = false;
            c.savePending = false;
        } else if (kind == "S" && f.size() == 1) {
            c.unsaved = false;
            c.savePending = false;
        } else if (kind == "W" && f.size() == 4) {
            c.savePending = true;
            c.pendingSave.path = unescape(f.at(1));
            c.pendingSave.length = f.at(2).toLongLong();
            c.pendingSave.hash = f.at(3);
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
    if (lastAppendedMs >= 0)
        c.lastAppended = QDateTime::fromMSecsSinceEpoch(lastAppendedMs, Qt::UTC);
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

QString linkedFolder(const QString &folder)
{
    const QFileInfo info(QDir::cleanPath(folder));
    if (!info.isSymLink() && !info.isJunction())
        return QString();
    const QString target = info.symLinkTarget();
    return target.isEmpty() ? info.absoluteFilePath() : target;
}

Orphan::Orphan() = default;
Orphan::~Orphan() = default;
Orphan::Orphan(Orphan &&) noexcept = default;
Orphan &Orphan::operator=(Orphan &&) noexcept = default;

namespace {

// Whether no file can be made in `dir` now (read-only, full).
bool takesNoFiles(const QDir &dir)
{
    const QString probe = dir.filePath(QStringLiteral(".probe-%1-%2")
                                           .arg(QCoreApplication::applicationPid())
                                           .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
    return whyNoNewFile(probe) != 0;
}

} // namespace

std::vector<Orphan> takeOrphans(const QString &folder)
{
    std::vector<Orphan> found;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("journal-*.txt")}, QDir::Files, QDir::Name)) {
        const QString lockPath = dir.filePath(name) + QStringLiteral(".lock");
        // QLockFile makes a regular file: a link there is nobody's lock, and
        // through a dangling one no lock could ever be taken.
        if (QFileInfo(lockPath).isSymLink())
            QFile::remove(lockPath);
        auto lock = std::make_unique<QLockFile>(lockPath);
        lock->setStaleLockTime(0); // held as long as its window runs, however long
        bool free = lock->tryLock(0);
        if (!free && lock->error() == QLockFile::LockFailedError && leftBehind(*lock, lockPath))
            free = lock->removeStaleLockFile() && lock->tryLock(0);
        if (!free && takesNoFiles(dir)) {
            // No lock file can be made or removed here (a read-only or full
            // folder): a journal is still there to be read, unless a window
            // that runs holds its lock.
            QLockFile held(lockPath);
            if (!QFileInfo::exists(lockPath) || leftBehind(held, lockPath)) {
                lock.reset();
                free = true;
            }
        }
        if (free) {
            Orphan orphan;
            orphan.path = dir.filePath(name);
            orphan.lock = std::move(lock);
            found.push_back(std::move(orphan));
        }
    }
    return found;
}

QStringList orphans(const QString &folder)
{
    QStringList paths;
    for (const Orphan &o : takeOrphans(folder))
        paths.append(o.path);
    return paths;
}

void discard(Orphan &orphan)
{
    QFile::remove(orphan.path);
    if (orphan.lock)
        orphan.lock.reset(); // its file goes with the lock
    else
        QFile::remove(orphan.path + QStringLiteral(".lock"));
}

bool savedMeanwhile(const Contents &contents)
{
    if (!contents.savePending || contents.pendingSave.length <= 0)
        return false;
    const SaveRecord &save = contents.pendingSave;
    fileio::File file;
    qint64 size = 0;
    if (file.open(save.path, fileio::File::Read) || file.size(&size) || size < save.length)
        return false;
    // Read in parts: the length is the journal's claim, the file's size what is there.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray part(1 << 16, Qt::Uninitialized);
    for (qint64 at = size - save.length; at < size;) {
        qint64 got = 0;
        if (file.readAt(at, part.data(), std::min<qint64>(part.size(), size - at), &got) || got <= 0)
            return false;
        hash.addData(part.constData(), int(got));
        at += got;
    }
    return hash.result().toHex() == save.hash;
}

Summary summarize(const Contents &contents)
{
    // The log's lines: its texts as they were appended, one paragraph break between.
    const responselog::Summary log = responselog::summarize(contents.appended.join(QLatin1Char('\n')));
    Summary s;
    s.listenerId = log.listenerId;
    s.hasListenerId = log.hasListenerId;
    s.answers = log.answers;
    s.lastAppended = contents.lastAppended;
    s.nothingToLose = !contents.unsaved || log.answers == 0 || savedMeanwhile(contents);
    return s;
}

} // namespace journal

Journal::Journal() = default;

Journal::~Journal() = default;

Journal::Journal(Journal &&) noexcept = default;

Journal &Journal::operator=(Journal &&) noexcept = default;

bool Journal::open(const QString &folder, QString *error)
{
    if (const QString target = journal::linkedFolder(folder); !target.isEmpty()) {
        *error = journal::tr("資料夾「%1」是一個連結（指向「%2」），不是一般資料夾；反應紀錄的備份不寫到連結所指的地方。")
                     .arg(QDir::toNativeSeparators(folder), QDir::toNativeSeparators(target));
        return false;
    }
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

bool Journal::adopt(journal::Orphan &orphan, const journal::Contents &contents, QString *error)
{
    fileio::File file;
    int err = file.open(orphan.path, fileio::File::Append);
    qint64 whole = 0;
    if (!err)
        err = journal::wholeRecordsEnd(file, &whole);
    // Appended to, a record its window was cut off in would swallow the next.
    qint64 size = 0;
    if (!err)
        err = file.size(&size);
    if (!err && whole < size)
        err = file.truncate(whole);
    if (err) {
        *error = journal::tr("無法寫入日誌檔「%1」：%2").arg(orphan.path, systemReason(err == fileio::kNotRegular ? EEXIST : err));
        return false;
    }
    close();
    file_ = std::move(file);
    path_ = orphan.path;
    lock_ = std::move(orphan.lock);
    error_.clear();
    unsaved_ = contents.unsaved;
    hasPosition_ = false;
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

bool Journal::saving(const QString &path, const QByteArray &bytes)
{
    return write("W\t" + journal::escape(path) + '\t' + QByteArray::number(bytes.size()) + '\t'
                 + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() + '\n');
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
