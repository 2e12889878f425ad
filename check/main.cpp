// tovi-check: checks a listening test's table and sounds before a listener sits down.
#include "calibration.h"
#include "fixednames.h"
#include "soundplayer.h"
#include "stimuluscheck.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// On a Windows console the UTF-8 bytes would be shown in the console's own
// code page, garbled; there the text goes in as UTF-16. Redirected to a file
// or a pipe, it stays UTF-8 for the programs that read it.
void write(FILE *to, const QByteArray &bytes)
{
    std::fflush(to);
#ifdef Q_OS_WIN
    const HANDLE handle = GetStdHandle(to == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        const QString text = QString::fromUtf8(bytes);
        DWORD written = 0;
        WriteConsoleW(handle, reinterpret_cast<const wchar_t *>(text.utf16()), DWORD(text.size()), &written, nullptr);
        return;
    }
#endif
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), to);
    std::fflush(to);
}

QString db(double value)
{
    return QString::number(value, 'f', 1);
}

// Exit statuses of --calibrate besides 0 (written, and played with --play)
// and 2 (the table cannot be read).
constexpr int kSomeLeftOut = 1;   // written, but some sounds were missing, unreadable or silent
constexpr int kNoLevel = 4;       // no sound with a level, or no noise can be made at it
constexpr int kNotWritten = 5;    // calibration.wav cannot be written
constexpr int kNotPlayed = 6;     // written, but the output device did not play it

// Waits until the sound that is playing has ended, at most `limitMs`, or
// until `stop` is set.
void waitForEnd(int limitMs, const std::atomic<bool> *stop = nullptr)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (SoundPlayer::instance().isActive() && std::chrono::steady_clock::now() < until && !(stop && *stop))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Ends the process now, without the audio library's exit handlers, when the
// player left a thread inside it.
int endPlaying(int status)
{
    SoundPlayer::instance().shutdown();
    if (SoundPlayer::instance().leftThreadBehind()) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(status);
    }
    return status;
}

// A sound made here, as the player takes it.
DecodedSound asDecoded(const CalibrationSound &made)
{
    DecodedSound sound;
    sound.sampleRate = made.rate;
    sound.channels = made.channels;
    sound.samples = made.samples;
    return sound;
}

// Plays `path` again and again until Enter (or the end of the input), then
// the tone for each ear. 0, or kNotPlayed after the player's words.
int playCalibration(const QString &path, const StimulusLevel &level, const CalibrationSound &noise)
{
    QString error;
    silenceAudioLibraryProbes();
    write(stdout, QStringLiteral("\n正在播放 %1，一直重複；讀好噪音計、調好系統音量後，請按 Enter。\n").arg(path).toUtf8());
    if (!playSoundFile(path, &error)) {
        write(stderr, QStringLiteral("tovi-check：無法播放 %1：%2\n").arg(path, error).toUtf8());
        return endPlaying(kNotPlayed);
    }
    // Enter, or the end of the input, on a thread of its own: the sound is
    // started again whenever it ends meanwhile. getchar reads a Windows
    // console's line as well as a pipe.
    auto entered = std::make_shared<std::atomic<bool>>(false);
    std::thread reader([entered] {
        for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
        }
        *entered = true;
    });
    while (!*entered) {
        waitForEnd(1000, entered.get());
        if (*entered || SoundPlayer::instance().isActive())
            continue;
        if (!playSoundFile(path, &error)) {
            write(stderr, QStringLiteral("tovi-check：無法再播放 %1：%2\n").arg(path, error).toUtf8());
            reader.detach(); // still waiting for a line: the process ends under it
            SoundPlayer::instance().shutdown();
            std::fflush(stdout);
            std::_Exit(kNotPlayed);
        }
    }
    reader.join();

    // The noise cut off where it is would click: its last 0.15 s, ending in
    // its fade, takes its place instead (noise after noise is heard as one).
    CalibrationSound tail = noise;
    const std::size_t keep = std::size_t(noise.rate * 15 / 100) * std::size_t(noise.channels);
    if (tail.samples.size() > keep)
        tail.samples.erase(tail.samples.begin(), tail.samples.end() - std::ptrdiff_t(keep));
    if (playDecodedSound(asDecoded(tail), &error)) {
        waitForEnd(SoundPlayer::kWaitMs);
        // Handed over is not yet heard: the device still holds its latency's worth.
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + int(1000 * SoundPlayer::instance().outputLatency())));
    }
    SoundPlayer::instance().stop();

    const QString ears[2] = {QStringLiteral("左耳"), QStringLiteral("右耳")};
    for (int ear = 0; ear < 2; ++ear) {
        const CalibrationSound tone = earTone(level.meanDb, level.rate, ear);
        if (!tone.ok()) {
            write(stderr, QStringLiteral("tovi-check：無法產生%1的測試音：%2\n").arg(ears[ear], tone.error).toUtf8());
            return endPlaying(kNotPlayed);
        }
        write(stdout, QStringLiteral("%1：%2 Hz 純音 %3 秒，只在%4聲道，%5 dBFS。應該只有%1聽得到。\n")
                          .arg(ears[ear])
                          .arg(kToneHz)
                          .arg(kToneSeconds)
                          .arg(ear == 0 ? QStringLiteral("左") : QStringLiteral("右"), db(level.meanDb))
                          .toUtf8());
        if (!playDecodedSound(asDecoded(tone), &error)) {
            write(stderr, QStringLiteral("tovi-check：無法播放%1的測試音：%2\n").arg(ears[ear], error).toUtf8());
            return endPlaying(kNotPlayed);
        }
        waitForEnd(int(kToneSeconds * 1000) + SoundPlayer::kWaitMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    write(stdout, QStringLiteral("兩耳都確認了，就不要再動音量，直到這次測驗結束。\n").toUtf8());
    return endPlaying(0);
}

// tovi-check --calibrate: the stimuli's level, calibration.wav at it, and
// with `play` the file and each ear's tone on the default output.
int calibrate(const StimulusTable &table, const QString &tablePath, const QString &folder, bool play)
{
    const CheckReport report = checkStimuli(table, tablePath, folder, nullptr);
    const StimulusLevel level = stimulusLevel(report);
    QString out = QStringLiteral("題目表：%1　音檔資料夾：%2\n").arg(tablePath, folder);
    for (const QString &file : level.leftOut)
        out += QStringLiteral("警告：沒有計入：%1\n").arg(file);
    write(stdout, out.toUtf8());
    if (!level.ok()) {
        write(stderr, QStringLiteral("tovi-check：%1 個音檔裡沒有一個有響度（都不存在、無法讀取或沒有聲音），"
                                     "無法校準；沒有寫入任何檔案。\n")
                          .arg(report.sounds.size())
                          .toUtf8());
        return kNoLevel;
    }
    out = QStringLiteral("刺激音的響度：%1 dBFS（%2 個音檔的平均；最低 %3，最高 %4，標準差 %5 dB）\n")
              .arg(db(level.meanDb))
              .arg(level.files)
              .arg(db(level.lowestDb), db(level.highestDb), db(level.sdDb));
    if (level.highestDb - level.lowestDb > kLoudnessTolerance)
        out += QStringLiteral("警告：音檔的響度相差 %1 dB；校準用的是平均值，最大聲和最小聲的音檔各差平均值 %2 和 %3 dB。\n")
                   .arg(db(level.highestDb - level.lowestDb), db(level.highestDb - level.meanDb),
                        db(level.meanDb - level.lowestDb));
    if (!level.mixedRates.isEmpty())
        out += QStringLiteral("警告：音檔的取樣率不一致（%1）；校準檔用最多的 %2 Hz。\n").arg(level.mixedRates).arg(level.rate);
    if (!level.mixedChannels.isEmpty())
        out += QStringLiteral("警告：音檔的聲道數不一致（%1）；校準檔用最多的 %2 聲道。\n")
                   .arg(level.mixedChannels)
                   .arg(level.channels);
    write(stdout, out.toUtf8());

    const QString path = calibrationPath(tablePath);
    const CalibrationSound noise = calibrationNoise(level.meanDb, level.rate, level.channels);
    if (!noise.ok()) {
        write(stderr, QStringLiteral("tovi-check：無法產生校準用的噪音：%1；沒有寫入 %2。\n").arg(noise.error, path).toUtf8());
        return kNoLevel;
    }
    QString error;
    const QByteArray wav = wavBytes(noise, QLatin1String(kCalibrationMark), &error);
    if (wav.isEmpty()) {
        write(stderr, QStringLiteral("tovi-check：無法產生 %1：%2\n").arg(path, error).toUtf8());
        return kNotWritten;
    }
    error = writeCalibrationFile(path, wav);
    if (!error.isEmpty()) {
        write(stderr, QStringLiteral("tovi-check：%1\n").arg(error).toUtf8());
        return kNotWritten;
    }
    out = QStringLiteral("已寫入 %1：語音頻譜噪音 %2 秒，%3 dBFS，%4 Hz，%5 聲道，16 位元 PCM。\n")
              .arg(path)
              .arg(kCalibrationSeconds)
              .arg(db(channelRmsDbfs(noise.samples, 1, 0)))
              .arg(level.rate)
              .arg(level.channels);
    if (noise.limitedPeaks > 0)
        out += QStringLiteral("注意：有 %1 個樣本削波在滿刻度（不到 0.1%）；響度仍是 %2 dBFS。\n")
                   .arg(noise.limitedPeaks)
                   .arg(db(level.meanDb));
    out += QStringLiteral("用法：用 tovi 要用的耳機和電腦播放這個檔案（或執行 tovi-check --calibrate --play），"
                          "在耳機上用噪音計讀出聲壓，調整系統音量到要的聲壓；"
                          "然後在這次測驗結束之前都不要再動音量。\n");
    write(stdout, out.toUtf8());
    const int status = play ? playCalibration(path, level, noise) : 0;
    // Written, but the test has sounds that will not play or be heard.
    return status == 0 && !level.leftOut.isEmpty() ? kSomeLeftOut : status;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tovi-check"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOVI_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Checks a tovi listening test before it is run: reads the stimulus table as the program does,\n"
        "reads every item's three sounds from the sound folder, and reports sounds that are missing,\n"
        "unreadable, silent or refused by the default output device, sounds shorter than their header\n"
        "says, sounds whose file goes on past the length their header gives, candidates whose sample\n"
        "rate or channel count differ, and candidates more than 3 dB apart in loudness (RMS, dBFS).\n"
        "The device is asked by playing a moment of silence in each sound format; an audio server\n"
        "that does not answer within 2 s leaves it unchecked.\n"
        "Exit status: 0 every sound will play, 1 some will not, 2 the table cannot be read,\n"
        "3 every sound can be read but the output device was not checked (there is none, or the\n"
        "audio server did not answer).\n"
        "\n"
        "在開始聽力測驗之前檢查測驗：以程式本身的方式讀取題目表，讀取音檔資料夾中每一題的三個音檔，\n"
        "並報告不存在、無法讀取、沒有聲音或預設輸出裝置不能播放的音檔，比檔頭記載的短的音檔，\n"
        "檔案在檔頭記載的長度之後還有資料的音檔，\n"
        "取樣率或聲道數不一致的選項，以及響度（RMS，dBFS）相差超過 3 dB 的兩個選項。\n"
        "檢查輸出裝置時，每種音檔格式都會播放一小段無聲；音訊伺服器 2 秒內沒有回應，就不確認輸出裝置。\n"
        "結束狀態：0 每個音檔都能播放，1 有音檔不能播放，2 題目表無法讀取，\n"
        "3 每個音檔都能讀取，但輸出裝置未確認（沒有輸出裝置，或音訊伺服器沒有回應）。\n"
        "\n"
        "--calibrate measures every sound the same way and writes calibration.wav beside the table:\n"
        "30 s of speech-shaped noise at the mean level of the sounds, for a sound level meter at the\n"
        "headphone. It replaces only its own earlier calibration.wav. With --play it plays the file\n"
        "until Enter, then a 1 kHz tone in the left ear only and one in the right ear only, at the\n"
        "same level.\n"
        "Exit status with --calibrate: 0 written (and played), 1 written (and played) but some sounds\n"
        "are missing, unreadable or silent and were left out, 2 the table cannot be read, 4 no sound\n"
        "has a level (or no noise can be made at it), 5 calibration.wav cannot be written (another\n"
        "file, a link or a FIFO stands there, or the folder cannot be written), 6 it was not played.\n"
        "\n"
        "--calibrate 以同樣方式量測每個音檔，並在題目表旁寫入 calibration.wav：30 秒的語音頻譜噪音，\n"
        "響度等於音檔的平均響度，供在耳機上用噪音計校準。只會取代它自己先前寫的 calibration.wav。\n"
        "加上 --play 會重複播放這個檔案直到按下 Enter，然後以同樣響度播放只在左耳、只在右耳的 1 kHz 純音。\n"
        "--calibrate 的結束狀態：0 已寫入（並已播放），1 已寫入（並已播放），但有音檔不存在、無法讀取或沒有聲音而沒有計入，\n"
        "2 題目表無法讀取，4 沒有音檔有響度（或無法產生這個響度的噪音），\n"
        "5 無法寫入 calibration.wav（那裡有別的檔案、連結或管道，或資料夾不能寫入），6 沒有播放。"));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help. / 顯示這段說明。"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print the report as JSON. / 以 JSON 格式輸出報告。"));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version. / 顯示版本。"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(json);
    const QCommandLineOption calibrateOption(
        QStringLiteral("calibrate"),
        QStringLiteral("Write calibration.wav for setting the level (see above). / 寫入校準用的 calibration.wav（見上）。"));
    const QCommandLineOption playOption(
        QStringLiteral("play"),
        QStringLiteral("With --calibrate: play it, then a tone in each ear. / 與 --calibrate 一起用：播放它，再播放兩耳的純音。"));
    parser.addOption(calibrateOption);
    parser.addOption(playOption);
    parser.addPositionalArgument(QStringLiteral("TABLE"),
                                 QStringLiteral("The stimulus table (default %1). / 題目表（預設 %1）。")
                                     .arg(fixednames::kTable),
                                 QStringLiteral("[TABLE]"));
    parser.addPositionalArgument(QStringLiteral("SOUND_FOLDER"),
                                 QStringLiteral("The sound folder (default %1). / 音檔資料夾（預設 %1）。")
                                     .arg(fixednames::kSoundFolder),
                                 QStringLiteral("[SOUND_FOLDER]"));

    if (!parser.parse(QCoreApplication::arguments())) {
        write(stderr, (QStringLiteral("tovi-check：%1\n").arg(parser.errorText()) +
                       QStringLiteral("請用 tovi-check --help 查看用法。\n")).toUtf8());
        return 2;
    }
    if (parser.isSet(help)) {
        write(stdout, parser.helpText().toUtf8());
        return 0;
    }
    if (parser.isSet(version)) {
        write(stdout, QStringLiteral("tovi-check %1\n").arg(QCoreApplication::applicationVersion()).toUtf8());
        return 0;
    }
    const QStringList args = parser.positionalArguments();
    if (args.size() > 2) {
        write(stderr, QStringLiteral("tovi-check：引數太多；用法：tovi-check [TABLE] [SOUND_FOLDER]\n").toUtf8());
        return 2;
    }
    const QString table = args.size() > 0 ? args[0] : fixednames::kTable;
    const QString folder = args.size() > 1 ? args[1] : fixednames::kSoundFolder;

    if (parser.isSet(playOption) && !parser.isSet(calibrateOption)) {
        write(stderr, QStringLiteral("tovi-check：--play 只能和 --calibrate 一起用。\n").toUtf8());
        return 2;
    }
    const bool calibrating = parser.isSet(calibrateOption);
    if (calibrating && parser.isSet(json)) {
        // A program reading JSON would get text instead.
        write(stderr, QStringLiteral("tovi-check：--json 不能和 --calibrate 一起用。\n").toUtf8());
        return 2;
    }

    const TableResult loaded = loadStimulusTable(table);
    if (!loaded.ok()) {
        if (parser.isSet(json))
            write(stdout, tableFailureJson(table, loaded.error));
        else
            write(stderr, tableFailureText(loaded.error, table != fixednames::kTable).toUtf8());
        return 2;
    }
    if (calibrating)
        return calibrate(loaded.table, table, folder, parser.isSet(playOption));

    const std::unique_ptr<BoundedDeviceCheck> device = defaultOutputCheck();
    const CheckReport report = checkStimuli(loaded.table, table, folder,
                                            [&](const QVector<SoundFormat> &formats) { return device->ask(formats); });
    write(stdout, parser.isSet(json) ? reportJson(report) : reportText(report).toUtf8());
    if (device->abandoned()) {
        // A thread is still inside the audio library, waiting for a server
        // that does not answer. Returning would run the destructors and exit
        // handlers of the libraries (Qt's, PortAudio's, ALSA's) under it, and
        // could wait on it for ever; _Exit ends the process at once, without
        // them. The report is written and flushed (write() flushes), and
        // tovi-check holds nothing else that needs ending: no file is open
        // for writing.
        std::fflush(stderr);
        std::_Exit(report.exitCode());
    }
    return report.exitCode();
}
