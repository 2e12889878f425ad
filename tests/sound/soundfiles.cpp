#include "soundfiles.h"

#include <QFile>
#include <cmath>
#include <sndfile.h>

namespace {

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
    return [=](long i, int) { return amplitude * std::sin(2 * M_PI * frequency * double(i) / rate); };
}

std::function<double(long, int)> twoSines(int rate, double f0, double a0, double f1, double a1)
{
    return [=](long i, int c) {
        return c == 0 ? a0 * std::sin(2 * M_PI * f0 * double(i) / rate) : a1 * std::sin(2 * M_PI * f1 * double(i) / rate);
    };
}

std::function<double(long, int)> afterSilence(long frames, const std::function<double(long, int)> &value)
{
    return [=](long i, int c) { return i < frames ? 0.0 : value(i - frames, c); };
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
