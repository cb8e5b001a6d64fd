#include "app/framework/media/plugin/qt_duration_read.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QTimer>

namespace ostrel {

namespace {

/// One read by a Qt player, living on the reading thread from its start to its report.
class QtPlayerDurationRead final : public QObject {
public:
    QtPlayerDurationRead(const QString& path, std::chrono::milliseconds bound, MediaDurationReport report)
        : m_report(std::move(report)), m_player(new QMediaPlayer(this)) {
        // Without an output the player leaves the audio stream unlinked and never learns its length.
        auto* output = new QAudioOutput(m_player);
        output->setMuted(true);
        m_player->setAudioOutput(output);
        connect(m_player, &QMediaPlayer::durationChanged, this, [this](qint64 ms) {
            if (ms > 0) finish(ms);
        });
        connect(m_player, &QMediaPlayer::errorOccurred, this, [this] { finish(std::nullopt); });
        connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::InvalidMedia) finish(std::nullopt);
        });
        QTimer::singleShot(bound, this, [this] { finish(std::nullopt); });
        m_player->setSource(QUrl::fromLocalFile(path));
        if (m_player->duration() > 0) finish(m_player->duration());
    }

private:
    void finish(std::optional<qint64> durationMs) {
        if (!m_report) return;
        std::exchange(m_report, nullptr)(durationMs);
        // The player may be inside the signal that led here: it goes on a later turn.
        deleteLater();
    }

    MediaDurationReport m_report;
    QMediaPlayer* m_player;
};

}  // namespace

void readDurationWithQtPlayer(const QString& path, std::chrono::milliseconds bound, MediaDurationReport report) {
    // Deletes itself once it reported.
    new QtPlayerDurationRead(path, bound, std::move(report));
}

}  // namespace ostrel
