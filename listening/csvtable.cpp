#include "csvtable.h"

#include <cstring>

namespace csv {

namespace {

// Offset of the first byte that does not belong to well-formed UTF-8 (no
// overlong forms, no surrogates, nothing above U+10FFFF), or -1.
qsizetype firstInvalidUtf8(const unsigned char *s, qsizetype n)
{
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;
            else if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            return i;
        }
        if (i + 1 >= n || s[i + 1] < lo || s[i + 1] > hi)
            return i;
        for (int k = 2; k < len; ++k)
            if (i + k >= n || (s[i + k] & 0xC0) != 0x80)
                return i;
        i += len;
    }
    return -1;
}

// Line ends (LF, CR LF, lone CR) in [p, end).
int countLineEnds(const char *p, const char *end)
{
    int n = 0;
    for (; p < end; ++p) {
        if (*p == '\n')
            ++n;
        else if (*p == '\r' && (p + 1 == end || p[1] != '\n'))
            ++n;
    }
    return n;
}

bool endsUnquotedCell(char c)
{
    return c == ',' || c == '"' || c == '\r' || c == '\n';
}

// A cell's text from its UTF-8 bytes. QString::fromUtf8 drops a byte-order
// mark at the start; in a cell it is text.
QString cellText(const char *begin, qsizetype size)
{
    int marks = 0;
    while (size >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) {
        begin += 3;
        size -= 3;
        ++marks;
    }
    QString text = QString::fromUtf8(begin, int(size));
    if (marks)
        text.prepend(QString(marks, QChar(0xFEFF)));
    return text;
}

} // namespace

Rows readRows(const QByteArray &bytes)
{
    Rows out;
    ReadError &err = out.error;
    const char *const base = bytes.constData();
    const char *const end = base + bytes.size();
    const char *p = base;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        p += 3;

    const qsizetype bad = firstInvalidUtf8(reinterpret_cast<const unsigned char *>(p), end - p);
    if (bad >= 0) {
        err.kind = ReadError::InvalidUtf8;
        err.byteOffset = (p - base) + bad;
        err.line = 1 + countLineEnds(p, p + bad);
        return out;
    }

    int line = 1;
    QByteArray quoted; // a quoted cell's bytes, its doubled quotes undone
    auto fail = [&](ReadError::Kind kind, int atLine, int column) {
        err.kind = kind;
        err.row = out.rows.size() + 1;
        err.line = atLine;
        err.column = column;
        return out;
    };

    while (p < end) {
        const int rowLine = line;
        QStringList row;
        if (*p != '\n' && *p != '\r') {
            for (;;) {
                const int column = row.size() + 1;
                if (p < end && *p == '"') {
                    const int openLine = line;
                    quoted.clear();
                    const char *q = p + 1;
                    for (;;) {
                        const char *close = static_cast<const char *>(std::memchr(q, '"', size_t(end - q)));
                        if (!close)
                            return fail(ReadError::UnterminatedQuote, openLine, column);
                        line += countLineEnds(q, close);
                        quoted.append(q, int(close - q));
                        if (close + 1 < end && close[1] == '"') {
                            quoted.append('"');
                            q = close + 2;
                            continue;
                        }
                        p = close + 1;
                        break;
                    }
                    row.append(cellText(quoted.constData(), quoted.size()));
                    if (p < end && !endsUnquotedCell(*p))
                        return fail(ReadError::TextAfterQuote, line, column);
                } else {
                    const char *s = p;
                    while (p < end && !endsUnquotedCell(*p))
                        ++p;
                    if (p < end && *p == '"')
                        return fail(ReadError::QuoteInUnquotedCell, line, column);
                    row.append(cellText(s, p - s));
                }
                if (p < end && *p == ',') {
                    ++p;
                    continue;
                }
                break;
            }
        }
        // At a line end or the end of the input.
        if (p < end) {
            if (*p == '\r' && p + 1 < end && p[1] == '\n')
                ++p;
            ++p;
            ++line;
        }
        out.rows.append(row);
        out.lines.append(rowLine);
    }
    return out;
}

QByteArray writeRows(const QVector<QStringList> &rows)
{
    QString text;
    for (const QStringList &cells : rows) {
        for (int i = 0; i < cells.size(); ++i) {
            if (i)
                text += QLatin1Char(',');
            const QString &c = cells.at(i);
            // Quoted: a cell that holds a separator, a quote or a line end; a
            // row's only cell when empty (bare, it would be an empty line); a
            // row's first cell that begins with U+FEFF (at the start of a file
            // it would read as a byte-order mark and be lost).
            bool quote = (cells.size() == 1 && c.isEmpty()) || (i == 0 && c.startsWith(QChar(0xFEFF)));
            for (const QChar ch : c)
                quote = quote || ch == QLatin1Char(',') || ch == QLatin1Char('"') || ch == QLatin1Char('\r')
                    || ch == QLatin1Char('\n');
            if (!quote) {
                text += c;
                continue;
            }
            text += QLatin1Char('"');
            for (const QChar ch : c) {
                if (ch == QLatin1Char('"'))
                    text += QLatin1Char('"');
                text += ch;
            }
            text += QLatin1Char('"');
        }
        text += QLatin1String("\r\n");
    }
    return text.toUtf8();
}

} // namespace csv
