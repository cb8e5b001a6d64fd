#pragma once

// A sent or received voice message: play and stop on the shared audio player of the platform
// service, the waveform filling with the position, and the length in seconds.
#include "app/core/models/message.h"
#include "app/core/network/ws/fragment/fragment.h"
#include "app/framework/async/alive.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QMetaObject>
#include <chrono>
#include <optional>

class QLabel;

namespace ostrel {

class PlatformService;
class VoiceWaveform;
class AudioBubbleControl;

/// Whole seconds of `durationMs`, halves rounded away from zero; 0 when unknown.
qint64 voiceSeconds(std::optional<qint64> durationMs);
/// "12″".
QString voiceSecondsLabel(qint64 seconds);

/// The card of a voice message: minimum 120 and maximum 280 wide, own or peer fill and border.
/// Shared with the bubble of a recording in progress.
void paintVoiceCard(QPainter& painter, const QRectF& box, bool isMine);
/// The margins of a voice card's row.
QMargins voiceCardPadding();

class AudioBubble : public ConsumerWidget {
    Q_OBJECT
public:
    enum class Phase { idle, starting, spinner, playing };

    /// How long a start may take before the control shows a spinner.
    static constexpr std::chrono::milliseconds kSpinnerDelay{200};

    AudioBubble(ProviderContainer& container, Message message, MediaFragment media, bool isMine,
                QWidget* parent = nullptr);
    ~AudioBubble() override;

    Phase phase() const;
    std::optional<double> progress() const { return m_progress; }
    bool hasAddress() const { return !m_audioUrl.isEmpty(); }
    /// The length as shown.
    QString lengthText() const;
    VoiceWaveform* waveform() const { return m_waveform; }
    /// Starts or stops, as a click on the control or the waveform does.
    void togglePlay();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void render() override;
    void paintEvent(QPaintEvent* event) override;

private:
    static QCoro::Task<void> play(AudioBubble* self, AliveToken alive, std::shared_ptr<PlatformService> platform,
                                  QString url, quint64 attempt);
    void listenPosition();
    void stopProgress();
    void stopSpinner();
    void sync();

    Message m_message;
    MediaFragment m_media;
    bool m_isMine;
    QString m_audioUrl;

    bool m_playing = false;
    bool m_starting = false;
    bool m_spinner = false;
    /// Grows with every start and stop, so the answer of a start the user already stopped is
    /// dropped.
    quint64 m_attempt = 0;
    ScopedTimer m_spinnerTimer;
    std::optional<double> m_progress;
    QMetaObject::Connection m_position;

    AudioBubbleControl* m_control = nullptr;
    VoiceWaveform* m_waveform = nullptr;
    QLabel* m_length = nullptr;
    AliveFlag m_alive;
};

}  // namespace ostrel
