#pragma once

#include "app/framework/media/media_plugin.h"

#include <QAudioDevice>
#include <memory>

class QAudioInput;
class QMediaCaptureSession;
class QMediaRecorder;

namespace ostrel {

/// A recording of one audio input through a capture session of its own, made on record().
class QtInputRecording final : public MediaRecording {
public:
    explicit QtInputRecording(QAudioDevice device);
    ~QtInputRecording() override;

    void record(const QString& path) override;
    void stop() override;
    bool failed() const override;
    bool recording() const override;
    bool stopped() const override;

private:
    QAudioDevice m_device;
    // Declared so that the recorder and the input leave the session before it goes.
    std::unique_ptr<QMediaCaptureSession> m_session;
    std::unique_ptr<QAudioInput> m_input;
    std::unique_ptr<QMediaRecorder> m_recorder;
};

}  // namespace ostrel
