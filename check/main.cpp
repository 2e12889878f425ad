// tovi-check: checks a listening test's table and sounds before a listener sits down.
#include "fixednames.h"
#include "stimuluscheck.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

void write(FILE *to, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), to);
    std::fflush(to);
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
        "3 每個音檔都能讀取，但輸出裝置未確認（沒有輸出裝置，或音訊伺服器沒有回應）。"));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help. / 顯示這段說明。"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print the report as JSON. / 以 JSON 格式輸出報告。"));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version. / 顯示版本。"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(json);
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

    const TableResult loaded = loadStimulusTable(table);
    if (!loaded.ok()) {
        if (parser.isSet(json))
            write(stdout, tableFailureJson(table, loaded.error));
        else
            write(stderr, tableFailureText(loaded.error, table != fixednames::kTable).toUtf8());
        return 2;
    }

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
