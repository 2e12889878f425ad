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
        // Runs of ASCII, eight bytes at a time.
        while (i + 8 <= n) {
            quint64 w;
            std::memcpy(&w, s + i, 8);
            if (w & 0x8080808080808080ull)
                break;
            i += 8;
        }
        if (i >= n)
            break;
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

// Bytes that end an unquoted cell, or are not allowed in one.
struct SpecialBytes {
    bool is[256] = {};
    SpecialBytes() { is[int(',')] = is[int('"')] = is[int('\r')] = is[int('\n')] = true; }
};
const SpecialBytes special;

class RowCollector : public RowSink {
public:
    explicit RowCollector(Rows &out) : out(out) {}
    void cell(const char *begin, qsizetype size, bool doubledQuotes) override
    {
        current.append(cellText(begin, size, doubledQuotes));
    }
    void endRow(int, int line) override
    {
        out.rows.append(current);
        out.lines.append(line);
        current.clear();
    }

private:
    Rows &out;
    QStringList current;
};

} // namespace

QString cellText(const char *begin, qsizetype size, bool doubledQuotes)
{
    // QString::fromUtf8 drops a byte-order mark at the start; in a cell it is text.
    int marks = 0;
    while (size >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) {
        begin += 3;
        size -= 3;
        ++marks;
    }
    QString text = QString::fromUtf8(begin, int(size));
    if (marks)
        text.prepend(QString(marks, QChar(0xFEFF)));
    if (doubledQuotes)
        text.replace(QLatin1String("\"\""), QLatin1String("\""));
    return text;
}

ReadError readRows(const QByteArray &bytes, RowSink &sink)
{
    ReadError err;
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
        return err;
    }

    int row = 1;
    int line = 1;
    auto fail = [&](ReadError::Kind kind, int atLine, int column) {
        err.kind = kind;
        err.row = row;
        err.line = atLine;
        err.column = column;
        return err;
    };

    while (p < end) {
        const int rowLine = line;
        int cells = 0;
        if (*p != '\n' && *p != '\r') {
            for (;;) {
                ++cells;
                if (p < end && *p == '"') {
                    const int openLine = line;
                    const char *q = p + 1;
                    bool doubled = false;
                    for (;;) {
                        const char *close = static_cast<const char *>(std::memchr(q, '"', size_t(end - q)));
                        if (!close)
                            return fail(ReadError::UnterminatedQuote, openLine, cells);
                        line += countLineEnds(q, close);
                        if (close + 1 < end && close[1] == '"') {
                            doubled = true;
                            q = close + 2;
                            continue;
                        }
                        sink.cell(p + 1, close - (p + 1), doubled);
                        p = close + 1;
                        break;
                    }
                    if (p < end && !special.is[uchar(*p)])
                        return fail(ReadError::TextAfterQuote, line, cells);
                } else {
                    const char *s = p;
                    while (p < end && !special.is[uchar(*p)])
                        ++p;
                    if (p < end && *p == '"')
                        return fail(ReadError::QuoteInUnquotedCell, line, cells);
                    sink.cell(s, p - s, false);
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
        sink.endRow(cells, rowLine);
        ++row;
        if (sink.stop())
            break;
    }
    return err;
}

Rows readRows(const QByteArray &bytes)
{
    Rows out;
    RowCollector collector(out);
    out.error = readRows(bytes, collector);
    if (!out.ok()) {
        out.rows.clear();
        out.lines.clear();
    }
    return out;
}

void appendRow(QString &out, const QStringList &cells)
{
    for (int i = 0; i < cells.size(); ++i) {
        if (i)
            out += QLatin1Char(',');
        const QString &c = cells.at(i);
        bool quote = false;
        for (const QChar ch : c) {
            const ushort u = ch.unicode();
            if (u == ',' || u == '"' || u == '\r' || u == '\n') {
                quote = true;
                break;
            }
        }
        if (!quote) {
            out += c;
            continue;
        }
        out += QLatin1Char('"');
        for (const QChar ch : c) {
            if (ch == QLatin1Char('"'))
                out += QLatin1Char('"');
            out += ch;
        }
        out += QLatin1Char('"');
    }
    out += QLatin1String("\r\n");
}

QByteArray writeRows(const QVector<QStringList> &rows)
{
    QString text;
    qsizetype estimate = 0;
    for (const QStringList &r : rows) {
        estimate += 2 + r.size();
        for (const QString &c : r)
            estimate += c.size();
    }
    text.reserve(int(estimate + estimate / 16));
    for (const QStringList &r : rows)
        appendRow(text, r);
    return text.toUtf8();
}

} // namespace csv
