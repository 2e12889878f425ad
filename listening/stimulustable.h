#pragma once

// The stimulus table: loading its three name columns, and writing it in a
// fresh random order. Files are read and written as UTF-8 (see csvtable.h for
// the format). Failures come back as a kind and a message in Traditional
// Chinese that names the file and what is wrong in it, with row and column
// where that helps; the message does not say what the window keeps, so the
// caller adds that.
//
// Rows and columns in messages count from 1 as a spreadsheet shows them: the
// header is row 1 and empty lines count as rows. Where a row starts on another
// line of the text (after a cell with line breaks), the line is named as well.

#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QVector>

// The three columns of a table, in row order; equally long.
struct StimulusTable {
    QStringList questions; // column Qwavf
    QStringList lefts;     // column L_wavf
    QStringList rights;    // column R_wavf
    int size() const { return questions.size(); }
};

struct TableError {
    enum Kind {
        None,
        Missing,        // nothing at the path (see nothingAt() in fileio's systemreason.h): the caller may fall back to another table
        NotAFile,       // a folder, or something else that is not a plain file
        Unreadable,     // the file cannot be opened or read (a link loop included); message gives the system's reason
        Empty,          // no non-empty row, so no header row
        InvalidUtf8,    // message names line and byte
        BrokenQuoting,  // an unterminated quote, a quote inside an unquoted cell, text after a closing quote
        MissingColumns, // the header lacks Qwavf, L_wavf or R_wavf; message names those missing
        RowWidth,       // a data row with more or fewer cells than the header; message names the row
        WriteFailed,    // the shuffled table could not be written; the file at the target is as it was
    };
    Kind kind = None;
    QString message; // empty when kind is None
    bool ok() const { return kind == None; }
};

struct TableResult {
    StimulusTable table; // empty unless ok()
    TableError error;
    QByteArray hash; // hex SHA-256 of the bytes read, when they could be read
    bool ok() const { return error.ok(); }
};

// Reads the table at `path`. The header is the first non-empty row; it must
// hold the columns Qwavf, L_wavf and R_wavf, found by exact name in any order
// (the first of two equal names counts), among any further columns. Every
// further non-empty row is one item and must have as many cells as the header;
// empty lines are skipped. Cells are taken as literal text.
TableResult loadStimulusTable(const QString &path);

// The same for a table already in memory; `path` only names it in messages.
TableResult parseStimulusTable(const QByteArray &bytes, const QString &path);

// Reads the table at `inputPath` whole, checks it as loadStimulusTable() does,
// and writes it to `outputPath`: the header row (first non-empty row) first, then
// all other rows, empty lines included, in a uniformly random order drawn from
// `rng`, with minimal quoting and CR LF after every row. The target is replaced
// only once the new table is written whole, so on any failure it stays as it
// was, and the input may be the target itself. On a failure nothing is written;
// a missing input gives kind Missing.
TableError shuffleTable(const QString &inputPath, const QString &outputPath,
                        QRandomGenerator &rng = *QRandomGenerator::global());

// The sound path of `name` in `folder`: the folder text, "/", the name, nothing added, removed or normalised.
QString soundPath(const QString &folder, const QString &name);

// The order in which shuffleTable() writes `count` rows, as their positions:
// `header` first, then every other row in uniformly random order.
QVector<int> shuffledOrder(int count, int header, QRandomGenerator &rng);
