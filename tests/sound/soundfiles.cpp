#include "soundfiles.h"

#include <QDir>
#include <QFile>
#include <cmath>
#include <sndfile.h>
#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace {

// Not every C library defines M_PI in standard C++.
constexpr double kPi = 3.14159265358979323846;

template <typename Write>
QString write(const QString &path, int format, int rate, int channels, Write writeFrames)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f)
        return QString::fromLocal8Bit(sf_strerror(nullptr));
    QString error;
    if (!writeFrames(f))
        error = QString::fromLocal8Bit(sf_strerror(f));
    if (sf_close(f) != 0 && error.isEmpty())
        error = QStringLiteral("close failed");
    return error;
}

// The length in bytes of the MPEG Layer III frame whose header starts `h`, or 0.
int layer3FrameLength(const unsigned char *h)
{
    if (h[0] != 0xFF || (h[1] & 0xE6) != 0xE2) // sync and layer III
        return 0;
    static const int kbps1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int kbps2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int rates[] = {44100, 48000, 32000};
    const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3;
    if (bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    const bool mpeg1 = h[1] & 0x08;
    const int rate = mpeg1 ? rates[rateIndex] : rates[rateIndex] / ((h[1] & 0x10) ? 2 : 4); // MPEG-2, MPEG-2.5
    const int bitrate = (mpeg1 ? kbps1 : kbps2)[bitrateIndex] * 1000;
    return (mpeg1 ? 144 : 72) * bitrate / rate + ((h[2] >> 1) & 1);
}

QString rewrite(const QString &path, const std::function<QString(QByteArray &)> &change)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    QByteArray bytes = file.readAll();
    file.close();
    const QString error = change(bytes);
    if (!error.isEmpty())
        return error;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return file.errorString();
    return QString();
}

} // namespace

QString writeSound(const QString &path, int format, int rate, int channels, long frames,
                   const std::function<double(long, int)> &value)
{
    std::vector<double> data(std::size_t(frames) * std::size_t(channels));
    for (long i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            data[std::size_t(i) * std::size_t(channels) + std::size_t(c)] = value(i, c);
    return write(path, format, rate, channels,
                 [&](SNDFILE *f) { return sf_writef_double(f, data.data(), frames) == frames; });
}

QString writeTone(const QString &path, int rate, double seconds, double frequency, double silence)
{
    return writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1, long(seconds * rate),
                      afterSilence(std::lround(silence * rate), sine(rate, frequency, 0.5)));
}

QString writeLetterTones(const QString &folder, double seconds)
{
    if (!QDir().mkpath(folder))
        return folder + QStringLiteral(": cannot make");
    const int rate = 22050;
    for (const char *name : {"a", "b", "c", "d", "e", "f"}) {
        const QString error = writeSound(QStringLiteral("%1/%2.wav").arg(folder, QLatin1String(name)),
                                         SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1, long(rate * seconds),
                                         sine(rate, 440, 0.3));
        if (!error.isEmpty())
            return error;
    }
    return QString();
}

QString writeShorts(const QString &path, int format, int rate, int channels, const std::vector<std::int16_t> &samples)
{
    const sf_count_t frames = sf_count_t(samples.size()) / channels;
    return write(path, format, rate, channels,
                 [&](SNDFILE *f) { return sf_writef_short(f, samples.data(), frames) == frames; });
}

QString writeFloats(const QString &path, int format, int rate, int channels, const std::vector<float> &samples)
{
    const sf_count_t frames = sf_count_t(samples.size()) / channels;
    return write(path, format, rate, channels, [&](SNDFILE *f) {
        sf_command(f, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE); // the values as given
        return sf_writef_float(f, samples.data(), frames) == frames;
    });
}

std::function<double(long, int)> sine(int rate, double frequency, double amplitude)
{
    return [=](long i, int) { return amplitude * std::sin(2 * kPi * frequency * double(i) / rate); };
}

std::function<double(long, int)> twoSines(int rate, double f0, double a0, double f1, double a1)
{
    return [=](long i, int c) {
        return c == 0 ? a0 * std::sin(2 * kPi * f0 * double(i) / rate) : a1 * std::sin(2 * kPi * f1 * double(i) / rate);
    };
}

std::function<double(long, int)> afterSilence(long frames, const std::function<double(long, int)> &value)
{
    return [=](long i, int c) { return i < frames ? 0.0 : value(i - frames, c); };
}

std::function<double(long, int)> thenSilence(long frames, const std::function<double(long, int)> &value)
{
    return [=](long i, int c) { return i < frames ? value(i, c) : 0.0; };
}

std::function<double(long, int)> noise(double amplitude)
{
    return [=](long i, int c) {
        // A hash of the sample's place, spread over [-1, 1).
        quint32 x = quint32(i) * 2654435761u + quint32(c) * 40503u + 12345u;
        x ^= x >> 15;
        x *= 2246822519u;
        x ^= x >> 13;
        return amplitude * (double(x) / 2147483648.0 - 1.0);
    };
}

BrokenSounds writeBrokenSounds(const QString &dir)
{
    auto write = [&dir](const QString &name, const QByteArray &content) {
        QFile f(dir + QLatin1Char('/') + name);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(f.fileName()));
        return f.fileName();
    };
    const QString good = dir + QStringLiteral("/good.wav");
    if (!writeSound(good, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 4410, sine(44100, 440, 0.5)).isEmpty())
        qFatal("cannot write %s", qPrintable(good));
    QFile goodFile(good);
    if (!goodFile.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(good));
    return {write(QStringLiteral("text.wav"), "Qwavf,L_wavf,R_wavf\r\na.wav,b.wav,c.wav\r\n"),
            write(QStringLiteral("empty.wav"), QByteArray()), write(QStringLiteral("cut.wav"), goodFile.read(30))};
}

QString setFlacTotalSamples(const QString &path, qint64 written, qint64 total)
{
    return rewrite(path, [&](QByteArray &b) {
        // "fLaC", the block header (type 0 is STREAMINFO, 34 bytes), then STREAMINFO.
        if (b.size() < 8 + 34 || !b.startsWith("fLaC") || (b.at(4) & 0x7F) != 0 || b.at(7) != 34)
            return QStringLiteral("no STREAMINFO");
        auto byte = [&](int i) { return qint64(quint8(b[8 + i])); };
        const qint64 now = ((byte(13) & 0x0F) << 32) | (byte(14) << 24) | (byte(15) << 16) | (byte(16) << 8) | byte(17);
        if (now != written)
            return QStringLiteral("STREAMINFO gives %1 samples, %2 were written").arg(now).arg(written);
        b[8 + 13] = char((byte(13) & 0xF0) | ((total >> 32) & 0x0F));
        for (int i = 0; i < 4; ++i)
            b[8 + 14 + i] = char((total >> (24 - 8 * i)) & 0xFF);
        return QString();
    });
}

QString prependId3Tag(const QString &path)
{
    return rewrite(path, [](QByteArray &b) {
        // "ID3", version 2.3, no flags, the size of what follows in 7-bit bytes, then padding.
        b.prepend(QByteArray("ID3\x03\x00\x00\x00\x00\x00\x10", 10) + QByteArray(16, '\0'));
        return QString();
    });
}

QString cutOggAtSound(const QString &path)
{
    return rewrite(path, [](QByteArray &b) {
        int at = 0;
        while (at + 27 <= b.size() && b.mid(at, 4) == "OggS") {
            qint64 granule = 0;
            for (int i = 7; i >= 0; --i)
                granule = (granule << 8) | quint8(b[at + 6 + i]);
            if (granule != 0) {
                b.truncate(at);
                return QString();
            }
            const int segments = quint8(b[at + 26]);
            int body = 0;
            for (int i = 0; i < segments && at + 27 + i < b.size(); ++i)
                body += quint8(b[at + 27 + i]);
            at += 27 + segments + body;
        }
        return QStringLiteral("no page of sound after the headers");
    });
}

QString stripXingFrame(const QString &path)
{
    return rewrite(path, [](QByteArray &b) {
        const int length = b.size() >= 4 ? layer3FrameLength(reinterpret_cast<const unsigned char *>(b.constData())) : 0;
        if (length == 0 || length >= b.size())
            return QStringLiteral("no MPEG Layer III frame at the start");
        const QByteArray first = b.left(length);
        if (first.contains("Xing") || first.contains("Info"))
            b.remove(0, length);
        return QString();
    });
}

HostileSounds writeHostileSounds(const QString &dir, int rate)
{
    auto check = [](const QString &path, const QString &error) {
        if (!error.isEmpty())
            qFatal("%s: %s", qPrintable(path), qPrintable(error));
        return path;
    };
    auto sound = [&](const QString &name, int format, int channels, long frames) {
        const QString path = dir + QLatin1Char('/') + name;
        return check(path, writeSound(path, format, rate, channels, frames, sine(rate, 440, 0.3)));
    };
    // Keeps the first `fraction` of the samples, which are at the end of these files.
    auto cut = [&](const QString &path, double fraction, qint64 sampleBytes) {
        QFile file(path);
        const qint64 keep = file.size() - qint64(sampleBytes * (1 - fraction));
        return check(path, file.resize(keep) ? QString() : file.errorString());
    };
    // Constant bitrate: libsndfile's MP3 are of variable bitrate unless told.
    auto cbrMp3 = [&](const QString &name) {
        const QString path = dir + QLatin1Char('/') + name;
        const auto value = sine(rate, 440, 0.3);
        std::vector<double> data(static_cast<std::size_t>(rate));
        for (int i = 0; i < rate; ++i)
            data[std::size_t(i)] = value(i, 0);
        return check(path, write(path, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, rate, 1, [&](SNDFILE *f) {
                         int mode = SF_BITRATE_MODE_CONSTANT; // libsndfile 1.2.0 answers 0 even when it takes it
                         sf_command(f, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
                         return sf_writef_double(f, data.data(), rate) == rate;
                     }));
    };
    const int flac = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;

    HostileSounds h;
    h.pipedMonoFlac = sound(QStringLiteral("piped-mono.flac"), flac, 1, rate);
    check(h.pipedMonoFlac, setFlacTotalSamples(h.pipedMonoFlac, rate, 0));
    h.pipedStereoFlac = sound(QStringLiteral("piped-stereo.flac"), flac, 2, rate);
    check(h.pipedStereoFlac, setFlacTotalSamples(h.pipedStereoFlac, rate, 0));
    h.hugeClaimFlac = sound(QStringLiteral("huge-claim.flac"), flac, 1, rate);
    check(h.hugeClaimFlac, setFlacTotalSamples(h.hugeClaimFlac, rate, qint64(1) << 31));
    h.mp3WithoutXing = cbrMp3(QStringLiteral("no-xing.mp3"));
    check(h.mp3WithoutXing, stripXingFrame(h.mp3WithoutXing));
    h.cutMp3 = cbrMp3(QStringLiteral("cut-1s.mp3"));
    cut(h.cutMp3, 0.5, QFile(h.cutMp3).size());
#ifndef Q_OS_WIN // (no FIFO in a folder there: h.fifo stays empty)
    h.fifo = dir + QStringLiteral("/x.wav");
    check(h.fifo, ::mkfifo(QFile::encodeName(h.fifo).constData(), 0600) == 0 ? QString() : QStringLiteral("mkfifo failed"));
#endif
    h.cutWav = cut(sound(QStringLiteral("cut-3s.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 3 * rate), 0.5, 2 * 3 * rate);
    h.cutAiff = cut(sound(QStringLiteral("cut-3s.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 3 * rate), 0.5, 2 * 3 * rate);
    h.noFrames = sound(QStringLiteral("no-frames.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 0);
    h.underClaimFlac = sound(QStringLiteral("under-claim.flac"), flac, 1, 3 * rate);
    check(h.underClaimFlac, setFlacTotalSamples(h.underClaimFlac, 3 * rate, rate));
    h.taggedUnderClaimFlac = dir + QStringLiteral("/tagged-under-claim.flac");
    check(h.taggedUnderClaimFlac, QFile::copy(h.underClaimFlac, h.taggedUnderClaimFlac) ? QString() : QStringLiteral("copy failed"));
    check(h.taggedUnderClaimFlac, prependId3Tag(h.taggedUnderClaimFlac));
    h.underClaimMp3 = dir + QStringLiteral("/under-claim.mp3");
    check(h.underClaimMp3, writeSound(h.underClaimMp3, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, rate, 1, 3 * rate,
                                      thenSilence(rate / 2, noise(0.5))));
    check(h.underClaimMp3, stripXingFrame(h.underClaimMp3));
    h.vorbisCutAtSound = sound(QStringLiteral("cut-at-sound.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, rate);
    check(h.vorbisCutAtSound, cutOggAtSound(h.vorbisCutAtSound));
    h.opusCutAtSound = dir + QStringLiteral("/cut-at-sound.opus");
    check(h.opusCutAtSound, writeSound(h.opusCutAtSound, SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 1, 48000,
                                       sine(48000, 440, 0.3)));
    check(h.opusCutAtSound, cutOggAtSound(h.opusCutAtSound));
    h.emptyVorbis = sound(QStringLiteral("empty.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 0);
    h.folder = dir + QStringLiteral("/folder.wav");
    check(h.folder, QDir().mkpath(h.folder) ? QString() : QStringLiteral("mkdir failed"));
    return h;
}
