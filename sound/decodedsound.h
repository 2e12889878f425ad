#pragma once

#include <QString>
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
    QString error; // why the file could not be read; empty after a good read

    bool ok() const { return error.isEmpty(); }
    std::size_t frames() const { return channels > 0 ? samples.size() / std::size_t(channels) : 0; }
};

// Reads every frame of the sound file at `path` with libsndfile. Integer
// formats use libsndfile's own conversion to 16 bits; floating-point files
// (full scale = 1.0) are scaled to 16-bit full scale and clipped, so they keep
// their level. The file is closed before this returns.
DecodedSound decodeSound(const QString &path);
