/*
 * Hands out the Qt Multimedia implementations behind the plug-in interface. Tones, playbacks and
 * recordings go to the caller as owned objects, while a duration read is passed on with its report
 * callback and returns no handle.
 */
#include "app/framework/media/plugin/media_plugin_entry.h"

#include "app/framework/media/plugin/qt_duration_read.h"
#include "app/framework/media/plugin/qt_input_recording.h"
#include "app/framework/media/plugin/qt_media_playback.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>

namespace ostrel {

namespace {

class SoundEffectTone final : public MediaTone {
public:
    void play(const QUrl& source) override {
        // A repeat of the same URL keeps the source already set and goes straight to play.
        if (m_effect.source() != source) m_effect.setSource(source);
        m_effect.play();
    }
    void stop() override { m_effect.stop(); }

private:
    QSoundEffect m_effect;
};

}  // namespace

std::unique_ptr<MediaTone> MediaPluginEntry::createTone() { return std::make_unique<SoundEffectTone>(); }

std::unique_ptr<MediaPlayback> MediaPluginEntry::createPlayback(MediaPlayback::Events events) {
    return std::make_unique<QtMediaPlayback>(std::move(events));
}

void MediaPluginEntry::readDuration(const QString& path, std::chrono::milliseconds bound, MediaDurationReport report) {
    readDurationWithQtPlayer(path, bound, std::move(report));
}

std::unique_ptr<MediaRecording> MediaPluginEntry::createInputRecording() {
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    // The default input is looked up on each call, so a null answer holds only for that moment.
    if (device.isNull()) return nullptr;
    return std::make_unique<QtInputRecording>(device);
}

}  // namespace ostrel
