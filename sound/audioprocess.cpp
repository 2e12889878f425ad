#include "audioprocess.h"

#include "soundplayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <cstdio>

namespace {

// The error lines kept for errorLines(), and the longest line kept whole.
constexpr std::size_t kKeptLines = 40;
constexpr int kLongestLine = 4096;

QString helperEnded(const QProcess &p)
{
    if (p.exitStatus() == QProcess::CrashExit)
        return QStringLiteral("播放程式意外結束（%1）").arg(p.errorString());
    return QStringLiteral("播放程式意外結束（結束碼 %1）").arg(p.exitCode());
}

} // namespace

AudioProcess &AudioProcess::instance()
{
    // Never destroyed: ended by shutdown() while the application still runs.
    static AudioProcess *p = new AudioProcess;
    return *p;
}

QString AudioProcess::programPath()
{
    const QString given = qEnvironmentVariable("TOVI_AUDIO_PROGRAM");
    if (!given.isEmpty())
        return given;
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("tovi-audio.exe");
#else
    const QString name = QStringLiteral("tovi-audio");
#endif
    const QDir here(QCoreApplication::applicationDirPath());
    const QString beside = here.filePath(name);
    const QString installed = QDir::cleanPath(here.filePath(QStringLiteral(TOVI_AUDIO_INSTALLED_BESIDE "/") + name));
    if (!QFileInfo::exists(beside) && QFileInfo::exists(installed))
        return installed;
    return beside;
}

qint64 AudioProcess::msSinceStart() const
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

void AudioProcess::launch()
{
    ensureRunning(nullptr);
}

bool AudioProcess::ensureRunning(QString *error)
{
    readMessages();
    if (process_ && process_->state() == QProcess::Running && !state_.stuck && !flooding_ && !reader_.failed())
        return true;
    // Gone wrong or gone: a new helper, unless they keep going wrong.
    const bool again = process_ || restartDue_;
    end(false);
    restartDue_ = false;
    if (again) {
        const qint64 now = msSinceStart();
        while (!restarts_.empty() && now - restarts_.front() >= kRestartWindowMs)
            restarts_.pop_front();
        if (int(restarts_.size()) >= kRestartLimit) {
            restartDue_ = true;
            if (error)
                *error = QStringLiteral("播放程式 %1 秒內停止了 %2 次，暫時不再啟動；請稍候再播放")
                             .arg(kRestartWindowMs / 1000)
                             .arg(kRestartLimit);
            return false;
        }
        restarts_.push_back(now);
    }

    const QString program = programPath();
    auto *p = new QProcess;
    p->setProgram(program);
    p->setProcessChannelMode(QProcess::SeparateChannels);
    QObject::connect(p, &QProcess::readyReadStandardOutput, p, [this] {
        readMessages();
        if (state_.stuck)
            replaceSoon();
    });
    QObject::connect(p, &QProcess::readyReadStandardError, p, [this] {
        readErrors();
        if (flooding_)
            replaceSoon();
    });
    QObject::connect(p, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), p, [this] {
        if (!ending_ && !flooding_) {
            ++done_.helpersFailed;
            replaceSoon();
        }
    });
    p->start(QIODevice::ReadWrite);
    if (!p->waitForStarted(SoundPlayer::kWaitMs)) {
        if (error)
            *error = QStringLiteral("無法啟動播放程式 %1（%2）").arg(QDir::toNativeSeparators(program), p->errorString());
        p->kill();
        p->waitForFinished(1000);
        delete p;
        return false;
    }
    process_ = p;
    ++serial_;
    ++done_.helpersStarted;
    lastHeardMs_ = msSinceStart();
    return true;
}

// Sends `m` and waits for the helper's answer in `answer`; otherwise the
// reason in `error`.
AudioProcess::Outcome AudioProcess::request(const AudioMessage &m, AudioMessage *answer, QString *error)
{
    const QByteArray frame = encodeAudioMessage(m);
    if (frame.size() - 4 > int(kMaxAudioMessageBytes)) {
        // The helper would take it for a broken pipe.
        if (error)
            *error = QStringLiteral("路徑太長（%1 個字元）").arg(m.text.size());
        return NoHelper;
    }
    if (!ensureRunning(error))
        return NoHelper;
    result_.reset();
    process_->write(frame);
    lastHeardMs_ = msSinceStart();
    const qint64 askedMs = lastHeardMs_;
    for (;;) {
        readMessages();
        if (result_) {
            *answer = *result_;
            result_.reset();
            return Answered;
        }
        QString why;
        if (reader_.failed())
            why = QStringLiteral("播放程式的回覆無法辨識");
        else if (msSinceStart() - askedMs >= kRequestLimitMs)
            why = QStringLiteral("%1 秒內沒有讀完音檔：檔案所在的磁碟或網路沒有回應").arg(kRequestLimitMs / 1000);
        else if (flooding_ || msSinceStart() - lastHeardMs_ >= kSilentMs)
            why = SoundPlayer::notAnswering();
        else if (process_->state() != QProcess::Running)
            why = helperEnded(*process_);
        if (!why.isEmpty()) {
            replace();
            if (error)
                *error = why;
            return HelperFailed;
        }
        process_->waitForReadyRead(50);
    }
}

bool AudioProcess::play(const QString &path, QString *error)
{
    // The helper resolves nothing against a folder of its own.
    AudioMessage m;
    m.kind = AudioMessage::Play;
    m.text = QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
    QElapsedTimer clock;
    clock.start();
    QString firstWhy;
    for (int attempt = 0;; ++attempt) {
        AudioMessage answer;
        QString why;
        const Outcome outcome = request(m, &answer, &why);
        if (outcome == Answered) {
            // A server that did not take the sound may take the next one; a
            // player stuck in the library says so, and its helper is
            // replaced then.
            if (!answer.ok && error)
                *error = answer.text;
            return answer.ok;
        }
        // A helper that went wrong at once (a library thread flooding, a
        // crash) is replaced, and the sound tried once more on the new one
        // while the click is recent. The first helper's failure is the reason
        // given, also when no new one may start.
        if (attempt == 0)
            firstWhy = why;
        if (attempt > 0 || outcome == NoHelper || clock.elapsed() >= SoundPlayer::kWaitMs / 2) {
            if (error)
                *error = attempt > 0 && outcome == NoHelper ? firstWhy : why;
            return false;
        }
    }
}

void AudioProcess::stop()
{
    if (!process_ || process_->state() != QProcess::Running)
        return;
    AudioMessage m;
    m.kind = AudioMessage::Stop;
    AudioMessage answer;
    request(m, &answer, nullptr);
}

void AudioProcess::shutdown()
{
    end(true);
    restarts_.clear();
    restartDue_ = false;
}

bool AudioProcess::isActive()
{
    readMessages();
    return process_ && process_->state() == QProcess::Running && state_.active;
}

AudioProcess::Stats AudioProcess::stats()
{
    readMessages();
    Stats s = done_;
    s.underflows += state_.underflows;
    s.streamsOpened += state_.streamsOpened;
    s.reinitialisations += state_.reinitialisations;
    return s;
}

void AudioProcess::readMessages()
{
    if (!process_)
        return;
    // Outside the window's loop and the waits here, nothing else takes what
    // the helper wrote from the pipe.
    for (int i = 0; i < 64 && process_->waitForReadyRead(0); ++i) {
    }
    reader_.append(process_->readAllStandardOutput());
    while (const std::optional<AudioMessage> m = reader_.next()) {
        lastHeardMs_ = msSinceStart();
        state_ = m->state;
        if (m->kind == AudioMessage::Result)
            result_ = *m;
    }
}

void AudioProcess::readErrors()
{
    if (!process_)
        return;
    const QByteArray bytes = process_->readAllStandardError();
    if (bytes.isEmpty())
        return;
    const qint64 now = msSinceStart();
    if (now - errorWindowMs_ >= 1000) {
        errorWindowMs_ = now;
        errorBytesInWindow_ = 0;
    }
    errorBytesInWindow_ += bytes.size();
    if (!flooding_ && errorBytesInWindow_ > kFloodBytesPerSecond) {
        flooding_ = true;
        // Ended at once: while it writes, Qt's waits for its output read its
        // error output over and over and do not return.
        process_->kill();
    }
    // Line by line, as long as lines are passed on or kept; of a flood only
    // its first lines are shown and the rest counted.
    partialLine_ += bytes;
    int from = 0;
    while (!flooding_ || linesForwarded_ < kForwardedLines) {
        const int nl = partialLine_.indexOf('\n', from);
        if (nl < 0 && partialLine_.size() - from <= kLongestLine)
            break;
        const int to = nl >= 0 ? nl : from + kLongestLine;
        const QString line = QString::fromLocal8Bit(partialLine_.mid(from, to - from)).trimmed();
        from = nl >= 0 ? nl + 1 : to;
        lastLines_.push_back(line);
        if (lastLines_.size() > kKeptLines)
            lastLines_.pop_front();
        if (linesForwarded_ < kForwardedLines) {
            std::fprintf(stderr, "tovi-audio: %s\n", line.toLocal8Bit().constData());
            ++linesForwarded_;
        } else {
            ++linesHeld_;
        }
    }
    if (flooding_) {
        linesHeld_ += int(std::count(partialLine_.cbegin() + from, partialLine_.cend(), '\n'));
        partialLine_.clear();
    } else {
        partialLine_.remove(0, from);
    }
}

void AudioProcess::end(bool ask)
{
    if (!process_)
        return;
    ending_ = true;
    if (ask && process_->state() == QProcess::Running) {
        AudioMessage quit;
        quit.kind = AudioMessage::Quit;
        process_->write(encodeAudioMessage(quit));
        process_->closeWriteChannel();
        // It ends its player first, within the player's own bound.
        if (process_->waitForFinished(SoundPlayer::kWaitMs + 1000)) {
            if (process_->exitStatus() == QProcess::CrashExit || process_->exitCode() != 0)
                ++done_.helpersFailed;
        } else {
            process_->kill();
        }
    } else {
        process_->kill();
    }
    process_->waitForFinished(1000);
    if (!flooding_)
        readErrors();
    if (linesHeld_ > 0)
        std::fprintf(stderr, "tovi-audio: %d more lines not shown\n", linesHeld_);
    std::fflush(stderr);
    done_.underflows += state_.underflows;
    done_.streamsOpened += state_.streamsOpened;
    done_.reinitialisations += state_.reinitialisations;
    if (process_->state() == QProcess::NotRunning) {
        delete process_;
    } else {
        // Killed but not yet gone (a thread in a driver that does not let
        // go): deleting it would wait up to 30 s for it. It goes once it ends.
        process_->disconnect();
        QObject::connect(process_, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process_,
                         &QObject::deleteLater);
    }
    process_ = nullptr;
    ending_ = false;
    reader_ = AudioMessageReader();
    state_ = PlayerState();
    result_.reset();
    flooding_ = false;
    errorBytesInWindow_ = 0;
    linesForwarded_ = 0;
    linesHeld_ = 0;
    partialLine_.clear();
}

void AudioProcess::replace()
{
    // A flooding helper was already killed when its flood was found.
    if (process_ && (process_->state() == QProcess::Running || flooding_))
        ++done_.helpersReplaced;
    end(false);
    restartDue_ = true;
    // Started now, it finds the audio server while the examiner reads the box.
    ensureRunning(nullptr);
}

// From the helper's signals, which must not delete it: once the window's
// loop runs again, and only if that helper is still the one.
void AudioProcess::replaceSoon()
{
    if (!context_)
        context_ = new QObject;
    const std::uint64_t serial = serial_;
    QMetaObject::invokeMethod(
        context_,
        [this, serial] {
            if (serial_ != serial || !process_)
                return;
            readMessages();
            // It may have come back meanwhile, and be playing a sound.
            if (state_.stuck || flooding_ || reader_.failed() || process_->state() != QProcess::Running)
                replace();
        },
        Qt::QueuedConnection);
}

AudioSession::AudioSession(Start start)
{
    if (start == Now)
        AudioProcess::instance().launch();
}

AudioSession::~AudioSession()
{
    AudioProcess::instance().shutdown();
}
