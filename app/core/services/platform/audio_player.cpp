#include "app/core/services/platform/audio_player.h"

#include "app/framework/async/shared_completion.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/time/scheduler.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>

namespace ostrel {

namespace {

/// A start that stop() or a newer play() made pointless.
class PlaybackOvertakenException : public AppException {
public:
    PlaybackOvertakenException() : AppException(QStringLiteral("another sound or a stop came first")) {}
};

bool playing(QMediaPlayer::MediaStatus status) {
    return status == QMediaPlayer::BufferingMedia || status == QMediaPlayer::BufferedMedia ||
           status == QMediaPlayer::EndOfMedia;
}

}  // namespace

QtAudioPlayer::QtAudioPlayer(std::shared_ptr<Scheduler> scheduler, std::chrono::milliseconds startBound,
                             QObject* parent)
    : AudioPlayer(parent), m_scheduler(std::move(scheduler)), m_startBound(startBound) {}

QtAudioPlayer::~QtAudioPlayer() = default;

void QtAudioPlayer::ensurePlayer() {
    if (m_player) return;
    m_player = new QMediaPlayer(this);
    m_output = new QAudioOutput(this);
    m_player->setAudioOutput(m_output);
    connect(m_player, &QMediaPlayer::positionChanged, this, &AudioPlayer::positionChanged);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::EndOfMedia) finishPlaying();
    });
    // A sound that breaks off ends like one played to its end, so its listener hears of it.
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this] {
        if (m_playingRequest == m_request) finishPlaying();
    });
}

void QtAudioPlayer::finishPlaying() {
    m_playingRequest.reset();
    Q_EMIT completed();
}

QCoro::Task<void> QtAudioPlayer::play(AudioSource source) {
    ensurePlayer();
    if (auto pending = std::exchange(m_pendingStart, nullptr)) pending();
    const quint64 request = ++m_request;
    m_playingRequest.reset();
    SharedCompletion<void> started;
    const QPointer<QtAudioPlayer> self(this);

    // Connections that live only while this start waits.
    auto watcher = std::make_unique<QObject>();
    connect(m_player, &QMediaPlayer::mediaStatusChanged, watcher.get(), [started](QMediaPlayer::MediaStatus status) mutable {
        if (playing(status)) started.resolve();
        else if (status == QMediaPlayer::InvalidMedia)
            started.reject(std::make_exception_ptr(AppException(QStringLiteral("the sound cannot be played"))));
    });
    connect(m_player, &QMediaPlayer::errorOccurred, watcher.get(),
            [started](QMediaPlayer::Error, const QString& message) mutable {
                started.reject(std::make_exception_ptr(AppException(message)));
            });
    connect(this, &QtAudioPlayer::destroyed, watcher.get(), [started]() mutable {
        started.reject(std::make_exception_ptr(PlaybackOvertakenException()));
    });
    // stop() and newer plays end this wait at once.
    m_pendingStart = [started]() mutable { started.reject(std::make_exception_ptr(PlaybackOvertakenException())); };

    m_player->setSource(source.isLocalFile ? QUrl::fromLocalFile(source.location) : QUrl(source.location));
    m_player->play();
    if (playing(m_player->mediaStatus())) started.resolve();

    std::exception_ptr failure;
    try {
        auto waiting = started.waitFor(*m_scheduler, m_startBound);
        co_await waiting;
    } catch (const TimeoutException&) {
        failure = std::make_exception_ptr(AppException(QStringLiteral("playback did not begin in time")));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_request != request) throw PlaybackOvertakenException();
    m_pendingStart = nullptr;
    if (failure) {
        m_player->stop();
        std::rethrow_exception(failure);
    }
    if (m_player->mediaStatus() != QMediaPlayer::EndOfMedia) m_playingRequest = request;
}

void QtAudioPlayer::stop() {
    ++m_request;
    m_playingRequest.reset();
    if (auto pending = std::exchange(m_pendingStart, nullptr)) pending();
    if (m_player) m_player->stop();
}

}  // namespace ostrel
