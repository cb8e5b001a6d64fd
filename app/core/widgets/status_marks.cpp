#include "app/core/widgets/status_marks.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/kit_paint.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/widgets/motion.h"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>
#include <cmath>

namespace ostrel {

namespace {

constexpr int kSkeletonShimmerMs = 1200;
constexpr qreal kBadgeDot = 10;
constexpr qreal kBadgeRing = 1.5;
constexpr qreal kLargeBadgeMin = 20;
constexpr qreal kCompactBadgeMin = 16;

/// A run from 0 to 1 and back, `oneWayMs` each way, repeated while running.
QVariantAnimation* makeForthAndBack(QObject* owner, int oneWayMs) {
    auto* animation = new QVariantAnimation(owner);
    animation->setDuration(2 * oneWayMs);
    animation->setStartValue(0.0);
    animation->setKeyValueAt(0.5, 1.0);
    animation->setEndValue(0.0);
    animation->setLoopCount(-1);
    return animation;
}

}  // namespace

ActivityPulse::ActivityPulse(QWidget* child, bool active, qreal minOpacity, QWidget* parent)
    : QWidget(parent), m_active(active), m_minOpacity(minOpacity), m_child(child),
      m_pulse(makeForthAndBack(this, kPulseMs)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) layout->addWidget(child);
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { applyPulse(value.toReal()); });
    sync();
}

void ActivityPulse::setActive(bool active) {
    if (active == m_active) return;
    m_active = active;
    sync();
}

qreal ActivityPulse::opacity() const { return m_effect ? m_effect->opacity() : 1.0; }

void ActivityPulse::sync() {
    if (m_active && !motion::reducedMotion()) {
        if (m_pulse->state() != QAbstractAnimation::Running) {
            m_pulse->start();
            applyPulse(m_pulse->currentValue().toReal());
        }
        return;
    }
    m_pulse->stop();
    apply(1.0);
}

void ActivityPulse::applyPulse(qreal value) {
    static const QEasingCurve curve = motion::easeInOut();
    apply(m_minOpacity + (1 - m_minOpacity) * curve.valueForProgress(value));
}

void ActivityPulse::apply(qreal opacity) {
    if (!m_child) return;
    if (opacity >= 1.0) {
        // Fully opaque needs no effect, and an effect renders the child through a pixmap.
        if (m_effect) {
            m_child->setGraphicsEffect(nullptr);
            m_effect = nullptr;
        }
        return;
    }
    if (!m_effect) {
        m_effect = new QGraphicsOpacityEffect(m_child);
        m_child->setGraphicsEffect(m_effect);
    }
    m_effect->setOpacity(opacity);
}

SkeletonBox::SkeletonBox(std::optional<qreal> width, qreal height, qreal borderRadius, QWidget* parent)
    : QWidget(parent), m_width(width), m_height(height), m_radius(borderRadius),
      m_shimmer(makeForthAndBack(this, kSkeletonShimmerMs)) {
    setSizePolicy(width ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(static_cast<int>(std::ceil(height)));
    if (width) setFixedWidth(static_cast<int>(std::ceil(*width)));
    connect(m_shimmer, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    repaintOnThemeChange(this);
}

QColor SkeletonBox::fillColor() const {
    const AppPalette palette = ThemeContext::instance().palette();
    return lerpColor(palette.surfaceMuted, palette.skeleton, m_shimmer->currentValue().toReal());
}

QSize SkeletonBox::sizeHint() const {
    return {static_cast<int>(std::ceil(m_width.value_or(100))), static_cast<int>(std::ceil(m_height))};
}

void SkeletonBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintBoxDecoration(painter, rect(), {.color = fillColor(), .radius = m_radius});
}

void SkeletonBox::showEvent(QShowEvent*) {
    if (!motion::reducedMotion()) m_shimmer->start();
}

void SkeletonBox::hideEvent(QHideEvent*) { m_shimmer->stop(); }

QString unreadBadgeText(const QString& label, int count) {
    if (!label.isEmpty()) return label;
    return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

UnreadBadge::UnreadBadge(Options options, QWidget* parent) : QWidget(parent), m_options(std::move(options)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    repaintOnThemeChange(this);
    setAccessibleName(text());
}

void UnreadBadge::setCount(int count) {
    m_options.count = count;
    setAccessibleName(text());
    updateGeometry();
    update();
}

void UnreadBadge::setLabel(const QString& label) {
    m_options.label = label;
    setAccessibleName(text());
    updateGeometry();
    update();
}

QString UnreadBadge::text() const { return m_options.dot ? QString() : unreadBadgeText(m_options.label, m_options.count); }

QFont UnreadBadge::textFont() const {
    return ThemeContext::instance().font(AppTextStyles::labelSmall().copyWith({.height = 1.0, .weight = 600, .letterSpacing = 0}));
}

QSize UnreadBadge::sizeHint() const {
    if (m_options.dot) return {static_cast<int>(kBadgeDot), static_cast<int>(kBadgeDot)};
    const QString shown = text();
    const qreal textWidth = QFontMetricsF(textFont()).horizontalAdvance(shown);
    const qreal fontSize = ThemeContext::instance().textScaler().scale(AppTextStyles::labelSmall().size);
    if (m_options.large) {
        const qreal side = std::max(kLargeBadgeMin, fontSize);
        const qreal padding = shown.size() > 1 ? 16 : 0;
        return {static_cast<int>(std::ceil(std::max(side, textWidth + padding))), static_cast<int>(std::ceil(side))};
    }
    // The ring sits inside the pill and pads it like a border does.
    const qreal width = std::max(kCompactBadgeMin, textWidth + 2 * (4 + kBadgeRing));
    const qreal height = std::max(kCompactBadgeMin, fontSize + 2 * (1 + kBadgeRing));
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void UnreadBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = ThemeContext::instance().palette();
    const QRectF box = rect();
    if (m_options.dot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.accent);
        painter.drawEllipse(box);
        if (m_options.ringColor) {
            const qreal inset = kBadgeRing / 2;
            painter.setPen(QPen(*m_options.ringColor, kBadgeRing));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(box.adjusted(inset, inset, -inset, -inset));
        }
        return;
    }
    const qreal radius = m_options.large ? box.height() / 2 : std::min<qreal>(10, box.height() / 2);
    paintBoxDecoration(painter, box,
                       {.color = palette.accent,
                        .radius = radius,
                        .borderColor = m_options.large ? QColor(Qt::transparent) : m_options.ringColor.value_or(palette.accent),
                        .borderWidth = m_options.large ? 0 : kBadgeRing});
    painter.setFont(textFont());
    painter.setPen(palette.onAccent);
    painter.drawText(box, Qt::AlignCenter, text());
}

QString fileTransferPercentText(std::optional<qreal> fraction) {
    if (!fraction) return {};
    return QString::number(std::lround(*fraction * 100)) + QLatin1Char('%');
}

FileTransferProgressBar::FileTransferProgressBar(std::optional<qreal> fraction, QWidget* parent)
    : QWidget(parent), m_bar(new LinearProgressIndicator(4, this)), m_percent(new QLabel(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(m_bar, 1, Qt::AlignVCenter);
    row->addWidget(m_percent, 0, Qt::AlignVCenter);
    m_bar->setRadius(8);
    followTheme(this, [this] {
        const ThemeContext& theme = ThemeContext::instance();
        m_bar->setColors(theme.palette().surfaceMuted, theme.palette().accent);
        m_percent->setFont(theme.font(AppTextStyles::labelSmall()));
        QPalette colours = m_percent->palette();
        colours.setColor(QPalette::WindowText, theme.palette().textSecondary);
        m_percent->setPalette(colours);
    });
    setFraction(fraction);
}

void FileTransferProgressBar::setFraction(std::optional<qreal> fraction) {
    m_bar->setValue(fraction);
    m_percent->setText(fileTransferPercentText(fraction));
}

}  // namespace ostrel
