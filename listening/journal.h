#pragma once

// A journal of the response log on disk, so that answers outlive a crash, a
// kill or a power cut: every change of the log is appended as one line and
// flushed to disk before the window goes on.
//
// Format, UTF-8, one record per line, fields separated by tabs, with "\\",
// "\n", "\r" and "\t" inside a field written as \\, \n, \r and \t:
//   tovi-journal<TAB>1            first line: the format and its version
//   A<TAB>ms<TAB>text             a text appended to the log, ms since 1970 (UTC)
//   C                             the log was cleared (Reset)
//   W<TAB>path<TAB>length<TAB>sha256
//                                 the log is about to be appended to the result
//                                 file at path: its bytes, their length and hash
//   S                             the log was saved to a result file
//   P<TAB>table<TAB>sha256<TAB>folder<TAB>item<TAB>random<TAB>open
//                                 where the test stands: the table in use and the
//                                 hash of its bytes, the sound folder, the item,
//                                 the random-order choice (0/1), and whether the
//                                 table is open for Next (0/1)
// A record is only whole with its line end: a torn last line is ignored.

#include "fileio.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

class QLockFile;

namespace journal {

constexpr int kVersion = 1;

struct Position
{
    QString table;
    QByteArray tableHash; // hex SHA-256 of the table's bytes
    QString soundFolder;
    int item = 0;
    bool randomOrder = false;
    bool open = false; // a table was loaded and Next was enabled
    bool operator==(const Position &o) const
    {
        return table == o.table && tableHash == o.tableHash && soundFolder == o.soundFolder && item == o.item
            && randomOrder == o.randomOrder && open == o.open;
    }
};

// A save that was begun: the bytes it appends to the file at `path`.
struct SaveRecord
{
    QString path;
    qint64 length = 0;
    QByteArray hash; // hex SHA-256
};

// What a journal says of the log it followed.
struct Contents
{
    QStringList appended;    // the texts appended since the last clear, in order
    bool unsaved = false;    // changed since the last save or clear
    // The journal's last record began a save that it does not say ended.
    bool savePending = false;
    SaveRecord pendingSave;
    QDateTime lastAppended;  // when the last text was appended
    bool hasPosition = false;
    Position position;
};

struct ReadResult
{
    bool ok = false;
    bool incomplete = false; // not even its first line is whole: a journal cut as it was made
    QString error; // in the window's language
    Contents contents;
};

ReadResult parse(const QByteArray &bytes);
ReadResult readFile(const QString &path);


// A journal whose window no longer runs, locked for this window until it is
// taken over or let go, so that no other window offers it meanwhile.
struct Orphan
{
    Orphan();
    ~Orphan();
    Orphan(Orphan &&) noexcept;
    Orphan &operator=(Orphan &&) noexcept;
    QString path;
    // Null where the folder takes no lock file (read-only, full): no running
    // window holds the journal then either.
    std::unique_ptr<QLockFile> lock;
};

// Where `folder` leads when it is itself a link (a symbolic link, a
// junction), empty otherwise. A journals folder that is one may have been
// planted: nothing is written there or offered from there.
QString linkedFolder(const QString &folder);

// The journals in `folder` whose windows no longer run, oldest first.
std::vector<Orphan> takeOrphans(const QString &folder);
// Their paths alone, let go again.
QStringList orphans(const QString &folder);
// Removes the journal and its lock.
void discard(Orphan &orphan);

// Where the last whole record of the open journal `file` ends. 0 or errno.
int wholeRecordsEnd(fileio::File &file, qint64 *end);

// Whether the save that `contents` says was begun had written the whole log:
// the result file ends with its bytes.
bool savedMeanwhile(const Contents &contents);

// What a journal left behind holds, as it is offered.
struct Summary
{
    // Saved (also by a save its window was ended in before it could say
    // so), or without an answer (a table loaded, an ID entered).
    bool nothingToLose = true;
    QString listenerId; // the last one entered, empty when none was
    bool hasListenerId = false;
    int answers = 0;
    QDateTime lastAppended;
};
Summary summarize(const Contents &contents);

} // namespace journal

// The journal of one running window: a file of its own in a folder, locked
// while the window runs so that no other window takes it.
class Journal
{
public:
    Journal();
    ~Journal();
    Journal(Journal &&) noexcept;
    Journal &operator=(Journal &&) noexcept;
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // Creates a new journal in `folder`; false with `error` when it cannot.
    bool open(const QString &folder, QString *error);
    // Goes on writing the journal `orphan`, whose records read as `contents`
    // (a record its window was cut off in is dropped first), so that its
    // answers are never in two journals at once: this journal is closed, and
    // `orphan` is taken. False with `error`, and `orphan` left as it was,
    // when it cannot be written.
    bool adopt(journal::Orphan &orphan, const journal::Contents &contents, QString *error);
    bool isOpen() const { return file_.isOpen(); }
    QString path() const { return path_; }

    // Each writes one record and flushes it to disk; false when that failed
    // (the journal is then closed: answers live only in the window). A
    // journal that is not open writes nothing and still follows whether the
    // log holds unsaved lines.
    bool appended(const QString &text);
    bool cleared();
    // Before `bytes`, the log's, are appended to the result file at `path`.
    bool saving(const QString &path, const QByteArray &bytes);
    bool saved();
    bool position(const journal::Position &p);

    bool unsaved() const { return unsaved_; }
    QString lastError() const { return error_; }

    // At a clean end: removes the journal when it holds nothing unsaved,
    // otherwise leaves it for the next start. Unlocks it either way.
    void close();

private:
    bool write(const QByteArray &record);

    fileio::File file_;
    QString path_;
    QString error_;
    bool unsaved_ = false;
    bool hasPosition_ = false;
    journal::Position last_;
    std::unique_ptr<QLockFile> lock_;
};
