/*
 * Plays one voice clip through the platform service and mirrors the playback in a control, a
 * waveform and a length label. Clicks on the control or the waveform end in togglePlay(), which
 * either stops or launches the coroutine play(); once started, listenPosition() feeds the
 * progress. The flags m_playing, m_starting and m_spinner hold the state, and sync() carries it to
 * the child widgets, so it must follow a change to them. m_attempt ties late answers to the click
 * that caused them.
 */
#include "app/features/chat/presentation/bubbles/audio_bubble.h"

#include "app/core/providers/platform_providers.h"
#include "app/core/providers/session_providers.h"
#include "app/core/services/platform/platform_services.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/chat/presentation/bubbles/voice_waveform.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/time/time_providers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <cmath>
#include <functional>

namespace ostrel {

namespace {

constexpr int kVoiceControlSize = 32;
constexpr int kVoiceCardMinWidth = 120;
constexpr int kVoiceCardMaxWidth = 280;
constexpr qreal kVoiceCardRadius = 16;
constexpr int kVoiceGap = 8;

/// Clicks on the waveform start and stop playback like the control does.
class VoiceWaveformClicks : public QObject {
public:
    // The filter is a child of the widget it watches, so both are destroyed together and no
    // pointer to it needs keeping.
    VoiceWaveformClicks(QWidget* target, std::function<void()> onClick) : QObject(target), m_onClick(std::move(onClick)) {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Returning true for a left press consumes it, so the waveform's own handlers do not see
        // it. Other buttons pass through.
        if (event->type() == QEvent::MouseButtonPress) return static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        if (event->type() != QEvent::MouseButtonRelease) return false;
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
        m_onClick();
        return true;
    }

private:
    std::function<void()> m_onClick;
};

}  // namespace

/// The play, stop or disabled glyph, or the spinner of a slow start.
class AudioBubbleControl : public QWidget {
public:
    AudioBubbleControl(std::function<void()> onClick, QWidget* parent) : QWidget(parent), m_onClick(std::move(onClick)) {
        setFixedSize(kVoiceControlSize, kVoiceControlSize);
        // The spinner is 32 - 8 = 24 wide, and the offset of 4 below centres it: 4 + 24 + 4 = 32.
        m_spinner = new CircularProgressIndicator(kVoiceControlSize - 8, 2, this);
        m_spinner->move(4, 4);
        m_spinner->hide();
        setCursor(Qt::PointingHandCursor);
    }
    void setState(int icon, bool spinner) {
        m_icon = icon;
        m_spinner->setColor(ThemeContext::instance().palette().accent);
        m_spinner->setVisible(spinner);
        update();
    }
    // isVisibleTo() answers for the spinner relative to this control, so the result also holds
    // while the control itself is not on screen.
    bool showsSpinner() const { return m_spinner->isVisibleTo(this); }

protected:
    void paintEvent(QPaintEvent*) override {
        if (showsSpinner()) return;
        const AppPalette palette = ThemeContext::instance().palette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        AppIcons::paint(painter, QRectF(rect()), m_icon,
                        m_icon == icons::kMicOff ? palette.textTertiary : palette.accent);
    }
    // Accepting the press makes the release arrive here and keeps the press from reaching the
    // bubble.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_onClick();
    }

private:
    std::function<void()> m_onClick;
    CircularProgressIndicator* m_spinner;
    int m_icon = icons::kPlayCircleFilled;
};

qint64 voiceSeconds(std::optional<qint64> durationMs) {
    // For example, 1499 ms gives 1 and 1500 ms gives 2.
    return std::llround(double(durationMs.value_or(0)) / 1000.0);
}

QString voiceSecondsLabel(qint64 seconds) { return QString::number(seconds) + QChar(0x2033); }

void paintVoiceCard(QPainter& painter, const QRectF& box, bool isMine) {
    const AppPalette palette = ThemeContext::instance().palette();
    // The painter belongs to the caller, so its pen, brush and hints are put back at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(isMine ? palette.bubbleOutgoingBorder : palette.bubbleIncomingBorder, 1));
    painter.setBrush(isMine ? palette.bubbleOutgoing : palette.bubbleIncoming);
    // A pen 1 wide is centred on its outline. Moving the outline in by 0.5 keeps the whole border
    // in the box: for a width of 280 it runs from 0.5 to 279.5 and the stroke covers 0 to 280.
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kVoiceCardRadius, kVoiceCardRadius);
    painter.restore();
}

QMargins voiceCardPadding() { return {14, 10, 14, 10}; }

AudioBubble::AudioBubble(ProviderContainer& container, Message message, MediaFragment media, bool isMine,
                         QWidget* parent)
    : ConsumerWidget(container, parent), m_message(std::move(message)), m_media(std::move(media)), m_isMine(isMine) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(voiceCardPadding());
    row->setSpacing(kVoiceGap);
    m_control = new AudioBubbleControl([this] { togglePlay(); }, this);
    m_waveform = new VoiceWaveform(this);
    new VoiceWaveformClicks(m_waveform, [this] { togglePlay(); });
    m_waveform->setCursor(Qt::PointingHandCursor);
    m_length = new QLabel(lengthText(), this);
    m_length->setFont(ThemeContext::instance().font(AppTextStyles::bodySmall().copyWith({.weight = 500})));
    row->addWidget(m_control, 0, Qt::AlignVCenter);
    row->addWidget(m_waveform, 1, Qt::AlignVCenter);
    row->addWidget(m_length, 0, Qt::AlignVCenter);
    setMinimumWidth(kVoiceCardMinWidth);
    setMaximumWidth(kVoiceCardMaxWidth);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The label holds copies of the font and colour, so both must be set again when the theme
    // changes; sync() handles the colours.
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, [this] {
        m_length->setFont(ThemeContext::instance().font(AppTextStyles::bodySmall().copyWith({.weight = 500})));
        sync();
    });

    // The timeline probes a missing length once and writes it into the message.
    if (m_media.duration.value_or(0) <= 0 && !m_message.chatId.isEmpty())
        fireAndForget(container.read(messageProvider(m_message.chatId)).ensureAudioDuration(m_message),
                      QStringLiteral("voice length"));
}

AudioBubble::~AudioBubble() {
    // The host's playback is left running: another bubble of the same clip may take it over.
    QObject::disconnect(m_position);
}

QString AudioBubble::lengthText() const { return voiceSecondsLabel(voiceSeconds(m_media.duration)); }

// Playing takes precedence, and the spinner counts only while a start is pending.
AudioBubble::Phase AudioBubble::phase() const {
    if (m_playing) return Phase::playing;
    if (m_starting) return m_spinner ? Phase::spinner : Phase::starting;
    return Phase::idle;
}

QSize AudioBubble::sizeHint() const {
    // The waveform takes whatever the card may have, as much as the row leaves it.
    return {kVoiceCardMaxWidth, ConsumerWidget::sizeHint().height()};
}

QSize AudioBubble::minimumSizeHint() const { return {kVoiceCardMinWidth, ConsumerWidget::minimumSizeHint().height()}; }

void AudioBubble::render() {
    // The address is resolved again on each render. An empty result disables the bubble: sync()
    // shows the microphone-off glyph and togglePlay() returns at once.
    m_audioUrl = watch(serviceEndpointsProvider)->resolveFileUrl(m_media.url);
    sync();
}

void AudioBubble::sync() {
    const int icon = m_audioUrl.isEmpty() ? icons::kMicOff : m_playing ? icons::kPauseCircleFilled : icons::kPlayCircleFilled;
    m_control->setState(icon, m_spinner);
    m_control->setCursor(m_audioUrl.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    // Progress needs a known length. While playing with one, the waveform gets 0 until the first
    // position arrives; in other cases it gets no value at all.
    const bool withProgress = m_playing && m_media.duration.value_or(0) > 0;
    m_waveform->setState(m_playing, withProgress ? std::optional<double>(m_progress.value_or(0)) : std::nullopt);
    QPalette colours = m_length->palette();
    colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().textSecondary);
    m_length->setPalette(colours);
    m_length->setText(lengthText());
    update();
}

void AudioBubble::togglePlay() {
    if (m_audioUrl.isEmpty()) return;
    const std::shared_ptr<PlatformService> platform = *container().read(platformServiceProvider);
    if (!platform) return;
    // Raised for stops as well as starts. If a start takes number 1 and the next click stops it
    // with number 2, both the pending answer and the completion callback of number 1 find a
    // mismatch and do nothing.
    ++m_attempt;
    // A start still waiting for its answer is stopped in the same way as running playback.
    if (m_playing || m_starting) {
        platform->stopAudio();
        stopSpinner();
        stopProgress();
        m_playing = false;
        m_starting = false;
        sync();
        return;
    }
    // Set before the platform is asked, so a second click during the wait stops instead of
    // starting again.
    m_starting = true;
    Scheduler& scheduler = **container().read(schedulerProvider);
    // A start answered within the 200 ms shows no spinner, because play() cancels this timer
    // through stopSpinner().
    m_spinnerTimer = scheduler.singleShot(kSpinnerDelay, this, [this] {
        if (!m_starting) return;
        m_spinner = true;
        sync();
    });
    sync();
    fireAndForget(play(this, m_alive.token(), platform, m_audioUrl, m_attempt), QStringLiteral("voice playback"));
}

// The bubble may be destroyed while this coroutine is suspended. It is therefore static and takes
// the token, service, address and attempt by value, which keeps them in the coroutine's own frame.
QCoro::Task<void> AudioBubble::play(AudioBubble* self, AliveToken alive, std::shared_ptr<PlatformService> platform,
                                    QString url, quint64 attempt) {
    QPointer<AudioBubble> guard(self);
    std::function<void()> onComplete = [guard, attempt] {
        // The clip can end after the bubble is gone or after a newer click. The QPointer covers
        // the first case and the attempt number the second.
        if (!guard || guard->m_attempt != attempt) return;
        guard->stopProgress();
        guard->m_playing = false;
        guard->sync();
    };
    auto starting = platform->playAudio(url, std::move(onComplete));
    const bool started = co_await std::move(starting);
    // The order matters: `self` may dangle once the token reports the bubble gone, so the attempt
    // is read only after that test.
    if (!alive || self->m_attempt != attempt) co_return;
    self->stopSpinner();
    self->m_starting = false;
    // A failed start leaves both flags false, which brings the bubble back to idle.
    self->m_playing = started;
    if (started) self->listenPosition();
    self->sync();
}

void AudioBubble::listenPosition() {
    // Drops an earlier subscription first, so that positions are not delivered twice.
    QObject::disconnect(m_position);
    const std::shared_ptr<PlatformService> platform = *container().read(platformServiceProvider);
    if (!platform) return;
    m_position = platform->subscribeAudioPosition(this, [this](qint64 ms) {
        if (!m_playing) return;
        const qint64 duration = m_media.duration.value_or(0);
        if (duration <= 0) return;
        // At 3000 ms of 12000 ms this gives 0.25. A position past the stated length, such as 12100
        // of 12000, is held at 1. The check above rules out a division by zero.
        m_progress = std::clamp(double(ms) / double(duration), 0.0, 1.0);
        sync();
    });
}

void AudioBubble::stopProgress() {
    QObject::disconnect(m_position);
    m_position = {};
    // Without this reset, the next playback would begin with the old progress.
    m_progress.reset();
}

void AudioBubble::stopSpinner() {
    // Cancelling deals with a timer that has not fired yet, and clearing the flag with one that
    // has.
    m_spinnerTimer.cancel();
    m_spinner = false;
}

// The card is painted by the parent, so it lies behind the control, waveform and label.
void AudioBubble::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintVoiceCard(painter, QRectF(rect()), m_isMine);
}

}  // namespace ostrel
