#pragma once

// Writes the sound fixtures of the sound tests with libsndfile.

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

// Writes `frames` frames; value(frame, channel) is in full-scale units (1.0 =
// full scale). Returns an empty string or libsndfile's error.
QString writeSound(const QString &path, int format, int rate, int channels, long frames,
                   const std::function<double(long, int)> &value);

// Writes the given 16-bit samples (interleaved) as they are, through
// libsndfile's own conversion to `format`.
QString writeShorts(const QString &path, int format, int rate, int channels, const std::vector<std::int16_t> &samples);

// Writes the given float samples (interleaved) unchanged into a float or double file.
QString writeFloats(const QString &path, int format, int rate, int channels, const std::vector<float> &samples);

// A sine of `amplitude` (full scale = 1) and `frequency` Hz.
std::function<double(long, int)> sine(int rate, double frequency, double amplitude);

// `value` after `frames` frames of silence.
std::function<double(long, int)> afterSilence(long frames, const std::function<double(long, int)> &value);

// Channel 0: a sine at `f0` and `a0`; channel 1: at `f1` and `a1`.
std::function<double(long, int)> twoSines(int rate, double f0, double a0, double f1, double a1);

// Files with a sound's name that are no readable sound, written into `dir`:
// a text file named .wav, an empty file, and a WAV cut off inside its header.
struct BrokenSounds
{
    QString text, empty, truncatedHeader;
};
BrokenSounds writeBrokenSounds(const QString &dir);
