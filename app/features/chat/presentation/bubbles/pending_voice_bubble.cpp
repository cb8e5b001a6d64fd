/*
 * Shows a recording in progress as a voice card whose label is worked out from the clock at each
 * repaint. No elapsed time is stored: the one-second timer and the arm tween just ask for
 * repaints, and the card pulls the text, opacity and scale from the bubble while it paints.
 * setCancelArmed moves a single tween value between 0 and 1, from which both the fade and the
 * shrink follow, and switches the trembling along with it.
 */
#include "app/features/chat/presentation/bubbles/pending_voice_bubble.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/features/chat/presentation/bubbles/audio_bubble.h"
#include "app/features/chat/presentation/bubbles/sender_avatar.h"
#include "app/features/chat/presentation/bubbles/voice_waveform.h"
#include "app/features/chat/presentation/floating_cues.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/time_providers.h"

#include <QHBoxLayout>
#include <QPainter>
#include <algorithm>

namespace ostrel {

namespace {

constexpr qreal kPendingVoiceIcon = 32;
constexpr qreal kPendingVoiceGap = 8;
constexpr int kPendingVoiceCardWidth = 280;
constexpr qreal kPendingVoiceWaveHeight = 19;

QFont pendingVoiceLengthFont() {
    return ThemeContext::instance().font(AppTextStyles::bodySmall().copyWith({.weight = 500}));
}

}  // namespace

/// The idle voice card, drawn faded and shrunk about its centre while the cancel gesture is armed.
class PendingVoiceCard : public QWidget {
public:
    // The card reads the bubble through a plain pointer, so it must not outlive it.
    explicit PendingVoiceCard(PendingVoiceBubble* bubble) : QWidget(bubble), m_bubble(bubble) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setMaximumWidth(kPendingVoiceCardWidth);
    }
    QSize sizeHint() const override {
        const QMargins padding = voiceCardPadding();
        // The row is as high as the taller of the 32 pixel icon and the text line, so a large font
        // grows the card instead of being cut.
        const int content = int(std::max(kPendingVoiceIcon, QFontMetricsF(pendingVoiceLengthFont()).height()));
        return {kPendingVoiceCardWidth, padding.top() + content + padding.bottom()};
    }
    QSize minimumSizeHint() const override { return {120, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette palette = ThemeContext::instance().palette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Opacity and transform are set before the first drawing call so that background, icon,
        // label and bars fade and shrink as one.
        painter.setOpacity(m_bubble->cardOpacity());
        const QPointF centre = QRectF(rect()).center();
        // Moving the centre to the origin and back keeps it fixed while scaling. At 0.93 a card
        // 280 wide is drawn 260.4 wide, with 9.8 free on each side; without the two moves it would
        // shrink towards the top left corner.
        painter.translate(centre);
        painter.scale(m_bubble->cardScale(), m_bubble->cardScale());
        painter.translate(-centre);

        const QRectF box(rect());
        paintVoiceCard(painter, box, true);
        const QRectF content = box.marginsRemoved(QMarginsF(voiceCardPadding()));
        const QRectF icon(content.left(), content.center().y() - kPendingVoiceIcon / 2, kPendingVoiceIcon,
                          kPendingVoiceIcon);
        AppIcons::paint(painter, icon, icons::kPlayCircleFilled, palette.accent);

        const QFont font = pendingVoiceLengthFont();
        const QString text = m_bubble->secondsText();
        const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text);
        // The label takes its measured width at the right edge first; the waveform then gets what
        // remains between it and the icon, less a gap on both sides.
        const QRectF label(content.right() - textWidth, content.top(), textWidth, content.height());
        painter.setFont(font);
        painter.setPen(palette.textSecondary);
        painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter, text);

        const QRectF wave(icon.right() + kPendingVoiceGap, content.center().y() - kPendingVoiceWaveHeight / 2,
                          std::max<qreal>(0, label.left() - kPendingVoiceGap - icon.right() - kPendingVoiceGap),
                          kPendingVoiceWaveHeight);
        std::array<QColor, VoiceWaveform::kBars> colours;
        colours.fill(VoiceWaveform::idleColour());
        VoiceWaveform::paintBars(painter, wave, colours);
    }

private:
    PendingVoiceBubble* m_bubble;
};

// The tween starts at its end value, so a bubble created already armed appears faded and shrunk at
// once, with no animation and no haptic.
PendingVoiceBubble::PendingVoiceBubble(ProviderContainer& container, qint64 startedAtMs, bool cancelArmed,
                                       QString userId, std::function<void()> haptic, QWidget* parent)
    : QWidget(parent),
      m_container(container),
      m_startedAtMs(startedAtMs),
      m_armed(cancelArmed),
      m_haptic(std::move(haptic)),
      m_arm(cancelArmed ? 1.0 : 0.0, kArmDuration, motion::easeOutCubic(), this) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 4, 16, 4);
    row->setSpacing(int(kPendingVoiceGap));
    row->addStretch(1);
    Scheduler& scheduler = **container.read(schedulerProvider);
    // The card has to exist before the wrapper, the tween connection and the timer below, which
    // all use it.
    m_card = new PendingVoiceCard(this);
    m_tremble = new TrembleWrapper(m_card, scheduler, cancelArmed, nullptr, this);
    row->addWidget(m_tremble, 0, Qt::AlignBottom);
    row->addWidget(new SenderAvatar(container, SenderAvatarOptions{.userId = std::move(userId), .size = 32}, this), 0,
                   Qt::AlignBottom);
    // Repainting is enough here: the shrink happens in the painter, so the card's size in the
    // layout stays the same.
    connect(&m_arm, &motion::Tween::valueChanged, m_card, qOverload<>(&QWidget::update));
    // The tick carries no count. A late one delays the label, but the next repaint shows the right
    // second again.
    m_tick = scheduler.periodic(std::chrono::seconds(1), this, [this] { m_card->update(); });
}

// Repeated calls with the same state return early, so a gesture that keeps reporting "armed"
// neither restarts the tween nor repeats the haptic. Disarming runs the same animation backwards
// without a haptic.
void PendingVoiceBubble::setCancelArmed(bool armed) {
    if (armed == m_armed) return;
    m_armed = armed;
    if (armed && m_haptic) m_haptic();
    m_arm.animateTo(armed ? 1.0 : 0.0);
    m_tremble->setActive(armed);
}

qint64 PendingVoiceBubble::seconds() const {
    const qint64 now = (*m_container.read(schedulerProvider))->nowMs();
    // Whole seconds, rounded down: 12,999 ms shows 12. A start time ahead of the clock gives 0,
    // and 75 s gives 60.
    return std::clamp<qint64>((now - m_startedAtMs) / 1000, 0, kMaxSeconds);
}

QString PendingVoiceBubble::secondsText() const { return voiceSecondsLabel(seconds()); }

// Linear between 1 at rest and 0.65 when armed: halfway, 1 - 0.35 * 0.5 = 0.825. cardScale works
// the same way and gives 0.965 there.
qreal PendingVoiceBubble::cardOpacity() const { return 1.0 + (kArmedOpacity - 1.0) * m_arm.real(); }

qreal PendingVoiceBubble::cardScale() const { return 1.0 + (kArmedScale - 1.0) * m_arm.real(); }

}  // namespace ostrel
