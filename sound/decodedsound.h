#pragma once

#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <vector>

// A whole sound file in memory: interleaved signed 16-bit samples, one per
// channel for each frame, at the file's own rate.
struct DecodedSound
{
    int sampleRate = 0;
    int channels = 0;
    int format = 0; // libsndfile's code of container and encoding (SF_INFO.format); 0 unless read
    std::vector<std::int16_t> samples;
    // The length the file's header gives, in frames; -1 when it gives none that
    // can be used (0 or "unknown" from a file written to a pipe). An MPEG
    // file's is an estimate. Set only after a good read.
    qint64 claimedFrames = -1;
    // Bytes of a compressed file that libsndfile never read because it stopped
    // at the length the file gives (an MPEG file's estimate from its first
    // frame, an Ogg stream's last position): the sound may go on past what was
    // read. 0 when the read went to the end of the data, and for uncompressed
    // samples, whose files may hold other chunks after them. Set only after a
    // good read, as is `fileBytes`, the file's size.
    qint64 unreadBytes = 0;
    qint64 fileBytes = 0;
    // The file is a sound with no frames at all: `error` says so, and rate,
    // channels and format are those of its header.
    bool noSamples = false;
    // Why the file could not be read, in Traditional Chinese for the examiner,
    // without the path; empty after a good read.
    QString error;

    bool ok() const { return error.isEmpty(); }
    std::size_t frames() const { return channels > 0 ? samples.size() / std::size_t(channels) : 0; }
};

// The longest sound decodeSound reads: 30 minutes at the file's own rate, and
// never more than 1 GiB of 16-bit samples.
constexpr int kMaxSoundMinutes = 30;
constexpr qint64 kMaxSoundBytes = qint64(1) << 30;

// Reads every frame of the regular sound file at `path` with libsndfile,
// block by block until the end of its data, whatever its header claims: the
// frames of a FLAC file that starts with its STREAMINFO are read past the
// total it gives. libsndfile stops at the length other files give (see
// `unreadBytes`).
// Anything but a regular file (a FIFO, a device, a folder) is refused without
// waiting for it. Integer formats use libsndfile's own conversion to 16 bits;
// floating-point files (full scale = 1.0) are scaled to 16-bit full scale and
// clipped, so they keep their level. The file is closed before this returns.
DecodedSound decodeSound(const QString &path);
