/*
 * Decodes and measures the sounds a listening test's table names, asks the output device about
 * their formats, and turns the results into findings, a text report and JSON. checkStimuli runs
 * the stages in order: it decodes each distinct name once into report.sounds, puts all formats to
 * the device in one question, then adds the findings, which need both. Items refer to sounds by
 * index into report.sounds, so that vector's order must not change afterwards. The audio library
 * can block, so BoundedDeviceCheck asks it on a separate thread with a deadline and starts no
 * further thread once one had to be left behind. The report functions work from the finished
 * CheckReport alone.
 */
#include "stimuluscheck.h"

#include "fixednames.h"
#include "soundplayer.h"
#include "systemreason.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPair>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <portaudio.h>
#include <sndfile.h>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Indexed by role: 0 question, 1 left, 2 right. The names and sounds arrays of an ItemCheck are
// filled in the same order, so a change of order here must be made in checkStimuli too.
const QString kRoleNames[3] = {QStringLiteral("題目"), QStringLiteral("左邊"), QStringLiteral("右邊")};
// The JSON keys for the same three indexes; programs that read the report look the names up by
// these words.
const char *const kRoleKeys[3] = {"question", "left", "right"};

// `value` with `decimals` (at most 3) decimals, as QString::number(value, 'f',
// decimals) writes it: a half rounded away from zero, a minus sign on a
// negative value that rounds to 0, none on -0. It costs a few arithmetic
// steps where Qt's conversion costs a hundred times more, and a report has
// thousands of them. A product with 10^decimals below 10^9 is off by less
// than 10^-7: one that close to a half is left to Qt, as is a larger one.
void appendFixed(QString &out, double value, int decimals)
{
    // Works on the scaled magnitude and writes the digits itself. For -3.14159 with one decimal,
    // scaled is 31.4159 and whole is 31; the remainder .4159 is below a half, so units stays 31
    // and the text is "-3.1".
    Q_ASSERT(decimals >= 0 && decimals <= 3);
    static const std::int64_t kScale[] = {1, 10, 100, 1000};
    const double scaled = std::fabs(value) * double(kScale[decimals]);
    const double whole = std::floor(scaled);
    // Written as a negated "less than" so that NaN, which fails every comparison, goes to Qt along
    // with infinity and large values; converting those to an integer below would be undefined.
    // 0.25 with one decimal scales to 2.5, an exact half, and goes to Qt as well.
    if (!(scaled < 1e9) || std::fabs(scaled - whole - 0.5) < 1e-6) {
        out += QString::number(value, 'f', decimals);
        return;
    }
    const std::int64_t units = std::int64_t(whole) + (scaled - whole > 0.5 ? 1 : 0);
    // Room enough without a check: units is at most 10^9, so there are up to ten digits, plus a
    // sign, a point and three decimals at the very most.
    char text[32];
    char *at = text;
    if (value < 0)
        *at++ = '-';
    at = std::to_chars(at, std::end(text), units / kScale[decimals]).ptr;
    if (decimals > 0) {
        *at++ = '.';
        // Filled from the right so that leading zeros are kept: 2.005 with three decimals gives
        // units 2005 and rest 5, written as "005" after the point.
        std::int64_t rest = units % kScale[decimals];
        for (int d = decimals - 1; d >= 0; --d, rest /= 10)
            at[d] = char('0' + rest % 10);
        at += decimals;
    }
    out += QLatin1String(text, int(at - text));
}

void appendInteger(QString &out, qint64 value)
{
    // The longest qint64, the most negative one, takes 20 characters with its sign, so to_chars
    // cannot run out of room.
    char text[24];
    const char *const end = std::to_chars(text, std::end(text), value).ptr;
    out += QLatin1String(text, int(end - text));
}

QString dbText(double db)
{
    QString text;
    appendFixed(text, db, 1);
    return text;
}

void appendLoudness(QString &out, const SoundCheck &s)
{
    // measure() sets no level for a silent sound, because the logarithm of zero has no finite
    // value; rmsDbfs must not be read before this test.
    if (s.silent) {
        out += QStringLiteral("靜音");
        return;
    }
    appendFixed(out, s.rmsDbfs, 1);
    out += QLatin1String(" dBFS");
}

QString loudnessText(const SoundCheck &s)
{
    QString text;
    appendLoudness(text, s);
    return text;
}

QString secondsText(double seconds)
{
    QString text;
    appendFixed(text, seconds, 3);
    return text;
}

// The sum of the squares of the samples, exact: a square takes at most 2^30,
// so 2^33 of them fit in 64 bits. SSE2 (every x86-64 has it) squares eight
// samples at once and adds them in pairs; a pair takes at most 2^31, which
// the signed 32-bit result holds as the same bits as the unsigned number.
std::uint64_t sumOfSquares(const std::vector<std::int16_t> &samples)
{
    // Returns 0 for an empty vector as well as for one of zeros; measure() relies on that to treat
    // both as silent.
    const std::int16_t *s = samples.data();
    const std::size_t n = samples.size();
    std::uint64_t sum = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Two 64-bit sums each, for the first and the second eight of sixteen
    // samples: two chains of additions that the processor runs side by side.
    __m128i first = zero, second = zero;
    // Interleaving with zero widens each 32-bit sum to 64 bits without extending its sign. Two
    // samples of -32768 give 2^31, which is negative as a signed number; sign extension would
    // subtract it from the total instead of adding it.
    auto add = [zero](__m128i sums, __m128i pairs) {
        return _mm_add_epi64(sums, _mm_add_epi64(_mm_unpacklo_epi32(pairs, zero), _mm_unpackhi_epi32(pairs, zero)));
    };
    // Takes whole blocks of sixteen only, with unaligned loads because a vector of 16-bit samples
    // need not start on a 16-byte boundary. With 35 samples it runs twice and leaves three to the
    // plain loop.
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + 8));
        first = add(first, _mm_madd_epi16(a, a));
        second = add(second, _mm_madd_epi16(b, b));
    }
    std::uint64_t halves[2];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(halves), _mm_add_epi64(first, second));
    sum = halves[0] + halves[1];
#endif
    // Finishes what the vector loop left over, or does all the work where SSE2 is not available.
    // The largest square, 2^30, still fits in a signed 32-bit product.
    for (; i < n; ++i)
        sum += std::uint32_t(std::int32_t(s[i]) * s[i]);
    return sum;
}

void measure(SoundCheck &check, const DecodedSound &sound)
{
    check.sampleRate = sound.sampleRate;
    check.channels = sound.channels;
    check.frames = qint64(sound.frames());
    check.claimedFrames = sound.claimedFrames;
    // The length given for an MPEG file is treated as an estimate, which makes shorterThanHeader()
    // allow a margin of 1% before it reports the sound as short.
    check.estimatedLength = (sound.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
    check.unreadBytes = sound.unreadBytes;
    check.fileBytes = sound.fileBytes;
    // The samples of all channels go into one sum, so the level is that of the whole sound, not of
    // its loudest channel. If every sample is 16384 or -16384, the mean square is 2^28, its root
    // 16384, and the level 20*log10(0.5), about -6.02 dBFS.
    const std::uint64_t sum = sumOfSquares(sound.samples);
    // A sound without samples also sums to zero, so this flag keeps the division by the number of
    // samples below from ever being a division by zero.
    check.silent = sum == 0;
    if (!check.silent)
        check.rmsDbfs = 20 * std::log10(std::sqrt(double(sum) / double(sound.samples.size())) / 32768.0);
}

// Findings for the sounds themselves, at the item that uses them.
void soundFindings(ItemCheck &item, const QVector<SoundCheck> &sounds)
{
    // Runs per item, so a sound used by several items is reported at each of them, under the role
    // it has there.
    for (int r = 0; r < 3; ++r) {
        const SoundCheck &s = sounds[item.sounds[r]];
        // A missing or undecodable sound ends its turn here: nothing was measured, so the tests
        // further down would look at fields that were never filled in.
        if (s.status == SoundCheck::Missing) {
            item.findings.push_back({Finding::MissingSound, QStringLiteral("%1音檔不存在：%2").arg(kRoleNames[r], s.path)});
            continue;
        }
        if (s.status == SoundCheck::Undecodable) {
            item.findings.push_back(
                {Finding::UndecodableSound, QStringLiteral("%1音檔無法讀取：%2（%3）").arg(kRoleNames[r], s.path, s.error)});
            continue;
        }
        // From here on the findings add up: one sound can be refused by the device, silent and
        // shorter than its header all at once.
        if (s.device == SoundCheck::Refused)
            item.findings.push_back({Finding::DeviceRefuses,
                                     QStringLiteral("輸出裝置不能播放%1音檔（%2 Hz，%3 聲道）：%4（%5）")
                                         .arg(kRoleNames[r])
                                         .arg(s.sampleRate)
                                         .arg(s.channels)
                                         .arg(s.path, s.deviceError)});
        if (s.silent) {
            const QString why = s.frames == 0 ? QStringLiteral("沒有任何樣本") : QStringLiteral("每個樣本都是 0");
            item.findings.push_back(
                {Finding::SilentSound, QStringLiteral("%1音檔沒有聲音：%2（%3）").arg(kRoleNames[r], s.path, why)});
        }
        if (s.shorterThanHeader())
            item.findings.push_back({Finding::ShorterThanHeader,
                                     QStringLiteral("%1音檔比檔頭記載的短：%2 只有 %3 秒，檔頭記載 %4 秒")
                                         .arg(kRoleNames[r], s.path, secondsText(s.seconds()), secondsText(s.claimedSeconds()))});
        // The share is a whole-number percentage rounded down: 30000 unread bytes of 200000 give
        // 15. goesOnPastHeader() asks for more than 1%, so the message never says 0%.
        if (s.goesOnPastHeader())
            item.findings.push_back({Finding::LongerThanHeader,
                                     QStringLiteral("%1音檔可能比檔頭記載的長：%2 讀到檔頭記載的 %3 秒就停了，"
                                                    "檔案還有 %4% 沒有讀到，那一部分不會播放")
                                         .arg(kRoleNames[r], s.path, secondsText(s.seconds()))
                                         .arg(s.unreadBytes * 100 / s.fileBytes)});
    }
}

// What besides the voice tells the candidates apart: compared among the sounds that could be read.
void fairnessFindings(ItemCheck &item, const QVector<SoundCheck> &sounds)
{
    const SoundCheck *s[3];
    for (int r = 0; r < 3; ++r)
        s[r] = &sounds[item.sounds[r]];
    // Sounds that could not be read are left out of each comparison below; their rate, channel
    // count and level were not measured and would show up as false differences.
    auto good = [&](int r) { return s[r]->status == SoundCheck::Good; };

    // One routine for both integer properties, chosen by a member pointer. It compares the pairs
    // question-left, question-right and left-right, and on any difference lists the value of each
    // readable sound. Rates of 44100, 44100 and 48000 give one finding with three values, not two
    // findings.
    auto compare = [&](Finding::Kind kind, int SoundCheck::*field, const QString &what, const QString &unit) {
        bool differ = false;
        for (int a = 0; a < 3; ++a)
            for (int b = a + 1; b < 3; ++b)
                if (good(a) && good(b) && s[a]->*field != s[b]->*field)
                    differ = true;
        if (!differ)
            return;
        QStringList parts;
        for (int r = 0; r < 3; ++r)
            if (good(r))
                parts << QStringLiteral("%1 %2%3").arg(kRoleNames[r]).arg(s[r]->*field).arg(unit);
        item.findings.push_back({kind, QStringLiteral("%1不一致：%2").arg(what, parts.join(QStringLiteral("，")))});
    };
    compare(Finding::RateDiffers, &SoundCheck::sampleRate, QStringLiteral("取樣率"), QStringLiteral(" Hz"));
    compare(Finding::ChannelsDiffer, &SoundCheck::channels, QStringLiteral("聲道數"), QStringLiteral(" 聲道"));

    // A silent candidate is a problem of its own, not a loudness difference.
    const SoundCheck &l = *s[int(SoundRole::Left)];
    // The question is left out of the loudness comparison, unlike rate and channels above; only
    // the two choices are weighed against each other. The limit itself is still accepted, since
    // the difference must be greater than kLoudnessTolerance.
    const SoundCheck &r = *s[int(SoundRole::Right)];
    if (good(int(SoundRole::Left)) && good(int(SoundRole::Right)) && !l.silent && !r.silent &&
        std::fabs(l.rmsDbfs - r.rmsDbfs) > kLoudnessTolerance)
        item.findings.push_back({Finding::LoudnessDiffers, QStringLiteral("左右兩個選項的響度相差 %1 dB（左邊 %2，右邊 %3）")
                                                                .arg(dbText(std::fabs(l.rmsDbfs - r.rmsDbfs)),
                                                                     loudnessText(l), loudnessText(r))});
}

// Display width in a terminal: CJK and full-width characters take two columns.
int displayWidth(const QChar *text, int size)
{
    // Counts columns rather than QChars, so that padding lines up when Chinese and Latin text
    // share a column: "題A" is two QChars but three columns wide.
    int width = 0;
    const QChar *const end = text + size;
    for (const QChar *at = text; at != end; ++at) {
        if (at->unicode() < 0x1100) { // most of a path: nothing below is wide
            ++width;
            continue;
        }
        // A pair of surrogates is one character; a lone one is a narrow one.
        uint c = at->unicode();
        // The test for another character comes before at[1] is read, so a high surrogate at the
        // very end of a cell never looks into the next cell, whose text follows directly in the
        // same string.
        if (at->isHighSurrogate() && at + 1 != end && at[1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(*at, at[1]);
            ++at;
        }
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                          (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                          (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
        width += wide ? 2 : 1;
    }
    return width;
}

// Rows of cells, written one after another into one text, numbers straight
// into it: a report of thousands of rows makes no string of its own per cell.
struct TextTable {
    // The rows {"ab", "c"} and {"d"} are kept as cells "abcd", cellEnds 2, 3, 4 and rowEnds 2, 3.
    // Each cell starts where the one before it ends, across row borders too.
    QString cells;             // the cells' text, one after another
    std::vector<int> cellEnds; // where each cell ends in `cells`
    std::vector<int> rowEnds;  // how many cells end by the end of each row
    // Text can be appended to `cells` directly, in several pieces, and becomes one cell only with
    // this call. Without it the text would run into the next cell and shift every later column of
    // the row.
    void endCell() { cellEnds.push_back(cells.size()); }
    void add(const QString &cell)
    {
        cells += cell;
        endCell();
    }
    // Stores a running total over the whole table, not the length of this row, so rows may have
    // different numbers of cells.
    void endRow() { rowEnds.push_back(int(cellEnds.size())); }
};

// Appends the rows, each column as wide as its widest cell; the last cell of
// a row is not padded, and no line ends in blanks.
void appendAligned(QString &out, const TextTable &table)
{
    // Each cell's width, measured once, row after row.
    std::vector<int> cellWidths(table.cellEnds.size());
    // Two passes over the same cells: the first finds the width of every column, the second
    // writes. The widths must be complete before any row is written, because the widest cell may
    // be in the last row.
    std::vector<int> widths;
    const QChar *const text = table.cells.constData();
    // `cell` counts through the whole table while `c` starts again at each row as the column
    // number. Both passes must walk in this same order, since cellWidths is indexed by `cell`.
    int cell = 0;
    for (const int rowEnd : table.rowEnds)
        for (int c = 0; cell < rowEnd; ++c, ++cell) {
            const int begin = cell > 0 ? table.cellEnds[cell - 1] : 0;
            if (int(widths.size()) <= c)
                widths.push_back(0);
            cellWidths[cell] = displayWidth(text + begin, table.cellEnds[cell] - begin);
            widths[c] = std::max(widths[c], cellWidths[cell]);
        }

    cell = 0;
    for (const int rowEnd : table.rowEnds) {
        const int start = out.size();
        for (int c = 0; cell < rowEnd; ++c, ++cell) {
            const int begin = cell > 0 ? table.cellEnds[cell - 1] : 0;
            // Pads by the difference in columns plus a gap of two: a cell 4 columns wide in a
            // column of 6 gets 4 blanks. Padding to a number of QChars instead would push rows
            // with Chinese text out of line.
            out.append(text + begin, table.cellEnds[cell] - begin);
            if (cell + 1 < rowEnd)
                out.resize(out.size() + widths[c] - cellWidths[cell] + 2, QLatin1Char(' '));
        }
        int end = out.size();
        // An empty last cell, or one that ends in blanks, leaves blanks at the end of the line.
        // The limit `start` keeps the trimming inside this row and stops the index from going
        // below zero when the row is empty and `out` was too.
        while (end > start && out.at(end - 1) == QLatin1Char(' '))
            --end;
        out.truncate(end);
        out += QLatin1Char('\n');
    }
}

QString statusName(SoundCheck::Status status)
{
    // These words are part of the JSON output and are matched by its readers; the text report uses
    // wording of its own, so rewording that one does not touch them.
    switch (status) {
    case SoundCheck::Good: return QStringLiteral("ok");
    case SoundCheck::Missing: return QStringLiteral("missing");
    case SoundCheck::Undecodable: return QStringLiteral("undecodable");
    }
    return QString();
}

QString deviceName(SoundCheck::Device device)
{
    switch (device) {
    case SoundCheck::NotAsked: return QStringLiteral("not-asked");
    case SoundCheck::Accepted: return QStringLiteral("accepted");
    case SoundCheck::Refused: return QStringLiteral("refused");
    }
    return QString();
}

QString deviceStatusName(DeviceState::Status status)
{
    switch (status) {
    case DeviceState::Checked: return QStringLiteral("checked");
    case DeviceState::Absent: return QStringLiteral("absent");
    case DeviceState::Unanswered: return QStringLiteral("unanswered");
    }
    return QString();
}

QJsonObject summaryJson(const CheckReport &report)
{
    return QJsonObject{{QStringLiteral("items"), report.items.size()},
                       {QStringLiteral("sounds"), report.sounds.size()},
                       {QStringLiteral("problems"), report.problems()},
                       {QStringLiteral("warnings"), report.warnings()}};
}

} // namespace

bool SoundCheck::goesOnPastHeader() const
{
    // Both limits must be passed, so that a few trailing bytes or a small tag raise no warning.
    // 2000 unread bytes count in a file of 100000 bytes (2%) but not in one of 400000 (0.5%).
    return unreadBytes > 1024 && unreadBytes * 100 > fileBytes;
}

bool SoundCheck::shorterThanHeader() const
{
    // Without a positive length in the header there is nothing to compare with, and a sound of the
    // claimed length or longer is never short.
    if (claimedFrames <= 0 || frames >= claimedFrames)
        return false;
    // An exact header is held to the frame: one frame missing is enough. For an estimated length
    // of 441000 frames, 1% is 4410, so only a sound with fewer than 436590 frames counts as short.
    return !estimatedLength || frames < claimedFrames - claimedFrames / 100;
}

int ItemCheck::problems() const
{
    int n = 0;
    for (const Finding &f : findings)
        n += f.isProblem() ? 1 : 0;
    return n;
}

int ItemCheck::warnings() const
{
    // Every finding is either a problem or a warning, so the two counts always add up to the
    // number of findings.
    return findings.size() - problems();
}

int CheckReport::problems() const
{
    // Counts findings per item, not per sound: one missing file used by three items adds three
    // problems.
    int n = 0;
    for (const ItemCheck &item : items)
        n += item.problems();
    return n;
}

int CheckReport::warnings() const
{
    int n = 0;
    for (const ItemCheck &item : items)
        n += item.warnings();
    return n;
}

namespace {

// A stream of silence that notes whether it was asked for sound. PipeWire's
// ALSA plugin opens and starts a stream without its server, and only the
// server then asks for sound; PulseAudio's plugin waits for its server while
// the stream is opened.
struct Probe {
    explicit Probe(int channels) : channels(std::size_t(channels)) {}
    const std::size_t channels;
    std::atomic<bool> asked{false};

    static int callback(const void *, void *output, unsigned long frameCount, const PaStreamCallbackTimeInfo *,
                        PaStreamCallbackFlags, void *userData)
    {
        // Called by the audio library on its own thread, so it only clears memory and sets a flag:
        // no locks, no allocation.
        auto *p = static_cast<Probe *>(userData);
        // Clears the buffer as interleaved 16-bit samples, which holds only while the stream is
        // opened with that sample format; 256 frames of two channels are 1024 bytes.
        std::memset(output, 0, frameCount * p->channels * sizeof(std::int16_t));
        p->asked.store(true, std::memory_order_release);
        return paContinue;
    }
};

QString paText(PaError err)
{
    return QString::fromLocal8Bit(Pa_GetErrorText(err));
}

} // namespace

PortAudioOutput::PortAudioOutput(std::chrono::steady_clock::time_point giveUpAt) : giveUpAt_(giveUpAt)
{
    // Failure is kept as text in absent_ instead of being thrown, so a machine without sound still
    // gets a report of its files.
    const PaError err = Pa_Initialize();
    if (err != paNoError) {
        absent_ = QStringLiteral("音訊系統無法啟動：%1").arg(paText(err));
        return;
    }
    // Noted straight after success, because PortAudio wants one Pa_Terminate for each successful
    // Pa_Initialize. The destructor therefore ends the library even when no device is found below,
    // and leaves it alone when starting it failed.
    initialized_ = true;
    const PaDeviceIndex index = Pa_GetDefaultOutputDevice();
    const PaDeviceInfo *info = index == paNoDevice ? nullptr : Pa_GetDeviceInfo(index);
    if (!info) {
        absent_ = QStringLiteral("找不到預設的輸出裝置");
        return;
    }
    // ask() takes a negative device_ to mean that there is no device, so it is set only once the
    // device's details have been read.
    device_ = index;
    name_ = QString::fromUtf8(info->name);
}

PortAudioOutput::~PortAudioOutput()
{
    if (initialized_)
        Pa_Terminate();
}

FormatAnswer PortAudioOutput::ask(const SoundFormat &format)
{
    if (device_ < 0)
        return {FormatAnswer::NotAnswered, absent_};
    // The device and the parameters the player opens for this format, primed
    // from the callback as the player's stream is.
    const PaStreamParameters out = outputParametersFor(format.rate, format.channels);
    // Looked up again for each question, so the default device can be gone by now even though the
    // constructor found one.
    if (out.device == paNoDevice)
        return {FormatAnswer::NotAnswered, QStringLiteral("找不到預設的輸出裝置")};
    // The stream's callback holds the address of this local object, so every way out after a
    // successful open has to close the stream before the function returns.
    Probe probe(format.channels);
    PaStream *stream = nullptr;
    PaError err = Pa_OpenStream(&stream, nullptr, &out, format.rate, paFramesPerBufferUnspecified,
                                paPrimeOutputBuffersUsingStreamCallback, Probe::callback, &probe);
    // A failed open counts as a refusal of this format and leaves no stream to close, unlike a
    // failed start below.
    if (err != paNoError)
        return {FormatAnswer::Refuses, paText(err)};
    err = Pa_StartStream(stream);
    if (err != paNoError) {
        Pa_CloseStream(stream);
        return {FormatAnswer::Refuses, QStringLiteral("音訊輸出無法開始（%1）").arg(paText(err))};
    }
    // A started stream is not proof enough, so this looks once a millisecond for the first call of
    // the callback, until the shared give-up time. That time is fixed for the whole check: several
    // formats share it and do not get a full wait each.
    while (!probe.asked.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < giveUpAt_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Read once more after the loop, since the callback may have run between the last look and the
    // passing of the deadline.
    const bool played = probe.asked.load(std::memory_order_acquire);
    // Abort drops what is still buffered, where a normal stop would wait for it to be played; the
    // rest is only silence, and the time is limited.
    Pa_AbortStream(stream);
    Pa_CloseStream(stream);
    // Silence from the server says nothing about the format, so this is not a refusal: it leaves
    // the device unconfirmed instead of giving the sound a problem.
    if (!played)
        return {FormatAnswer::NotAnswered, QStringLiteral("音訊伺服器沒有回應：輸出裝置開始播放後沒有要求任何聲音資料")};
    return {FormatAnswer::Takes, QString()};
}

DeviceAnswers askDevice(OutputDevice &device, const QVector<SoundFormat> &formats)
{
    DeviceAnswers answers;
    // Sized in advance so that answer i always belongs to format i, also when the questions stop
    // early; entries not reached keep their default value.
    answers.formats.resize(formats.size());
    if (!device.present()) {
        answers.device.status = DeviceState::Absent;
        answers.device.reason = device.absentReason();
        return answers;
    }
    // Set before the questions and taken back if one goes unanswered. The device's name and
    // presence stay in that case, and so do the answers already received, which is why a report
    // can name a device it calls unconfirmed.
    answers.device.status = DeviceState::Checked;
    answers.device.present = true;
    answers.device.name = device.name();
    for (int i = 0; i < formats.size(); ++i) {
        answers.formats[i] = device.ask(formats[i]);
        if (answers.formats[i].kind == FormatAnswer::NotAnswered) {
            // A server that did not answer once would only make each further question wait.
            answers.device.status = DeviceState::Unanswered;
            answers.device.reason = answers.formats[i].reason;
            break;
        }
    }
    return answers;
}

// Shared by the caller and the device's thread, which may outlive the caller's wait.
struct BoundedDeviceCheck::Run {
    // Guards all the fields below; both threads touch them only while holding it.
    std::mutex mutex;
    std::condition_variable changed;
    bool answered = false; // `answers` holds the device's answers
    bool finished = false; // the device is destroyed: nothing of the audio library runs any more
    DeviceAnswers answers;
};

BoundedDeviceCheck::BoundedDeviceCheck(Open open, int withinMs) : open_(std::move(open)), withinMs_(withinMs) {}

DeviceAnswers BoundedDeviceCheck::ask(const QVector<SoundFormat> &formats)
{
    using namespace std::chrono;
    // Taken before the thread is started, so the time needed to start it counts towards the bound.
    const steady_clock::time_point deadline = steady_clock::now() + milliseconds(withinMs_);
    // Prepared in full before anything is tried: it is what the caller gets when no answer arrives
    // in time, with one entry per format as in a real answer.
    DeviceAnswers unanswered;
    unanswered.formats.resize(formats.size());
    unanswered.device.status = DeviceState::Unanswered;
    if (abandoned_) {
        // A second thread in the audio library beside the stuck one is not safe.
        unanswered.device.reason = QStringLiteral("音訊系統還停在上一次的檢查裡");
        return unanswered;
    }
    unanswered.device.reason = QStringLiteral("音訊伺服器沒有在 %1 秒內回應").arg(withinMs_ / 1000.0);

    // Held by a shared pointer that the thread copies: whichever side finishes last frees it, so a
    // thread that is still stuck after this function has returned writes into live memory.
    auto run = std::make_shared<Run>();
    // The device stops waiting for sound on its own a little earlier, to end
    // its stream and the library within the bound.
    const steady_clock::time_point giveUpAt = deadline - milliseconds(withinMs_ / 5);
    std::thread thread;
    try {
        // Everything is captured by value, and `this` is not captured at all. A detached thread
        // may outlive this object and the caller's list of formats, so a reference to either could
        // end up dangling.
        thread = std::thread([run, open = open_, formats, giveUpAt] {
            std::unique_ptr<OutputDevice> device = open(giveUpAt);
            DeviceAnswers answers = askDevice(*device, formats);
            {
                std::lock_guard<std::mutex> lock(run->mutex);
                // Handed over before the device is destroyed, so that an audio library that hangs
                // while closing does not cost the caller answers already given.
                run->answers = std::move(answers);
                run->answered = true;
            }
            run->changed.notify_all();
            // The device must be gone before `finished` is set, since that flag promises that the
            // library has ended. It is destroyed outside the lock because this can block, and the
            // caller needs the mutex to wake up at its deadline.
            device.reset();
            {
                std::lock_guard<std::mutex> lock(run->mutex);
                run->finished = true;
            }
            run->changed.notify_all();
        });
    } catch (const std::system_error &) {
        // No thread was started, so nothing is left behind: abandoned_ stays as it was and a later
        // call may try again.
        DeviceAnswers none;
        none.formats.resize(formats.size());
        none.device.status = DeviceState::Absent;
        none.device.reason = QStringLiteral("無法開始檢查輸出裝置（系統不給新的執行緒）");
        return none;
    }

    // Waits for `finished` rather than `answered`, so that in the normal case the thread can be
    // joined and the library has ended on return. The result is copied while the lock is still
    // held, because after a timeout the thread may yet write its answers.
    std::unique_lock<std::mutex> lock(run->mutex);
    const bool finished = run->changed.wait_until(lock, deadline, [&] { return run->finished; });
    // Answered but stuck while ending the library: the answers still hold.
    DeviceAnswers result = run->answered ? run->answers : unanswered;
    lock.unlock();
    // A thread that has finished is joined without any real wait; joining a stuck one could block
    // for ever, so it is let go. One of the two must happen, as destroying a std::thread that is
    // still joinable ends the program. abandoned_ then blocks further questions and tells main to
    // leave through _Exit.
    if (finished) {
        thread.join();
    } else {
        thread.detach();
        abandoned_ = true;
    }
    return result;
}

std::unique_ptr<BoundedDeviceCheck> defaultOutputCheck()
{
    // It sets an environment variable: never while the device's thread may read one.
    silenceAudioLibraryProbes();
    // Only the recipe for opening the device is passed here. PortAudio is first called on the
    // thread that ask() starts, so a start of the library that hangs is covered by the time limit
    // too.
    return std::make_unique<BoundedDeviceCheck>(
        [](std::chrono::steady_clock::time_point giveUpAt) { return std::make_unique<PortAudioOutput>(giveUpAt); },
        kDeviceCheckMs);
}

QString soundFormatName(int format)
{
    QStringList names;
    // libsndfile packs the container and the sample encoding into one number under two masks, and
    // each has a name of its own; a WAV file of 16-bit PCM gets both, joined by a comma. A part
    // that is zero or unknown is left out, so the result can be empty, which reportText shows as
    // unknown.
    for (const int part : {format & SF_FORMAT_TYPEMASK, format & SF_FORMAT_SUBMASK}) {
        SF_FORMAT_INFO about{};
        about.format = part;
        if (part != 0 && sf_command(nullptr, SFC_GET_FORMAT_INFO, &about, sizeof about) == 0 && about.name)
            names << QString::fromUtf8(about.name);
    }
    return names.join(QStringLiteral(", "));
}

CheckReport checkStimuli(const StimulusTable &table, const QString &tablePath, const QString &folder,
                         const DeviceAsker &askDevice, const SoundReader &reader)
{
    CheckReport report;
    report.table = tablePath;
    report.folder = folder;
    report.folderExists = QFileInfo(folder).isDir();

    // In the one folder each name is a path of its own.
    QHash<QString, int> byName;
    // At most three new names per item; the space is taken once so that the hash does not grow
    // step by step.
    byName.reserve(3 * table.size());
    report.items.reserve(table.size());
    QHash<int, QString> formatNames; // by format code: a test has only a few
    // Gives the index of the sound in report.sounds, decoding it at first use. An index rather
    // than a pointer, because a later push_back may move the elements.
    auto soundAt = [&](const QString &name) {
        const auto known = byName.constFind(name);
        if (known != byName.constEnd())
            return *known;
        const QString path = soundPath(folder, name);
        SoundCheck check;
        check.path = path;
        // Read first; whether the file exists matters only when reading fails.
        // A sound without samples is read as one, to be reported as silent. A
        // link loop is there but cannot be read, as for the table.
        const DecodedSound sound = reader.decode(path);
        if (!sound.ok() && !sound.noSamples) {
            // Only a path with nothing at it is missing; anything that is there but cannot be
            // decoded is reported as undecodable, together with the reader's reason.
            check.status = nothingAt(path) ? SoundCheck::Missing : SoundCheck::Undecodable;
            if (check.status == SoundCheck::Undecodable)
                check.error = sound.error;
        } else {
            check.status = SoundCheck::Good;
            // Inside this block `name` is the iterator to the format's name and hides the sound's
            // name; the insert into byName after the block uses the sound's name again.
            auto name = formatNames.constFind(sound.format);
            if (name == formatNames.constEnd())
                name = formatNames.insert(sound.format, soundFormatName(sound.format));
            check.format = *name;
            measure(check, sound);
        }
        report.sounds.push_back(std::move(check));
        // Failures are remembered as well, so a missing file named by ten items is tried once and
        // all ten refer to the same entry.
        byName.insert(name, report.sounds.size() - 1);
        return report.sounds.size() - 1;
    };
    for (int i = 0; i < table.size(); ++i) {
        ItemCheck item;
        item.number = i + 1;
        item.names[0] = table.questions[i];
        item.names[1] = table.lefts[i];
        item.names[2] = table.rights[i];
        for (int r = 0; r < 3; ++r)
            item.sounds[r] = soundAt(item.names[r]);
        report.items.push_back(std::move(item));
    }

    // The device is asked once per format, all formats in one bounded check.
    QVector<SoundFormat> formats;
    QHash<QPair<int, int>, int> formatIndex; // by (rate, channels)
    for (const SoundCheck &s : report.sounds) {
        // Only rate and channel count matter to the device. A WAV and a FLAC file, both at 44100
        // Hz with two channels, share one question and one answer.
        const QPair<int, int> key(s.sampleRate, s.channels);
        if (s.status == SoundCheck::Good && !formatIndex.contains(key)) {
            formatIndex.insert(key, formats.size());
            formats.push_back({s.sampleRate, s.channels});
        }
    }
    // Without an asker, as when calibrating, the sounds are still read and measured, and the
    // device is reported as absent with the reason that nobody asked.
    if (askDevice) {
        const DeviceAnswers answers = askDevice(formats);
        report.device = answers.device;
        for (SoundCheck &s : report.sounds) {
            if (s.status != SoundCheck::Good)
                continue;
            // Every good sound was entered in formatIndex above, so its key is found. An
            // unanswered format matches neither branch below and leaves the sound's device state
            // untouched.
            const FormatAnswer answer = answers.formats.value(formatIndex.value(qMakePair(s.sampleRate, s.channels)));
            if (answer.kind == FormatAnswer::Takes) {
                s.device = SoundCheck::Accepted;
            } else if (answer.kind == FormatAnswer::Refuses) {
                s.device = SoundCheck::Refused;
                s.deviceError = answer.reason;
            }
        }
    } else {
        report.device.status = DeviceState::Absent;
        report.device.reason = QStringLiteral("沒有詢問輸出裝置");
    }

    // Has to come after the device's answers have been stored, because a refusal is one of the
    // findings made from each sound.
    for (ItemCheck &item : report.items) {
        soundFindings(item, report.sounds);
        fairnessFindings(item, report.sounds);
    }
    return report;
}

QString reportText(const CheckReport &report)
{
    // The two-argument arg() fills both places in one pass, so a path that itself contains "%2" is
    // printed as it is; two chained calls would replace it.
    QString out = QStringLiteral("題目表：%1　音檔資料夾：%2\n").arg(report.table, report.folder);
    if (!report.folderExists)
        out += QStringLiteral("注意：音檔資料夾「%1」不存在。\n").arg(report.folder);
    const DeviceState &device = report.device;
    if (device.checked())
        out += QStringLiteral("輸出裝置：%1\n").arg(device.name);
    else if (device.status == DeviceState::Absent)
        out += QStringLiteral("輸出裝置：沒有（%1）。無法確認裝置能否播放這些音檔。\n").arg(device.reason);
    else
        out += QStringLiteral("輸出裝置：%1未確認（%2）。無法確認裝置能否播放這些音檔。\n")
                   .arg(device.present ? device.name + QStringLiteral("，") : QString(), device.reason);

    TextTable items;
    for (const QString &heading : {QStringLiteral("題號"), kRoleNames[0], kRoleNames[1], kRoleNames[2], QStringLiteral("結果")})
        items.add(heading);
    items.endRow();
    for (const ItemCheck &item : report.items) {
        // The number goes straight into the table's text and is closed by endCell(), which spares
        // a temporary string per row.
        appendInteger(items.cells, item.number);
        items.endCell();
        for (const QString &name : item.names)
            items.add(name);
        if (item.findings.isEmpty())
            items.cells += QStringLiteral("正常");
        // All findings of an item share its last cell, which appendAligned leaves unpadded; the
        // long messages therefore add no trailing blanks to shorter rows.
        for (int f = 0; f < item.findings.size(); ++f) {
            if (f > 0)
                items.cells += QStringLiteral("；");
            items.cells += item.findings[f].isProblem() ? QStringLiteral("問題：") : QStringLiteral("警告：");
            items.cells += item.findings[f].message;
        }
        items.endCell();
        items.endRow();
    }
    out += QLatin1Char('\n');
    appendAligned(out, items);

    TextTable sounds;
    for (const QString &heading : {QStringLiteral("音檔"), QStringLiteral("格式"), QStringLiteral("取樣率"), QStringLiteral("聲道"),
                                   QStringLiteral("長度"), QStringLiteral("響度"), QStringLiteral("輸出裝置")})
        sounds.add(heading);
    sounds.endRow();
    for (const SoundCheck &s : report.sounds) {
        sounds.add(s.path);
        // A sound that was not read gets a row of two cells. Its status stands in the format
        // column, and the measured columns are left out instead of showing zeros.
        if (s.status == SoundCheck::Missing) {
            sounds.add(QStringLiteral("不存在"));
            sounds.endRow();
            continue;
        }
        if (s.status == SoundCheck::Undecodable) {
            sounds.add(QStringLiteral("無法讀取"));
            sounds.endRow();
            continue;
        }
        sounds.add(s.format.isEmpty() ? QStringLiteral("（不明）") : s.format);
        appendInteger(sounds.cells, s.sampleRate);
        sounds.cells += QLatin1String(" Hz");
        sounds.endCell();
        appendInteger(sounds.cells, s.channels);
        sounds.endCell();
        appendFixed(sounds.cells, s.seconds(), 3);
        sounds.cells += QStringLiteral(" 秒");
        sounds.endCell();
        appendLoudness(sounds.cells, s);
        sounds.endCell();
        if (s.device == SoundCheck::Accepted) {
            sounds.cells += QStringLiteral("可以播放");
        } else if (s.device == SoundCheck::Refused) {
            sounds.cells += QStringLiteral("不能播放：");
            sounds.cells += s.deviceError;
        } else {
            sounds.cells += QStringLiteral("未確認");
        }
        sounds.endCell();
        sounds.endRow();
    }
    if (!report.sounds.isEmpty()) {
        out += QLatin1Char('\n');
        appendAligned(out, sounds);
    }

    // Never "every sound will play" for a device that was not checked.
    QString verdict;
    // Problems decide first, then whether the device was checked. With no problem and an
    // unanswered device, the verdict says only that every sound can be read, and the reason is
    // added after it.
    if (report.problems() > 0)
        verdict = QStringLiteral("有音檔不能播放");
    else
        verdict = device.checked() ? QStringLiteral("每個音檔都能播放") : QStringLiteral("每個音檔都能讀取");
    if (!device.checked())
        verdict += QStringLiteral("；輸出裝置未確認（%1）").arg(device.reason);
    // The verdict is filled in last because it can contain the device's reason; a percent sign and
    // digit in that text would otherwise be taken for a place still to be filled.
    out += QStringLiteral("\n%1 題，%2 個音檔，%3 個問題，%4 個警告：%5。\n")
               .arg(report.items.size())
               .arg(report.sounds.size())
               .arg(report.problems())
               .arg(report.warnings())
               .arg(verdict);
    return out;
}

QString findingKindName(Finding::Kind kind)
{
    // Not every word follows the enumerator's name: ShorterThanHeader is "truncated" and
    // LongerThanHeader is "unread". A reader of the JSON depends on the word, so an enumerator can
    // be renamed but its word should stay.
    switch (kind) {
    case Finding::MissingSound: return QStringLiteral("missing");
    case Finding::UndecodableSound: return QStringLiteral("undecodable");
    case Finding::DeviceRefuses: return QStringLiteral("device");
    case Finding::SilentSound: return QStringLiteral("silent");
    case Finding::RateDiffers: return QStringLiteral("rate");
    case Finding::ChannelsDiffer: return QStringLiteral("channels");
    case Finding::LoudnessDiffers: return QStringLiteral("loudness");
    case Finding::ShorterThanHeader: return QStringLiteral("truncated");
    case Finding::LongerThanHeader: return QStringLiteral("unread");
    }
    return QString();
}

QByteArray reportJson(const CheckReport &report)
{
    QJsonArray sounds;
    // Keeps the order of report.sounds, because each item's "sound" value below is an index into
    // this array.
    for (const SoundCheck &s : report.sounds) {
        QJsonObject o{{QStringLiteral("path"), s.path}, {QStringLiteral("status"), statusName(s.status)}};
        if (s.status == SoundCheck::Undecodable)
            o.insert(QStringLiteral("error"), s.error);
        // The measured fields appear only for sounds that were read, so a reader must look at
        // "status" before expecting them.
        if (s.status == SoundCheck::Good) {
            o.insert(QStringLiteral("format"), s.format);
            o.insert(QStringLiteral("sampleRate"), s.sampleRate);
            o.insert(QStringLiteral("channels"), s.channels);
            o.insert(QStringLiteral("frames"), s.frames);
            o.insert(QStringLiteral("seconds"), s.seconds());
            // Written as null for a silent sound: the key is still there, and no made-up number
            // can be mistaken for a level.
            o.insert(QStringLiteral("rmsDbfs"), s.silent ? QJsonValue() : QJsonValue(s.rmsDbfs));
            o.insert(QStringLiteral("device"), deviceName(s.device));
            if (s.device == SoundCheck::Refused)
                o.insert(QStringLiteral("deviceError"), s.deviceError);
        }
        sounds.append(o);
    }

    QJsonArray items;
    for (const ItemCheck &item : report.items) {
        QJsonObject names;
        for (int r = 0; r < 3; ++r)
            names.insert(QLatin1String(kRoleKeys[r]),
                         QJsonObject{{QStringLiteral("name"), item.names[r]},
                                     {QStringLiteral("path"), report.sounds[item.sounds[r]].path},
                                     {QStringLiteral("sound"), item.sounds[r]}});
        // One list of findings is split into two arrays, each keeping the order in which the
        // findings were made; either may be empty but both are always present.
        QJsonArray problems, warnings;
        for (const Finding &f : item.findings) {
            const QJsonObject o{{QStringLiteral("kind"), findingKindName(f.kind)}, {QStringLiteral("message"), f.message}};
            (f.isProblem() ? problems : warnings).append(o);
        }
        items.append(QJsonObject{{QStringLiteral("item"), item.number},
                                 {QStringLiteral("sounds"), names},
                                 {QStringLiteral("problems"), problems},
                                 {QStringLiteral("warnings"), warnings}});
    }

    QJsonObject device{{QStringLiteral("status"), deviceStatusName(report.device.status)},
                       {QStringLiteral("present"), report.device.present}};
    // Name and reason do not exclude each other: a device that was found but did not answer has
    // both, while a checked one has only its name.
    if (report.device.present)
        device.insert(QStringLiteral("name"), report.device.name);
    if (!report.device.checked())
        device.insert(QStringLiteral("reason"), report.device.reason);

    // The exit code is the value main ends the process with, so a program that has only the output
    // can still tell the outcome.
    const QJsonObject root{{QStringLiteral("table"), report.table},
                           {QStringLiteral("folder"), report.folder},
                           {QStringLiteral("folderExists"), report.folderExists},
                           {QStringLiteral("device"), device},
                           {QStringLiteral("items"), items},
                           {QStringLiteral("sounds"), sounds},
                           {QStringLiteral("summary"), summaryJson(report)},
                           {QStringLiteral("allPlay"), report.allPlay()},
                           {QStringLiteral("exitCode"), report.exitCode()}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QString tableFailureText(const TableError &error, bool explicitlyNamed)
{
    // main passes explicitlyNamed as "the path differs from the default", so naming the default
    // table on the command line counts as not naming one, and the hint to check the default is not
    // given for the default itself.
    QString text = QStringLiteral("無法讀取題目表：%1\n").arg(error.message);
    if (error.kind == TableError::Missing && explicitlyNamed)
        text += QStringLiteral("程式遇到不存在的題目表時會改讀預設的「%1」；要檢查那一份，請執行 tovi-check %1。\n")
                    .arg(fixednames::kTable);
    text += QStringLiteral("沒有檢查任何音檔。\n");
    return text;
}

namespace {

// The kind's name in the JSON; no default, so that a new kind is warned about here.
QLatin1String tableErrorKindName(TableError::Kind kind)
{
    switch (kind) {
    case TableError::None: return QLatin1String("none");
    case TableError::Missing: return QLatin1String("missing");
    case TableError::NotAFile: return QLatin1String("not-a-file");
    case TableError::Unreadable: return QLatin1String("unreadable");
    case TableError::Empty: return QLatin1String("empty");
    case TableError::InvalidUtf8: return QLatin1String("invalid-utf8");
    case TableError::BrokenQuoting: return QLatin1String("broken-quoting");
    case TableError::MissingColumns: return QLatin1String("missing-columns");
    case TableError::RowWidth: return QLatin1String("row-width");
    case TableError::WriteFailed: return QLatin1String("write-failed");
    }
    return QLatin1String();
}

} // namespace

QByteArray tableFailureJson(const QString &path, const TableError &error)
{
    // The 2 has to match what main returns when the table cannot be loaded. This object has
    // "error" and none of the report's "items" or "sounds", which is how a reader tells the two
    // kinds of output apart.
    const QJsonObject root{{QStringLiteral("table"), path},
                           {QStringLiteral("error"), QJsonObject{{QStringLiteral("kind"), tableErrorKindName(error.kind)},
                                                                 {QStringLiteral("message"), error.message}}},
                           {QStringLiteral("exitCode"), 2}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}
