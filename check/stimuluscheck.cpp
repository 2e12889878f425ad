#include "stimuluscheck.h"

#include "fixednames.h"
#include "soundplayer.h"
#include "systemreason.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPair>
#include <cmath>
#include <portaudio.h>
#include <sndfile.h>

namespace {

const QString kRoleNames[3] = {QStringLiteral("題目"), QStringLiteral("左邊"), QStringLiteral("右邊")};
const char *const kRoleKeys[3] = {"question", "left", "right"};

QString dbText(double db)
{
    return QString::number(db, 'f', 1);
}

QString loudnessText(const SoundCheck &s)
{
    return s.silent ? QStringLiteral("靜音") : dbText(s.rmsDbfs) + QStringLiteral(" dBFS");
}

QString secondsText(double seconds)
{
    return QString::number(seconds, 'f', 3);
}

void measure(SoundCheck &check, const DecodedSound &sound)
{
    check.sampleRate = sound.sampleRate;
    check.channels = sound.channels;
    check.frames = qint64(sound.frames());
    check.claimedFrames = sound.claimedFrames;
    check.estimatedLength = (sound.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
    double sum = 0;
    for (const std::int16_t s : sound.samples)
        sum += double(s) * double(s);
    check.silent = sum == 0;
    if (!check.silent)
        check.rmsDbfs = 20 * std::log10(std::sqrt(sum / double(sound.samples.size())) / 32768.0);
}

// Findings for the sounds themselves, at the item that uses them.
void soundFindings(ItemCheck &item, const QVector<SoundCheck> &sounds)
{
    for (int r = 0; r < 3; ++r) {
        const SoundCheck &s = sounds[item.sounds[r]];
        if (s.status == SoundCheck::Missing) {
            item.findings.push_back({Finding::MissingSound, QStringLiteral("%1音檔不存在：%2").arg(kRoleNames[r], s.path)});
            continue;
        }
        if (s.status == SoundCheck::Undecodable) {
            item.findings.push_back(
                {Finding::UndecodableSound, QStringLiteral("%1音檔無法讀取：%2（%3）").arg(kRoleNames[r], s.path, s.error)});
            continue;
        }
        if (s.device == SoundCheck::Refused)
            item.findings.push_back({Finding::DeviceRefuses,
                                     QStringLiteral("輸出裝置不能播放%1音檔（%2 Hz，%3 聲道）：%4（%5）")
                                         .arg(kRoleNames[r])
                                         .arg(s.sampleRate)
                                         .arg(s.channels)
                                         .arg(s.path, s.deviceError)});
        if (s.silent) {
            const QString why = s.frames == 0 ? QStringLiteral("沒有任何樣本") : QStringLiteral("每個樣本都是 0");
            item.findings.push_back(
                {Finding::SilentSound, QStringLiteral("%1音檔沒有聲音：%2（%3）").arg(kRoleNames[r], s.path, why)});
        }
        if (s.shorterThanHeader())
            item.findings.push_back({Finding::ShorterThanHeader,
                                     QStringLiteral("%1音檔比檔頭記載的短：%2 只有 %3 秒，檔頭記載 %4 秒")
                                         .arg(kRoleNames[r], s.path, secondsText(s.seconds()), secondsText(s.claimedSeconds()))});
    }
}

// What besides the voice tells the candidates apart: compared among the sounds that could be read.
void fairnessFindings(ItemCheck &item, const QVector<SoundCheck> &sounds)
{
    const SoundCheck *s[3];
    for (int r = 0; r < 3; ++r)
        s[r] = &sounds[item.sounds[r]];
    auto good = [&](int r) { return s[r]->status == SoundCheck::Good; };

    auto compare = [&](Finding::Kind kind, int SoundCheck::*field, const QString &what, const QString &unit) {
        bool differ = false;
        for (int a = 0; a < 3; ++a)
            for (int b = a + 1; b < 3; ++b)
                if (good(a) && good(b) && s[a]->*field != s[b]->*field)
                    differ = true;
        if (!differ)
            return;
        QStringList parts;
        for (int r = 0; r < 3; ++r)
            if (good(r))
                parts << QStringLiteral("%1 %2%3").arg(kRoleNames[r]).arg(s[r]->*field).arg(unit);
        item.findings.push_back({kind, QStringLiteral("%1不一致：%2").arg(what, parts.join(QStringLiteral("，")))});
    };
    compare(Finding::RateDiffers, &SoundCheck::sampleRate, QStringLiteral("取樣率"), QStringLiteral(" Hz"));
    compare(Finding::ChannelsDiffer, &SoundCheck::channels, QStringLiteral("聲道數"), QStringLiteral(" 聲道"));

    // A silent candidate is a problem of its own, not a loudness difference.
    const SoundCheck &l = *s[int(SoundRole::Left)];
    const SoundCheck &r = *s[int(SoundRole::Right)];
    if (good(int(SoundRole::Left)) && good(int(SoundRole::Right)) && !l.silent && !r.silent &&
        std::fabs(l.rmsDbfs - r.rmsDbfs) > kLoudnessTolerance)
        item.findings.push_back({Finding::LoudnessDiffers, QStringLiteral("左右兩個選項的響度相差 %1 dB（左邊 %2，右邊 %3）")
                                                                .arg(dbText(std::fabs(l.rmsDbfs - r.rmsDbfs)),
                                                                     loudnessText(l), loudnessText(r))});
}

// Display width in a terminal: CJK and full-width characters take two columns.
int displayWidth(const QString &text)
{
    int width = 0;
    for (const uint c : text.toUcs4()) {
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                          (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                          (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
        width += wide ? 2 : 1;
    }
    return width;
}

// Rows of cells, each column as wide as its widest cell; the last column is not padded.
QString alignedTable(const QVector<QStringList> &rows)
{
    QVector<int> widths;
    for (const QStringList &row : rows)
        for (int c = 0; c < row.size(); ++c) {
            if (widths.size() <= c)
                widths.push_back(0);
            widths[c] = std::max(widths[c], displayWidth(row[c]));
        }
    QString out;
    for (const QStringList &row : rows) {
        QString line;
        for (int c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size())
                line += QString(widths[c] - displayWidth(row[c]) + 2, QLatin1Char(' '));
        }
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        out += line + QLatin1Char('\n');
    }
    return out;
}

QString statusName(SoundCheck::Status status)
{
    switch (status) {
    case SoundCheck::Good: return QStringLiteral("ok");
    case SoundCheck::Missing: return QStringLiteral("missing");
    case SoundCheck::Undecodable: return QStringLiteral("undecodable");
    }
    return QString();
}

QString deviceName(SoundCheck::Device device)
{
    switch (device) {
    case SoundCheck::NotAsked: return QStringLiteral("not-asked");
    case SoundCheck::Accepted: return QStringLiteral("accepted");
    case SoundCheck::Refused: return QStringLiteral("refused");
    }
    return QString();
}

QJsonObject summaryJson(const CheckReport &report)
{
    return QJsonObject{{QStringLiteral("items"), report.items.size()},
                       {QStringLiteral("sounds"), report.sounds.size()},
                       {QStringLiteral("problems"), report.problems()},
                       {QStringLiteral("warnings"), report.warnings()}};
}

} // namespace

bool SoundCheck::shorterThanHeader() const
{
    if (claimedFrames <= 0 || frames >= claimedFrames)
        return false;
    return !estimatedLength || frames < claimedFrames - claimedFrames / 100;
}

int ItemCheck::problems() const
{
    int n = 0;
    for (const Finding &f : findings)
        n += f.isProblem() ? 1 : 0;
    return n;
}

int ItemCheck::warnings() const
{
    return findings.size() - problems();
}

int CheckReport::problems() const
{
    int n = 0;
    for (const ItemCheck &item : items)
        n += item.problems();
    return n;
}

int CheckReport::warnings() const
{
    int n = 0;
    for (const ItemCheck &item : items)
        n += item.warnings();
    return n;
}

PortAudioOutput::PortAudioOutput()
{
    silenceAudioLibraryProbes();
    const PaError err = Pa_Initialize();
    if (err != paNoError) {
        absent_ = QStringLiteral("音訊系統無法啟動：%1").arg(QString::fromLocal8Bit(Pa_GetErrorText(err)));
        return;
    }
    initialized_ = true;
    const PaDeviceIndex index = Pa_GetDefaultOutputDevice();
    const PaDeviceInfo *info = index == paNoDevice ? nullptr : Pa_GetDeviceInfo(index);
    if (!info) {
        absent_ = QStringLiteral("找不到預設的輸出裝置");
        return;
    }
    device_ = index;
    name_ = QString::fromUtf8(info->name);
}

PortAudioOutput::~PortAudioOutput()
{
    if (initialized_)
        Pa_Terminate();
}

QString PortAudioOutput::refusal(int rate, int channels)
{
    if (device_ < 0)
        return absent_;
    // The device and the parameters the player would open for this format.
    const PaStreamParameters out = outputParametersFor(rate, channels);
    if (out.device == paNoDevice)
        return absent_;
    const PaError err = Pa_IsFormatSupported(nullptr, &out, rate);
    return err == paFormatIsSupported ? QString() : QString::fromLocal8Bit(Pa_GetErrorText(err));
}

QString soundFormatName(int format)
{
    QStringList names;
    for (const int part : {format & SF_FORMAT_TYPEMASK, format & SF_FORMAT_SUBMASK}) {
        SF_FORMAT_INFO about{};
        about.format = part;
        if (part != 0 && sf_command(nullptr, SFC_GET_FORMAT_INFO, &about, sizeof about) == 0 && about.name)
            names << QString::fromUtf8(about.name);
    }
    return names.join(QStringLiteral(", "));
}

CheckReport checkStimuli(const StimulusTable &table, const QString &tablePath, const QString &folder,
                         OutputDevice *device, const SoundReader &reader)
{
    CheckReport report;
    report.table = tablePath;
    report.folder = folder;
    report.folderExists = QFileInfo(folder).isDir();
    if (device) {
        report.device.present = device->present();
        report.device.name = device->name();
        report.device.reason = device->absentReason();
    }

    QHash<QString, int> byPath;
    QHash<QPair<int, int>, QString> refusals; // by (rate, channels): the device is asked once per format
    auto soundAt = [&](const QString &name) {
        const QString path = soundPath(folder, name);
        const auto known = byPath.constFind(path);
        if (known != byPath.constEnd())
            return *known;
        SoundCheck check;
        check.path = path;
        // Read first; whether the file exists matters only when reading fails.
        // A sound without samples is read as one, to be reported as silent. A
        // link loop is there but cannot be read, as for the table.
        const DecodedSound sound = reader.decode(path);
        if (!sound.ok() && !sound.noSamples) {
            check.status = nothingAt(path) ? SoundCheck::Missing : SoundCheck::Undecodable;
            if (check.status == SoundCheck::Undecodable)
                check.error = sound.error;
        } else {
            check.status = SoundCheck::Good;
            check.format = soundFormatName(sound.format);
            measure(check, sound);
            if (device && device->present()) {
                const QPair<int, int> key(check.sampleRate, check.channels);
                auto asked = refusals.constFind(key);
                if (asked == refusals.constEnd())
                    asked = refusals.insert(key, device->refusal(check.sampleRate, check.channels));
                check.device = asked->isEmpty() ? SoundCheck::Accepted : SoundCheck::Refused;
                check.deviceError = *asked;
            }
        }
        report.sounds.push_back(check);
        byPath.insert(path, report.sounds.size() - 1);
        return report.sounds.size() - 1;
    };

    for (int i = 0; i < table.size(); ++i) {
        ItemCheck item;
        item.number = i + 1;
        item.names[0] = table.questions[i];
        item.names[1] = table.lefts[i];
        item.names[2] = table.rights[i];
        for (int r = 0; r < 3; ++r)
            item.sounds[r] = soundAt(item.names[r]);
        soundFindings(item, report.sounds);
        fairnessFindings(item, report.sounds);
        report.items.push_back(item);
    }
    return report;
}

QString reportText(const CheckReport &report)
{
    QString out = QStringLiteral("題目表：%1　音檔資料夾：%2\n").arg(report.table, report.folder);
    if (!report.folderExists)
        out += QStringLiteral("注意：音檔資料夾「%1」不存在。\n").arg(report.folder);
    if (report.device.present)
        out += QStringLiteral("輸出裝置：%1\n").arg(report.device.name);
    else
        out += QStringLiteral("輸出裝置：沒有（%1）。無法確認裝置能否播放這些音檔；這不算問題。\n").arg(report.device.reason);

    QVector<QStringList> items{{QStringLiteral("題號"), kRoleNames[0], kRoleNames[1], kRoleNames[2], QStringLiteral("結果")}};
    for (const ItemCheck &item : report.items) {
        QStringList said;
        for (const Finding &f : item.findings)
            said << (f.isProblem() ? QStringLiteral("問題：") : QStringLiteral("警告：")) + f.message;
        items.push_back({QString::number(item.number), item.names[0], item.names[1], item.names[2],
                         said.isEmpty() ? QStringLiteral("正常") : said.join(QStringLiteral("；"))});
    }
    out += QLatin1Char('\n') + alignedTable(items);

    QVector<QStringList> sounds{{QStringLiteral("音檔"), QStringLiteral("格式"), QStringLiteral("取樣率"), QStringLiteral("聲道"),
                                 QStringLiteral("長度"), QStringLiteral("響度"), QStringLiteral("輸出裝置")}};
    for (const SoundCheck &s : report.sounds) {
        if (s.status == SoundCheck::Missing) {
            sounds.push_back({s.path, QStringLiteral("不存在")});
            continue;
        }
        if (s.status == SoundCheck::Undecodable) {
            sounds.push_back({s.path, QStringLiteral("無法讀取")});
            continue;
        }
        QString device = QStringLiteral("未確認");
        if (s.device == SoundCheck::Accepted)
            device = QStringLiteral("可以播放");
        else if (s.device == SoundCheck::Refused)
            device = QStringLiteral("不能播放：%1").arg(s.deviceError);
        sounds.push_back({s.path, s.format.isEmpty() ? QStringLiteral("（不明）") : s.format,
                          QStringLiteral("%1 Hz").arg(s.sampleRate), QString::number(s.channels),
                          QStringLiteral("%1 秒").arg(secondsText(s.seconds())), loudnessText(s), device});
    }
    if (!report.sounds.isEmpty())
        out += QLatin1Char('\n') + alignedTable(sounds);

    out += QStringLiteral("\n%1 題，%2 個音檔，%3 個問題，%4 個警告：%5\n")
               .arg(report.items.size())
               .arg(report.sounds.size())
               .arg(report.problems())
               .arg(report.warnings())
               .arg(report.allPlay() ? QStringLiteral("每個音檔都能播放。") : QStringLiteral("有音檔不能播放。"));
    return out;
}

QString findingKindName(Finding::Kind kind)
{
    switch (kind) {
    case Finding::MissingSound: return QStringLiteral("missing");
    case Finding::UndecodableSound: return QStringLiteral("undecodable");
    case Finding::DeviceRefuses: return QStringLiteral("device");
    case Finding::SilentSound: return QStringLiteral("silent");
    case Finding::RateDiffers: return QStringLiteral("rate");
    case Finding::ChannelsDiffer: return QStringLiteral("channels");
    case Finding::LoudnessDiffers: return QStringLiteral("loudness");
    case Finding::ShorterThanHeader: return QStringLiteral("truncated");
    }
    return QString();
}

QByteArray reportJson(const CheckReport &report)
{
    QJsonArray sounds;
    for (const SoundCheck &s : report.sounds) {
        QJsonObject o{{QStringLiteral("path"), s.path}, {QStringLiteral("status"), statusName(s.status)}};
        if (s.status == SoundCheck::Undecodable)
            o.insert(QStringLiteral("error"), s.error);
        if (s.status == SoundCheck::Good) {
            o.insert(QStringLiteral("format"), s.format);
            o.insert(QStringLiteral("sampleRate"), s.sampleRate);
            o.insert(QStringLiteral("channels"), s.channels);
            o.insert(QStringLiteral("frames"), s.frames);
            o.insert(QStringLiteral("seconds"), s.seconds());
            o.insert(QStringLiteral("rmsDbfs"), s.silent ? QJsonValue() : QJsonValue(s.rmsDbfs));
            o.insert(QStringLiteral("device"), deviceName(s.device));
            if (s.device == SoundCheck::Refused)
                o.insert(QStringLiteral("deviceError"), s.deviceError);
        }
        sounds.append(o);
    }

    QJsonArray items;
    for (const ItemCheck &item : report.items) {
        QJsonObject names;
        for (int r = 0; r < 3; ++r)
            names.insert(QLatin1String(kRoleKeys[r]),
                         QJsonObject{{QStringLiteral("name"), item.names[r]},
                                     {QStringLiteral("path"), report.sounds[item.sounds[r]].path},
                                     {QStringLiteral("sound"), item.sounds[r]}});
        QJsonArray problems, warnings;
        for (const Finding &f : item.findings) {
            const QJsonObject o{{QStringLiteral("kind"), findingKindName(f.kind)}, {QStringLiteral("message"), f.message}};
            (f.isProblem() ? problems : warnings).append(o);
        }
        items.append(QJsonObject{{QStringLiteral("item"), item.number},
                                 {QStringLiteral("sounds"), names},
                                 {QStringLiteral("problems"), problems},
                                 {QStringLiteral("warnings"), warnings}});
    }

    QJsonObject device{{QStringLiteral("present"), report.device.present}};
    device.insert(report.device.present ? QStringLiteral("name") : QStringLiteral("reason"),
                  report.device.present ? report.device.name : report.device.reason);

    const QJsonObject root{{QStringLiteral("table"), report.table},
                           {QStringLiteral("folder"), report.folder},
                           {QStringLiteral("folderExists"), report.folderExists},
                           {QStringLiteral("device"), device},
                           {QStringLiteral("items"), items},
                           {QStringLiteral("sounds"), sounds},
                           {QStringLiteral("summary"), summaryJson(report)},
                           {QStringLiteral("allPlay"), report.allPlay()},
                           {QStringLiteral("exitCode"), report.exitCode()}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QString tableFailureText(const TableError &error, bool explicitlyNamed)
{
    QString text = QStringLiteral("無法讀取題目表：%1\n").arg(error.message);
    if (error.kind == TableError::Missing && explicitlyNamed)
        text += QStringLiteral("程式遇到不存在的題目表時會改讀預設的「%1」；要檢查那一份，請執行 tovi-check %1。\n")
                    .arg(fixednames::kTable);
    text += QStringLiteral("沒有檢查任何音檔。\n");
    return text;
}

namespace {

// The kind's name in the JSON; no default, so that a new kind is warned about here.
QLatin1String tableErrorKindName(TableError::Kind kind)
{
    switch (kind) {
    case TableError::None: return QLatin1String("none");
    case TableError::Missing: return QLatin1String("missing");
    case TableError::NotAFile: return QLatin1String("not-a-file");
    case TableError::Unreadable: return QLatin1String("unreadable");
    case TableError::Empty: return QLatin1String("empty");
    case TableError::InvalidUtf8: return QLatin1String("invalid-utf8");
    case TableError::BrokenQuoting: return QLatin1String("broken-quoting");
    case TableError::MissingColumns: return QLatin1String("missing-columns");
    case TableError::RowWidth: return QLatin1String("row-width");
    case TableError::WriteFailed: return QLatin1String("write-failed");
    }
    return QLatin1String();
}

} // namespace

QByteArray tableFailureJson(const QString &path, const TableError &error)
{
    const QJsonObject root{{QStringLiteral("table"), path},
                           {QStringLiteral("error"), QJsonObject{{QStringLiteral("kind"), tableErrorKindName(error.kind)},
                                                                 {QStringLiteral("message"), error.message}}},
                           {QStringLiteral("exitCode"), 2}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}
