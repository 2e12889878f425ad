#pragma once

// Checking a listening test before it runs: every item's three sounds are
// read with the program's own sound reader, at the paths the window builds,
// and looked at for what stops a sound from playing (missing, unreadable,
// refused by the output device) and for what makes the two candidates unfair
// (different rate or channel count, a level difference). Window-free; the
// tovi-check program only parses its arguments and prints the report.

#include "decodedsound.h"
#include "stimulustable.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>

// The roles of an item's sounds, in table order of the columns.
enum class SoundRole { Question, Left, Right };

// One sound file, read once however many items use it.
struct SoundCheck {
    enum Status { Good, Missing, Undecodable };
    enum Device { NotAsked, Accepted, Refused };

    QString path; // as the window builds it: folder + "/" + name
    Status status = Missing;
    QString error;  // why it cannot be read (the reader's words), for Undecodable
    QString format; // libsndfile's names of the container and the encoding
    int sampleRate = 0;
    int channels = 0;
    qint64 frames = 0;
    qint64 claimedFrames = -1;   // the header's length, -1 when it gives none
    bool estimatedLength = false; // the header's length is an estimate from size and bitrate (MPEG)
    bool silent = true;  // every sample 0 (or no samples), so it has no level
    double rmsDbfs = 0;  // RMS over all samples of all channels, 0 dBFS = full-scale square wave
    Device device = NotAsked;
    QString deviceError; // the device's words, for Refused

    double seconds() const { return sampleRate > 0 ? double(frames) / sampleRate : 0; }
    double claimedSeconds() const { return sampleRate > 0 ? double(claimedFrames) / sampleRate : 0; }
    // Fewer frames than the header gives: cut off, as by a copy that broke off.
    // An estimated length counts only when the file is more than 1 % short of it.
    bool shorterThanHeader() const;
};

// Something found in one item: a problem keeps a sound from playing or from
// being heard, a warning is a cue besides the voice that the listener could
// use, or a sound that may not be whole.
struct Finding {
    enum Kind {
        MissingSound,
        UndecodableSound,
        DeviceRefuses,
        SilentSound,
        RateDiffers,
        ChannelsDiffer,
        LoudnessDiffers,
        ShorterThanHeader
    };
    Kind kind;
    QString message; // Traditional Chinese, names the file or the values
    bool isProblem() const
    {
        return kind == MissingSound || kind == UndecodableSound || kind == DeviceRefuses || kind == SilentSound;
    }
};

struct ItemCheck {
    int number = 0;  // item number as the window counts it, from 1
    QString names[3];  // the three cells, by SoundRole
    int sounds[3] = {}; // positions in CheckReport::sounds, by SoundRole
    QVector<Finding> findings;
    int problems() const;
    int warnings() const;
};

// The default output device, asked whether it takes a sound's format.
class OutputDevice
{
public:
    virtual ~OutputDevice() = default;
    virtual bool present() const = 0;
    virtual QString name() const = 0;
    virtual QString absentReason() const = 0; // why there is none, when !present()
    // Empty when the device takes 16-bit samples at `rate` with `channels`, else its reason.
    virtual QString refusal(int rate, int channels) = 0;
};

// PortAudio's output device, chosen and opened as the player does it (16-bit
// samples, the device's low latency). Initialises PortAudio for its lifetime.
class PortAudioOutput final : public OutputDevice
{
public:
    PortAudioOutput();
    ~PortAudioOutput() override;
    PortAudioOutput(const PortAudioOutput &) = delete;
    PortAudioOutput &operator=(const PortAudioOutput &) = delete;

    bool present() const override { return device_ >= 0; }
    QString name() const override { return name_; }
    QString absentReason() const override { return absent_; }
    QString refusal(int rate, int channels) override;

private:
    bool initialized_ = false;
    int device_ = -1;
    QString name_;
    QString absent_;
};

// How sound files are read; replaceable so that a benchmark can count reads.
struct SoundReader {
    std::function<DecodedSound(const QString &)> decode = decodeSound;
};

// libsndfile's names of the container and encoding of a format code
// (DecodedSound::format), e.g. "WAV (Microsoft), Signed 16 bit PCM"; empty when
// it knows neither. Opens no file.
QString soundFormatName(int format);

struct DeviceState {
    bool present = false;
    QString name;   // when present
    QString reason; // when absent
};

struct CheckReport {
    QString table;
    QString folder;
    bool folderExists = true;
    DeviceState device;
    QVector<SoundCheck> sounds; // each distinct path once, in order of first use
    QVector<ItemCheck> items;

    int problems() const;
    int warnings() const;
    bool allPlay() const { return problems() == 0; }
    int exitCode() const { return allPlay() ? 0 : 1; }
};

// The loudness difference between two candidates above which a warning is given.
constexpr double kLoudnessTolerance = 3.0;

// Checks every item of `table` with its sounds in `folder`. Each distinct path
// is read once; `device` may be null (not asked, as when there is no device).
CheckReport checkStimuli(const StimulusTable &table, const QString &tablePath, const QString &folder,
                         OutputDevice *device, const SoundReader &reader = SoundReader());

// The report for people: one item a row, the sound files, the summary line.
QString reportText(const CheckReport &report);
// The same for programs.
QByteArray reportJson(const CheckReport &report);

// A table that cannot be read. `explicitlyNamed` adds, for a missing table,
// that the program would load its default table instead.
QString tableFailureText(const TableError &error, bool explicitlyNamed);
QByteArray tableFailureJson(const QString &path, const TableError &error);

// The kind's name in the JSON ("missing", "undecodable", ...).
QString findingKindName(Finding::Kind kind);
