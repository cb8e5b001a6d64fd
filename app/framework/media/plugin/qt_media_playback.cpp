/*
 * Plays one source through Qt's QMediaPlayer and passes the player's signals on to the callbacks
 * given at construction. The constructor connects position, status and error signals to those
 * callbacks. One translation from Qt's status to the app's own serves both the status callback and
 * the status() query, so the two agree.
 */
#include "app/framework/media/plugin/qt_media_playback.h"

#include <QAudioOutput>
#include <QMediaPlayer>

namespace ostrel {

namespace {

MediaStatus statusOf(QMediaPlayer::MediaStatus status) {
    switch (status) {
    case QMediaPlayer::NoMedia: return MediaStatus::NoMedia;
    case QMediaPlayer::LoadingMedia: return MediaStatus::Loading;
    case QMediaPlayer::LoadedMedia: return MediaStatus::Loaded;
    case QMediaPlayer::StalledMedia: return MediaStatus::Stalled;
    case QMediaPlayer::BufferingMedia: return MediaStatus::Buffering;
    case QMediaPlayer::BufferedMedia: return MediaStatus::Buffered;
    case QMediaPlayer::EndOfMedia: return MediaStatus::Ended;
    case QMediaPlayer::InvalidMedia: return MediaStatus::Invalid;
    }
    // Reached only by a value outside the enumerators above. With no default case, a compiler can
    // still warn when an enumerator is missing.
    return MediaStatus::NoMedia;
}

}  // namespace

// The player and its audio output are children of this object, so QObject deletes them, after
// m_events is already gone.
QtMediaPlayback::QtMediaPlayback(Events events) : m_events(std::move(events)), m_player(new QMediaPlayer(this)) {
    m_player->setAudioOutput(new QAudioOutput(this));
    connect(m_player, &QMediaPlayer::positionChanged, this, [this](qint64 ms) {
        // A callback may be left empty, and calling an empty std::function throws.
        if (m_events.positionChanged) m_events.positionChanged(ms);
    });
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (m_events.statusChanged) m_events.statusChanged(statusOf(status));
    });
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& message) {
        if (m_events.failed) m_events.failed(message);
    });
}

// What the player says while it goes reaches nobody.
QtMediaPlayback::~QtMediaPlayback() { m_player->disconnect(this); }

void QtMediaPlayback::setSource(const QUrl& source) { m_player->setSource(source); }

void QtMediaPlayback::play() { m_player->play(); }

void QtMediaPlayback::stop() { m_player->stop(); }

MediaStatus QtMediaPlayback::status() const { return statusOf(m_player->mediaStatus()); }

}  // namespace ostrel
