#pragma once

// Files as tovi uses them, in one form on every system. Only a regular file
// is ever opened (a FIFO, a device or a folder is refused without waiting for
// it); what holds answers is on disk before a call says it is written; a
// file replaced whole is either the old one or the new one. Every result is
// 0 or an errno value (the Windows side turns its own codes into them), so
// that systemReason() words every failure the same way.

#include "systemreason.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

namespace fileio {

// What stands at a path or behind an open file.
enum class Kind { Nothing, Regular, Folder, Link, Fifo, Socket, Device, Other };

struct Status
{
    Kind kind = Kind::Nothing;
    qint64 size = 0; // bytes of a regular file
    // Which file it is: the same file has the same volume and index.
    quint64 volume = 0;
    quint64 index = 0;
    QDateTime modified; // last written, in UTC
    bool sameFileAs(const Status &other) const { return volume == other.volume && index == other.index; }
};

// The result for something that is there but is no regular file; what it is
// goes to `*found`. Never an errno value.
constexpr int kNotRegular = -1;

// What `path` names, links followed (stat). 0 or errno.
int statusAt(const QString &path, Status *status);
// What is at `path` itself: a link there is Kind::Link, not what it points to
// (lstat). 0 or errno.
int linkStatusAt(const QString &path, Status *status);

// An open regular file, closed when it goes.
class File
{
public:
    enum Mode {
        Read,      // an existing file, for reading
        Append,    // made when missing, read and written (only written where reading is refused);
                   // every write goes to its end
        AppendNoLink, // as Append, but a link at the name itself (symbolic link, junction) is
                      // refused with kNotRegular and Kind::Link rather than followed, also one
                      // that leads nowhere: nothing is made at the place it points to
        CreateNew, // a new file for writing, this user's alone; EEXIST when anything has that name
    };

    File() = default;
    ~File();
    File(File &&other) noexcept;
    File &operator=(File &&other) noexcept;
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    // Opens the regular file at `path`. What is no regular file is refused
    // with kNotRegular before it is opened where the path already tells, else
    // right after, without ever waiting for a reader or writer. 0 or errno.
    int open(const QString &path, Mode mode, Kind *found = nullptr);
    bool isOpen() const { return handle_ != kClosed; }
    // Whether open() made the file (Append modes, CreateNew). False also where
    // that is not known for certain, so that a caller never removes a file
    // someone else made.
    bool created() const { return created_; }
    // 0, or the errno of a write that the system reports only now.
    int close();

    int status(Status *status) const;
    int size(qint64 *bytes) const;

    // Appends what is left from the current position to `bytes`, up to `limit`
    // bytes. EFBIG when there is more; `bytes` is emptied on a failure.
    int readAll(qint64 limit, QByteArray *bytes);
    // Up to `want` bytes at `offset`, fewer at the end; `*got` says how many.
    int readAt(qint64 offset, char *buffer, qint64 want, qint64 *got);
    // All of `bytes` (at the end in Append); ENOSPC when the disk takes none.
    // How many bytes went into the file, also when it failed, in `*written`.
    int writeAll(const QByteArray &bytes, qint64 *written = nullptr);
    // What was written is on disk (fdatasync, FlushFileBuffers).
    int sync();
    int writeAllSynced(const QByteArray &bytes, qint64 *written = nullptr);
    int truncate(qint64 size);

private:
    static constexpr qintptr kClosed = -1;
    qintptr handle_ = kClosed; // a descriptor, or a Windows HANDLE
    bool append_ = false;
    bool created_ = false;
};

// Writes `bytes` as the whole file at `path` and puts it in place only once it
// is on disk, over a file that is there: a failure leaves that file as it was.
// A file there keeps its permissions, and one that may not be written is not
// replaced. 0 or errno; `*begun` tells whether writing had started.
// The new file is written beside it first, as "<name>.tmp-<process id>-<random>";
// such files that a killed replace left for the same `path` are removed
// first (see isStaleTemporary()).
int replaceFile(const QString &path, const QByteArray &bytes, bool *begun);

// Whether `name`, in the folder of the file named `target`, is a file that an
// interrupted replaceFile(target) left behind and that nobody writes any more:
// exactly its name for a temporary ("<target>.tmp-<pid>-<random>", or the
// "<target>.tmp-<random>" of earlier versions), a regular file (no link, no
// folder), not written to for a minute, and, where it names its process,
// that process no longer runs here. A replace under way writes its file
// within moments and runs all along; a replace by a program on another
// computer that shares the folder is told by the time alone.
bool isStaleTemporary(const QString &target, const QString &name, const QDateTime &now);

// Removes the file at `path` when the name still leads to the file `file`
// (a link there, or another file, is left): 0, kNotTheFile, or errno.
constexpr int kNotTheFile = -2;
int removeFileIfItIs(const QString &path, const Status &file);

// Makes the folder `path` and those above it that are missing. 0, or the
// errno of the one that could not be made (ENOTDIR where a file is in the way).
int makeFolders(const QString &path);

int removeFile(const QString &path);

// A folder kept open, so that what is written below it stays below it: the
// folder cannot be swapped for a link while it is held.
class Folder
{
public:
    Folder() = default;
    ~Folder();
    Folder(Folder &&other) noexcept;
    Folder &operator=(Folder &&other) noexcept;
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    // The folder at `path`, made with those above it where missing; links
    // on the way are followed. 0 or errno.
    int openOrMake(const QString &path);
    // The folder `name` in `parent`, made where missing, and taken only if it
    // is a real folder: a link (symbolic link, junction) or a file there is
    // refused with kNotRegular and its kind in `*found`. 0 or errno.
    int openOrMakeInner(const Folder &parent, const QString &name, Kind *found);
    bool isOpen() const { return handle_ != kClosed; }
    QString path() const { return path_; }

    // The file `name` in this folder replaced whole by `bytes`: written beside
    // it under a new name, then renamed over it, so that a reader sees the old
    // file or the new one, and a link at `name` is itself replaced, never
    // written through. 0 or errno.
    int replaceFile(const QString &name, const QByteArray &bytes) const;
    // Makes this folder the working directory. 0 or errno.
    int enter() const;

private:
    void reset();
    static constexpr qintptr kClosed = -1;
    qintptr handle_ = kClosed;
    QString path_;
};

// Makes `path` the working directory. 0 or errno.
int enterFolder(const QString &path);

// Whether the working directory was removed after it was entered: relative
// names then lead nowhere, and no path names it any more.
// Its path as it was goes to `*formerPath` where the system still tells
// (Linux does), else that is emptied. Windows lets no one remove a folder
// that is a working directory: false there.
bool workingFolderGone(QString *formerPath);

// Whether the program at `path` can be started: 0, errno, or kNotRegular.
int runnable(const QString &path, Kind *found);

// Puts the program at `path` in this process's place, started without
// arguments in the working directory; the exit status becomes this process's.
// Returns only when that failed, with the errno.
int runInstead(const QString &path);

// Whether the process `pid` runs and started after `when`: a process that
// holds a number written down before it started is not the one that wrote it.
bool processStartedAfter(qint64 pid, const QDateTime &when);

// Qt takes text as UTF-8 when no locale is set (LANG unset, as in a chroot or
// a service, or C/POSIX), while the C library and Xlib take the same bytes as
// ASCII: the window title they write (WM_NAME) comes out garbled. This makes
// the C library's character type UTF-8 too; it must run before QApplication.
// Nothing on Windows.
void matchCLocaleToQt();

// The line terminator of text files: CR LF on Windows, LF elsewhere.
QString lineTerminator();

// A text encoding of the system, that says which character it cannot hold
// rather than putting a stand-in in its place.
class TextEncoding
{
public:
    // The system's encoding of text files: the ANSI code page on Windows, the
    // locale's encoding elsewhere.
    static TextEncoding system();
    // An encoding by its name ("UTF-8", "Big5", "windows-1252", "CP950"); not
    // valid when unknown here.
    static TextEncoding named(const QByteArray &name);

    bool isValid() const { return valid_; }
    QString name() const { return name_; }

    // `text` in this encoding. False when a character has no form in it, with
    // the position of the first such character (a pair of surrogates counts
    // as one, a lone surrogate is never text) in `*firstBad`; `bytes` is then
    // empty.
    bool encode(const QString &text, QByteArray *bytes, int *firstBad) const;

private:
    bool encodeWhole(const QString &text, QByteArray *bytes) const; // per system
    bool valid_ = false;
    unsigned id_ = 0; // the code page on Windows
    QString name_;    // elsewhere also the codec's own name
};

} // namespace fileio
