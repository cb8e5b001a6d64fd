/*
 * Records one audio input to a local file through a capture session, built only when recording
 * starts. The state queries read the recorder directly and also answer before it exists: failed
 * and recording are then false, stopped is true.
 */
#include "app/framework/media/plugin/qt_input_recording.h"

#include <QAudioInput>
#include <QMediaCaptureSession>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QUrl>

namespace ostrel {

QtInputRecording::QtInputRecording(QAudioDevice device) : m_device(std::move(device)) {}

QtInputRecording::~QtInputRecording() = default;

void QtInputRecording::record(const QString& path) {
    m_session = std::make_unique<QMediaCaptureSession>();
    m_input = std::make_unique<QAudioInput>(m_device);
    m_recorder = std::make_unique<QMediaRecorder>();
    // The session takes plain pointers and does not own them; the members must keep input and
    // recorder alive while it runs.
    m_session->setAudioInput(m_input.get());
    m_session->setRecorder(m_recorder.get());
    QMediaFormat format(QMediaFormat::MPEG4);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    m_recorder->setMediaFormat(format);
    m_recorder->setAudioSampleRate(22050);
    m_recorder->setAudioChannelCount(1);
    m_recorder->setQuality(QMediaRecorder::NormalQuality);
    // Format, rate, channels and location are all set before record(), so they apply to this
    // recording from its start.
    m_recorder->setOutputLocation(QUrl::fromLocalFile(path));
    m_recorder->record();
}

void QtInputRecording::stop() {
    if (m_recorder) m_recorder->stop();
}

bool QtInputRecording::failed() const { return m_recorder && m_recorder->error() != QMediaRecorder::NoError; }

bool QtInputRecording::recording() const {
    return m_recorder && m_recorder->recorderState() == QMediaRecorder::RecordingState;
}

bool QtInputRecording::stopped() const {
    return !m_recorder || m_recorder->recorderState() == QMediaRecorder::StoppedState;
}

}  // namespace ostrel
