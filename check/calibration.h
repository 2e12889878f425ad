#pragma once

// A level check before a session: the stimuli's level, measured as the check
// measures it, and a noise at that level that a sound level meter at the
// headphone reads as it would read the voices, written as calibration.wav in
// the test folder. Window-free; tovi-check --calibrate prints and plays.

#include "stimuluscheck.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

// The name of the noise file, in the folder that holds the table.
extern const char *const kCalibrationName;
// The mark in the file's software string: only a file that carries it is
// ever replaced.
extern const char *const kCalibrationMark;

constexpr double kCalibrationSeconds = 30;
constexpr double kToneSeconds = 3;
constexpr double kToneHz = 1000;
constexpr double kFadeSeconds = 0.05;
// The rates and channel counts the noise is made in; others are refused.
constexpr int kMinCalibrationRate = 4000;
constexpr int kMaxCalibrationRate = 384000;
constexpr int kMaxCalibrationChannels = 8;

// The stimuli's level: each distinct sound file with a level counted once.
struct StimulusLevel {
    int files = 0;       // files with a level
    double meanDb = 0;   // mean of their levels in dB (dBFS as the check measures it)
    double lowestDb = 0;
    double highestDb = 0;
    double sdDb = 0;     // standard deviation of their levels in dB
    QStringList leftOut; // the files left out, each with why (Traditional Chinese)
    // The most common sample rate and channel count of the files with a level;
    // a tie goes to the higher rate, the more channels.
    int rate = 0;
    int channels = 0;
    // Set when the files differ: every rate or channel count with its number of files.
    QString mixedRates;
    QString mixedChannels;
    bool ok() const { return files > 0; }
};

StimulusLevel stimulusLevel(const CheckReport &report);

// Sound made for the meter: interleaved 16-bit samples.
struct CalibrationSound {
    int rate = 0;
    int channels = 0;
    std::vector<std::int16_t> samples;
    int limitedPeaks = 0; // samples held at full scale so that the level could be reached
    QString error;        // why it cannot be made at that level; empty when made
    bool ok() const { return error.isEmpty(); }
};

// 30 s of speech-shaped noise whose RMS, in every channel and over the whole
// file, is `levelDbfs` as written in 16 bits. The same noise in every channel.
// Refused (error set) for a format outside the limits above, and for a level
// too loud or too quiet for 16 bits.
CalibrationSound calibrationNoise(double levelDbfs, int rate, int channels,
                                  double seconds = kCalibrationSeconds);

// A 1 kHz tone in channel `ear` (0 left, 1 right) of a stereo sound, silence
// in the other; its RMS in its channel is `levelDbfs`.
CalibrationSound earTone(double levelDbfs, int rate, int ear, double seconds = kToneSeconds);

// RMS of one channel of interleaved samples, in dBFS as the check measures
// (0 dBFS = full-scale square wave); -infinity for silence.
double channelRmsDbfs(const std::vector<std::int16_t> &samples, int channels, int channel);

// `sound` as a 16-bit PCM WAV file, marked with `software` when not empty.
// Empty with `error` set on a failure.
QByteArray wavBytes(const CalibrationSound &sound, const QString &software, QString *error);

// The path of calibration.wav for the table at `tablePath`: beside it.
QString calibrationPath(const QString &tablePath);

// Writes `wav` as the file at `path`, replacing only an earlier calibration
// file (one with the mark); whatever else is there (a file without the mark,
// a link, a FIFO, a device, a folder) is left as it is. Written beside it and
// renamed: a failure leaves nothing new. Empty, or why not (Traditional
// Chinese, naming the file).
QString writeCalibrationFile(const QString &path, const QByteArray &wav);

// Whether the regular file at `path` carries the calibration mark. Reads no
// FIFO or device.
bool carriesCalibrationMark(const QString &path);
