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
#include <chrono>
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
    qint64 unreadBytes = 0;       // left unread where libsndfile stopped at the header's length
    qint64 fileBytes = 0;
    bool silent = true;  // every sample 0 (or no samples), so it has no level
    double rmsDbfs = 0;  // RMS over all samples of all channels, 0 dBFS = full-scale square wave
    Device device = NotAsked;
    QString deviceError; // the device's words, for Refused

    double seconds() const { return sampleRate > 0 ? double(frames) / sampleRate : 0; }
    double claimedSeconds() const { return sampleRate > 0 ? double(claimedFrames) / sampleRate : 0; }
    // Fewer frames than the header gives: cut off, as by a copy that broke off.
    // An estimated length counts only when the file is more than 1 % short of it.
    bool shorterThanHeader() const;
    // The reader stopped at the header's length with more than 1 % of the file
    // (and more than a tag's 1 KiB) unread: the sound goes on past what plays.
    bool goesOnPastHeader() const;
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
        ShorterThanHeader,
        LongerThanHeader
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

// A sound's format as the output device is asked about it.
struct SoundFormat {
    int rate = 0;
    int channels = 0;
};

// What the output device said of one format.
struct FormatAnswer {
    enum Kind { NotAnswered, Takes, Refuses };
    Kind kind = NotAnswered;
    QString reason; // the device's words for Refuses; why there is no answer for NotAnswered
};

// The default output device, asked whether it plays a sound's format.
class OutputDevice
{
public:
    virtual ~OutputDevice() = default;
    virtual bool present() const = 0;
    virtual QString name() const = 0;
    virtual QString absentReason() const = 0; // why there is none, when !present()
    // Whether the device plays 16-bit samples in `format`; NotAnswered when
    // the audio server did not answer (the device is then not asked again).
    virtual FormatAnswer ask(const SoundFormat &format) = 0;
};

// PortAudio's output device, chosen and opened as the player does it (16-bit
// samples, the device's low latency). Initialises PortAudio for its lifetime.
// A format counts as played only once a stream of it, started with silence,
// has been asked for sound: a server that accepts a stream but does not play
// (a stopped PipeWire) is not taken for one that plays. A stream waits for
// that until `giveUpAt`. Made on a thread of its own by defaultOutputCheck(),
// which silences the libraries' probes before that thread starts.
class PortAudioOutput final : public OutputDevice
{
public:
    explicit PortAudioOutput(std::chrono::steady_clock::time_point giveUpAt);
    ~PortAudioOutput() override;
    PortAudioOutput(const PortAudioOutput &) = delete;
    PortAudioOutput &operator=(const PortAudioOutput &) = delete;

    bool present() const override { return device_ >= 0; }
    QString name() const override { return name_; }
    QString absentReason() const override { return absent_; }
    FormatAnswer ask(const SoundFormat &format) override;

private:
    std::chrono::steady_clock::time_point giveUpAt_;
    bool initialized_ = false;
    int device_ = -1;
    QString name_;
    QString absent_;
};

// What the check knows of the output device.
struct DeviceState {
    enum Status {
        Checked,   // it answered for every format asked
        Absent,    // there is none (no audio server, no sound card), or it was not asked
        Unanswered // the audio server did not answer in time
    };
    Status status = Absent;
    bool present = false; // a default output device was found
    QString name;         // its name
    QString reason;       // why it was not checked, unless Checked
    bool checked() const { return status == Checked; }
};

struct DeviceAnswers {
    DeviceState device;
    QVector<FormatAnswer> formats; // by position in the formats asked
};

// Asks `device` about each of `formats` in turn, on the calling thread; after
// a format without answer the rest are not asked.
DeviceAnswers askDevice(OutputDevice &device, const QVector<SoundFormat> &formats);

// How checkStimuli asks the output device about the formats of the sounds.
using DeviceAsker = std::function<DeviceAnswers(const QVector<SoundFormat> &formats)>;

// The longest the whole device check may take: starting the audio library,
// finding the device, every format, ending the library.
constexpr int kDeviceCheckMs = 2000;

// The whole conversation with an output device on a thread of its own, made
// by `open` there, asked, then destroyed; the caller waits for it at most
// `withinMs`. A device that does not answer by then is reported Unanswered
// and its thread is left behind, still inside the audio library.
class BoundedDeviceCheck
{
public:
    // `giveUpAt`: when the device should stop waiting for an answer itself,
    // so that it can end its streams in time.
    using Open = std::function<std::unique_ptr<OutputDevice>(std::chrono::steady_clock::time_point giveUpAt)>;
    BoundedDeviceCheck(Open open, int withinMs);
    BoundedDeviceCheck(const BoundedDeviceCheck &) = delete;
    BoundedDeviceCheck &operator=(const BoundedDeviceCheck &) = delete;

    DeviceAnswers ask(const QVector<SoundFormat> &formats);
    // A thread was left inside the audio library: the process must end
    // without waiting for it (and without ending the library under it), and
    // the device is not asked again.
    bool abandoned() const { return abandoned_; }

private:
    struct Run;
    Open open_;
    int withinMs_;
    bool abandoned_ = false;
};

// The default output device through PortAudio, asked within kDeviceCheckMs.
std::unique_ptr<BoundedDeviceCheck> defaultOutputCheck();

// How sound files are read; replaceable so that a benchmark can count reads.
struct SoundReader {
    std::function<DecodedSound(const QString &)> decode = decodeSound;
};

// libsndfile's names of the container and encoding of a format code
// (DecodedSound::format), e.g. "WAV (Microsoft), Signed 16 bit PCM"; empty when
// it knows neither. Opens no file.
QString soundFormatName(int format);

struct CheckReport {
    QString table;
    QString folder;
    bool folderExists = true;
    DeviceState device;
    QVector<SoundCheck> sounds; // each distinct path once, in order of first use
    QVector<ItemCheck> items;

    int problems() const;
    int warnings() const;
    // 0 every sound will play, 1 some will not, 3 every sound can be read
    // but the output device was not checked (2 is for a table that cannot be read).
    int exitCode() const { return problems() > 0 ? 1 : device.checked() ? 0 : 3; }
    bool allPlay() const { return exitCode() == 0; }
};

// The loudness difference between two candidates above which a warning is given.
constexpr double kLoudnessTolerance = 3.0;

// Checks every item of `table` with its sounds in `folder`. Each distinct path
// is read once; the device is asked once, after all are read, about each
// format of the sounds that could be read. `askDevice` may be null: the
// device is then not asked (reported Absent).
CheckReport checkStimuli(const StimulusTable &table, const QString &tablePath, const QString &folder,
                         const DeviceAsker &askDevice, const SoundReader &reader = SoundReader());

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
