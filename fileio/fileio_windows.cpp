// fileio on Windows: the Win32 calls themselves, on UTF-16 names, so that
// every name the system takes can be used and no C runtime descriptor is
// involved. The system's codes are turned into errno values.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "fileio.h"
#include "fileio_private.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <string>

namespace fileio {

namespace {

// The system's code as the errno value that says the same.
int errnoFrom(DWORD code)
{
    switch (code) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return ENOENT;
    // A file another program holds open, as Excel holds a result file.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_CURRENT_DIRECTORY: return EACCES;
    case ERROR_PRIVILEGE_NOT_HELD: return EPERM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case 1295: return ENOSPC; // ERROR_DISK_QUOTA_EXCEEDED, not in every SDK
    case ERROR_WRITE_PROTECT: return EROFS;
    // What the system gives for a name that must be a folder and is not.
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_FILE_TOO_LARGE: return EFBIG;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH: return ENOEXEC;
    case ERROR_NO_UNICODE_TRANSLATION: return EILSEQ;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK: return EINVAL;
    case ERROR_BUSY:
    case ERROR_PATH_BUSY: return EBUSY;
    default: return EIO; // a fault of the drive or the network (ERROR_CRC, ERROR_NOT_READY, ...)
    }
}

int lastError()
{
    return errnoFrom(::GetLastError());
}

// The name as the system takes it: backslashes, and past MAX_PATH the long
// form (\\?\), which takes no "." or ".." and so is made absolute and clean first.
std::wstring native(const QString &path)
{
    QString name = QDir::toNativeSeparators(path);
    if (name.size() >= MAX_PATH - 12 && !name.startsWith(QLatin1String("\\\\?\\"))) {
        const QString full = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
        name = full.startsWith(QLatin1String("\\\\")) ? QStringLiteral("\\\\?\\UNC\\") + full.mid(2)
                                                   : QStringLiteral("\\\\?\\") + full;
    }
    return name.toStdWString();
}

// The system says "not found" also for a path through a file and for a name
// longer than a folder can hold: said here as everywhere else.
int pathError(const QString &path, int err)
{
    if (err != ENOENT)
        return err;
    for (const QString &part : QDir::fromNativeSeparators(path).split(QLatin1Char('/')))
        if (part.size() > 255)
            return ENAMETOOLONG;
    QString below = QDir::fromNativeSeparators(path);
    for (QString up = QFileInfo(below).path(); up != below; below = up, up = QFileInfo(up).path()) {
        const DWORD attributes = ::GetFileAttributesW(native(up).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES)
            return attributes & FILE_ATTRIBUTE_DIRECTORY ? ENOENT : ENOTDIR;
    }
    return ENOENT;
}

int lastErrorAt(const QString &path)
{
    return pathError(path, errnoFrom(::GetLastError()));
}

HANDLE asHandle(qintptr h)
{
    return reinterpret_cast<HANDLE>(h);
}

qintptr fromHandle(HANDLE h)
{
    return h == INVALID_HANDLE_VALUE ? qintptr(-1) : reinterpret_cast<qintptr>(h);
}

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A name that the system takes for a device wherever it stands (CON, NUL,
// COM1, ...), or a path into the device namespace (\\.\): opening such a
// thing may act on it, so it is never opened.
bool namesDevice(const QString &path)
{
    const QString nativePath = QDir::toNativeSeparators(path);
    if (nativePath.startsWith(QLatin1String("\\\\.\\")))
        return true;
    static const QRegularExpression reserved(QStringLiteral("^(CON|PRN|AUX|NUL|CONIN\\$|CONOUT\\$|COM[0-9¹²³]|LPT[0-9¹²³])"
                                                            "[ ]*(\\..*)?$"),
                                             QRegularExpression::CaseInsensitiveOption);
    return reserved.match(QFileInfo(path).fileName()).hasMatch();
}

Kind kindOfHandle(HANDLE h, const BY_HANDLE_FILE_INFORMATION &info)
{
    switch (::GetFileType(h)) {
    case FILE_TYPE_DISK:
        return info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? Kind::Folder : Kind::Regular;
    case FILE_TYPE_PIPE: return Kind::Fifo;
    case FILE_TYPE_CHAR: return Kind::Device;
    default: return Kind::Other;
    }
}

// A time of the file system (100 ns steps since 1601-01-01, UTC).
QDateTime timeOf(const FILETIME &t)
{
    const qint64 steps = qint64((quint64(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    const qint64 unixEpochSteps = 116444736000000000LL;
    return QDateTime::fromMSecsSinceEpoch((steps - unixEpochSteps) / 10000, Qt::UTC);
}

int statusOfHandle(HANDLE h, Status *status)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        *status = Status();
        status->kind = kindOfHandle(h, info);
        return 0;
    }
    if (!::GetFileInformationByHandle(h, &info))
        return lastError();
    Status s;
    s.kind = kindOfHandle(h, info);
    s.size = qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    s.volume = info.dwVolumeSerialNumber;
    s.index = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    s.modified = timeOf(info.ftLastWriteTime);
    *status = s;
    return 0;
}

// What a handle opened with FILE_FLAG_OPEN_REPARSE_POINT holds: `*link` for a
// link (a reparse point that stands for another name: symbolic link,
// junction), `*filtered` for another reparse point, one that is the file
// itself (a OneDrive file, a deduplicated or compressed one), which is read
// through its filter only when opened without that flag. A reparse point of
// unknown kind counts as a link.
int reparseKindOfHandle(HANDLE h, bool *link, bool *filtered)
{
    *link = *filtered = false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info))
        return lastError();
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return 0;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    *link = !::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)
         || IsReparseTagNameSurrogate(tag.ReparseTag);
    *filtered = !*link;
    return 0;
}

int writeAllTo(HANDLE h, const QByteArray &bytes, qint64 *written = nullptr)
{
    qint64 done = 0;
    int err = 0;
    while (done < bytes.size()) {
        const DWORD want = DWORD(std::min<qint64>(bytes.size() - done, qint64(1) << 30));
        DWORD put = 0;
        if (!::WriteFile(h, bytes.constData() + done, want, &put, nullptr)) {
            err = lastError();
            done += put;
            break;
        }
        if (put == 0) {
            err = ENOSPC;
            break;
        }
        done += put;
    }
    if (written)
        *written = done;
    return err;
}

// A new name beside `path` for what is to replace it, and the file opened there.
int createBeside(const QString &path, QString *temporary, HANDLE *h)
{
    for (int tries = 0;; ++tries) {
        *temporary = temporaryBeside(path);
        *h = ::CreateFileW(native(*temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (*h != INVALID_HANDLE_VALUE)
            return 0;
        const int err = lastErrorAt(*temporary);
        if (err != EEXIST || tries == 9)
            return err;
    }
}

// Writes `bytes` into a new file beside `path`, flushes it to disk and puts it
// in `path`'s place, replacing what is there. `*begun` once that new file is made.
int writeAndReplace(const QString &path, const QByteArray &bytes, bool *begun = nullptr)
{
    QString temporary;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (const int err = createBeside(path, &temporary, &h))
        return err;
    if (begun)
        *begun = true;
    int err = writeAllTo(h, bytes);
    if (!err && !::FlushFileBuffers(h))
        err = lastError();
    if (!::CloseHandle(h) && !err)
        err = lastError();
    if (!err
        && !::MoveFileExW(native(temporary).c_str(), native(path).c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        err = lastError();
    if (err)
        ::DeleteFileW(native(temporary).c_str());
    return err;
}

// What is at `path` itself, a link not followed.
int linkKindAt(const QString &path, Kind *kind)
{
    const DWORD attributes = ::GetFileAttributesW(native(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return lastErrorAt(path);
    *kind = attributes & FILE_ATTRIBUTE_REPARSE_POINT ? Kind::Link
          : attributes & FILE_ATTRIBUTE_DIRECTORY    ? Kind::Folder
                                                     : Kind::Regular;
    return 0;
}

} // namespace

int statusAt(const QString &path, Status *status)
{
    if (namesDevice(path)) {
        *status = Status();
        status->kind = Kind::Device;
        return 0;
    }
    // Opened for no access at all, only to be measured; links are followed.
    HANDLE h = ::CreateFileW(native(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return lastErrorAt(path);
    const int err = statusOfHandle(h, status);
    ::CloseHandle(h);
    return err;
}

int linkStatusAt(const QString &path, Status *status)
{
    if (namesDevice(path)) {
        *status = Status();
        status->kind = Kind::Device;
        return 0;
    }
    HANDLE h = ::CreateFileW(native(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return lastErrorAt(path);
    bool link = false, filtered = false;
    int err = statusOfHandle(h, status);
    if (!err)
        err = reparseKindOfHandle(h, &link, &filtered);
    if (!err && link)
        status->kind = Kind::Link;
    ::CloseHandle(h);
    return err;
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

int File::open(const QString &path, Mode mode, Kind *found)
{
    close();
    created_ = false;
    const bool noLink = mode == AppendNoLink;
    // A folder or a device is refused before it is opened, as elsewhere.
    Status there;
    if ((noLink ? linkStatusAt(path, &there) : statusAt(path, &there)) == 0 && there.kind != Kind::Regular) {
        if (found)
            *found = there.kind;
        return kNotRegular;
    }
    // Shared in every way, as files are elsewhere: others may read, write,
    // rename and remove it meanwhile.
    const std::wstring name = native(path);
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (noLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE h = INVALID_HANDLE_VALUE;
    bool created = false;
    switch (mode) {
    case Read:
        h = ::CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
        break;
    case Append:
    case AppendNoLink:
        h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS, flags,
                          nullptr);
        if (h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) // may only be written
            h = ::CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_ALWAYS,
                              flags, nullptr);
        // OPEN_ALWAYS says whether the file was there.
        created = h != INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_ALREADY_EXISTS;
        break;
    case CreateNew:
        h = ::CreateFileW(name.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, flags, nullptr);
        created = h != INVALID_HANDLE_VALUE;
        break;
    }
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // A folder that took the name meanwhile (the system says "access denied").
        if (code == ERROR_ACCESS_DENIED && statusAt(path, &there) == 0 && there.kind == Kind::Folder) {
            if (found)
                *found = Kind::Folder;
            return kNotRegular;
        }
        return pathError(path, errnoFrom(code));
    }
    Status opened;
    int err = statusOfHandle(h, &opened);
    if (!err && noLink && opened.kind == Kind::Regular) {
        bool link = false, filtered = false;
        err = reparseKindOfHandle(h, &link, &filtered);
        if (!err && link)
            opened.kind = Kind::Link;
        if (!err && filtered) {
            // The file itself behind a filter: read and written through it,
            // opened again without the flag; still the same file.
            HANDLE through = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (through == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED)
                through = ::CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            Status again;
            err = through == INVALID_HANDLE_VALUE ? lastErrorAt(path) : statusOfHandle(through, &again);
            if (!err && !again.sameFileAs(opened))
                opened.kind = Kind::Link; // something else took the name meanwhile
            ::CloseHandle(h);
            h = through;
        }
    }
    if (err || opened.kind != Kind::Regular) {
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
        if (err)
            return err;
        if (found)
            *found = opened.kind;
        return kNotRegular;
    }
    handle_ = fromHandle(h);
    append_ = mode == Append || mode == AppendNoLink;
    created_ = created;
    return 0;
}

int File::close()
{
    if (handle_ == kClosed)
        return 0;
    HANDLE h = asHandle(handle_);
    handle_ = kClosed;
    return ::CloseHandle(h) ? 0 : lastError();
}

int File::status(Status *status) const
{
    if (handle_ == kClosed)
        return EBADF;
    return statusOfHandle(asHandle(handle_), status);
}

int File::size(qint64 *bytes) const
{
    LARGE_INTEGER size{};
    if (handle_ == kClosed)
        return EBADF;
    if (!::GetFileSizeEx(asHandle(handle_), &size))
        return lastError();
    *bytes = qint64(size.QuadPart);
    return 0;
}

int File::readAll(qint64 limit, QByteArray *bytes)
{
    char chunk[64 * 1024];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(asHandle(handle_), chunk, sizeof chunk, &n, nullptr)) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_HANDLE_EOF)
                return 0;
            bytes->clear();
            return errnoFrom(code);
        }
        if (n == 0)
            return 0;
        if (bytes->size() + qint64(n) > limit) {
            bytes->clear();
            return EFBIG;
        }
        bytes->append(chunk, int(n));
    }
}

int File::readAt(qint64 offset, char *buffer, qint64 want, qint64 *got)
{
    *got = 0;
    while (*got < want) {
        OVERLAPPED at{};
        const quint64 where = quint64(offset + *got);
        at.Offset = DWORD(where & 0xFFFFFFFFu);
        at.OffsetHigh = DWORD(where >> 32);
        DWORD n = 0;
        const DWORD ask = DWORD(std::min<qint64>(want - *got, qint64(1) << 30));
        if (!::ReadFile(asHandle(handle_), buffer + *got, ask, &n, &at)) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_HANDLE_EOF)
                break;
            return errnoFrom(code);
        }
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
    HANDLE h = asHandle(handle_);
    if (append_) {
        LARGE_INTEGER none{};
        if (!::SetFilePointerEx(h, none, nullptr, FILE_END))
            return lastError();
    }
    return writeAllTo(h, bytes, written);
}

int File::sync()
{
    return ::FlushFileBuffers(asHandle(handle_)) ? 0 : lastError();
}

int File::writeAllSynced(const QByteArray &bytes, qint64 *written)
{
    const int err = writeAll(bytes, written);
    return err ? err : sync();
}

int File::truncate(qint64 size)
{
    HANDLE h = asHandle(handle_);
    LARGE_INTEGER at{};
    at.QuadPart = size;
    if (!::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(h))
        return lastError();
    return 0;
}

int replaceFile(const QString &path, const QByteArray &bytes, bool *begun)
{
    *begun = false;
    // A file there that may not be written is not replaced: the read-only
    // attribute, or a program that holds it without sharing.
    const std::wstring name = native(path);
    HANDLE probe = ::CreateFileW(name.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_FILE_NOT_FOUND)
            return pathError(path, errnoFrom(code));
    } else {
        ::CloseHandle(probe);
    }
    removeStaleTemporaries(path); // what a replace killed midway left
    return writeAndReplace(path, bytes, begun);
}

int makeFolders(const QString &folder)
{
    if (::CreateDirectoryW(native(folder).c_str(), nullptr))
        return 0;
    DWORD code = ::GetLastError();
    if (code == ERROR_PATH_NOT_FOUND) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            return ENOENT;
        if (const int up = makeFolders(parent))
            return up;
        if (::CreateDirectoryW(native(folder).c_str(), nullptr))
            return 0;
        code = ::GetLastError();
    }
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS || code == ERROR_ACCESS_DENIED) {
        // A drive's root, a folder there already, or a file in the way.
        Status there;
        if (statusAt(folder, &there) == 0)
            return there.kind == Kind::Folder ? 0 : ENOTDIR;
    }
    return pathError(folder, errnoFrom(code));
}

int removeFile(const QString &path)
{
    return ::DeleteFileW(native(path).c_str()) ? 0 : lastErrorAt(path);
}

int removeFileIfItIs(const QString &path, const Status &file)
{
    // The name's file itself, not what a link there points to, is looked at
    // and removed through one handle: nothing can take its place between.
    HANDLE h = ::CreateFileW(native(path).c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const int err = lastErrorAt(path);
        return meansNothingThere(err) ? kNotTheFile : err;
    }
    Status there;
    bool link = false, filtered = false;
    int err = statusOfHandle(h, &there);
    if (!err)
        err = reparseKindOfHandle(h, &link, &filtered);
    if (!err && (link || there.kind != Kind::Regular || !there.sameFileAs(file)))
        err = kNotTheFile;
    FILE_DISPOSITION_INFO remove{};
    remove.DeleteFile = TRUE;
    if (!err && !::SetFileInformationByHandle(h, FileDispositionInfo, &remove, sizeof remove))
        err = lastError();
    ::CloseHandle(h);
    return err;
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
        ::CloseHandle(asHandle(handle_));
    handle_ = kClosed;
    path_.clear();
}

namespace {

// The folder itself held open without letting anyone remove or rename it, so
// that no link can take its place while it is held. `noLink`: a link there
// (symbolic link, junction) is refused rather than followed.
int holdFolder(const QString &path, bool noLink, qintptr *handle, Kind *found)
{
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (noLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE h = ::CreateFileW(native(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return lastErrorAt(path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) {
        const int err = lastError();
        ::CloseHandle(h);
        return err;
    }
    const bool link = info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    const bool folder = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    if ((noLink && link) || !folder) {
        ::CloseHandle(h);
        if (!found)
            return ENOTDIR;
        *found = link ? Kind::Link : Kind::Regular;
        return kNotRegular;
    }
    *handle = fromHandle(h);
    return 0;
}

} // namespace

int Folder::openOrMake(const QString &path)
{
    reset();
    const int made = makeFolders(path);
    const int err = holdFolder(path, false, &handle_, nullptr);
    if (err) // a missing folder that could not be made: why it could not
        return err == ENOENT && made ? made : err;
    path_ = path;
    return 0;
}

int Folder::openOrMakeInner(const Folder &parent, const QString &name, Kind *found)
{
    reset();
    const QString path = parent.path_ + QLatin1Char('/') + name;
    if (!::CreateDirectoryW(native(path).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return lastErrorAt(path);
    Kind kind = Kind::Other;
    if (const int err = linkKindAt(path, &kind))
        return err;
    if (kind != Kind::Folder) {
        *found = kind;
        return kNotRegular;
    }
    if (const int err = holdFolder(path, true, &handle_, found))
        return err;
    path_ = path;
    return 0;
}

int Folder::replaceFile(const QString &name, const QByteArray &bytes) const
{
    // MoveFileEx replaces a link at the name itself, never its target.
    return writeAndReplace(path_ + QLatin1Char('/') + name, bytes);
}

int Folder::enter() const
{
    return enterFolder(path_);
}

int enterFolder(const QString &path)
{
    return ::SetCurrentDirectoryW(native(path).c_str()) ? 0 : lastErrorAt(path);
}

bool workingFolderGone(QString *formerPath)
{
    formerPath->clear();
    return false;
}

namespace {

// A program named without its ending is looked for with ".exe", as the
// system does when it starts one.
QString programFile(const QString &path)
{
    Status s;
    if (QFileInfo(path).suffix().isEmpty() && statusAt(path, &s) != 0)
        return path + QStringLiteral(".exe");
    return path;
}

} // namespace

int runnable(const QString &path, Kind *found)
{
    Status s;
    if (const int err = statusAt(programFile(path), &s))
        return err;
    if (s.kind == Kind::Folder)
        return EISDIR;
    if (s.kind != Kind::Regular) {
        *found = s.kind;
        return kNotRegular;
    }
    return 0;
}

int runInstead(const QString &path)
{
    // Windows has no way to put a program in a running process's place: the
    // program runs as a child, and its end is this process's end.
    const std::wstring program = native(programFile(path));
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process))
        return lastError();
    ::CloseHandle(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hProcess);
    ::ExitProcess(status);
}

bool processStartedAfter(qint64 pid, const QDateTime &when)
{
    if (pid <= 0 || pid > qint64(MAXDWORD))
        return false;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process)
        return false;
    FILETIME created{}, exited{}, kernel{}, user{};
    const bool known = ::GetProcessTimes(process, &created, &exited, &kernel, &user);
    ::CloseHandle(process);
    if (!known)
        return false;
    return timeOf(created).toMSecsSinceEpoch() > when.toMSecsSinceEpoch();
}

void matchCLocaleToQt() {}

QString lineTerminator()
{
    return QStringLiteral("\r\n");
}

namespace {

struct NamedCodePage
{
    const char *name;
    UINT codePage;
};

// The names Qt and the world give the code pages that Windows uses for text.
const NamedCodePage kCodePages[] = {
    {"UTF-8", CP_UTF8},          {"windows-1252", 1252}, {"ISO-8859-1", 28591}, {"Big5", 950},
    {"GBK", 936},                {"GB18030", 54936},     {"Shift_JIS", 932},    {"EUC-KR", 949},
    {"windows-1250", 1250},      {"windows-1251", 1251}, {"windows-1253", 1253}, {"windows-1254", 1254},
    {"windows-1255", 1255},      {"windows-1256", 1256}, {"windows-1257", 1257}, {"windows-1258", 1258},
    {"windows-874", 874},        {"US-ASCII", 20127},
};

QString codePageName(UINT codePage)
{
    for (const NamedCodePage &c : kCodePages)
        if (c.codePage == codePage)
            return QString::fromLatin1(c.name);
    return QStringLiteral("CP%1").arg(codePage);
}

} // namespace

TextEncoding TextEncoding::system()
{
    TextEncoding e;
    e.valid_ = true;
    e.id_ = ::GetACP();
    e.name_ = codePageName(e.id_);
    return e;
}

TextEncoding TextEncoding::named(const QByteArray &name)
{
    TextEncoding e;
    UINT codePage = 0;
    for (const NamedCodePage &c : kCodePages)
        if (name.compare(c.name, Qt::CaseInsensitive) == 0)
            codePage = c.codePage;
    bool number = false;
    const QByteArray lower = name.toLower();
    if (!codePage && lower.startsWith("cp"))
        codePage = lower.mid(2).toUInt(&number);
    if (codePage && ::IsValidCodePage(codePage)) {
        e.valid_ = true;
        e.id_ = codePage;
        e.name_ = codePageName(codePage);
    }
    return e;
}

bool TextEncoding::encodeWhole(const QString &text, QByteArray *bytes) const
{
    bytes->clear();
    if (text.isEmpty())
        return true;
    const UINT codePage = id_;
    const auto *wide = reinterpret_cast<const wchar_t *>(text.utf16());
    const int length = text.size();
    // Which checks the code page allows: UTF-8 and GB18030 take only
    // WC_ERR_INVALID_CHARS and no "default used" flag; some others (ISO-2022,
    // HZ, ISCII, UTF-7, Symbol) take neither flags nor that flag; the rest
    // take WC_NO_BEST_FIT_CHARS, so that a character is never written as a
    // look-alike ("ā" as "a").
    const bool unicode = codePage == CP_UTF8 || codePage == 54936;
    const bool noFlags = codePage == CP_UTF7 || codePage == 42 || (codePage >= 50220 && codePage <= 50229)
                      || codePage == 52936 || (codePage >= 57002 && codePage <= 57011);
    const DWORD flags = unicode ? WC_ERR_INVALID_CHARS : noFlags ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL *usedDefaultOut = unicode || noFlags ? nullptr : &usedDefault;
    const int need = ::WideCharToMultiByte(codePage, flags, wide, length, nullptr, 0, nullptr, usedDefaultOut);
    if (need <= 0 || usedDefault)
        return false;
    bytes->resize(need);
    if (::WideCharToMultiByte(codePage, flags, wide, length, bytes->data(), need, nullptr, usedDefaultOut) != need
        || usedDefault) {
        bytes->clear();
        return false;
    }
    if (!noFlags)
        return true;
    // Without flags nothing tells a stand-in: the bytes must read back as the text.
    const int back = ::MultiByteToWideChar(codePage, 0, bytes->constData(), need, nullptr, 0);
    std::wstring again(size_t(back > 0 ? back : 0), L'\0');
    if (back <= 0 || ::MultiByteToWideChar(codePage, 0, bytes->constData(), need, &again[0], back) != back
        || again.compare(0, again.size(), wide, size_t(length)) != 0) {
        bytes->clear();
        return false;
    }
    return true;
}

} // namespace fileio
