/*
 * Draws a row of bars whose colours show playback. setState stores the playing flag and progress,
 * retarget picks an active or idle target for each bar, and one colour tween per bar moves towards
 * it, requesting a repaint on each change. paintEvent only reads the tweens' current colours and
 * hands them to paintBars, which holds no state.
 */
#include "app/features/chat/presentation/bubbles/voice_waveform.h"

#include "app/core/theme/theme_context.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

constexpr qreal kWaveformBarMargin = 0.5;
constexpr qreal kWaveformTallest = 19;

QColor withAlpha(QColor colour, qreal alpha) {
    colour.setAlphaF(alpha);
    return colour;
}

}  // namespace

std::optional<int> VoiceWaveform::activeBarCount(std::optional<double> progress) {
    if (!progress) return std::nullopt;
    const double clamped = std::clamp(*progress, 0.0, 1.0);
    // Rounding up lights a bar as soon as playback enters it: 0.5 gives 6 bars and 0.51 gives
    // ceil(6.12) = 7. Progress 0 still gives 1.
    return std::max(1, int(std::ceil(clamped * kBars)));
}

bool VoiceWaveform::isBarActive(int index, bool playing, std::optional<double> progress) {
    if (const std::optional<int> count = activeBarCount(progress)) return index < *count;
    return playing;
}

// Runs from 6 at index 0 to 6 + 9 + 4 = 19 at index 11. kWaveformTallest, which sets the widget's
// height, has to follow that maximum.
qreal VoiceWaveform::barHeight(int index) { return 6 + 3 * (index % 4) + 2 * (index % 3); }

QColor VoiceWaveform::activeColour() { return withAlpha(ThemeContext::instance().palette().accent, 0.7); }

QColor VoiceWaveform::idleColour() { return withAlpha(ThemeContext::instance().palette().textTertiary, 0.4); }

void VoiceWaveform::paintBars(QPainter& painter, const QRectF& box, const std::array<QColor, kBars>& colours) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal slot = box.width() / kBars;
    for (int i = 0; i < kBars; ++i) {
        const qreal height = barHeight(i);
        // In a box 48 wide a slot is 4 and its bar 3, with half a unit free on each side. A slot
        // narrower than 1 gives width 0 rather than a negative one.
        const QRectF bar(box.left() + i * slot + kWaveformBarMargin, box.center().y() - height / 2,
                         std::max<qreal>(0, slot - 2 * kWaveformBarMargin), height);
        painter.setBrush(colours[i]);
        const qreal radius = std::min(bar.width(), bar.height()) / 2;
        painter.drawRoundedRect(bar, radius, radius);
    }
    painter.restore();
}

VoiceWaveform::VoiceWaveform(QWidget* parent) : QWidget(parent) {
    for (int i = 0; i < kBars; ++i) {
        m_tweens[i] = new motion::Tween(idleColour(), motion::kShort, motion::easeOutCubic(), this);
        connect(m_tweens[i], &motion::Tween::valueChanged, this, qOverload<>(&QWidget::update));
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A theme switch recolours at once rather than fading from the old palette.
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, [this] { retarget(false); });
}

void VoiceWaveform::setState(bool playing, std::optional<double> progress) {
    // An unchanged state returns early, so repeated reports do not restart the tweens.
    if (playing == m_playing && progress == m_progress) return;
    m_playing = playing;
    m_progress = progress;
    retarget(true);
}

void VoiceWaveform::retarget(bool animate) {
    const QColor active = activeColour();
    const QColor idle = idleColour();
    for (int i = 0; i < kBars; ++i) {
        const QColor target = isBarActive(i, m_playing, m_progress) ? active : idle;
        if (animate)
            m_tweens[i]->animateTo(target);
        else
            m_tweens[i]->jumpTo(target);
    }
    update();
}

QSize VoiceWaveform::sizeHint() const { return {kBars * 4, int(kWaveformTallest)}; }

QSize VoiceWaveform::minimumSizeHint() const { return {kBars * 2, int(kWaveformTallest)}; }

void VoiceWaveform::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    std::array<QColor, kBars> colours;
    for (int i = 0; i < kBars; ++i) colours[i] = m_tweens[i]->color();
    paintBars(painter, QRectF(rect()), colours);
}

}  // namespace ostrel
