// tovi-check: checks a listening test's table and sounds before a listener sits down.
#include "fixednames.h"
#include "stimuluscheck.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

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
        "says, candidates whose sample rate or channel count differ, and candidates more than 3 dB\n"
        "apart in loudness (RMS, dBFS).\n"
        "Exit status: 0 every sound will play, 1 some will not, 2 the table cannot be read.\n"
        "\n"
        "在開始聽力測驗之前檢查測驗：以程式本身的方式讀取題目表，讀取音檔資料夾中每一題的三個音檔，\n"
        "並報告不存在、無法讀取、沒有聲音或預設輸出裝置不能播放的音檔，比檔頭記載的短的音檔，\n"
        "取樣率或聲道數不一致的選項，以及響度（RMS，dBFS）相差超過 3 dB 的兩個選項。\n"
        "結束狀態：0 每個音檔都能播放，1 有音檔不能播放，2 題目表無法讀取。"));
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

    PortAudioOutput device;
    const CheckReport report = checkStimuli(loaded.table, table, folder, &device);
    write(stdout, parser.isSet(json) ? reportJson(report) : reportText(report).toUtf8());
    return report.exitCode();
}
