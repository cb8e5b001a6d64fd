#pragma once

#include "app/framework/media/media_plugin.h"

#include <QObject>

class QMediaPlayer;

namespace ostrel {

/// A media player with its audio output; what it says reaches the events given.
class QtMediaPlayback final : public QObject, public MediaPlayback {
public:
    explicit QtMediaPlayback(Events events);
    ~QtMediaPlayback() override;

    void setSource(const QUrl& source) override;
    void play() override;
    void stop() override;
    MediaStatus status() const override;

private:
    Events m_events;
    QMediaPlayer* m_player;
};

}  // namespace ostrel
