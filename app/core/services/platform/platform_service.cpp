/*
 * Implements the app's platform operations: clipboard calls go straight to the bridge, recorder
 * calls to the host channel, and sound to one shared player. Recording is a pair of calls that
 * share the file path and start time: startRecording() sets them, stopRecording() turns them into
 * bytes and a length. Playback is guarded by a generation number that playAudio() and stopAudio()
 * raise, so a request overtaken while waiting gives up. Coroutines that use members after a wait
 * first check a token that the destructor kills.
 */
#include "app/core/services/platform/platform_service.h"

#include "app/core/services/platform/audio_duration_probe.h"
#include "app/core/services/platform/audio_player.h"
#include "app/core/services/platform/image_picker.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/time/scheduler.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ostrel {

namespace {

const QString kRecorderChannel = QStringLiteral("recorder");

/// Sends "stop" and forgets the answer and every failure.
QCoro::Task<void> stopQuietly(QCoro::Task<QVariant> stopping) {
    // The call is already under way when its task arrives here; awaiting it gives its exception a
    // place to end.
    try {
        co_await std::move(stopping);
    } catch (const std::exception&) {
    }
}

}  // namespace

// m_clipboard and m_audioCacheResolve are initialised from m_deps, so m_deps must stay declared
// before them. setAudioCacheResolve() later replaces the member, not the copy in m_deps.
ChannelPlatformService::ChannelPlatformService(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      m_deps(std::move(dependencies)),
      m_clipboard(m_deps.bus),
      m_audioCacheResolve(m_deps.audioCacheResolve) {
    // This link lasts as long as the service, while the completion link is renewed for each
    // playback.
    if (m_deps.player)
        connect(m_deps.player.get(), &AudioPlayer::positionChanged, this, &ChannelPlatformService::audioPositionChanged);
}

ChannelPlatformService::~ChannelPlatformService() {
    // Killed first, so a coroutine that resumes later sees a dead token before it touches a
    // member.
    m_alive.kill();
    // QObject would drop this connection only after the members its lambda uses are destroyed.
    QObject::disconnect(m_completionSubscription);
}

// ---- clipboard -------------------------------------------------------------------------------

QCoro::Task<bool> ChannelPlatformService::writeClipboardFiles(const QStringList& paths) {
    return m_clipboard.writeClipboardFiles(paths);
}

QCoro::Task<bool> ChannelPlatformService::writeClipboardImage(QByteArray bytes) {
    return m_clipboard.writeClipboardImage(std::move(bytes));
}

QCoro::Task<std::optional<ClipboardImage>> ChannelPlatformService::readClipboardImage() {
    return m_clipboard.readClipboardImage();
}

QCoro::Task<QStringList> ChannelPlatformService::readClipboardFiles() { return m_clipboard.readClipboardFiles(); }

QCoro::Task<std::optional<QString>> ChannelPlatformService::readClipboardTextNative() {
    return m_clipboard.readClipboardTextNative();
}

QCoro::Task<std::optional<QString>> ChannelPlatformService::readClipboardText() {
    return m_clipboard.readClipboardText();
}

// ---- recorder --------------------------------------------------------------------------------

QCoro::Task<QVariant> ChannelPlatformService::callRecorder(QString method, QVariant arguments) {
    // Thrown inside a coroutine, this is held in the task and surfaces at the caller's co_await,
    // inside its try block.
    if (!m_deps.bus) throw NotImplementedException(MethodChannelBus::fullName(kRecorderChannel), method);
    auto calling = m_deps.bus->invoke(ChannelSide::App, kRecorderChannel, method, arguments);
    QVariant answer = co_await calling;
    co_return answer;
}

QCoro::Task<QString> ChannelPlatformService::checkMicPermission() {
    try {
        auto calling = callRecorder(QStringLiteral("checkPermission"));
        const QVariant answer = co_await calling;
        if (const auto status = channelString(answer)) co_return *status;
    } catch (const std::exception& e) {
        qDebug().noquote() << "[recorder] checkPermission failed:" << e.what();
    }
    // Reached after a failure and also when the answer is not a string.
    co_return QStringLiteral("prompt");
}

QCoro::Task<bool> ChannelPlatformService::requestMicPermission() {
    try {
        auto calling = callRecorder(QStringLiteral("requestPermission"));
        const QVariant answer = co_await calling;
        co_return channelBool(answer).value_or(false);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[recorder] requestPermission failed:" << e.what();
    }
    co_return false;
}

QCoro::Task<bool> ChannelPlatformService::startRecording() {
    const AliveToken alive = m_alive.token();
    auto requesting = requestMicPermission();
    const bool granted = co_await requesting;
    // The user may take long to answer the permission request, and the service may be gone by
    // then; the members below must not be touched in that case.
    if (!granted || !alive) co_return false;

    const qint64 now = m_deps.scheduler->nowMs();
    // The time keeps file names apart: at 5000 ms the file is "voice_5000.m4a".
    m_recordingPath = QDir(AppPaths::privateTempDir()).filePath(QStringLiteral("voice_%1.m4a").arg(now));
    // stopRecording() measures from here, before the host has confirmed the start.
    m_recordingStartMs = now;
    try {
        auto starting = callRecorder(QStringLiteral("start"), QVariantMap{{QStringLiteral("path"), m_recordingPath}});
        co_await starting;
        co_return true;
    } catch (const NotImplementedException&) {
        qDebug().noquote() << "[recorder] MethodChannel recorder not available";
    } catch (const std::exception& e) {
        qDebug().noquote() << "[recorder] startRecording error:" << e.what();
    }
    co_return false;
}

QCoro::Task<std::optional<AudioRecordingResult>> ChannelPlatformService::stopRecording() {
    const AliveToken alive = m_alive.token();
    // Taken before the host is asked to stop, so the time it needs to finish the file is not
    // counted. Without a start time the length is 0.
    const qint64 elapsedMs = m_recordingStartMs ? m_deps.scheduler->nowMs() - *m_recordingStartMs : 0;
    const int seconds = int(elapsedMs / 1000);
    try {
        auto stopping = callRecorder(QStringLiteral("stop"));
        co_await stopping;
        if (!alive) co_return std::nullopt;
        const QString path = m_recordingPath;
        // Covers a stop without a start, and a recorder that left no file.
        if (path.isEmpty() || !QFileInfo(path).isFile()) co_return std::nullopt;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) throw AppException(QStringLiteral("cannot read ") + file.errorString());
        // Whole seconds, rounded down but at least 1: 2700 ms gives 2, and 400 ms gives 0, raised
        // to 1.
        AudioRecordingResult result{file.readAll(), std::max(1, seconds), QStringLiteral("audio/mp4")};
        file.close();
        // Deleted once the bytes are in memory; when the file cannot be opened, it stays on disk.
        QFile::remove(path);
        co_return result;
    } catch (const NotImplementedException&) {
    } catch (const std::exception& e) {
        qDebug().noquote() << "[recorder] stopRecording error:" << e.what();
    }
    co_return std::nullopt;
}

void ChannelPlatformService::cancelRecording() {
    fireAndForget(stopQuietly(callRecorder(QStringLiteral("stop"))), QStringLiteral("cancelRecording"));
    if (!m_recordingPath.isEmpty()) QFile::remove(m_recordingPath);
}

// ---- audio -----------------------------------------------------------------------------------

void ChannelPlatformService::fireCompletion() {
    // The callback is taken out before it runs, so it fires at most once even if it calls back
    // into stopAudio() or playAudio().
    if (auto done = std::exchange(m_onComplete, nullptr)) done();
}

QCoro::Task<bool> ChannelPlatformService::playAudio(QString url, std::function<void()> onComplete) {
    // Must come before the new callback is stored, or stopAudio() would fire that one instead of
    // the previous playback's.
    stopAudio();
    // If stopAudio() has just moved the number to 5, this playback is 6. A stop during the waits
    // below makes it 7, and the mismatch marks this request as overtaken.
    const quint64 generation = ++m_playGeneration;
    const AliveToken alive = m_alive.token();
    m_onComplete = std::move(onComplete);
    QObject::disconnect(m_completionSubscription);
    if (m_deps.player)
        m_completionSubscription = connect(m_deps.player.get(), &AudioPlayer::completed, this, [this] { fireCompletion(); });

    // The network address is the default; a failed or empty cache lookup leaves it in place.
    AudioSource source{url, false};
    if (m_audioCacheResolve) {
        try {
            auto resolving = m_audioCacheResolve(url);
            const QString path = co_await resolving;
            if (!path.isEmpty()) source = AudioSource{path, true};
        } catch (const std::exception& e) {
            qDebug().noquote() << "[audio] no local copy, playing from the network:" << e.what();
        }
    }
    // The token is tested first because the generation may not be read once the service is gone.
    // No callback is fired here: the stopAudio() that overtook this request has already done so.
    if (!alive || m_playGeneration != generation) co_return false;

    try {
        if (!m_deps.player) throw AppException(QStringLiteral("no audio player"));
        // This copy keeps the player alive through the wait, even if the service is destroyed.
        std::shared_ptr<AudioPlayer> player = m_deps.player;
        auto starting = player->play(source);
        co_await starting;
        co_return true;
    } catch (const std::exception& e) {
        qDebug().noquote() << "[audio] playAudio failed url=" + url + " err=" + QString::fromUtf8(e.what());
    }
    // A failed start also ends the playback for the caller, so its callback runs, unless a newer
    // request has taken over.
    if (alive && m_playGeneration == generation) fireCompletion();
    co_return false;
}

void ChannelPlatformService::stopAudio() {
    // Raised first, so a playAudio() still waiting is outdated before the player or a callback
    // runs.
    ++m_playGeneration;
    if (m_deps.player) m_deps.player->stop();
    QObject::disconnect(m_completionSubscription);
    m_completionSubscription = {};
    // Stopping counts as completion. If the player already reported it during stop(), the callback
    // is gone and this does nothing.
    fireCompletion();
}

QMetaObject::Connection ChannelPlatformService::subscribeAudioPosition(QObject* context,
                                                                       std::function<void(qint64)> onPosition) {
    // The connection ends with `context` or with the service. Positions come from the shared
    // player, whichever sound it is playing.
    return connect(this, &ChannelPlatformService::audioPositionChanged, context,
                   [onPosition = std::move(onPosition)](qint64 ms) { onPosition(ms); });
}

QCoro::Task<std::optional<qint64>> ChannelPlatformService::probeAudioDurationMs(const QString& url) {
    if (url.isEmpty() || !m_audioCacheResolve) co_return std::nullopt;
    // `url` is a reference that may not outlive the first wait, so the coroutine keeps its own
    // copy. The scheduler is copied too, and nothing after that wait touches the service.
    const QString address = url;
    std::shared_ptr<Scheduler> scheduler = m_deps.scheduler;
    try {
        auto resolving = m_audioCacheResolve(address);
        const QString path = co_await resolving;
        // Without a local copy the length stays unknown; the network address is not probed.
        if (path.isEmpty()) co_return std::nullopt;
        auto probing = probeAudioFileDurationMs(path, scheduler, probeBound);
        const std::optional<qint64> duration = co_await probing;
        co_return duration;
    } catch (const std::exception& e) {
        qDebug().noquote() << "[audio] duration probe failed:" << e.what();
    }
    co_return std::nullopt;
}

// ---- image picker ----------------------------------------------------------------------------

QCoro::Task<std::optional<PickedImage>> ChannelPlatformService::pickImage() {
    // Unlike the recorder and audio calls, a failure here reaches the caller, which can tell it
    // from a cancelled choice.
    if (!m_deps.imagePicker) throw AppException(QStringLiteral("no image picker"));
    // Holds the picker for as long as its dialog is awaited, independent of the service's
    // lifetime.
    std::shared_ptr<ImagePicker> picker = m_deps.imagePicker;
    auto picking = picker->pickImage();
    std::optional<PickedImage> picked = co_await picking;
    co_return picked;
}

}  // namespace ostrel
