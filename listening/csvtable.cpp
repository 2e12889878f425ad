#include "csvtable.h"

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace csv {

namespace {

// Offset of the first byte that does not belong to well-formed UTF-8 (no
// overlong forms, no surrogates, nothing above U+10FFFF), or -1.
qsizetype firstInvalidUtf8(const unsigned char *s, qsizetype n)
{
    qsizetype i = 0;
    while (i < n) {
        // Runs of ASCII, sixteen bytes at a time.
        while (i + 16 <= n) {
            quint64 w[2];
            std::memcpy(w, s + i, 16);
            if ((w[0] | w[1]) & 0x8080808080808080ull)
                break;
            i += 16;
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

// The first of those bytes in [p, end), or end.
const char *findSpecial(const char *p, const char *end)
{
#ifdef __SSE2__
    const __m128i comma = _mm_set1_epi8(','), quote = _mm_set1_epi8('"'), cr = _mm_set1_epi8('\r'),
                  lf = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, quote)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
        const int mask = _mm_movemask_epi8(hit);
        if (mask)
            return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
#endif
    while (p < end && !special.is[uchar(*p)])
        ++p;
    return p;
}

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

// Writes each cell as the writer would, from its bytes: a cell that was quoted
// keeps its quotes (and its doubled inner quotes) only where it needs them.
class RowEncoder : public RowSink {
public:
    explicit RowEncoder(EncodedRows &out) : out(out) {}
    void cell(const char *begin, qsizetype size, bool doubledQuotes) override
    {
        const bool rowStart = first;
        if (!first)
            out.text += ',';
        first = false;
        if (size == 0)
            return;
        // An unquoted cell holds none of these bytes; a quoted one may.
        const bool quote = doubledQuotes || findSpecial(begin, begin + size) != begin + size
            || (rowStart && size >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0);
        if (quote)
            out.text += '"';
        out.text.append(begin, int(size));
        if (quote)
            out.text += '"';
    }
    void endRow(int cells, int line) override
    {
        out.cells.append(cells);
        out.lines.append(line);
        out.starts.append(out.text.size());
        first = true;
    }

private:
    EncodedRows &out;
    bool first = true;
};

} // namespace

EncodedRows encodeRows(const QByteArray &bytes)
{
    EncodedRows out;
    out.text.reserve(bytes.size());
    out.starts.append(0);
    RowEncoder encoder(out);
    out.error = readRows(bytes, encoder);
    if (!out.ok()) {
        out.text.clear();
        out.starts = {0};
        out.cells.clear();
        out.lines.clear();
    }
    return out;
}

QString cellText(const char *begin, qsizetype size, bool doubledQuotes)
{
    if (!doubledQuotes) {
        // Most names are ASCII: widen them without the decoder's overhead.
        const unsigned char *u = reinterpret_cast<const unsigned char *>(begin);
        unsigned char high = 0;
        for (qsizetype i = 0; i < size; ++i)
            high |= u[i];
        if (high < 0x80)
            return QString::fromLatin1(begin, int(size));
    }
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
                    p = findSpecial(p, end);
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

static void appendRow(QString &out, const QStringList &cells)
{
    for (int i = 0; i < cells.size(); ++i) {
        if (i)
            out += QLatin1Char(',');
        const QString &c = cells.at(i);
        // A row's first cell that begins with U+FEFF is quoted too: at the start
        // of a file it would read as a byte-order mark and be lost.
        bool quote = i == 0 && c.startsWith(QChar(0xFEFF));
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
