#pragma once

// The plug-in that carries everything on Qt Multimedia. It is built apart from the app and links
// Qt alone: the app opens it on its first sound, playback, duration read or recording.
#include "app/framework/media/media_plugin.h"

#include <QObject>

namespace ostrel {

class MediaPluginEntry final : public QObject, public MediaPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID OSTREL_MEDIA_PLUGIN_IID)
    Q_INTERFACES(ostrel::MediaPlugin)
public:
    std::unique_ptr<MediaTone> createTone() override;
    std::unique_ptr<MediaPlayback> createPlayback(MediaPlayback::Events events) override;
    void readDuration(const QString& path, std::chrono::milliseconds bound, MediaDurationReport report) override;
    std::unique_ptr<MediaRecording> createInputRecording() override;
};

}  // namespace ostrel
