/*
 * Draws and runs app bar buttons: round icon buttons, a text action and a back button.
 * KitIconButton carries what the round ones share: a click runs the stored callback, and painting
 * lays down the state disc before the subclass draws its glyph in paintFace. AppBarActionIcon
 * shows a spinner, a child widget or a glyph, and AppBarTextAction swaps its label for a spinner;
 * both centre these inner widgets again on a resize. AppBackButton supplies an action of its own
 * when it is given none.
 */
#include "app/core/widgets/app_bar_actions.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/kit_paint.h"
#include "app/core/widgets/progress_indicators.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/state/provider_container.h"

#include <QDebug>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>

namespace ostrel {

namespace {

constexpr qreal kActionIconSize = 26;
constexpr qreal kBackIconSize = 20;
constexpr int kTextActionPadding = 12;
constexpr int kTextActionHeight = 40;

void centreIn(QWidget* child, const QRectF& box) {
    // A fixed-size widget without a layout has no size hint of its own: its minimum is its size.
    const QSize size = child->sizeHint().expandedTo(child->minimumSize());
    // Box centre less half the size: a 20 by 20 child in a 50 by 44 box at the origin lands at 15,
    // 12.
    child->setGeometry(static_cast<int>(box.center().x() - size.width() / 2.0),
                       static_cast<int>(box.center().y() - size.height() / 2.0), size.width(), size.height());
}

}  // namespace

KitIconButton::KitIconButton(std::function<void()> onPressed, const QString& tooltip, QWidget* parent)
    : QAbstractButton(parent), m_onPressed(std::move(onPressed)) {
    setToolTip(tooltip);
    // The button has no text, so the tooltip also serves as its name for screen readers.
    setAccessibleName(tooltip);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!m_onPressed) return;
        // A copy is called because the action may destroy this button, and m_onPressed with it,
        // while it is still running.
        const std::function<void()> action = m_onPressed;
        action();
    });
    repaintOnThemeChange(this);
}

void KitIconButton::setQuiet(bool quiet) {
    m_quiet = quiet;
    update();
}

// Without a colour of its own the button reads the palette at each call, so a repaint is enough to
// follow the theme.
QColor KitIconButton::faceColor() const { return m_color.value_or(ThemeContext::instance().palette().textPrimary); }

void KitIconButton::setFaceColor(std::optional<QColor> color) {
    m_color = color;
    update();
}

void KitIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face = faceRect();
    if (!m_quiet && isEnabled()) {
        // The first state that applies decides, so a button both hovered and focused gets 0.08,
        // not 0.10. A quiet or disabled button gets no disc.
        const qreal level = isDown() ? 0.12 : underMouse() ? 0.08 : m_focusVisible ? 0.10 : 0.0;
        if (level > 0) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(faceColor(), level));
            painter.drawEllipse(face);
        }
    }
    paintFace(painter, face);
}

// Tests the face's rectangle, so its corners outside the drawn disc still count as a hit.
bool KitIconButton::hitButton(const QPoint& pos) const { return faceRect().contains(pos); }

void KitIconButton::focusInEvent(QFocusEvent* event) {
    // A click also gives focus under StrongFocus; only focus that came by Tab is marked, so no
    // disc lingers after a mouse click.
    m_focusVisible = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    update();
    QAbstractButton::focusInEvent(event);
}

void KitIconButton::focusOutEvent(QFocusEvent* event) {
    m_focusVisible = false;
    update();
    QAbstractButton::focusOutEvent(event);
}

AppBarActionIcon::AppBarActionIcon(int iconCodePoint, std::function<void()> onPressed, Options options, QWidget* parent)
    : KitIconButton(std::move(onPressed), options.tooltip, parent),
      m_icon(iconCodePoint),
      m_loading(options.loading),
      m_child(options.child),
      m_spinner(new CircularProgressIndicator(20, 2, this)) {
    setFixedSize(50, 44);
    setQuiet(options.quiet);
    setFaceColor(options.color);
    if (m_child) {
        m_child->setParent(this);
        // Lets presses on the child fall through to the button, which would otherwise miss clicks
        // in its middle.
        m_child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    followTheme(this, [this] { m_spinner->setColor(faceColor()); });
    setLoading(options.loading);
}

void AppBarActionIcon::setChild(QWidget* child) {
    // Going on with the same widget would delete the very child that is to be shown.
    if (m_child == child) return;
    // The button owns its child, so a replaced one is gone after this call; passing null just
    // removes it and brings the glyph back.
    delete m_child;
    m_child = child;
    if (m_child) {
        m_child->setParent(this);
        m_child->setAttribute(Qt::WA_TransparentForMouseEvents);
        // setParent hides a widget, so the child must be shown again, unless the spinner has its
        // place.
        m_child->setVisible(!m_loading);
        centreIn(m_child, faceRect());
    }
    update();
}

void AppBarActionIcon::setLoading(bool loading) {
    m_loading = loading;
    m_spinner->setVisible(loading);
    if (m_child) m_child->setVisible(!loading);
    update();
}

void AppBarActionIcon::resizeEvent(QResizeEvent* event) {
    KitIconButton::resizeEvent(event);
    centreIn(m_spinner, faceRect());
    if (m_child) centreIn(m_child, faceRect());
}

void AppBarActionIcon::paintFace(QPainter& painter, const QRectF& face) {
    // The spinner and the child are widgets that paint themselves, so the glyph makes way for
    // either.
    if (m_loading || m_child) return;
    const QRectF glyph(face.center().x() - kActionIconSize / 2, face.center().y() - kActionIconSize / 2,
                       kActionIconSize, kActionIconSize);
    AppIcons::paint(painter, glyph, m_icon, faceColor());
}

AppBarTextAction::AppBarTextAction(const QString& label, std::function<void()> onPressed, bool loading, QWidget* parent)
    : QAbstractButton(parent), m_onPressed(std::move(onPressed)), m_loading(loading),
      m_spinner(new CircularProgressIndicator(16, 2, this)) {
    setText(label);
    // setText turns an ampersand into a mnemonic, so "A&B" would claim Alt+B; clearing the
    // shortcut must come after it.
    setShortcut(QKeySequence());
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_loading || !m_onPressed) return;
        // Copied for the same reason as in KitIconButton; here the action may also replace the
        // callback through setOnPressed.
        const std::function<void()> action = m_onPressed;
        action();
    });
    followTheme(this, [this] {
        m_spinner->setColor(ThemeContext::instance().palette().accent);
        setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium().copyWith({.weight = 600})));
        // The size hint depends on the font, so the layout has to ask for it again.
        updateGeometry();
        update();
    });
    sync();
}

void AppBarTextAction::setLoading(bool loading) {
    m_loading = loading;
    sync();
}

void AppBarTextAction::setOnPressed(std::function<void()> onPressed) {
    m_onPressed = std::move(onPressed);
    sync();
}

// Derives the enabled state, cursor and spinner from m_onPressed and m_loading, so whatever
// changes either must call it. A missing callback disables the button just as loading does.
void AppBarTextAction::sync() {
    const bool enabled = m_onPressed && !m_loading;
    setEnabled(enabled);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    m_spinner->setVisible(m_loading);
    centreIn(m_spinner, rect());
    update();
}

QSize AppBarTextAction::sizeHint() const {
    const QFontMetricsF metrics(font());
    // Rounds up so the last letter is not cut: a text 40.3 wide gives 41 + 24 = 65. The label is
    // measured during loading too, so the button keeps its width when the spinner appears.
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 2 * kTextActionPadding, kTextActionHeight};
}

void AppBarTextAction::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    centreIn(m_spinner, rect());
}

void AppBarTextAction::paintEvent(QPaintEvent*) {
    if (m_loading) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = ThemeContext::instance().palette();
    if (isEnabled()) {
        const qreal level = isDown() ? 0.12 : underMouse() ? 0.08 : 0.0;
        if (level > 0) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withOpacity(palette.accent, level));
            // Half the height as radius gives the highlight fully round ends.
            const qreal radius = height() / 2.0;
            painter.drawRoundedRect(QRectF(rect()), radius, radius);
        }
    }
    painter.setFont(font());
    painter.setPen(isEnabled() ? palette.accent : palette.textTertiary);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

AppBackButton::AppBackButton(int iconCodePoint, std::function<void()> onPressed, const QString& tooltip,
                             ProviderContainer* container, std::optional<QColor> color, QWidget* parent)
    : KitIconButton(std::move(onPressed), tooltip, parent), m_icon(iconCodePoint) {
    setFixedSize(40, 40);
    setFaceColor(color);
    // A callback given by the caller takes precedence, and the container then goes unused.
    if (!m_onPressed) {
        // The container is held as a plain pointer and asked only at the click, so it must outlive
        // the button. A null or disposed one, or a missing navigator, ends in the warning with the
        // page left open.
        m_onPressed = [this, container] {
            const std::shared_ptr<PageNavigator> navigator =
                container && !container->isDisposed() ? *container->read(pageNavigatorProvider) : nullptr;
            if (!navigator) {
                qWarning().noquote() << "[back] no navigator to leave the page with";
                return;
            }
            navigator->popNearest(this, {});
        };
    }
}

void AppBackButton::paintFace(QPainter& painter, const QRectF& face) {
    const QRectF glyph(face.center().x() - kBackIconSize / 2, face.center().y() - kBackIconSize / 2, kBackIconSize,
                       kBackIconSize);
    // The last argument is true in right-to-left layouts, where back points the other way.
    AppIcons::paint(painter, glyph, m_icon, faceColor(), layoutDirection() == Qt::RightToLeft);
}

}  // namespace ostrel
