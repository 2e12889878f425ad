#pragma once

// Writes the sound fixtures of the sound tests with libsndfile.

#include <QString>
#include <QtGlobal>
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

// `value` for `frames` frames, silence after them.
std::function<double(long, int)> thenSilence(long frames, const std::function<double(long, int)> &value);

// White noise of `amplitude` (full scale = 1), the same on every run.
std::function<double(long, int)> noise(double amplitude);

// Channel 0: a sine at `f0` and `a0`; channel 1: at `f1` and `a1`.
std::function<double(long, int)> twoSines(int rate, double f0, double a0, double f1, double a1);

// A mono 16-bit WAV of `seconds` in all: `silence` seconds of silence, then
// a sine of `frequency` Hz at half scale. Empty, or libsndfile's error.
QString writeTone(const QString &path, int rate, double seconds, double frequency = 440, double silence = 0);

// A test folder's sounds: `folder` made, with a.wav to f.wav in it, 16-bit
// 22050 Hz mono tones of `seconds`. Empty, or what went wrong.
QString writeLetterTones(const QString &folder, double seconds);

// Files with a sound's name that are no readable sound, written into `dir`:
// a text file named .wav, an empty file, and a WAV cut off inside its header.
struct BrokenSounds
{
    QString text, empty, truncatedHeader;
};
BrokenSounds writeBrokenSounds(const QString &dir);

// Sets the total-samples field of a FLAC file's STREAMINFO, which must hold
// `written` before: 0 as a writer to a pipe leaves it, or any claim. Returns an
// empty string or what is wrong.
QString setFlacTotalSamples(const QString &path, qint64 written, qint64 total);

// Puts an ID3v2 tag (16 bytes of padding) before the file's own bytes, as
// some taggers do also to FLAC files.
QString prependId3Tag(const QString &path);

// Cuts an Ogg file off where its first page of sound begins, after the pages
// of its headers (those whose granule position is 0).
QString cutOggAtSound(const QString &path);

// Removes an MP3's first frame when it is a Xing or Info frame (the tag that
// gives the frame count; libsndfile writes one at MPEG-1 rates), so that a
// reader can only estimate the length from the size and the bitrate.
QString stripXingFrame(const QString &path);

// Files that once crashed, hung or fooled the sound reader, written into
// `dir`: 440 Hz at amplitude 0.3, mono at `rate` (an MPEG-1 rate) unless said.
struct HostileSounds
{
    QString pipedMonoFlac, pipedStereoFlac; // 1 s, no length in the header, as written to a pipe
    QString hugeClaimFlac;                  // 1 s, its header claims 2^31 frames
    QString mp3WithoutXing;                 // 1 s CBR, its length only estimated
    QString cutMp3;                         // its Info frame says 1 s, half of it there
    QString fifo;                           // a FIFO named x.wav that nobody writes to (none on Windows: empty)
    QString cutWav, cutAiff;                // their headers say 3 s, 1.5 s there
    QString underClaimFlac;                 // 3 s, its STREAMINFO says 1 s
    QString taggedUnderClaimFlac;           // the same behind an ID3v2 tag
    // 3 s of variable bitrate without Xing frame: 0.5 s of noise, then silence.
    // The reader estimates its length from the loud first frames' size.
    QString underClaimMp3;
    QString vorbisCutAtSound, opusCutAtSound; // 1 s, cut off after their headers (Opus at 48 kHz)
    QString emptyVorbis;                    // an Ogg Vorbis file written without frames
    QString noFrames;                       // a WAV with no frames at all
    QString folder;                         // a folder named folder.wav
};
HostileSounds writeHostileSounds(const QString &dir, int rate);
