#include "decodedsound.h"

#include "systemreason.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString libraryError(SNDFILE *file)
{
    return QString::fromLocal8Bit(sf_strerror(file));
}

QString fileKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("資料夾");
    if (S_ISFIFO(mode))
        return QStringLiteral("FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("裝置");
    return QStringLiteral("不明的種類");
}

// Opens `path` for reading without waiting (a FIFO nobody writes to would
// block open() for ever) and makes sure it is a regular file; then reads block
// again, as libsndfile expects. Returns the descriptor and sets `bytes` to the
// file's size, or returns -1 with `error` set.
int openRegularFile(const QString &path, qint64 &bytes, QString &error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int e = errno;
        error = e == ENOENT ? QStringLiteral("檔案不存在") : QStringLiteral("無法開啟：%1").arg(systemReason(e));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = QStringLiteral("無法開啟：%1").arg(systemReason(errno));
    } else if (!S_ISREG(st.st_mode)) {
        error = QStringLiteral("不是一般檔案（%1）").arg(fileKind(st.st_mode));
    } else {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags != -1 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != -1) {
            bytes = qint64(st.st_size);
            return fd;
        }
        error = QStringLiteral("無法開啟：%1").arg(systemReason(errno));
    }
    ::close(fd);
    return -1;
}

bool isFloatingPoint(int format)
{
    const int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

// Bytes a sample takes in the file, for encodings of one fixed size; 0 for the others.
int sampleBytes(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
    }
}

// The length the header gives, or -1. libsndfile shortens a WAV's or AIFF's
// length to what the file holds, so for those the data chunk's own size is
// asked for; 0 and sizes from 0x7FFFF000 up are what writers to a pipe leave there.
qint64 claimedLength(SNDFILE *file, const SF_INFO &info)
{
    const int type = info.format & SF_FORMAT_TYPEMASK;
    const bool riff = type == SF_FORMAT_WAV || type == SF_FORMAT_WAVEX;
    const int width = sampleBytes(info.format);
    if ((riff || type == SF_FORMAT_AIFF) && width > 0) {
        SF_CHUNK_INFO chunk{};
        std::strcpy(chunk.id, riff ? "data" : "SSND");
        chunk.id_size = 4;
        SF_CHUNK_ITERATOR *it = sf_get_chunk_iterator(file, &chunk);
        if (it && sf_get_chunk_size(it, &chunk) == SF_ERR_NO_ERROR) {
            const qint64 bytes = qint64(chunk.datalen) - (riff ? 0 : 8); // SSND starts with offset and block size
            if (chunk.datalen == 0 || chunk.datalen >= 0x7FFFF000u || bytes <= 0)
                return -1;
            return bytes / (qint64(width) * info.channels);
        }
    }
    return info.frames > 0 && info.frames < std::numeric_limits<sf_count_t>::max() ? qint64(info.frames) : -1;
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

QString tooLongText(qint64 maxFrames, int rate, int channels)
{
    if (maxFrames >= qint64(kMaxSoundMinutes) * 60 * rate)
        return QStringLiteral("音檔太長：超過 %1 分鐘（程式只讀取 %1 分鐘以內的音檔）").arg(kMaxSoundMinutes);
    return QStringLiteral("音檔太長：超過 %1 分鐘（%2 聲道的音檔最多 %3 GiB 的 16 位元樣本）")
        .arg(QString::number(double(maxFrames) / rate / 60, 'f', 1))
        .arg(channels)
        .arg(kMaxSoundBytes >> 30);
}

// For uncompressed samples the file's size bounds its frames: room for a
// header's claim is made at once, but never for more than the file can hold.
std::size_t plausibleFrames(const SF_INFO &info, qint64 claimed, qint64 fileBytes)
{
    const int bytes = sampleBytes(info.format);
    if (bytes == 0 || claimed <= 0 || fileBytes <= 0) // compressed: its size says nothing
        return 0;
    return std::size_t(std::min(claimed, fileBytes / bytes / info.channels));
}

// Reads every frame into `sound.samples`, growing it from what was read;
// sets `sound.error` when the file is too long or cannot be read.
void readFrames(SNDFILE *file, const SF_INFO &info, qint64 claimed, qint64 fileBytes, DecodedSound &sound)
{
    const std::size_t channels = std::size_t(info.channels);
    const qint64 maxFrames = std::min(qint64(kMaxSoundMinutes) * 60 * info.samplerate,
                                      kMaxSoundBytes / qint64(sizeof(std::int16_t)) / info.channels);
    const sf_count_t block = std::max<sf_count_t>(1, 65536 / info.channels);
    const bool floating = isFloatingPoint(info.format);
    std::vector<float> floats(floating ? std::size_t(block) * channels : 0);
    std::vector<std::int16_t> &samples = sound.samples;
    // One block more than the claim, so that the read that finds the end needs no larger buffer.
    samples.reserve(std::min(plausibleFrames(info, claimed, fileBytes) + std::size_t(block), std::size_t(maxFrames + block)) *
                    channels);

    qint64 done = 0;
    for (;;) {
        // One frame past the limit tells a file that is longer.
        const sf_count_t want = sf_count_t(std::min<qint64>(block, maxFrames + 1 - done));
        const std::size_t at = samples.size();
        const std::size_t need = at + std::size_t(want) * channels;
        if (need > samples.capacity()) // grows by half, not twice, and not far past the limit
            samples.reserve(std::min(std::max(need, samples.capacity() + samples.capacity() / 2),
                                     std::size_t(maxFrames + block) * channels));
        samples.resize(need);
        sf_count_t got;
        if (floating) {
            got = sf_readf_float(file, floats.data(), want);
            if (got > 0)
                std::transform(floats.begin(), floats.begin() + std::ptrdiff_t(std::size_t(got) * channels),
                               samples.begin() + std::ptrdiff_t(at), floatToInt16);
        } else {
            got = sf_readf_short(file, samples.data() + at, want);
        }
        samples.resize(at + std::size_t(std::max<sf_count_t>(got, 0)) * channels);
        if (got <= 0)
            break;
        done += got;
        if (done > maxFrames) {
            sound.error = tooLongText(maxFrames, info.samplerate, info.channels);
            return;
        }
    }
    if (sf_error(file) != SF_ERR_NO_ERROR) {
        sound.error = QStringLiteral("讀取音檔時出錯：%1").arg(libraryError(file));
    } else if (samples.empty()) {
        sound.noSamples = true;
        sound.error = QStringLiteral("音檔裡沒有任何樣本");
    } else if (samples.capacity() - samples.size() > samples.size() / 4) {
        samples.shrink_to_fit(); // one copy now rather than up to a third held unused
    }
}

} // namespace

DecodedSound decodeSound(const QString &path)
{
    DecodedSound sound;
    qint64 fileBytes = 0;
    const int fd = openRegularFile(path, fileBytes, sound.error);
    if (fd < 0)
        return sound;

    // libsndfile owns the descriptor from here on: it closes it on failure too.
    SF_INFO info{};
    SNDFILE *file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (!file) {
        sound.error = QStringLiteral("不是能讀取的音檔：%1").arg(libraryError(nullptr));
        return sound;
    }

    qint64 claimed = -1;
    if (info.channels < 1 || info.samplerate < 1) {
        sound.error = QStringLiteral("不是能讀取的音檔：檔頭沒有聲道數或取樣率");
    } else {
        claimed = claimedLength(file, info);
        try {
            readFrames(file, info, claimed, fileBytes, sound);
        } catch (const std::bad_alloc &) {
            sound.error = QStringLiteral("記憶體不足，無法讀取整個音檔");
        }
    }

    const int closed = sf_close(file);
    if (sound.ok() && closed != SF_ERR_NO_ERROR)
        sound.error = QStringLiteral("讀取音檔時出錯：%1").arg(QString::fromLocal8Bit(sf_error_number(closed)));
    if (sound.ok() || sound.noSamples) {
        sound.sampleRate = info.samplerate;
        sound.channels = info.channels;
        sound.format = info.format;
    }
    if (sound.ok())
        sound.claimedFrames = claimed;
    else
        sound.samples = {};
    return sound;
}
