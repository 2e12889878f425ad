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

// What a journal says of the log it followed.
struct Contents
{
    QStringList appended;    // the texts appended since the last clear, in order
    bool unsaved = false;    // changed since the last save or clear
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

// Hex SHA-256 of a file's bytes, empty when it cannot be read.
QByteArray fileHash(const QString &path);

// The journals in `folder` whose windows no longer run.
QStringList orphans(const QString &folder);

} // namespace journal

// The journal of one running window: a file of its own in a folder, locked
// while the window runs so that no other window takes it.
class Journal
{
public:
    Journal();
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // Creates a new journal in `folder`; false with `error` when it cannot.
    bool open(const QString &folder, QString *error);
    bool isOpen() const { return file_.isOpen(); }
    QString path() const { return path_; }

    // Each writes one record and flushes it to disk; false when that failed
    // (the journal is then closed: answers live only in the window). A
    // journal that is not open writes nothing and still follows whether the
    // log holds unsaved lines.
    bool appended(const QString &text);
    bool cleared();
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
