#include "decodedsound.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <sndfile.h>

namespace {

QString libraryError(SNDFILE *file)
{
    return QString::fromLocal8Bit(sf_strerror(file));
}

bool isFloatingPoint(int format)
{
    const int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

std::int16_t floatToInt16(float x)
{
    // 1.0 is 32768, as libsndfile scales 16-bit samples to floats; clip the rest.
    const float scaled = x * 32768.0f;
    if (!(scaled > -32768.0f)) // also catches NaN
        return scaled != scaled ? 0 : std::numeric_limits<std::int16_t>::min();
    if (scaled >= 32767.0f)
        return std::numeric_limits<std::int16_t>::max();
    return std::int16_t(std::lrint(scaled));
}

// Reads `frames` frames of a floating-point file block by block, so that no
// second copy of the whole sound is held.
sf_count_t readFloating(SNDFILE *file, std::int16_t *out, sf_count_t frames, int channels)
{
    const sf_count_t block = 16384;
    std::vector<float> buffer(std::size_t(block) * std::size_t(channels));
    sf_count_t done = 0;
    while (done < frames) {
        const sf_count_t want = std::min(block, frames - done);
        const sf_count_t got = sf_readf_float(file, buffer.data(), want);
        if (got <= 0)
            break;
        const std::size_t n = std::size_t(got) * std::size_t(channels);
        std::transform(buffer.begin(), buffer.begin() + std::ptrdiff_t(n), out + std::size_t(done) * std::size_t(channels),
                       floatToInt16);
        done += got;
        if (got < want)
            break;
    }
    return done;
}

} // namespace

DecodedSound decodeSound(const QString &path)
{
    DecodedSound sound;
    SF_INFO info{};
    const QByteArray name = QFile::encodeName(path);
    SNDFILE *file = sf_open(name.constData(), SFM_READ, &info);
    if (sf_error(file) != SF_ERR_NO_ERROR || !file) {
        sound.error = QStringLiteral("%1: %2").arg(path, libraryError(file));
        if (file)
            sf_close(file);
        return sound;
    }

    if (info.channels < 1 || info.samplerate < 1 || info.frames < 0) {
        sound.error = QStringLiteral("%1: no channels, rate or length in the file").arg(path);
    } else if (std::uint64_t(info.frames) > std::numeric_limits<std::size_t>::max() / sizeof(std::int16_t) /
                                                 std::uint64_t(info.channels)) {
        sound.error = QStringLiteral("%1: too long to hold in memory").arg(path);
    } else {
        try {
            sound.samples.resize(std::size_t(info.frames) * std::size_t(info.channels));
            const sf_count_t read = isFloatingPoint(info.format)
                                        ? readFloating(file, sound.samples.data(), info.frames, info.channels)
                                        : sf_readf_short(file, sound.samples.data(), info.frames);
            if (sf_error(file) != SF_ERR_NO_ERROR)
                sound.error = QStringLiteral("%1: %2").arg(path, libraryError(file));
            else if (read != info.frames)
                sound.error = QStringLiteral("%1: %2 of %3 frames could be read")
                                  .arg(path)
                                  .arg(qint64(read))
                                  .arg(qint64(info.frames));
        } catch (const std::bad_alloc &) {
            sound.error = QStringLiteral("%1: not enough memory for the samples").arg(path);
        }
    }

    const int closed = sf_close(file);
    if (sound.ok() && closed != SF_ERR_NO_ERROR)
        sound.error = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(sf_error_number(closed)));
    if (sound.ok()) {
        sound.sampleRate = info.samplerate;
        sound.channels = info.channels;
        sound.format = info.format;
    } else {
        sound.samples = {};
    }
    return sound;
}
