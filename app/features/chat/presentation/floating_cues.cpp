/*
 * Provides the two cues that float over a chat transcript, the new-messages pill and the round
 * jump button, and a wrapper that makes a child tremble. Both cues are built alike: a cached face
 * inside a hover lift, with an event filter on the outer widget turning clicks into the callback.
 * The wrapper runs a looping animation that poses a graphics effect on the child, and a separate
 * repeating haptic pulse. setActive() starts and stops the two together.
 */
#include "app/features/chat/presentation/floating_cues.h"

#include "app/core/services/notifications/notification_sounds.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/hoverable.h"
#include "app/core/widgets/kit_paint.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/pointer.h"
#include "app/l10n/app_localizations.h"

#include <QFontMetricsF>
#include <QGraphicsEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>
#include <cmath>
#include <numbers>

namespace ostrel {

namespace {

constexpr int kPillArrowSize = 16;
constexpr int kPillArrowGap = 4;
constexpr int kPillPaddingX = 12;
constexpr int kPillPaddingY = 8;
constexpr int kJumpButtonSize = 40;
constexpr int kJumpArrowSize = 24;

/// The surface both cues share: the card fill, a divider border and two shadows cast upwards.
KitBoxDecoration floatingCueDecoration(qreal radius) {
    const AppPalette palette = ThemeContext::instance().palette();
    QColor faint = palette.black;
    // The alphas are 10 and 20 out of 255, about 4 and 8 percent, so the wide shadow is the
    // stronger one.
    faint.setAlpha(0x0A);
    QColor deeper = palette.black;
    deeper.setAlpha(0x14);
    return KitBoxDecoration{palette.surface, radius, palette.divider, 1.0,
                            {BoxShadow{faint, QPointF(0, -2), 8}, BoxShadow{deeper, QPointF(0, -8), 32}}};
}

// The space kept around the box on each side. The radius does not alter the shadows' offsets or
// blur, so 0 will do; rounding up keeps their outer edge from being cut off.
int floatingCueShadowMargin() { return static_cast<int>(std::ceil(shadowExtent(floatingCueDecoration(0)))); }

QFont newMessagesPillFont() { return AppTextStyles::labelSmall().copyWith({.weight = 600}).font(); }

/// The painted face of a cue: the decorated box inside room for its shadows, holding either the
/// pill's text and arrow or the button's arrow alone.
class FloatingCueFace final : public QWidget {
public:
    // An empty function selects the button form with the arrow alone; otherwise the function
    // supplies the pill's text whenever it is measured or painted.
    explicit FloatingCueFace(std::function<QString()> text) : m_text(std::move(text)) {
        setAttribute(Qt::WA_TranslucentBackground);
        // Colours are not among the things paintEvent compares, so a theme change has to drop the
        // cached face itself.
        connect(&ThemeContext::instance(), &ThemeContext::changed, this, [this] {
            m_face = QPixmap();
            update();
        });
    }

    // The visible box without its shadow margin. Painting and the click test both use it, so they
    // agree on where the cue is.
    QRectF boxRect() const {
        const int margin = floatingCueShadowMargin();
        return QRectF(rect()).adjusted(margin, margin, -margin, -margin);
    }

    QSize sizeHint() const override {
        const int margin = 2 * floatingCueShadowMargin();
        if (!m_text) return {kJumpButtonSize + margin, kJumpButtonSize + margin};
        const QFontMetricsF metrics(newMessagesPillFont());
        // For a text 80.4 wide this gives 24 + 80.4 + 4 + 16 = 124.4, rounded up to 125 before the
        // margins. The height allows for the arrow when the font is lower than it. paintFace lays
        // out the same parts, so the two must change together.
        const qreal width = 2 * kPillPaddingX + metrics.horizontalAdvance(m_text()) + kPillArrowGap + kPillArrowSize;
        const qreal height = 2 * kPillPaddingY + std::max<qreal>(metrics.height(), kPillArrowSize);
        return {static_cast<int>(std::ceil(width)) + margin, static_cast<int>(std::ceil(height)) + margin};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        // The cue floats over the transcript, so every frame of a scroll paints it again: its
        // face is drawn once per size, text and theme (its stacked shadow rings are dozens of
        // antialiased fills) and copied after that.
        const QString text = m_text ? m_text() : QString();
        const qreal ratio = devicePixelRatioF();
        // The text is fetched on every paint, so a new count or language is noticed here without a
        // separate signal.
        if (m_face.isNull() || m_faceText != text || m_face.deviceIndependentSize() != QSizeF(size()) ||
            m_face.devicePixelRatio() != ratio) {
            m_face = QPixmap((QSizeF(size()) * ratio).toSize());
            m_face.setDevicePixelRatio(ratio);
            m_face.fill(Qt::transparent);
            QPainter face(&m_face);
            paintFace(face, text);
            m_faceText = text;
        }
        QPainter painter(this);
        painter.drawPixmap(0, 0, m_face);
    }

private:
    void paintFace(QPainter& painter, const QString& text) const {
        const QRectF box = boxRect();
        const QColor accent = ThemeContext::instance().palette().accent;
        painter.setRenderHint(QPainter::Antialiasing);
        // A radius of half the height rounds the ends fully, and makes the 40 by 40 button a
        // circle.
        paintBoxDecoration(painter, box, floatingCueDecoration(box.height() / 2));
        if (!m_text) {
            const QRectF arrow(box.center() - QPointF(kJumpArrowSize / 2.0, kJumpArrowSize / 2.0),
                               QSizeF(kJumpArrowSize, kJumpArrowSize));
            AppIcons::paint(painter, arrow, icons::kKeyboardArrowDown, accent);
            return;
        }
        const QFont font = newMessagesPillFont();
        const QFontMetricsF metrics(font);
        const qreal textWidth = metrics.horizontalAdvance(text);
        const QRectF textRect(box.left() + kPillPaddingX, box.top(), textWidth, box.height());
        painter.setFont(font);
        painter.setPen(accent);
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text);
        const QRectF arrow(textRect.right() + kPillArrowGap, box.center().y() - kPillArrowSize / 2.0, kPillArrowSize,
                           kPillArrowSize);
        AppIcons::paint(painter, arrow, icons::kKeyboardArrowDown, accent);
    }

    std::function<QString()> m_text;
    QPixmap m_face;
    QString m_faceText;
};

/// Wraps `face` in the hover lift and calls `onTap` for a click that lands on the box.
class FloatingCueTapFilter final : public QObject {
public:
    // The owner is also the QObject parent, so the filter is deleted with it and needs no separate
    // cleanup.
    FloatingCueTapFilter(QWidget* owner, FloatingCueFace* face, std::function<void()> onTap)
        : QObject(owner), m_owner(owner), m_face(face), m_onTap(std::move(onTap)) {
        owner->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease) return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        // The event is in the owner's coordinates, while the face may sit elsewhere inside it. The
        // mapping works only while the owner is an ancestor of the face.
        const QPointF onFace = m_face->mapFrom(m_owner, mouse->position().toPoint());
        // Clicks on the shadow margin are not consumed, so the cue reacts only where its box is
        // visible.
        if (!m_face->boxRect().contains(onFace)) return false;
        // The tap fires on release, so moving off the box before letting go cancels it. The press
        // is consumed as well, which keeps it from reaching the widgets behind.
        if (event->type() == QEvent::MouseButtonRelease && m_onTap) m_onTap();
        return true;
    }

private:
    QWidget* m_owner;
    FloatingCueFace* m_face;
    std::function<void()> m_onTap;
};

TileHoverLift* buildFloatingCue(QWidget* owner, FloatingCueFace* face, std::function<void()> onTap) {
    owner->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* lift = new TileHoverLift(face);
    layout->addWidget(lift);
    // Children ignore clicks, so they reach the owner wherever they land inside it.
    new FloatingCueTapFilter(owner, face, std::move(onTap));
    return lift;
}

}  // namespace

NewMessagesPill::NewMessagesPill(int count, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_count(count) {
    setObjectName(QStringLiteral("newMessagesPill"));
    // The face is a descendant of the pill, so the captured pointer stays valid as long as the
    // face can use it.
    auto* face = new FloatingCueFace([this] { return text(); });
    m_box = face;
    m_lift = buildFloatingCue(this, face, std::move(onTap));
}

QString NewMessagesPill::text() const { return activeAppLocalizations().chatNewMessagesCount(m_count); }

void NewMessagesPill::setCount(int count) {
    if (count == m_count) return;
    m_count = count;
    // A new count can change the text's width, so both the face and the pill announce new size
    // hints. The explicit repaint covers counts of equal width, where the geometry stays the same.
    m_box->updateGeometry();
    m_box->update();
    updateGeometry();
}

ScrollToBottomButton::ScrollToBottomButton(std::function<void()> onTap, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("scrollToBottomButton"));
    // The empty function gives the face its arrow-only form.
    m_lift = buildFloatingCue(this, new FloatingCueFace({}), std::move(onTap));
}

// ---- the tremble ----

namespace {

/// Paints the source turned about its centre and shifted sideways. Painted rather than moved, so
/// sub-pixel sway stays smooth.
class TrembleEffect final : public QGraphicsEffect {
public:
    explicit TrembleEffect(QObject* parent) : QGraphicsEffect(parent) {}

    void setPose(qreal rotation, qreal shift) {
        m_rotation = rotation;
        m_shift = shift;
        update();
    }

    // Uses the largest pose instead of the current one, so the bounds hold still during the
    // animation. A small turn moves a corner by at most half the longer side times the angle along
    // either axis: 200 by 40 at 0.02 radians needs 2 pixels. The last pixel leaves room for
    // smoothed edges.
    QRectF boundingRectFor(const QRectF& sourceRect) const override {
        // Room for the sway and for the corners a small turn pushes out.
        const qreal slack = TrembleWrapper::kMaxShift + 0.5 * std::max(sourceRect.width(), sourceRect.height()) *
                                                            TrembleWrapper::kMaxRotation + 1;
        return sourceRect.adjusted(-slack, -slack, slack, slack);
    }

protected:
    void draw(QPainter* painter) override {
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        if (pixmap.isNull()) return;
        const QPointF centre = QRectF(offset, pixmap.deviceIndependentSize()).center();
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        // The painter applies these in reverse: the centre is moved to the origin, the picture is
        // turned there, then put back with the sideways shift. Turning without this would swing it
        // about the painter's origin.
        painter->translate(centre + QPointF(m_shift, 0));
        painter->rotate(qRadiansToDegrees(m_rotation));
        painter->translate(-centre);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    qreal m_rotation = 0;
    qreal m_shift = 0;
};

}  // namespace

TrembleWrapper::TrembleWrapper(QWidget* child, Scheduler& scheduler, bool active, std::shared_ptr<Haptics> haptics,
                               QWidget* parent)
    : QWidget(parent), m_child(child), m_scheduler(scheduler),
      m_haptics(haptics ? std::move(haptics) : std::make_shared<NoHaptics>()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setDuration(static_cast<int>(kPeriod.count()));
    // A loop count of -1 repeats until stop() is called.
    m_animation.setLoopCount(-1);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this] { applyPhase(); });
    setActive(active);
}

TrembleWrapper::~TrembleWrapper() {
    // The pulse callback uses this object, so it is cancelled before the members go away.
    stopPulse();
    m_animation.stop();
}

void TrembleWrapper::setActive(bool active) {
    if (active == m_active) return;
    // The flag is set before the animation is touched, because starting or rewinding it can emit
    // valueChanged, and applyPhase() reads the flag.
    m_active = active;
    if (active) {
        m_animation.start();
        startPulse();
    } else {
        m_animation.stop();
        m_animation.setCurrentTime(0);
        stopPulse();
    }
    // Applies the state at once, even when the animation's value did not change and no signal
    // came.
    applyPhase();
}

qreal TrembleWrapper::rotation() const {
    auto* effect = m_child ? dynamic_cast<TrembleEffect*>(m_child->graphicsEffect()) : nullptr;
    // Without the effect nothing is drawn displaced, so the reported angle is 0 whatever the
    // animation's value. shift() follows the same rule.
    if (!effect) return 0;
    return std::sin(m_animation.currentValue().toReal() * 2 * std::numbers::pi) * kMaxRotation;
}

qreal TrembleWrapper::shift() const {
    auto* effect = m_child ? dynamic_cast<TrembleEffect*>(m_child->graphicsEffect()) : nullptr;
    if (!effect) return 0;
    // Cosine here and sine for the turn keep the two a quarter cycle apart: at value 0 the shift
    // is at its maximum with no turn, at 0.25 the turn is at its maximum with no shift.
    return std::cos(m_animation.currentValue().toReal() * 2 * std::numbers::pi) * kMaxShift;
}

void TrembleWrapper::applyPhase() {
    if (!m_child) return;
    auto* effect = dynamic_cast<TrembleEffect*>(m_child->graphicsEffect());
    // Phase 0 still carries the full shift, so rewinding alone would leave the child off centre.
    // Reduced motion is checked on each tick and stops only the visible tremble; the animation and
    // the haptic pulse keep running.
    if (!m_active || motion::reducedMotion()) {
        // Removing the effect puts the child back exactly where it rests.
        if (effect) m_child->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new TrembleEffect(m_child);
        // The child takes ownership of the effect, and any effect it had before is deleted.
        m_child->setGraphicsEffect(effect);
    }
    const qreal phase = m_animation.currentValue().toReal() * 2 * std::numbers::pi;
    // The same formulas as in rotation() and shift(), which must stay in step with this pose.
    effect->setPose(std::sin(phase) * kMaxRotation, std::cos(phase) * kMaxShift);
}

void TrembleWrapper::startPulse() {
    // The handle is kept so that stopPulse() can cancel the repetition. The early return in
    // setActive() prevents a second pulse from replacing one still running.
    m_pulse = m_scheduler.periodic(kPulseInterval, this, [this] { m_haptics->mediumImpact(); });
}

void TrembleWrapper::stopPulse() { m_pulse.cancel(); }

}  // namespace ostrel
