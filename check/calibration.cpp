/*
 * Makes calibration sounds as 16-bit samples at a wanted RMS level, packs them as WAV bytes and
 * stores them, and sums up a check report into the mean level, rate and channel count of its
 * sounds. Both generators refuse an unusable format, build one channel in doubles, fade it, let
 * quantizedAt find the gain and then spread the result over the channels. Failures travel as text,
 * in a sound's error field, an error argument or the returned string. The software text that goes
 * into the WAV header is what later decides whether an existing regular file may be replaced.
 */
#include "calibration.h"

#include "fileio.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sndfile.h>

const char *const kCalibrationName = "calibration.wav";
// Compared as a prefix of the software text in a file's header. If this changes, files written
// with the earlier text are no longer recognised and will not be overwritten.
const char *const kCalibrationMark = "tovi-check calibration";

namespace {

constexpr double kPi = 3.14159265358979323846;

// At most this share of the samples may be held at full scale to reach the
// level; more would change the noise's spectrum audibly.
constexpr double kMaxLimitedShare = 0.001;

QString db(double value)
{
    return QString::number(value, 'f', 1);
}

// A count of each value, most common first (ties: the higher value).
QString counted(const QMap<int, int> &counts, const QString &unit)
{
    QVector<QPair<int, int>> byCount;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        byCount.push_back({it.value(), it.key()});
    std::sort(byCount.begin(), byCount.end(), [](const QPair<int, int> &a, const QPair<int, int> &b) {
        // Three files at 44100 and three at 48000 list 48000 first, the same choice mostCommon
        // makes.
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    QStringList parts;
    for (const auto &c : byCount)
        parts << QStringLiteral("%1%2 %3 個").arg(c.second).arg(unit).arg(c.first);
    return parts.join(QStringLiteral("，"));
}

int mostCommon(const QMap<int, int> &counts)
{
    // An empty map would give 0; stimulusLevel returns before calling this when it has no levels.
    int best = 0, bestCount = 0;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        if (it.value() >= bestCount) { // in rising order: a tie goes to the higher
            best = it.key();
            bestCount = it.value();
        }
    return best;
}

// A biquad section (RBJ's audio-EQ cookbook), direct form I.
struct Biquad {
    // Already divided by a0, so a step needs no division. The defaults pass the input through
    // unchanged.
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    // The last two inputs and outputs. They carry over from call to call, so one object serves one
    // continuous signal, fed in order.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    static Biquad lowPass(double hz, double q, int rate)
    {
        // hz must lie below rate / 2: above it sin(w) and alpha turn negative, a2 exceeds 1 and
        // the output grows without bound. At 0 Hz the coefficients give a gain of exactly 1.
        const double w = 2 * kPi * hz / rate, alpha = std::sin(w) / (2 * q), c = std::cos(w), a0 = 1 + alpha;
        Biquad f;
        f.b0 = (1 - c) / 2 / a0;
        f.b1 = (1 - c) / a0;
        f.b2 = f.b0;
        f.a1 = -2 * c / a0;
        f.a2 = (1 - alpha) / a0;
        return f;
    }
    static Biquad highPass(double hz, double q, int rate)
    {
        const double w = 2 * kPi * hz / rate, alpha = std::sin(w) / (2 * q), c = std::cos(w), a0 = 1 + alpha;
        Biquad f;
        // The three b values sum to zero, so a constant offset is removed; the a values are those
        // of lowPass.
        f.b0 = (1 + c) / 2 / a0;
        f.b1 = -(1 + c) / a0;
        f.b2 = f.b0;
        f.a1 = -2 * c / a0;
        f.a2 = (1 - alpha) / a0;
        return f;
    }
    double operator()(double x)
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        // The older value moves first; the other order would copy the new input into both places.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Raised-cosine fades at both ends.
void fade(std::vector<double> &signal, int rate)
{
    // At most half the signal, so that the two fades never overlap. An empty or one-sample signal
    // gives n = 0 and stays as it is.
    const std::size_t n = std::min(signal.size() / 2, std::size_t(std::lround(kFadeSeconds * rate)));
    for (std::size_t i = 0; i < n; ++i) {
        // The gain is 0 at the outermost sample and 0.5 halfway; it would reach 1 at i = n, just
        // past the fade.
        const double g = 0.5 - 0.5 * std::cos(kPi * double(i) / double(n));
        signal[i] *= g;
        signal[signal.size() - 1 - i] *= g;
    }
}

double rmsDbfsOf(const std::vector<std::int16_t> &samples)
{
    return channelRmsDbfs(samples, 1, 0);
}

// `signal` scaled into 16 bits so that the RMS of what is written is
// `levelDbfs` within 0.01 dB. Peaks beyond full scale are held there and the
// gain raised to make up for them, as long as few are.
CalibrationSound quantizedAt(const std::vector<double> &signal, double levelDbfs, int rate)
{
    CalibrationSound out;
    out.rate = rate;
    out.channels = 1;
    double sum = 0;
    for (const double x : signal)
        sum += x * x;
    // No gain can bring silence to a level, and the mean below needs at least one sample.
    if (signal.empty() || sum <= 0) {
        out.error = QStringLiteral("沒有樣本");
        return out;
    }
    // In 16-bit steps: -20 dBFS asks for an RMS of 3276.8. The reference is 32768 itself, so a
    // full-scale sine reads about -3 dBFS.
    const double wanted = 32768.0 * std::pow(10.0, levelDbfs / 20);
    double gain = wanted / std::sqrt(sum / double(signal.size()));
    std::vector<std::int16_t> q(signal.size());
    double reached = -std::numeric_limits<double>::infinity();
    int limited = 0;
    // Rounding and limiting both shift the RMS, so each round measures the finished integers and
    // corrects the gain by what is missing. The number of rounds is bounded because very low
    // levels may have no gain that fits.
    for (int round = 0; round < 40; ++round) {
        limited = 0;
        for (std::size_t i = 0; i < signal.size(); ++i) {
            const double v = std::round(signal[i] * gain);
            // Tested after rounding: 32767.4 becomes 32767 and does not count as limited.
            if (v > 32767 || v < -32768)
                ++limited;
            q[i] = std::int16_t(std::clamp(v, -32768.0, 32767.0));
        }
        reached = rmsDbfsOf(q);
        // Asked before the level, so that too much limiting ends the search even when the level is
        // met; the same test after the loop turns it into an error. 100500 samples allow 100
        // limited ones, and 101 stop the search.
        if (double(limited) > kMaxLimitedShare * double(signal.size()))
            break;
        if (std::fabs(reached - levelDbfs) < 0.01)
            break;
        // 0.5 dB short multiplies the gain by about 1.059. If every sample rounded to zero, the
        // level is minus infinity and gives no ratio, so the gain doubles until something remains.
        gain *= std::isfinite(reached) ? std::pow(10.0, (levelDbfs - reached) / 20) : 2.0;
    }
    if (double(limited) > kMaxLimitedShare * double(signal.size())) {
        out.error = QStringLiteral("%1 dBFS 太大聲：要到這個響度，超過 %2% 的樣本會超出滿刻度（削波），"
                                   "聲音就不再是原來的頻譜。可以改用一個刺激音本身校準，"
                                   "或把所有刺激音一起調小後再執行")
                        .arg(db(levelDbfs))
                        .arg(kMaxLimitedShare * 100);
        return out;
    }
    // Wider than the 0.01 dB sought in the loop: a search that used up its rounds still passes
    // when it ends this close. Minus infinity fails here.
    if (!(std::fabs(reached - levelDbfs) < 0.05)) {
        out.error = QStringLiteral("%1 dBFS 太小聲：16 位元的樣本無法準確寫出這個響度").arg(db(levelDbfs));
        return out;
    }
    out.samples = std::move(q);
    // The count belongs to the same round as the samples in q.
    out.limitedPeaks = limited;
    return out;
}

// The formats the noise and the tones are made in: the filters and the 1 kHz
// tone need room below half the rate, and a header's claim of a huge rate or
// channel count is never allocated for.
QString unusableFormat(int rate, int channels)
{
    // An empty result means the format is usable. Both generators ask before they allocate samples
    // or compute filters.
    if (rate < kMinCalibrationRate || rate > kMaxCalibrationRate)
        return QStringLiteral("取樣率 %1 Hz 不能用來校準（只能用 %2 到 %3 Hz）")
            .arg(rate)
            .arg(kMinCalibrationRate)
            .arg(kMaxCalibrationRate);
    if (channels < 1 || channels > kMaxCalibrationChannels)
        return QStringLiteral("%1 聲道不能用來校準（最多 %2 聲道）").arg(channels).arg(kMaxCalibrationChannels);
    return QString();
}

// libsndfile's virtual file over a byte array, for writing and reading in memory.
struct Memory {
    // Borrowed: the array must outlive the SNDFILE that works on it.
    QByteArray *bytes;
    sf_count_t at = 0;

    static sf_count_t length(void *m) { return static_cast<Memory *>(m)->bytes->size(); }
    static sf_count_t seek(sf_count_t offset, int whence, void *m)
    {
        auto *self = static_cast<Memory *>(m);
        const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? self->at : self->bytes->size();
        if (base + offset < 0)
            return -1;
        // A position past the end is accepted; a write there grows the array and a read there gets
        // 0 bytes.
        self->at = base + offset;
        return self->at;
    }
    static sf_count_t read(void *to, sf_count_t count, void *m)
    {
        auto *self = static_cast<Memory *>(m);
        // Past the end the remaining size is negative, hence the floor of 0.
        const sf_count_t n = std::max<sf_count_t>(0, std::min<sf_count_t>(count, self->bytes->size() - self->at));
        if (n > 0)
            std::memcpy(to, self->bytes->constData() + self->at, std::size_t(n));
        self->at += n;
        return n;
    }
    static sf_count_t write(const void *from, sf_count_t count, void *m)
    {
        auto *self = static_cast<Memory *>(m);
        // The array is resized with an int, so a write that would pass that range is refused by
        // reporting 0 bytes.
        if (self->at + count > std::numeric_limits<int>::max())
            return 0;
        // Grows only when the write passes the end, so that libsndfile can go back and rewrite the
        // header without touching the samples.
        if (self->at + count > self->bytes->size())
            self->bytes->resize(int(self->at + count));
        std::memcpy(self->bytes->data() + self->at, from, std::size_t(count));
        self->at += count;
        return count;
    }
    static sf_count_t tell(void *m) { return static_cast<Memory *>(m)->at; }
};

// libsndfile's virtual file over an open file, for reading.
struct OpenFile {
    // Borrowed, and must stay open as long as the SNDFILE reads through it. The size is given once
    // at the start and not asked again.
    fileio::File *file;
    sf_count_t at = 0;
    sf_count_t size = 0;

    static sf_count_t length(void *f) { return static_cast<OpenFile *>(f)->size; }
    static sf_count_t seek(sf_count_t offset, int whence, void *f)
    {
        auto *self = static_cast<OpenFile *>(f);
        const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? self->at : self->size;
        if (base + offset < 0)
            return -1;
        self->at = base + offset;
        return self->at;
    }
    static sf_count_t read(void *to, sf_count_t count, void *f)
    {
        auto *self = static_cast<OpenFile *>(f);
        qint64 got = 0;
        // A read error reaches libsndfile as 0 bytes, with the position unmoved.
        if (self->file->readAt(self->at, static_cast<char *>(to), count, &got) != 0)
            return 0;
        self->at += got;
        return got;
    }
    // virtualIo needs this member to fill the table; it accepts nothing.
    static sf_count_t write(const void *, sf_count_t, void *) { return 0; }
    static sf_count_t tell(void *f) { return static_cast<OpenFile *>(f)->at; }
};

template <typename Io>
SF_VIRTUAL_IO virtualIo()
{
    // The order is that of the struct's members: length, seek, read, write, tell.
    return SF_VIRTUAL_IO{Io::length, Io::seek, Io::read, Io::write, Io::tell};
}

} // namespace

StimulusLevel stimulusLevel(const CheckReport &report)
{
    StimulusLevel level;
    QMap<int, int> rates, channels;
    std::vector<double> dbs;
    for (const SoundCheck &s : report.sounds) {
        if (s.status == SoundCheck::Missing) {
            level.leftOut << QStringLiteral("%1（不存在）").arg(s.path);
        } else if (s.status == SoundCheck::Undecodable) {
            level.leftOut << QStringLiteral("%1（無法讀取：%2）").arg(s.path, s.error);
        } else if (s.silent) {
            level.leftOut << QStringLiteral("%1（沒有聲音）").arg(s.path);
        } else {
            // Level, rate and channel count are taken together, so the statistics below cover the
            // same sounds; those left out are listed with their reason.
            dbs.push_back(s.rmsDbfs);
            ++rates[s.sampleRate];
            ++channels[s.channels];
        }
    }
    level.files = int(dbs.size());
    // Without levels the mean would divide by zero and the minimum would be read from an empty
    // range. The remaining fields keep their defaults.
    if (dbs.empty())
        return level;
    double sum = 0;
    for (const double d : dbs)
        sum += d;
    // The mean of the decibel values, not of the powers: -20 and -30 dBFS give -25.
    level.meanDb = sum / double(dbs.size());
    double squares = 0;
    for (const double d : dbs)
        squares += (d - level.meanDb) * (d - level.meanDb);
    // Divided by n, not n - 1: -20 and -30 dBFS give 5, and a single file gives 0.
    level.sdDb = std::sqrt(squares / double(dbs.size()));
    level.lowestDb = *std::min_element(dbs.begin(), dbs.end());
    level.highestDb = *std::max_element(dbs.begin(), dbs.end());
    level.rate = mostCommon(rates);
    level.channels = mostCommon(channels);
    // Filled in only when the sounds disagree.
    if (rates.size() > 1)
        level.mixedRates = counted(rates, QStringLiteral(" Hz"));
    if (channels.size() > 1)
        level.mixedChannels = counted(channels, QStringLiteral(" 聲道"));
    return level;
}

// Samples are interleaved: channel 1 of 2 reads indices 1, 3, 5 and so on. channels must be at
// least 1, or the index would never advance.
double channelRmsDbfs(const std::vector<std::int16_t> &samples, int channels, int channel)
{
    // Exact, as the check sums: a square takes at most 2^30.
    std::uint64_t sum = 0;
    std::size_t n = 0;
    for (std::size_t i = std::size_t(channel); i < samples.size(); i += std::size_t(channels), ++n)
        sum += std::uint32_t(std::int32_t(samples[i]) * samples[i]);
    // Covers the case of no samples as well, so n is above 0 in the division below.
    if (sum == 0)
        return -std::numeric_limits<double>::infinity();
    return 20 * std::log10(std::sqrt(double(sum) / double(n)) / 32768.0);
}

CalibrationSound calibrationNoise(double levelDbfs, int rate, int channels, double seconds)
{
    if (const QString unusable = unusableFormat(rate, channels); !unusable.isEmpty()) {
        CalibrationSound refused;
        refused.error = unusable;
        return refused;
    }
    // Speech-shaped noise: white noise through a second-order Butterworth
    // high-pass at 100 Hz and a second-order low-pass at 700 Hz (Q 0.5, two
    // real poles), a fixed approximation of the long-term average speech
    // spectrum (Byrne et al. 1994, J. Acoust. Soc. Am. 96, 2108): relative to
    // 250 Hz, -8 dB at 63 Hz, -2 dB at 500 Hz, -9 dB at 1 kHz, -18 dB at
    // 2 kHz, -30 dB at 4 kHz. The seed is fixed: the same file every time.
    QRandomGenerator random(0x746f7669u);
    Biquad high = Biquad::highPass(100, std::sqrt(0.5), rate);
    Biquad low = Biquad::lowPass(700, 0.5, rate);
    // Captured by reference: each call advances the same generator and filter states, so the
    // settling run and the kept samples form one unbroken signal.
    auto next = [&] { return low(high(random.generateDouble() * 2 - 1)); };
    for (int i = 0; i < rate / 2; ++i) // the filters settle
        next();
    // seconds must not be negative, since the count becomes unsigned here.
    std::vector<double> mono(std::size_t(std::llround(seconds * rate)));
    for (double &x : mono)
        x = next();
    // Faded before the level is set, so that the RMS of the whole sound, fades included, meets
    // levelDbfs.
    fade(mono, rate);
    CalibrationSound one = quantizedAt(mono, levelDbfs, rate);
    // A failed sound is handed on with its error, and one channel needs no copying.
    if (!one.ok() || channels == 1)
        return one;
    CalibrationSound out;
    out.rate = rate;
    out.channels = channels;
    // Counted per written sample: 3 held peaks in one channel become 6 in two. Each channel gets
    // identical samples and so has the wanted level by itself.
    out.limitedPeaks = one.limitedPeaks * channels;
    out.samples.resize(one.samples.size() * std::size_t(channels));
    for (std::size_t i = 0; i < one.samples.size(); ++i)
        for (int c = 0; c < channels; ++c)
            out.samples[i * std::size_t(channels) + std::size_t(c)] = one.samples[i];
    return out;
}

CalibrationSound earTone(double levelDbfs, int rate, int ear, double seconds)
{
    if (const QString unusable = unusableFormat(rate, 2); !unusable.isEmpty()) {
        CalibrationSound refused;
        refused.error = unusable;
        return refused;
    }
    std::vector<double> mono(std::size_t(std::llround(seconds * rate)));
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = std::sin(2 * kPi * kToneHz * double(i) / rate);
    fade(mono, rate);
    CalibrationSound one = quantizedAt(mono, levelDbfs, rate);
    if (!one.ok())
        return one;
    CalibrationSound out;
    out.rate = rate;
    out.channels = 2;
    out.limitedPeaks = one.limitedPeaks;
    // Both channels start at zero and only the one chosen by ear is filled, so the other stays
    // silent. ear must be 0 or 1: a 2 would land in the next frame and, at the last one, past the
    // end. The level holds for the filled channel alone.
    out.samples.assign(one.samples.size() * 2, 0);
    for (std::size_t i = 0; i < one.samples.size(); ++i)
        out.samples[i * 2 + std::size_t(ear)] = one.samples[i];
    return out;
}

QByteArray wavBytes(const CalibrationSound &sound, const QString &software, QString *error)
{
    QByteArray bytes;
    // bytes, memory and io must all last until sf_close, which still writes through them.
    Memory memory{&bytes};
    SF_VIRTUAL_IO io = virtualIo<Memory>();
    SF_INFO info{};
    info.samplerate = sound.rate;
    info.channels = sound.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open_virtual(&io, SFM_WRITE, &info, &memory);
    if (!file) {
        *error = QString::fromUtf8(sf_strerror(nullptr));
        return QByteArray();
    }
    // Before the samples, so that the mark stands in the header.
    const QByteArray mark = software.toUtf8();
    if (!mark.isEmpty())
        sf_set_string(file, SF_STR_SOFTWARE, mark.constData());
    // A frame holds one sample for each channel, so sound.channels must not be 0.
    const sf_count_t frames = sf_count_t(sound.samples.size()) / sound.channels;
    const bool written = sf_writef_short(file, sound.samples.data(), frames) == frames;
    // Fetched before sf_close, which frees the handle that holds the message.
    const QString why = written ? QString() : QString::fromUtf8(sf_strerror(file));
    // Closed first, whether or not the write succeeded. Closing also completes the header, so the
    // bytes count as a finished WAV only when it returns 0.
    if (sf_close(file) != 0 || !written) {
        *error = why.isEmpty() ? QStringLiteral("寫入失敗") : why;
        return QByteArray();
    }
    return bytes;
}

QString calibrationPath(const QString &tablePath)
{
    // The file lies beside the table: data/table.csv gives data/calibration.wav.
    return QDir(QFileInfo(tablePath).path()).filePath(QLatin1String(kCalibrationName));
}

bool carriesCalibrationMark(const QString &path)
{
    fileio::File file;
    // Each failure to open, measure or decode answers false, so a file that cannot be read is
    // treated as someone else's and kept.
    if (file.open(path, fileio::File::Read) != 0)
        return false;
    qint64 size = 0;
    if (file.size(&size) != 0)
        return false;
    OpenFile open{&file, 0, sf_count_t(size)};
    SF_VIRTUAL_IO io = virtualIo<OpenFile>();
    SF_INFO info{};
    SNDFILE *sound = sf_open_virtual(&io, SFM_READ, &info, &open);
    if (!sound)
        return false;
    // The text belongs to the open sound, so it is compared before sf_close. It is null when the
    // file has none.
    const char *software = sf_get_string(sound, SF_STR_SOFTWARE);
    // libsndfile adds its own name and version after the mark.
    const bool marked = software && std::strncmp(software, kCalibrationMark, std::strlen(kCalibrationMark)) == 0;
    sf_close(sound);
    return marked;
}

QString writeCalibrationFile(const QString &path, const QByteArray &wav)
{
    fileio::Status there;
    const int looked = fileio::linkStatusAt(path, &there);
    // Finding nothing is the one lookup failure that lets the write go ahead; after others it is
    // unknown what would be replaced.
    if (looked != 0 && !meansNothingThere(looked))
        return QStringLiteral("無法確認 %1 是什麼：%2").arg(path, systemReason(looked));
    if (looked == 0) {
        // Only an empty place or a regular file with the mark goes on to the write; the other
        // kinds return a message.
        switch (there.kind) {
        case fileio::Kind::Nothing:
            break;
        case fileio::Kind::Regular:
            if (!carriesCalibrationMark(path))
                return QStringLiteral("%1 已經存在，但不是 tovi-check 寫的校準檔；沒有覆蓋它。"
                                      "要重新產生，請先把它改名或移走。")
                    .arg(path);
            break;
        case fileio::Kind::Link:
            return QStringLiteral("%1 是一個連結（捷徑），不是 tovi-check 寫的校準檔；沒有覆蓋它。").arg(path);
        case fileio::Kind::Folder:
            return QStringLiteral("%1 是一個資料夾，不是 tovi-check 寫的校準檔；沒有覆蓋它。").arg(path);
        default:
            return QStringLiteral("%1 不是一般的檔案（可能是管道或裝置）；沒有覆蓋它。").arg(path);
        }
    }
    bool begun = false;
    const int err = fileio::replaceFile(path, wav, &begun);
    if (err != 0)
        return QStringLiteral("無法寫入 %1：%2。測驗資料夾裡沒有任何改變。").arg(path, systemReason(err));
    // An empty string means the file was written.
    return QString();
}
