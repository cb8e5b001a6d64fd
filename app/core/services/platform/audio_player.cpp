/*
 * Starts one sound at a time on a media playback and lets the caller await the moment it begins.
 * play() raises m_request, puts a completion in m_start and waits; the playback's events resolve
 * or reject it, and a later play() or stop() rejects it as overtaken. After the wait, the request
 * number tells whether the start is still the current one.
 */
#include "app/core/services/platform/audio_player.h"

#include "app/framework/errors/app_exception.h"
#include "app/framework/media/media_plugin.h"
#include "app/framework/media/media_plugin_loader.h"
#include "app/framework/time/scheduler.h"

#include <QPointer>
#include <QUrl>

namespace ostrel {

namespace {

/// A start that stop() or a newer play() made pointless.
class PlaybackOvertakenException : public AppException {
public:
    PlaybackOvertakenException() : AppException(QStringLiteral("another sound or a stop came first")) {}
};

// Ended counts as begun, so a sound short enough to be over at once still completes its start.
bool playing(MediaStatus status) {
    return status == MediaStatus::Buffering || status == MediaStatus::Buffered || status == MediaStatus::Ended;
}

}  // namespace

QtAudioPlayer::QtAudioPlayer(std::shared_ptr<Scheduler> scheduler, std::chrono::milliseconds startBound,
                             QObject* parent)
    : AudioPlayer(parent), m_scheduler(std::move(scheduler)), m_startBound(startBound) {}

QtAudioPlayer::~QtAudioPlayer() {
    // A play() that still waits is rejected now instead of being left to its time bound.
    overtakeStart();
    // What the playback says while it goes reaches nobody.
    m_playback.reset();
}

void QtAudioPlayer::ensurePlayback() {
    if (m_playback) return;
    QString failure;
    MediaPlugin* plugin = mediaPlugin(&failure);
    if (!plugin) throw AppException(failure);
    // Each event goes to the start that was waiting when it came, if one was.
    MediaPlayback::Events events;
    events.positionChanged = [this](qint64 ms) { Q_EMIT positionChanged(ms); };
    events.statusChanged = [this](MediaStatus status) {
        // Copied before completed() goes out: a listener may call play() from it and replace
        // m_start, and this event must not settle that newer start.
        std::optional<SharedCompletion<void>> start = m_start;
        if (status == MediaStatus::Ended) finishPlaying();
        if (!start) return;
        if (playing(status)) start->resolve();
        else if (status == MediaStatus::Invalid)
            start->reject(std::make_exception_ptr(AppException(QStringLiteral("the sound cannot be played"))));
    };
    // A failure during the start finds m_playingRequest empty, so play() throws and completed() is
    // not emitted.
    events.failed = [this](const QString& message) {
        std::optional<SharedCompletion<void>> start = m_start;
        // A sound that breaks off ends like one played to its end, so its listener hears of it.
        if (m_playingRequest == m_request) finishPlaying();
        if (start) start->reject(std::make_exception_ptr(AppException(message)));
    };
    m_playback = plugin->createPlayback(std::move(events));
}

void QtAudioPlayer::finishPlaying() {
    m_playingRequest.reset();
    Q_EMIT completed();
}

void QtAudioPlayer::overtakeStart() {
    // The exchange empties m_start before rejecting, so code that runs on the rejection finds no
    // start in progress.
    if (auto start = std::exchange(m_start, std::nullopt))
        start->reject(std::make_exception_ptr(PlaybackOvertakenException()));
}

QCoro::Task<void> QtAudioPlayer::play(AudioSource source) {
    ensurePlayback();
    overtakeStart();
    const quint64 request = ++m_request;
    m_playingRequest.reset();
    SharedCompletion<void> started;
    // Stored before the source is set, so an event raised from within setSource() or play()
    // already finds this start.
    m_start = started;
    // The player may be destroyed during the wait; members may be touched afterwards only while
    // this is set.
    const QPointer<QtAudioPlayer> self(this);

    m_playback->setSource(source.isLocalFile ? QUrl::fromLocalFile(source.location) : QUrl(source.location));
    m_playback->play();
    if (playing(m_playback->status())) started.resolve();

    std::exception_ptr failure;
    try {
        auto waiting = started.waitFor(*m_scheduler, m_startBound);
        co_await waiting;
    } catch (const TimeoutException&) {
        failure = std::make_exception_ptr(AppException(QStringLiteral("playback did not begin in time")));
    } catch (...) {
        failure = std::current_exception();
    }
    // If this is request 1 and stop() raises m_request to 2 during the wait, the start throws as
    // overtaken whatever the wait brought. m_start may then belong to a newer play() and is left
    // alone.
    if (!self || self->m_request != request) throw PlaybackOvertakenException();
    m_start.reset();
    if (failure) {
        m_playback->stop();
        std::rethrow_exception(failure);
    }
    // A sound that has already ended is not marked as playing, or a later failure would emit
    // completed() a second time.
    if (m_playback->status() != MediaStatus::Ended) m_playingRequest = request;
}

void QtAudioPlayer::stop() {
    ++m_request;
    m_playingRequest.reset();
    overtakeStart();
    if (m_playback) m_playback->stop();
}

}  // namespace ostrel
