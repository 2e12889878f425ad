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

// Reads the rows of `bytes`. On an error, `rows` holds the rows before the
// faulty one (none when the bytes are not UTF-8), so that a reader can still
// report a fault it finds earlier in them.
Rows readRows(const QByteArray &bytes);

// All rows, each CR LF ended, as UTF-8 without a byte-order mark. An empty
// list gives an empty line; a row of one empty cell is written "" so that it
// reads back as one.
QByteArray writeRows(const QVector<QStringList> &rows);

} // namespace csv
