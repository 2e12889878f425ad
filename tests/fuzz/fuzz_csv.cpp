// libFuzzer target for the table reader and writer (built by scripts/fuzz-csv.sh,
// not by CMake: it needs clang). Besides finding crashes and undefined
// behaviour, it checks what must hold for every input:
//  - the table reader fails on every input the row reader cannot read;
//  - an error's position lies within the input, and the rows before it are kept;
//  - writing the rows read and reading them again gives the same rows;
//  - a table that loads has three equally long lists, no longer than its rows.
#include "csvtable.h"
#include "stimulustable.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    const csv::Rows rows = csv::readRows(bytes);
    const TableResult table = parseStimulusTable(bytes, QStringLiteral("fuzz.csv"));

    check(rows.ok() || !table.ok(), "a table loaded from unreadable bytes");
    check(table.ok() || !table.error.message.isEmpty(), "a failure without a message");

    if (!rows.ok()) {
        const csv::ReadError &e = rows.error;
        check(e.line >= 1 && e.line <= int(size) + 1, "error line out of range");
        if (e.kind == csv::ReadError::InvalidUtf8)
            check(e.byteOffset >= 0 && e.byteOffset < qint64(size), "byte offset out of range");
        else
            check(e.row >= 1 && e.column >= 1 && e.row <= e.line, "error row or column out of range");
        check(rows.rows.size() == (e.kind == csv::ReadError::InvalidUtf8 ? 0 : e.row - 1),
              "not the rows before the error");
        const bool readerKinds = table.error.kind == TableError::InvalidUtf8 || table.error.kind == TableError::BrokenQuoting;
        // The table reader may stop earlier, at a row of the wrong width or a header without the columns.
        check(readerKinds || table.error.kind == TableError::RowWidth || table.error.kind == TableError::MissingColumns,
              "unexpected kind for unreadable bytes");
        return 0;
    }

    check(rows.lines.size() == rows.rows.size(), "row counts differ");
    for (int i = 0; i < rows.lines.size(); ++i)
        check(rows.lines[i] >= 1 && (i == 0 || rows.lines[i] > rows.lines[i - 1]), "row lines not increasing");

    const QByteArray written = csv::writeRows(rows.rows);
    const csv::Rows again = csv::readRows(written);
    check(again.ok(), "written rows do not read");
    check(again.rows == rows.rows, "written rows read back differently");

    if (table.ok()) {
        check(table.table.questions.size() == table.table.lefts.size()
                  && table.table.lefts.size() == table.table.rights.size(),
              "lists of different lengths");
        check(table.table.size() < rows.rows.size(), "more items than rows");
        check(table.error.message.isEmpty(), "a message on success");
    }
    return 0;
}
