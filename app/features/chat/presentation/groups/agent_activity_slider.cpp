/*
 * Paints a discrete slider with a title row above it and a row of labels below, and turns presses
 * and drags into chosen stops. The track knows only a count and an index; the slider looks the
 * picked index up in its own stops before telling its owner. setState carries state the other way
 * and reports nothing back, so an owner may call it from inside its own callback. Until the first
 * setState the track has no positions and ignores presses.
 */
#include "app/features/chat/presentation/groups/agent_activity_slider.h"

#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/theme_follow.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace ostrel {

namespace {

// Wider than the thumb radius, so the thumb is not cut off at the first and last positions.
constexpr qreal kTrackInset = 12;
constexpr qreal kTrackHeight = 4;
constexpr qreal kThumbRadius = 10;
constexpr qreal kOverlayRadius = 20;
constexpr qreal kTickRadius = 1.5;
constexpr int kLabelGap = 8;
constexpr int kLabelPadding = 12;

// The current label is heavier and so usually wider. Measuring and painting must both pass the
// same `current` flag, or the computed gaps no longer fit the drawn text.
QFont activityLabelFont(bool current) {
    return ThemeContext::instance().font(AppTextStyles::bodySmall().copyWith({.weight = current ? 600 : 400}));
}

}  // namespace

// ---- Track -----------------------------------------------------------------------------------

AgentActivityTrack::AgentActivityTrack(int count, int index, std::function<void(int)> onChanged, QWidget* parent)
    : QWidget(parent), m_count(count), m_index(index), m_onChanged(std::move(onChanged)) {
    setCursor(Qt::PointingHandCursor);
    repaintOnThemeChange(this);
}

void AgentActivityTrack::setState(int count, int index, bool enabled) {
    m_count = count;
    m_index = index;
    setEnabled(enabled);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // A disabled widget gets no mouse events, so the release that would end a drag may never
    // arrive. Clearing the flag here keeps the drag from resuming when the track is enabled again.
    if (!enabled) m_pressed = false;
    update();
}

QSize AgentActivityTrack::sizeHint() const { return {200, 40}; }

QPoint AgentActivityTrack::positionCenter(int index) const {
    const qreal span = width() - 2 * kTrackInset;
    // Positions divide the width between the insets evenly: at width 200 with 4 stops the span is
    // 176, so index 1 lies at 12 + 58.67, rounded to 71. A single stop sits in the middle, which
    // also avoids dividing by zero.
    const qreal x = m_count > 1 ? kTrackInset + span * index / (m_count - 1) : width() / 2.0;
    return QPoint(qRound(x), height() / 2);
}

void AgentActivityTrack::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette& palette = ThemeContext::instance().palette();
    const bool enabled = isEnabled();
    const qreal y = height() / 2.0;
    const qreal left = kTrackInset;
    const qreal right = width() - kTrackInset;
    const qreal thumbX = positionCenter(m_index).x();
    QColor accent = enabled ? palette.accent : palette.textTertiary;
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.surfaceMuted);
    painter.drawRoundedRect(QRectF(left, y - kTrackHeight / 2, right - left, kTrackHeight), 2, 2);
    painter.setBrush(accent);
    painter.drawRoundedRect(QRectF(left, y - kTrackHeight / 2, thumbX - left, kTrackHeight), 2, 2);
    for (int i = 0; i < m_count; ++i) {
        // Ticks up to the thumb lie on the accent bar and take the surface colour to stand out
        // from it; the rest lie on the muted bar. The thumb is painted last and covers the tick
        // under it.
        painter.setBrush(i <= m_index ? palette.surface : palette.textTertiary);
        painter.drawEllipse(QPointF(positionCenter(i).x(), y), kTickRadius, kTickRadius);
    }
    if (m_pressed && enabled) {
        QColor overlay = palette.accent;
        overlay.setAlphaF(0.12);
        painter.setBrush(overlay);
        painter.drawEllipse(QPointF(thumbX, y), kOverlayRadius, kOverlayRadius);
    }
    painter.setBrush(accent);
    painter.drawEllipse(QPointF(thumbX, y), kThumbRadius, kThumbRadius);
}

// Inverts positionCenter by rounding to the nearest stop: at width 200 with 4 stops, x = 100 gives
// 0.5 * 3 = 1.5, which rounds to index 2. Points beyond the insets clamp to the end stops.
void AgentActivityTrack::pick(int x) {
    if (m_count < 1) return;
    const qreal span = width() - 2 * kTrackInset;
    const qreal fraction = span > 0 ? (x - kTrackInset) / span : 0;
    const int index = std::clamp(int(std::lround(fraction * (m_count - 1))), 0, m_count - 1);
    // Moves within the same stop end here, so a drag calls back once per stop change and not once
    // per mouse move.
    if (index == m_index) return;
    m_index = index;
    update();
    // Called last, because the callback may lead to setState on this track, and the index set
    // there must not be overwritten afterwards.
    if (m_onChanged) m_onChanged(index);
}

void AgentActivityTrack::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Set before pick: if the callback disables the track, setState clears the flag again and the
    // drag ends there.
    m_pressed = true;
    pick(event->position().toPoint().x());
    // Needed even when pick changes nothing, since the overlay around the thumb appears on a press
    // alone.
    update();
}

void AgentActivityTrack::mouseMoveEvent(QMouseEvent* event) {
    if (m_pressed) pick(event->position().toPoint().x());
}

void AgentActivityTrack::mouseReleaseEvent(QMouseEvent*) {
    m_pressed = false;
    update();
}

// ---- Labels ----------------------------------------------------------------------------------

AgentActivityLabels::AgentActivityLabels(QWidget* parent) : QWidget(parent) { repaintOnThemeChange(this); }

void AgentActivityLabels::setLabels(QStringList labels, int current) {
    m_labels = std::move(labels);
    m_current = current;
    updateGeometry();
    update();
}

// The least width that shows every label with kLabelGap between neighbours. Below it, collapsed()
// makes painting fall back to the current label alone.
qreal AgentActivityLabels::neededWidth() const {
    qreal total = 0;
    for (int i = 0; i < m_labels.size(); ++i) {
        total += QFontMetricsF(activityLabelFont(i == m_current)).horizontalAdvance(m_labels[i]);
        if (i > 0) total += kLabelGap;
    }
    return total;
}

bool AgentActivityLabels::collapsed() const { return width() - 2 * kLabelPadding < neededWidth(); }

QSize AgentActivityLabels::sizeHint() const {
    // Asks for no width, so long labels do not widen the card; they collapse instead. The height
    // comes from the heavier font.
    return {0, int(std::ceil(QFontMetricsF(activityLabelFont(true)).height())) + 4};
}

void AgentActivityLabels::paintEvent(QPaintEvent*) {
    if (m_labels.isEmpty()) return;
    QPainter painter(this);
    const AppPalette& palette = ThemeContext::instance().palette();
    const QRectF area = QRectF(rect()).adjusted(kLabelPadding, 0, -kLabelPadding, 0);
    if (collapsed()) {
        painter.setFont(activityLabelFont(true));
        painter.setPen(palette.accent);
        painter.drawText(area, Qt::AlignCenter, m_labels.value(m_current));
        return;
    }
    QList<qreal> widths;
    qreal sum = 0;
    for (int i = 0; i < m_labels.size(); ++i) {
        widths.append(QFontMetricsF(activityLabelFont(i == m_current)).horizontalAdvance(m_labels[i]));
        sum += widths.back();
    }
    // Shares the free width equally between neighbours: 300 pixels with labels summing to 180 and
    // 4 labels gives gaps of 40. The first label starts at the left edge and the last ends at the
    // right. Past the collapse test, the gap is at least kLabelGap.
    const qreal gap = m_labels.size() > 1 ? (area.width() - sum) / (m_labels.size() - 1) : 0;
    qreal x = m_labels.size() > 1 ? area.left() : area.center().x() - sum / 2;
    for (int i = 0; i < m_labels.size(); ++i) {
        const bool current = i == m_current;
        painter.setFont(activityLabelFont(current));
        painter.setPen(current ? palette.accent : palette.textSecondary);
        painter.drawText(QRectF(x, area.top(), widths[i] + 1, area.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         m_labels[i]);
        x += widths[i] + gap;
    }
}

// ---- Slider ----------------------------------------------------------------------------------

AgentActivitySlider::AgentActivitySlider(std::function<void(const AgentActivityStop&)> onChanged,
                                         std::function<void()> onCustom, QWidget* parent)
    : QWidget(parent), m_onChanged(std::move(onChanged)), m_onCustom(std::move(onCustom)) {
    const AppLocalizations& texts = activeAppLocalizations();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(4);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(texts.agentGovernanceActivity());
    followTheme(title, [title] {
        title->setFont(ThemeContext::instance().font(AppTextStyles::bodyLarge().copyWith({.weight = 500})));
        QPalette colours = title->palette();
        colours.setColor(QPalette::WindowText, ThemeContext::instance().palette().textPrimary);
        title->setPalette(colours);
    });
    header->addWidget(title, 1);
    m_custom = AppButton::ghost(texts.agentGovernanceActivityCustom(), nullptr, {.size = AppButtonSize::small});
    header->addWidget(m_custom);
    column->addLayout(header);
    // The index is looked up in m_stops at the time of the pick, so one callback serves every
    // later list.
    m_track = new AgentActivityTrack(0, 0, [this](int index) {
        if (m_enabled && m_onChanged) m_onChanged(agentActivityStopAt(m_stops, index));
    });
    column->addWidget(m_track);
    m_labels = new AgentActivityLabels;
    column->addWidget(m_labels);
}

void AgentActivitySlider::setState(QList<AgentActivityStop> stops, int index, bool enabled) {
    // Stops, track and labels are replaced together because `index` refers to this list. The
    // parameter is moved from here, so the code below reads m_stops.
    m_stops = std::move(stops);
    m_enabled = enabled;
    m_track->setState(m_stops.size(), index, enabled);
    QStringList labels;
    for (const AgentActivityStop& stop : m_stops) labels.append(agentActivityStopLabel(stop, activeAppLocalizations()));
    m_labels->setLabels(labels, index);
    // The button has no handler until the first enabled setState, and loses it again whenever the
    // slider is disabled.
    m_custom->setOnPressed(enabled ? m_onCustom : nullptr);
}

}  // namespace ostrel
