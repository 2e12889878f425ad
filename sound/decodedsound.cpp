#include "decodedsound.h"

#include "fileio.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <sndfile.h>

namespace {

// libsndfile's reason for the last failure of `file` (null: of an open), in
// Chinese for the kinds it documents, with its own words after them; any other
// in its words alone.
QString libraryReason(SNDFILE *file)
{
    const QString words = QString::fromLocal8Bit(sf_strerror(file));
    const char *said = nullptr;
    switch (sf_error(file)) {
    case SF_ERR_UNRECOGNISED_FORMAT: said = "不是認得的音檔格式"; break;
    case SF_ERR_MALFORMED_FILE: said = "格式認得，但內容已損壞或不完整"; break;
    case SF_ERR_UNSUPPORTED_ENCODING: said = "不支援這種編碼"; break;
    default: return words;
    }
    return QString::fromUtf8(said) + QStringLiteral("（") + words + QStringLiteral("）");
}

// A read of the file that the system refused, as on a failing disk or a
// network drive that went away.
QString readFailure(int err)
{
    return QStringLiteral("無法從磁碟讀取音檔：%1").arg(systemReason(err));
}

// Where a FLAC file that starts with its STREAMINFO block keeps the total of
// its samples: the low 4 bits of byte 21 and bytes 22 to 25.
constexpr qint64 kFlacTotalAt = 21;
constexpr qint64 kFlacTotalEnd = 26;

// The total of samples that the STREAMINFO at the start of `head` gives (0
// for unknown), or -1 when the file does not start with one.
qint64 flacTotal(const char *head, qint64 size)
{
    const auto b = [head](int i) { return qint64(quint8(head[i])); };
    if (size < kFlacTotalEnd || std::memcmp(head, "fLaC", 4) != 0 || (b(4) & 0x7F) != 0 || b(5) != 0 || b(6) != 0 ||
        b(7) != 34)
        return -1;
    return ((b(21) & 0x0F) << 32) | (b(22) << 24) | (b(23) << 16) | (b(24) << 8) | b(25);
}

QString fileKind(fileio::Kind kind)
{
    switch (kind) {
    case fileio::Kind::Folder: return QStringLiteral("資料夾");
    case fileio::Kind::Fifo: return QStringLiteral("FIFO");
    case fileio::Kind::Socket: return QStringLiteral("socket");
    case fileio::Kind::Device: return QStringLiteral("裝置");
    default: return QStringLiteral("不明的種類");
    }
}

// Opens `path` for reading without waiting (a FIFO nobody writes to would
// block for ever) and only if it is a regular file. False with `error` set.
bool openRegularFile(const QString &path, fileio::File &file, QString &error)
{
    fileio::Kind found = fileio::Kind::Other;
    const int err = file.open(path, fileio::File::Read, &found);
    if (err == fileio::kNotRegular)
        error = QStringLiteral("不是一般檔案（%1）").arg(fileKind(found));
    else if (err)
        error = err == ENOENT ? QStringLiteral("檔案不存在") : QStringLiteral("無法開啟：%1").arg(systemReason(err));
    return err == 0;
}

// libsndfile reads through the program's own open file, so that a sound is
// opened as every other file is (regular files only, any name the system
// takes) and closed by the program alone.
struct SoundSource
{
    fileio::File file;
    qint64 position = 0;
    qint64 furthest = 0; // the end of the furthest read, from where it is set
    int error = 0; // the first failure of a read, which libsndfile only sees as an end
    // libsndfile stops a FLAC file at its STREAMINFO total even where frames
    // go on. Shown the total as unknown (0, as a writer to a pipe leaves it),
    // it reads every frame there is.
    bool hideFlacTotal = false;

    static sf_count_t length(void *self)
    {
        auto *s = static_cast<SoundSource *>(self);
        qint64 bytes = 0;
        if (const int err = s->file.size(&bytes)) {
            s->error = s->error ? s->error : err;
            return -1;
        }
        return sf_count_t(bytes);
    }
    static sf_count_t seek(sf_count_t offset, int whence, void *self)
    {
        auto *s = static_cast<SoundSource *>(self);
        qint64 base = 0;
        if (whence == SEEK_CUR)
            base = s->position;
        else if (whence == SEEK_END)
            base = length(self);
        else if (whence != SEEK_SET)
            return -1;
        // A header's 64-bit chunk length may ask to skip nearly 2^63 bytes.
        if (base < 0 || (offset > 0 && base > std::numeric_limits<qint64>::max() - offset) || base + offset < 0)
            return -1;
        s->position = base + offset;
        return sf_count_t(s->position);
    }
    static sf_count_t read(void *into, sf_count_t count, void *self)
    {
        auto *s = static_cast<SoundSource *>(self);
        qint64 got = 0;
        if (count <= 0)
            return 0;
        char *bytes = static_cast<char *>(into);
        if (const int err = s->file.readAt(s->position, bytes, count, &got)) {
            s->error = s->error ? s->error : err;
            return 0;
        }
        if (s->hideFlacTotal)
            for (qint64 at = std::max(s->position, kFlacTotalAt); at < std::min(s->position + got, kFlacTotalEnd); ++at)
                bytes[at - s->position] = at == kFlacTotalAt ? char(bytes[at - s->position] & 0xF0) : '\0';
        s->position += got;
        s->furthest = std::max(s->furthest, s->position);
        return sf_count_t(got);
    }
    static sf_count_t write(const void *, sf_count_t, void *) { return 0; }
    static sf_count_t tell(void *self) { return sf_count_t(static_cast<SoundSource *>(self)->position); }
};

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

// Whether the samples are coded, so that the file's size does not follow from
// their number (libsndfile names a FLAC file's encoding by its bit depth).
bool coded(int format)
{
    return sampleBytes(format) == 0 || (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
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

// Whether libsndfile noted, while reading an Ogg file, that its stream breaks
// off before its end-of-stream mark: a file cut short. Its log is the only
// place that tells.
bool oggStreamBreaksOff(SNDFILE *file, const SF_INFO &info)
{
    if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG)
        return false;
    char log[8192] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log - 1);
    return QByteArray(log).toLower().contains("end-of-stream");
}

// Reads every frame into `sound.samples`, growing it from what was read;
// sets `sound.error` when the file is too long or cannot be read.
void readFrames(SNDFILE *file, const SF_INFO &info, qint64 claimed, SoundSource &source, qint64 fileBytes,
                DecodedSound &sound)
{
    const std::size_t channels = std::size_t(info.channels);
    const qint64 maxFrames = std::min(qint64(kMaxSoundMinutes) * 60 * info.samplerate,
                                      kMaxSoundBytes / qint64(sizeof(std::int16_t)) / info.channels);
    // Header and file size agree on more frames than the limit: refused
    // before anything is read or held (a sparse 2 GB file reads in seconds).
    if (qint64(plausibleFrames(info, claimed, fileBytes)) > maxFrames) {
        sound.error = tooLongText(maxFrames, info.samplerate, info.channels);
        return;
    }
    const sf_count_t block = std::max<sf_count_t>(1, 65536 / info.channels);
    const bool floating = isFloatingPoint(info.format);
    std::vector<float> floats(floating ? std::size_t(block) * channels : 0);
    std::vector<std::int16_t> &samples = sound.samples;
    // One block more than the claim, so that the read that finds the end needs no larger buffer.
    samples.reserve(std::min(plausibleFrames(info, claimed, fileBytes) + std::size_t(block), std::size_t(maxFrames + block)) *
                    channels);

    // sf_readf_* give no frame past the length the file gives (SF_INFO.frames),
    // but decode all that is asked for and drop the rest: asked for no more,
    // libsndfile reads only the bytes of what it gives.
    const qint64 length = info.frames < std::numeric_limits<sf_count_t>::max() ? qint64(info.frames) : -1;
    source.furthest = source.position;
    qint64 done = 0;
    for (;;) {
        // One frame past the limit tells a file that is longer.
        qint64 ask = std::min<qint64>(block, maxFrames + 1 - done);
        if (length >= 0)
            ask = std::min(ask, length - done);
        if (ask <= 0) // at the length, where libsndfile gives nothing more
            break;
        const sf_count_t want = sf_count_t(ask);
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
        sound.error = QStringLiteral("讀取音檔時出錯：%1").arg(libraryReason(file));
        return;
    }
    if (samples.empty()) {
        if (oggStreamBreaksOff(file, info)) {
            sound.error = QStringLiteral("音檔不完整：檔案在聲音開始之前就斷了，沒有任何能解碼的聲音");
        } else {
            sound.noSamples = true;
            sound.error = QStringLiteral("音檔裡沒有任何樣本");
        }
        return;
    }
    if (coded(info.format) && done == length)
        sound.unreadBytes = std::max<qint64>(0, fileBytes - source.furthest);
    if (samples.capacity() - samples.size() > samples.size() / 4)
        samples.shrink_to_fit(); // one copy now rather than up to a third held unused
}

} // namespace

DecodedSound decodeSound(const QString &path)
{
    DecodedSound sound;
    SoundSource source;
    if (!openRegularFile(path, source.file, sound.error))
        return sound;
    qint64 fileBytes = 0;
    if (const int err = source.file.size(&fileBytes)) {
        sound.error = QStringLiteral("無法開啟：%1").arg(systemReason(err));
        return sound;
    }
    char head[kFlacTotalEnd];
    qint64 headBytes = 0;
    if (const int err = source.file.readAt(0, head, sizeof head, &headBytes)) {
        sound.error = readFailure(err);
        return sound;
    }
    if (headBytes == 0) { // which libsndfile would call a format it does not know
        sound.error = QStringLiteral("不是能讀取的音檔：檔案是空的（0 位元組）");
        return sound;
    }
    const qint64 flacClaim = flacTotal(head, headBytes);
    source.hideFlacTotal = flacClaim >= 0;

    SF_VIRTUAL_IO io{&SoundSource::length, &SoundSource::seek, &SoundSource::read, &SoundSource::write,
                     &SoundSource::tell};
    SF_INFO info{};
    SNDFILE *file = sf_open_virtual(&io, SFM_READ, &info, &source);
    if (!file) {
        sound.error = source.error ? readFailure(source.error)
                                   : QStringLiteral("不是能讀取的音檔：%1").arg(libraryReason(nullptr));
        return sound;
    }

    qint64 claimed = -1;
    if (info.channels < 1 || info.samplerate < 1) {
        sound.error = QStringLiteral("不是能讀取的音檔：檔頭沒有聲道數或取樣率");
    } else {
        const bool flac = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
        claimed = source.hideFlacTotal && flac ? (flacClaim > 0 ? flacClaim : -1) : claimedLength(file, info);
        try {
            readFrames(file, info, claimed, source, fileBytes, sound);
        } catch (const std::bad_alloc &) {
            sound.error = QStringLiteral("記憶體不足，無法讀取整個音檔");
        }
    }

    const int closed = sf_close(file);
    // A read that failed looks like the end to libsndfile: the sound would be
    // cut short, or its reason would be what the failure left it to see.
    if (source.error) {
        sound.noSamples = false;
        sound.error = readFailure(source.error);
    }
    if (sound.ok() && closed != SF_ERR_NO_ERROR)
        sound.error = QStringLiteral("讀取音檔時出錯：%1").arg(QString::fromLocal8Bit(sf_error_number(closed)));
    if (sound.ok() || sound.noSamples) {
        sound.sampleRate = info.samplerate;
        sound.channels = info.channels;
        sound.format = info.format;
    }
    if (sound.ok()) {
        sound.claimedFrames = claimed;
        sound.fileBytes = fileBytes;
    } else {
        sound.samples = {};
        sound.unreadBytes = 0;
    }
    return sound;
}
