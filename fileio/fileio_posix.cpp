// fileio on Linux and other POSIX systems: plain system calls, so that every
// failure has the system's errno.
#include "fileio.h"
#include "fileio_private.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTextCodec>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fileio {

namespace {

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

Kind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return Kind::Regular;
    if (S_ISDIR(mode))
        return Kind::Folder;
    if (S_ISLNK(mode))
        return Kind::Link;
    if (S_ISFIFO(mode))
        return Kind::Fifo;
    if (S_ISSOCK(mode))
        return Kind::Socket;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return Kind::Device;
    return Kind::Other;
}

Status statusOf(const struct stat &st)
{
    Status s;
    s.kind = kindOf(st.st_mode);
    s.size = qint64(st.st_size);
    s.volume = quint64(st.st_dev);
    s.index = quint64(st.st_ino);
    s.modified = QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
    return s;
}

int writeAllTo(int fd, const QByteArray &bytes, qint64 *written = nullptr)
{
    qint64 done = 0;
    int err = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    if (written)
        *written = done;
    return err;
}

int closeFd(int fd)
{
    // After EINTR the descriptor is gone on Linux: not closed twice.
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

} // namespace

int statusAt(const QString &path, Status *status)
{
    struct stat st {};
    if (::stat(encoded(path).constData(), &st) != 0)
        return errno;
    *status = statusOf(st);
    return 0;
}

int linkStatusAt(const QString &path, Status *status)
{
    struct stat st {};
    if (::lstat(encoded(path).constData(), &st) != 0)
        return errno;
    *status = statusOf(st);
    return 0;
}

File::~File()
{
    close();
}

File::File(File &&other) noexcept : handle_(other.handle_), append_(other.append_), created_(other.created_)
{
    other.handle_ = kClosed;
}

File &File::operator=(File &&other) noexcept
{
    if (this != &other) {
        close();
        handle_ = other.handle_;
        append_ = other.append_;
        created_ = other.created_;
        other.handle_ = kClosed;
    }
    return *this;
}

namespace {

// Opens the file at `name` for appending, made when missing; `*created` when
// this call made it. O_EXCL tells that for certain: a file that is there is
// then opened as it is, and one removed meanwhile is tried again. Where a
// link leads nowhere (followed only without O_NOFOLLOW) the file it names is
// made at last, without knowing who made it.
int openForAppend(const char *name, int flags, bool *created)
{
    *created = false;
    for (int tries = 0;; ++tries) {
        int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | flags, 0666);
        if (fd >= 0) {
            *created = true;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        fd = ::open(name, O_RDWR | flags);
        if (fd < 0 && errno == EACCES) // may only be written: appended to as it is
            fd = ::open(name, O_WRONLY | flags);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        if (tries == 2)
            return ::open(name, O_RDWR | O_CREAT | flags, 0666);
    }
}

} // namespace

int File::open(const QString &path, Mode mode, Kind *found)
{
    close();
    created_ = false;
    const QByteArray name = encoded(path);
    const bool noLink = mode == AppendNoLink;
    // Opening some devices acts on them: what the path shows to be no
    // regular file is not opened at all. A folder is refused in the same
    // words as by open() for writing.
    struct stat st {};
    if ((noLink ? ::lstat(name.constData(), &st) : ::stat(name.constData(), &st)) == 0 && !S_ISREG(st.st_mode)) {
        if (found)
            *found = kindOf(st.st_mode);
        return kNotRegular;
    }
    // Never waits: a FIFO that has taken the file's place since is refused
    // below, not waited on.
    const int common = O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (noLink ? O_NOFOLLOW : 0);
    int fd = -1;
    bool created = false;
    switch (mode) {
    case Read:
        fd = ::open(name.constData(), O_RDONLY | common);
        break;
    case Append:
    case AppendNoLink:
        fd = openForAppend(name.constData(), O_APPEND | common, &created);
        break;
    case CreateNew:
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | common, 0600);
        created = fd >= 0;
        break;
    }
    if (fd < 0) {
        const int err = errno;
        if (err == ENXIO) { // a FIFO without a reader, or a device without its hardware
            if (found)
                *found = Kind::Other;
            return kNotRegular;
        }
        // O_NOFOLLOW's answer for a link that took the name meanwhile.
        if (err == ELOOP && noLink && ::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
            if (found)
                *found = Kind::Link;
            return kNotRegular;
        }
        return err;
    }
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (found)
            *found = kindOf(st.st_mode);
        return kNotRegular;
    }
    // A regular file: reads and writes block again, as everyone expects.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    handle_ = fd;
    append_ = mode == Append || mode == AppendNoLink;
    created_ = created;
    return 0;
}

int File::close()
{
    if (handle_ == kClosed)
        return 0;
    const int fd = int(handle_);
    handle_ = kClosed;
    return closeFd(fd);
}

int File::status(Status *status) const
{
    struct stat st {};
    if (handle_ == kClosed)
        return EBADF;
    if (::fstat(int(handle_), &st) != 0)
        return errno;
    *status = statusOf(st);
    return 0;
}

int File::size(qint64 *bytes) const
{
    Status s;
    const int err = status(&s);
    if (!err)
        *bytes = s.size;
    return err;
}

int File::readAll(qint64 limit, QByteArray *bytes)
{
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(int(handle_), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        const int err = n < 0 ? errno : bytes->size() + n > limit ? EFBIG : 0;
        if (err) {
            bytes->clear();
            return err;
        }
        if (n == 0)
            return 0;
        bytes->append(chunk, int(n));
    }
}

int File::readAt(qint64 offset, char *buffer, qint64 want, qint64 *got)
{
    *got = 0;
    while (*got < want) {
        const ssize_t n = ::pread(int(handle_), buffer + *got, size_t(want - *got), off_t(offset + *got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        *got += n;
    }
    return 0;
}

int File::writeAll(const QByteArray &bytes, qint64 *written)
{
    if (written)
        *written = 0;
    if (handle_ == kClosed)
        return EBADF;
    return writeAllTo(int(handle_), bytes, written); // O_APPEND puts an Append file's writes at its end
}

int File::sync()
{
    return ::fdatasync(int(handle_)) == 0 ? 0 : errno;
}

int File::writeAllSynced(const QByteArray &bytes, qint64 *written)
{
    const int err = writeAll(bytes, written);
    return err ? err : sync();
}

int File::truncate(qint64 size)
{
    return ::ftruncate(int(handle_), off_t(size)) == 0 ? 0 : errno;
}

int replaceFile(const QString &path, const QByteArray &bytes, bool *begun)
{
    *begun = false;
    const QByteArray name = encoded(path);
    struct stat old {};
    const bool existed = ::stat(name.constData(), &old) == 0;
    if (existed) {
        const int probe = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (probe < 0)
            return errno;
        ::close(probe);
    }
    // What a replace killed midway left (see isStaleTemporary()).
    removeStaleTemporaries(path);
    // A new name beside the target, so that the rename stays on its file system.
    QByteArray temporary;
    int fd = -1;
    for (int tries = 0; fd < 0; ++tries) {
        temporary = encoded(temporaryBeside(path));
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existed ? 0600 : 0666);
        if (fd < 0 && (errno != EEXIST || tries == 9))
            return errno;
    }
    *begun = true;
    int err = existed && ::fchmod(fd, old.st_mode & 07777) != 0 ? errno : 0;
    if (!err)
        err = writeAllTo(fd, bytes);
    if (!err && ::fsync(fd) != 0)
        err = errno;
    if (const int closed = closeFd(fd); closed && !err)
        err = closed;
    if (!err && ::rename(temporary.constData(), name.constData()) != 0)
        err = errno;
    if (err)
        ::unlink(temporary.constData());
    return err;
}

int makeFolders(const QString &folder)
{
    const QByteArray name = encoded(folder);
    if (::mkdir(name.constData(), 0777) == 0)
        return 0;
    int err = errno;
    if (err == ENOENT) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            return err;
        if (const int up = makeFolders(parent))
            return up;
        if (::mkdir(name.constData(), 0777) == 0)
            return 0;
        err = errno;
    }
    struct stat st {};
    if (err == EEXIST)
        return ::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    return err;
}

int removeFile(const QString &path)
{
    return ::unlink(encoded(path).constData()) == 0 ? 0 : errno;
}

int removeFileIfItIs(const QString &path, const Status &file)
{
    Status there;
    if (const int err = linkStatusAt(path, &there))
        return meansNothingThere(err) ? kNotTheFile : err;
    if (there.kind != Kind::Regular || !there.sameFileAs(file))
        return kNotTheFile;
    return removeFile(path);
}

Folder::~Folder()
{
    reset();
}

Folder::Folder(Folder &&other) noexcept : handle_(other.handle_), path_(other.path_)
{
    other.handle_ = kClosed;
}

Folder &Folder::operator=(Folder &&other) noexcept
{
    if (this != &other) {
        reset();
        handle_ = other.handle_;
        path_ = other.path_;
        other.handle_ = kClosed;
    }
    return *this;
}

void Folder::reset()
{
    if (handle_ != kClosed)
        ::close(int(handle_));
    handle_ = kClosed;
    path_.clear();
}

int Folder::openOrMake(const QString &path)
{
    reset();
    const int made = makeFolders(path);
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) // a missing folder that could not be made: why it could not
        return errno == ENOENT && made ? made : errno;
    handle_ = fd;
    path_ = path;
    return 0;
}

int Folder::openOrMakeInner(const Folder &parent, const QString &name, Kind *found)
{
    reset();
    const QByteArray bytes = encoded(name);
    const int in = int(parent.handle_);
    if (::mkdirat(in, bytes.constData(), 0777) != 0 && errno != EEXIST)
        return errno;
    // Only a real folder: through a link, writing would leave the parent.
    const int fd = ::openat(in, bytes.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        if (::fstatat(in, bytes.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
            *found = kindOf(st.st_mode);
            return kNotRegular;
        }
        return err;
    }
    handle_ = fd;
    path_ = parent.path_ + QLatin1Char('/') + name;
    return 0;
}

int Folder::replaceFile(const QString &name, const QByteArray &bytes) const
{
    const int in = int(handle_);
    const QByteArray target = encoded(name);
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = '.' + target + ".tmp-" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        fd = ::openat(in, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100))
            return errno;
    }
    int err = writeAllTo(fd, bytes);
    if (!err && ::fsync(fd) != 0)
        err = errno;
    if (const int closed = closeFd(fd); closed && !err)
        err = closed;
    if (!err && ::renameat(in, temporary.constData(), in, target.constData()) != 0)
        err = errno;
    if (err)
        ::unlinkat(in, temporary.constData(), 0);
    return err;
}

int Folder::enter() const
{
    return ::fchdir(int(handle_)) == 0 ? 0 : errno;
}

int enterFolder(const QString &path)
{
    return ::chdir(encoded(path).constData()) == 0 ? 0 : errno;
}

bool workingFolderGone(QString *formerPath)
{
    formerPath->clear();
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) || errno != ENOENT)
        return false;
    // Linux still names it, with " (deleted)" after.
    const ssize_t n = ::readlink("/proc/self/cwd", buffer, sizeof buffer);
    if (n > 0 && size_t(n) < sizeof buffer) {
        QString former = QFile::decodeName(QByteArray(buffer, int(n)));
        const QString deleted = QStringLiteral(" (deleted)");
        if (former.startsWith(QLatin1Char('/'))) {
            if (former.endsWith(deleted))
                former.chop(deleted.size());
            *formerPath = former;
        }
    }
    return true;
}

int runnable(const QString &path, Kind *found)
{
    const QByteArray name = encoded(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode)) {
        *found = kindOf(st.st_mode);
        return kNotRegular;
    }
    return ::access(name.constData(), X_OK) == 0 ? 0 : errno;
}

int runInstead(const QString &path)
{
    QByteArray program = encoded(path);
    char *const arguments[] = {program.data(), nullptr};
    ::execv(program.constData(), arguments);
    return errno;
}

bool processStartedAfter(qint64 pid, const QDateTime &when)
{
    // Field 22 of /proc/PID/stat: the start in clock ticks after the boot,
    // whose time /proc/stat gives in seconds ("btime").
    File stat, boot;
    QByteArray line, bootLines;
    if (pid <= 0 || stat.open(QStringLiteral("/proc/%1/stat").arg(pid), File::Read) != 0
        || stat.readAll(1 << 16, &line) != 0 || boot.open(QStringLiteral("/proc/stat"), File::Read) != 0
        || boot.readAll(1 << 24, &bootLines) != 0)
        return false;
    const int name = line.lastIndexOf(')'); // the program's name may hold blanks
    const QList<QByteArray> fields = line.mid(name + 2).split(' ');
    bool ok = false;
    const qint64 ticks = fields.value(19).toLongLong(&ok); // field 22, counted from field 3
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (name < 0 || !ok || perSecond <= 0)
        return false;
    for (const QByteArray &l : bootLines.split('\n')) {
        if (!l.startsWith("btime "))
            continue;
        const qint64 bootSeconds = l.mid(6).trimmed().toLongLong(&ok);
        if (!ok)
            return false;
        // The boot time is whole seconds, rounded down: the start is never
        // reckoned later than it was.
        const qint64 startMs = bootSeconds * 1000 + ticks * 1000 / perSecond;
        return startMs > when.toMSecsSinceEpoch();
    }
    return false;
}

void matchCLocaleToQt()
{
    // An explicit LC_ALL is the user's word; otherwise what LC_CTYPE, else
    // LANG, gives the character type.
    if (!qEnvironmentVariableIsEmpty("LC_ALL"))
        return;
    const QByteArray ctype = qEnvironmentVariableIsEmpty("LC_CTYPE") ? qgetenv("LANG") : qgetenv("LC_CTYPE");
    if (ctype.isEmpty() || ctype == "C" || ctype == "POSIX")
        qputenv("LC_CTYPE", "C.UTF-8");
}

QString lineTerminator()
{
    return QStringLiteral("\n");
}

TextEncoding TextEncoding::system()
{
    TextEncoding e;
    if (QTextCodec *codec = QTextCodec::codecForLocale()) {
        e.valid_ = true;
        e.name_ = QString::fromLatin1(codec->name());
    }
    return e;
}

TextEncoding TextEncoding::named(const QByteArray &name)
{
    TextEncoding e;
    if (QTextCodec *codec = QTextCodec::codecForName(name)) {
        e.valid_ = true;
        e.name_ = QString::fromLatin1(codec->name());
    }
    return e;
}

bool TextEncoding::encodeWhole(const QString &text, QByteArray *bytes) const
{
    QTextCodec *codec = QTextCodec::codecForName(name_.toLatin1());
    if (!codec)
        return false;
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    *bytes = codec->fromUnicode(text.constData(), text.size(), &state);
    // A lone surrogate at the very end is held back as unfinished, not counted.
    return state.invalidChars == 0 && state.remainingChars == 0;
}

} // namespace fileio
