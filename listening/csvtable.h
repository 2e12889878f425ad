#pragma once

// Comma-separated tables as RFC 4180 has them, read from and written as UTF-8.
//
// Reading: cells are separated by commas; a cell may be enclosed in double
// quotes, and inside it commas, line breaks and doubled quotes ("" for ") belong
// to the cell. Rows end at LF, CR LF or a lone CR; the last row needs no line end.
// Cells are kept as literal text: no trimming, no conversion. A UTF-8 byte-order
// mark at the very start is skipped. An empty line is a row without cells, so
// that a table can be written back with its empty lines where they were.
//
// Writing: a cell is quoted only when it holds a comma, a double quote, CR or LF,
// with inner quotes doubled; every row, the last included, ends with CR LF. The
// one further cell quoted is a row's first cell when it begins with U+FEFF, which
// at the start of a file would read as a byte-order mark.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

namespace csv {

// Where and why the bytes are not a readable table. Rows, lines and columns
// count from 1; a row is a record of the table (empty lines count as rows, as a
// spreadsheet numbers them) and a line is a line of the text (a quoted cell may
// span several lines, so a row can start on a later line than its number).
struct ReadError {
    enum Kind {
        None,
        InvalidUtf8,         // line, byteOffset
        UnterminatedQuote,   // row, line, column: where the opening quote stands
        QuoteInUnquotedCell, // row, line, column
        TextAfterQuote,      // row, line, column: text between a closing quote and the next comma or line end
    };
    Kind kind = None;
    int row = 0;
    int line = 0;
    int column = 0;
    qint64 byteOffset = 0; // from the start of the bytes (a byte-order mark included), 0-based
};

struct Rows {
    QVector<QStringList> rows; // an empty line is an empty list
    QVector<int> lines;        // line on which each row starts
    ReadError error;           // kind None when all of the input was read
    bool ok() const { return error.kind == ReadError::None; }
};

// Reads all rows of `bytes`. On an error, `rows` holds nothing.
Rows readRows(const QByteArray &bytes);

// Receives the cells of a table as the reader finds them, without making a
// QString of every cell: for readers that need only some of the columns.
// A cell's bytes are valid UTF-8, without the enclosing quotes of a quoted
// cell; where `doubledQuotes` is set they hold "" that cellText() turns into ".
class RowSink {
public:
    virtual ~RowSink() = default;
    virtual void cell(const char *begin, qsizetype size, bool doubledQuotes) = 0;
    // The end of a row with `cells` cells (0 for an empty line), starting on `line`.
    virtual void endRow(int cells, int line) = 0;
    // Returning true stops the reader after the current row.
    virtual bool stop() const { return false; }
};

// Feeds the rows of `bytes` to `sink`; returns what stopped the reader, kind None
// when the input was read to its end (or `sink` asked to stop). On an error the
// sink has seen the rows before the faulty one.
ReadError readRows(const QByteArray &bytes, RowSink &sink);

// Every row of a table as the writer would write it (minimal quoting, no line
// end), straight from the input bytes: for moving rows around without turning
// each cell into text.
struct EncodedRows {
    QByteArray text;       // the rows one after another
    QVector<int> starts;   // row i is text.mid(starts[i], starts[i + 1] - starts[i]); one entry more than rows
    QVector<int> cells;    // cells of each row, 0 for an empty line
    QVector<int> lines;    // line on which each row starts
    ReadError error;
    int size() const { return cells.size(); }
    bool ok() const { return error.kind == ReadError::None; }
};
// Reads all rows of `bytes`; on an error the rows are empty.
EncodedRows encodeRows(const QByteArray &bytes);

// The text of a cell as the sink saw it (quotes undoubled).
QString cellText(const char *begin, qsizetype size, bool doubledQuotes);

// All rows, each CR LF ended (an empty list gives an empty line), as UTF-8
// without a byte-order mark.
QByteArray writeRows(const QVector<QStringList> &rows);

} // namespace csv
