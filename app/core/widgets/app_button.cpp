/*
 * Draws a rounded push button in several kinds and three sizes, and runs its hover, press, focus,
 * loading and disabled feedback. Setters that can alter the face go through changeFace, which
 * photographs the old face, applies the change, lets syncInteraction bring enabled state, cursor,
 * spinner and overlay into line, and then starts a cross-fade. Painting reads state and never
 * changes it: look() turns kind and state into colours, paintFace draws them, and paintEvent
 * blends in the old snapshot while a fade runs. Size hints, label font and painting share the same
 * metrics table, so what is measured is what is drawn. Theme changes re-enter through
 * applyMetrics, because fonts come from the theme context.
 */
#include "app/core/widgets/app_button.h"

#include "app/core/theme/color/color_utils.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/kit_paint.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/pointer.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

constexpr qreal kButtonRadius = 12;
constexpr qreal kSpinnerSide = 18;
constexpr qreal kLeadingSide = 18;
constexpr qreal kLeadingGap = 8;
// Taken from the same constant as the overlay tween, so cross-fade and overlay keep the same
// length.
constexpr int kButtonFadeMs = static_cast<int>(motion::kShort.count());
// The three levels never add up: syncOverlay picks one of them, press before hover before focus.
constexpr qreal kHoverLevel = 0.08;
constexpr qreal kFocusLevel = 0.10;
constexpr qreal kPressLevel = 0.12;

// `style` is a reference and not a copy, so the text style it is bound to has to outlive the
// struct.
struct ButtonMetrics {
    int minHeight;
    int horizontalPadding;
    int verticalPadding;
    const AppTextStyle& style;
};

ButtonMetrics metricsFor(AppButtonSize size) {
    switch (size) {
        case AppButtonSize::large: return {52, 24, 12, AppTextStyles::titleMedium()};
        case AppButtonSize::medium: return {44, 20, 8, AppTextStyles::bodyMedium()};
        case AppButtonSize::small: return {36, 16, 4, AppTextStyles::bodySmall()};
    }
    // Reached only by a value outside the enumerators, which is then measured as medium.
    return {44, 20, 8, AppTextStyles::bodyMedium()};
}

enum class ButtonDrawing { filled, outlined, text };

ButtonDrawing drawingOf(AppButtonKind kind) {
    switch (kind) {
        case AppButtonKind::primary:
        case AppButtonKind::danger:
        case AppButtonKind::tonal:
        case AppButtonKind::dangerTinted: return ButtonDrawing::filled;
        case AppButtonKind::secondary:
        case AppButtonKind::neutral: return ButtonDrawing::outlined;
        case AppButtonKind::ghost:
        case AppButtonKind::ghostNeutral: return ButtonDrawing::text;
    }
    return ButtonDrawing::text;
}

/// Relative luminance of the sRGB colour, 0 for black and 1 for white.
qreal buttonLuminance(const QColor& color) { return color::xyzFromArgb(color.rgba())[1] / 100.0; }

// The curve is built on the first call and reused, as this runs on each frame of a fade.
qreal easeOutCubicAt(qreal t) {
    static const QEasingCurve curve = motion::easeOutCubic();
    return curve.valueForProgress(t);
}

// A default-constructed QColor marks a part the kind does not have; look() puts transparent in its
// place and does not read the unset one.
struct KindColors {
    QColor foreground;
    QColor background;
    QColor pressedBackground;
    QColor border;
};

KindColors colorsOf(AppButtonKind kind, const AppPalette& palette) {
    // The filled danger button keeps the light theme's red in both modes.
    const QColor fixedRed = AppPalette::light().danger;
    switch (kind) {
        case AppButtonKind::primary: return {palette.onAccent, palette.accent, palette.accentDeep, {}};
        case AppButtonKind::secondary: return {palette.accent, {}, {}, palette.accent};
        case AppButtonKind::danger: return {palette.onAccent, fixedRed, withOpacity(fixedRed, 0.85), {}};
        case AppButtonKind::ghost: return {palette.accent, {}, {}, {}};
        case AppButtonKind::neutral: return {palette.textPrimary, {}, {}, palette.border};
        case AppButtonKind::tonal: return {palette.textSecondary, palette.surfaceMuted, palette.surfaceMuted, {}};
        case AppButtonKind::ghostNeutral: return {palette.textSecondary, {}, {}, {}};
        case AppButtonKind::dangerTinted: return {palette.danger, palette.dangerTint, palette.dangerTint, {}};
    }
    return {};
}

/// Paints `icon` as a mask in `color`, so the leading glyph follows the label's colour.
void paintTintedIcon(QPainter& painter, const QIcon& icon, const QRectF& box, const QColor& color, qreal dpr) {
    const QSize side(static_cast<int>(std::ceil(box.width())), static_cast<int>(std::ceil(box.height())));
    QPixmap glyph = icon.pixmap(side, dpr);
    if (glyph.isNull()) return;
    {
        // The inner scope ends this painter before the pixmap is drawn from; a pixmap must not
        // still be painted on at that point.
        QPainter tint(&glyph);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(glyph.rect(), color);
    }
    painter.drawPixmap(box, glyph, QRectF(glyph.rect()));
}

}  // namespace

// The hover watcher's callback reaches m_overlay through syncOverlay, so the tween has to be
// created first. Members are initialised in declaration order, which keeps m_hover last in the
// class for this reason. The tween and the spin animation are given the button as parent.
AppButton::AppButton(const QString& label, Callback onPressed, AppButtonKind kind, AppButtonSize size, QWidget* parent)
    : QAbstractButton(parent),
      m_onPressed(std::move(onPressed)),
      m_kind(kind),
      m_size(size),
      m_overlay(new motion::Tween(0.0, motion::kShort, motion::easeOutCubic(), this)),
      m_spin(new QVariantAnimation(this)),
      m_hover(this, [this](bool) { syncOverlay(); }) {
    // QAbstractButton derives a shortcut from an "&" each time the text is set, so the shortcut
    // has to be cleared after this call, not before it.
    setText(label);
    // An "&" in a label is text: no mnemonic shortcut, and the accessible name keeps it.
    setShortcut(QKeySequence());
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);

    connect(m_overlay, &motion::Tween::valueChanged, this, qOverload<>(&QWidget::update));

    m_spin->setStartValue(0.0);
    m_spin->setEndValue(1.0);
    m_spin->setDuration(kIndeterminateCycleMs);
    // Loops until stopped, so syncSpinner and hideEvent are what keep it from ticking while
    // nothing shows it.
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));

    connect(this, &QAbstractButton::pressed, this, &AppButton::syncOverlay);
    connect(this, &QAbstractButton::released, this, &AppButton::syncOverlay);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a click without an action, or during loading,
        // ends here.
        if (isInactive()) return;
        // The action may close whatever holds this button.
        const Callback action = m_onPressed;
        // Runs the local copy, since m_onPressed is destroyed with the button if the action
        // deletes it, and may be replaced if the action calls setOnPressed. Nothing after this
        // call may touch the button.
        action();
    });
    // With the button as context object, the connection ends when the button is destroyed,
    // although the theme context lives on.
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, [this] {
        applyMetrics();
        update();
    });
    applyMetrics();
    syncInteraction();
}

AppButton::~AppButton() = default;

namespace {

// The new button is not visible yet, so setLoading takes no snapshot and the button starts in its
// loading face without a fade. An explicit size in the options beats the form's default. Without a
// parent, the caller owns the result.
AppButton* makeButton(const QString& label, AppButton::Callback onPressed, AppButtonKind kind,
                      AppButtonSize defaultSize, const AppButton::Options& options, QWidget* parent) {
    auto* button = new AppButton(label, std::move(onPressed), kind, options.size.value_or(defaultSize), parent);
    button->setFullWidth(options.fullWidth);
    button->setLeading(options.leading);
    button->setLoading(options.loading);
    return button;
}

}  // namespace

AppButton* AppButton::primary(const QString& label, Callback onPressed, Options options, QWidget* parent) {
    return makeButton(label, std::move(onPressed), AppButtonKind::primary, AppButtonSize::large, options, parent);
}

AppButton* AppButton::secondary(const QString& label, Callback onPressed, Options options, QWidget* parent) {
    return makeButton(label, std::move(onPressed), AppButtonKind::secondary, AppButtonSize::medium, options, parent);
}

AppButton* AppButton::tonal(const QString& label, Callback onPressed, Options options, QWidget* parent) {
    return makeButton(label, std::move(onPressed), AppButtonKind::tonal, AppButtonSize::small, options, parent);
}

AppButton* AppButton::neutral(const QString& label, Callback onPressed, Options options, QWidget* parent) {
    return makeButton(label, std::move(onPressed), AppButtonKind::neutral, AppButtonSize::medium, options, parent);
}

AppButton* AppButton::ghost(const QString& label, Callback onPressed, Options options, QWidget* parent) {
    const AppButtonKind kind = options.neutral ? AppButtonKind::ghostNeutral : AppButtonKind::ghost;
    return makeButton(label, std::move(onPressed), kind, AppButtonSize::medium, options, parent);
}

AppButton* AppButton::danger(const QString& label, Callback onPressed, Options options, QWidget* parent) {
    return makeButton(label, std::move(onPressed), AppButtonKind::danger, AppButtonSize::medium, options, parent);
}

AppButton* AppButton::dangerTinted(const QString& label, Callback onPressed, Options options, QWidget* parent) {
    return makeButton(label, std::move(onPressed), AppButtonKind::dangerTinted, AppButtonSize::small, options, parent);
}

// For a widest label of 100 the result is 100 + 4 + 2 × 20 = 144. An empty list still gives 44,
// the slack and padding alone.
qreal AppButton::measureGhostLabelWidth(const QStringList& labels) {
    const ButtonMetrics metrics = metricsFor(AppButtonSize::medium);
    const QFont font =
        ThemeContext::instance().font(metrics.style.copyWith({.weight = 500}));
    const QFontMetricsF fontMetrics(font);
    qreal widest = 0;
    for (const QString& label : labels) widest = std::max(widest, fontMetrics.horizontalAdvance(label));
    return widest + 4 + 2 * metrics.horizontalPadding;
}

// An explicit choice wins; otherwise the answer follows the current size, so a primary button made
// small stops filling the width.
bool AppButton::isFullWidth() const { return m_fullWidth.value_or(m_size == AppButtonSize::large); }

AppButton::Look AppButton::look() const {
    const AppPalette palette = ThemeContext::instance().palette();
    const KindColors colors = colorsOf(m_kind, palette);
    // isEnabled() is asked as well because a disabled parent disables the button while its own
    // action and loading state stay as they were.
    const bool disabled = isInactive() || !isEnabled();
    Look look;
    switch (drawingOf(m_kind)) {
        case ButtonDrawing::filled:
            look.foreground = colors.foreground;
            // Filled kinds show the disabled state by halving the background's opacity and keep
            // the foreground at full strength; the outlined and text kinds fade the foreground
            // instead.
            look.background = disabled  ? withOpacity(colors.background, 0.5)
                              : isDown() ? colors.pressedBackground
                                         : colors.background;
            look.border = Qt::transparent;
            // The overlay has to contrast with the fill: a light background, with luminance above
            // 0.5, is tinted with the label's colour, a darker one with the on-accent colour.
            look.overlay = buttonLuminance(colors.background) > 0.5 ? colors.foreground : palette.onAccent;
            break;
        case ButtonDrawing::outlined:
            look.foreground = disabled ? withOpacity(colors.foreground, 0.4) : colors.foreground;
            look.background = Qt::transparent;
            look.border = disabled ? withOpacity(colors.border, 0.3) : colors.border;
            look.borderWidth = m_focusVisible && !disabled ? 2 : 1;
            look.overlay = colors.foreground;
            break;
        case ButtonDrawing::text:
            look.foreground = disabled ? withOpacity(colors.foreground, 0.4) : colors.foreground;
            look.background = Qt::transparent;
            look.border = Qt::transparent;
            look.overlay = colors.foreground;
            break;
    }
    return look;
}

template <typename F>
void AppButton::changeFace(F&& change) {
    // Face and snapshot must both be taken before `change` runs, since paintFace reads the live
    // members. A hidden or zero-sized button leaves the snapshot null, which later skips the fade.
    const Face before = face();
    QPixmap outgoing;
    if (isVisible() && !size().isEmpty()) {
        outgoing = QPixmap(size() * devicePixelRatioF());
        outgoing.setDevicePixelRatio(devicePixelRatioF());
        outgoing.fill(Qt::transparent);
        QPainter painter(&outgoing);
        paintFace(painter, rect(), overlayLevel());
    }
    std::forward<F>(change)();
    syncInteraction();
    // Face records only whether the button is inactive, not which action it holds, so replacing
    // one action by another repaints without a fade.
    if (face() == before || outgoing.isNull() || motion::reducedMotion()) {
        update();
        return;
    }
    m_outgoing = std::move(outgoing);
    // Created on the first fade and reused afterwards, so most setup happens once per button.
    if (!m_fade) {
        m_fade = new QVariantAnimation(this);
        m_fade->setStartValue(0.0);
        m_fade->setEndValue(1.0);
        m_fade->setDuration(kButtonFadeMs);
        connect(m_fade, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
        connect(m_fade, &QVariantAnimation::finished, this, [this] {
            m_outgoing = QPixmap();
            update();
        });
    }
    // start() does nothing on a running animation, so a second change in mid-fade needs the stop
    // to begin again at 0. Stopping early does not emit finished, so the snapshot just stored is
    // not cleared.
    m_fade->stop();
    m_fade->start();
    update();
}

void AppButton::setOnPressed(Callback onPressed) {
    changeFace([&] { m_onPressed = std::move(onPressed); });
}

void AppButton::setLoading(bool loading) {
    if (loading == m_loading) return;
    changeFace([&] { m_loading = loading; });
    updateGeometry();
}

void AppButton::setKind(AppButtonKind kind) {
    if (kind == m_kind) return;
    changeFace([&] { m_kind = kind; });
    // The label's weight depends on the kind (600 for danger-tinted, 500 otherwise), so the font
    // and the size hint have to follow.
    applyMetrics();
}

void AppButton::setButtonSize(AppButtonSize size) {
    if (size == m_size) return;
    m_size = size;
    applyMetrics();
    update();
}

void AppButton::setLeading(const QIcon& leading) {
    m_leading = leading;
    updateGeometry();
    update();
}

void AppButton::setFullWidth(std::optional<bool> fullWidth) {
    m_fullWidth = fullWidth;
    applyMetrics();
}

// Gives null both before the first fade, when no animation exists, and after one has ended.
QVariantAnimation* AppButton::crossFade() const {
    return m_fade && m_fade->state() == QAbstractAnimation::Running ? m_fade : nullptr;
}

QFont AppButton::labelFont() const {
    const int weight = m_kind == AppButtonKind::dangerTinted ? 600 : 500;
    return ThemeContext::instance().font(metricsFor(m_size).style.copyWith({.weight = weight}));
}

// A medium button with a label 60 wide and an icon asks for 60 + 18 + 8 + 2 × 20 = 126. With a
// line height of 20 the padded height is 36, so the minimum of 44 holds; larger text pushes it
// higher. The width is never less than the height.
QSize AppButton::sizeHint() const {
    const ButtonMetrics metrics = metricsFor(m_size);
    const QFontMetricsF fontMetrics(labelFont());
    // The label's width is kept while loading, so the spinner does not make the row jump.
    qreal content = fontMetrics.horizontalAdvance(text());
    if (!m_leading.isNull()) content += kLeadingSide + kLeadingGap;
    content = std::max(content, kSpinnerSide);
    const qreal lineHeight = std::max(fontMetrics.height(), kSpinnerSide);
    const int width = static_cast<int>(std::ceil(content)) + 2 * metrics.horizontalPadding;
    const int height =
        std::max(metrics.minHeight, static_cast<int>(std::ceil(lineHeight)) + 2 * metrics.verticalPadding);
    return {std::max(width, height), height};
}

// Leaves out the label, which paintFace can elide: a medium button may shrink to 18 + 40 = 58, or
// 84 with an icon.
QSize AppButton::minimumSizeHint() const {
    const ButtonMetrics metrics = metricsFor(m_size);
    const int height = sizeHint().height();
    int content = static_cast<int>(kSpinnerSide);
    if (!m_leading.isNull()) content += static_cast<int>(kLeadingSide + kLeadingGap);
    return {std::max(content + 2 * metrics.horizontalPadding, height), height};
}

void AppButton::applyMetrics() {
    // Maximum lets a layout shrink the button below its hint but not stretch it; Expanding takes
    // the free width. The height is fixed in both cases.
    setSizePolicy(isFullWidth() ? QSizePolicy::Expanding : QSizePolicy::Maximum, QSizePolicy::Fixed);
    setFont(labelFont());
    updateGeometry();
}

void AppButton::syncInteraction() {
    // The enabled flag is derived from action and loading and rewritten on each call, so a value
    // set from outside lasts only until the next one.
    setEnabled(!isInactive());
    setCursor(isInactive() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    syncSpinner();
    syncOverlay();
}

void AppButton::syncSpinner() {
    // The running check avoids a needless restart when the state is synced again during loading.
    if (m_loading && isVisible()) {
        if (m_spin->state() != QAbstractAnimation::Running) m_spin->start();
    } else {
        m_spin->stop();
    }
}

void AppButton::syncOverlay() {
    qreal target = 0;
    if (!isInactive() && isEnabled()) {
        if (isDown()) target = kPressLevel;
        else if (m_hover.hovered()) target = kHoverLevel;
        else if (m_focusVisible) target = kFocusLevel;
    }
    // Under reduced motion the level changes at once instead of moving.
    if (motion::reducedMotion()) m_overlay->jumpTo(target);
    else m_overlay->animateTo(target);
}

qreal AppButton::overlayLevel() const { return m_overlay->real(); }

void AppButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF bounds = rect();
    // The old face fades out linearly while the new one fades in on the eased curve. The snapshot
    // already contains the overlay at the level it had before the change.
    if (m_fade && m_fade->state() == QAbstractAnimation::Running && !m_outgoing.isNull()) {
        const qreal t = m_fade->currentValue().toReal();
        painter.setOpacity(1 - t);
        painter.drawPixmap(bounds.topLeft(), m_outgoing);
        painter.setOpacity(easeOutCubicAt(t));
    }
    paintFace(painter, bounds, overlayLevel());
}

void AppButton::paintFace(QPainter& painter, const QRectF& bounds, qreal overlayLevel) const {
    const Look current = look();
    const ButtonMetrics metrics = metricsFor(m_size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(bounds, kButtonRadius, kButtonRadius);
    painter.fillPath(shape, current.background);
    if (overlayLevel > 0) painter.fillPath(shape, withOpacity(current.overlay, overlayLevel));
    if (current.borderWidth > 0) {
        // A pen is centred on its path, so the outline moves in by half its width to stay inside
        // the widget. A width of 2 gives an inset of 1 and a corner radius of 11, which keeps the
        // curve parallel to the fill's edge.
        const qreal inset = current.borderWidth / 2;
        QPainterPath outline;
        outline.addRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), kButtonRadius - inset,
                               kButtonRadius - inset);
        painter.setPen(QPen(current.border, current.borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(outline);
    }

    const QRectF content = bounds.adjusted(metrics.horizontalPadding, 0, -metrics.horizontalPadding, 0);
    // The spinner replaces both icon and label. This early exit needs its own restore() to match
    // the save() above.
    if (m_loading) {
        const QRectF spinner(content.center().x() - kSpinnerSide / 2, content.center().y() - kSpinnerSide / 2,
                             kSpinnerSide, kSpinnerSide);
        paintIndeterminateArc(painter, spinner, current.foreground, 2, m_spin->currentValue().toReal());
        painter.restore();
        return;
    }

    const QFont font = labelFont();
    const QFontMetricsF fontMetrics(font);
    const qreal leadingWidth = m_leading.isNull() ? 0 : kLeadingSide + kLeadingGap;
    // In a medium button 100 wide, 60 remains inside the padding and 34 beside an icon; longer
    // text ends in an ellipsis. The lower bound of 0 covers a button narrower than its padding and
    // icon.
    const QString label =
        fontMetrics.elidedText(text(), Qt::ElideRight, std::max<qreal>(0, content.width() - leadingWidth));
    const qreal labelWidth = fontMetrics.horizontalAdvance(label);
    // Icon and label are centred as one group: with 200 of content, an icon and a label of 74, the
    // icon starts at 50 and the text at 76.
    qreal x = content.left() + std::max<qreal>(0, (content.width() - leadingWidth - labelWidth) / 2);
    if (!m_leading.isNull()) {
        const QRectF box(x, content.center().y() - kLeadingSide / 2, kLeadingSide, kLeadingSide);
        paintTintedIcon(painter, m_leading, box, current.foreground, devicePixelRatioF());
        x += leadingWidth;
    }
    painter.setFont(font);
    painter.setPen(current.foreground);
    // The extra 1 leaves room for rounding of the measured width, so the last glyph is not cut
    // off.
    painter.drawText(QRectF(x, content.top(), labelWidth + 1, content.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     label);
    painter.restore();
}

void AppButton::focusInEvent(QFocusEvent* event) {
    // Only keyboard focus is marked; a click that focuses the button already shows the press.
    m_focusVisible = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    syncOverlay();
    // An outlined button's border also thickens with keyboard focus, and under the pointer the
    // overlay target stays at the hover level, so the repaint cannot be left to the tween.
    update();
    QAbstractButton::focusInEvent(event);
}

void AppButton::focusOutEvent(QFocusEvent* event) {
    m_focusVisible = false;
    syncOverlay();
    update();
    QAbstractButton::focusOutEvent(event);
}

void AppButton::changeEvent(QEvent* event) {
    // Covers a parent being enabled or disabled, which changes the look without passing through
    // changeFace; such a change repaints without a fade.
    if (event->type() == QEvent::EnabledChange) update();
    QAbstractButton::changeEvent(event);
}

void AppButton::showEvent(QShowEvent* event) {
    // Loading may have been switched on while the button was hidden, when syncSpinner refuses to
    // start, so it is asked again here.
    syncSpinner();
    QAbstractButton::showEvent(event);
}

void AppButton::hideEvent(QHideEvent* event) {
    // Stops directly instead of asking syncSpinner: minimising the window also sends a hide event,
    // while isVisible() stays true.
    m_spin->stop();
    QAbstractButton::hideEvent(event);
}

}  // namespace ostrel
