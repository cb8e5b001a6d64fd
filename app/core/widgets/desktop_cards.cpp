/*
 * Supplies the card look and two widgets used with it, all coloured from the current ThemeContext
 * palette. The decoration is a plain value computed at each call, so a caller that stores it keeps
 * the colours of that moment and has to ask again after a theme or hover change. The link reads
 * its colours while painting and needs a repaint when they change, whereas the header row pushes
 * fonts and colours into its labels from its followTheme() callback.
 */
#include "app/core/widgets/desktop_cards.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/pointer.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

namespace ostrel {

namespace {

constexpr int kQuietLinkIcon = 18;
constexpr int kQuietLinkGap = 4;
constexpr int kQuietLinkPadX = 8;
constexpr int kQuietLinkPadY = 4;

}  // namespace

// An empty optional selects the surface colour; a QColor that is present but invalid is still used
// as given.
KitBoxDecoration desktopCardDecoration(std::optional<QColor> color, bool hovered) {
    const AppPalette palette = ThemeContext::instance().palette();
    // Takes opacity, downward offset and blur. It holds the palette by reference, so it must stay
    // local to this call.
    const auto shadow = [&palette](qreal opacity, qreal dy, qreal blur) {
        return BoxShadow{withOpacity(palette.black, opacity), QPointF(0, dy), blur};
    };
    KitBoxDecoration decoration{.color = color.value_or(palette.surface), .radius = 12};
    if (hovered)
        decoration.shadows = {shadow(0.04, 1, 3), shadow(0.04, 4, 12), shadow(0.03, 8, 24)};
    else
        decoration.shadows = {shadow(0.08, 0.5, 1)};
    return decoration;
}

QuietLink::QuietLink(int iconCodePoint, const QString& label, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent),
      m_icon(iconCodePoint),
      m_hover(this, [this](bool) { update(); }) {
    setText(label);
    // Has to follow setText(), which makes a shortcut from an ampersand in the label: "Q&A" would
    // otherwise bind Alt+A.
    setShortcut(QKeySequence());
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Calling an empty std::function throws, so without a callback nothing is connected and a
    // click just emits clicked().
    if (onTap) connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
    followTheme(this, [this] {
        setFont(ThemeContext::instance().font(AppTextStyles::bodyMedium()));
        // The font decides sizeHint(), and with a Fixed policy the layout keeps the old size until
        // it is told.
        updateGeometry();
        update();
    });
}

QSize QuietLink::sizeHint() const {
    const QFontMetricsF metrics(font());
    // Rounded up so the last glyph is not cut. A text 50.3 wide and 16.2 high gives 18 + 4 + 51 =
    // 73, plus padding 89 wide, and max(18, 17) + 8 = 26 high.
    const int content = kQuietLinkIcon + kQuietLinkGap + static_cast<int>(std::ceil(metrics.horizontalAdvance(text())));
    const int line = std::max(kQuietLinkIcon, static_cast<int>(std::ceil(metrics.height())));
    return {content + 2 * kQuietLinkPadX, line + 2 * kQuietLinkPadY};
}

void QuietLink::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette palette = ThemeContext::instance().palette();
    const QColor color = isHovered() ? palette.textSecondary : palette.textTertiary;
    const QRectF content = QRectF(rect()).adjusted(kQuietLinkPadX, kQuietLinkPadY, -kQuietLinkPadX, -kQuietLinkPadY);
    AppIcons::paint(painter, QRectF(content.left(), content.center().y() - kQuietLinkIcon / 2.0, kQuietLinkIcon, kQuietLinkIcon),
                    m_icon, color);
    painter.setPen(color);
    painter.setFont(font());
    painter.drawText(content.adjusted(kQuietLinkIcon + kQuietLinkGap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
}

bool QuietLink::isHovered() const { return m_hover.hovered(); }

DesktopAgentCardHeader::DesktopAgentCardHeader(QWidget* leading, const QString& name, const QString& subtitle,
                                               QWidget* trailing, bool trailingVisible, QWidget* parent)
    : QWidget(parent), m_name(new ElidedLabel(name)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (leading) {
        row->addWidget(leading, 0, Qt::AlignVCenter);
        row->addSpacing(12);
    }
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_name);
    if (!subtitle.isEmpty()) {
        m_subtitle = new ElidedLabel(subtitle);
        column->addWidget(m_subtitle);
    }
    // The labels get the header as parent here, when their column joins a row that is already
    // installed on it. The stretch of 1 gives the text the spare width and pushes the trailing
    // widget to the right edge.
    row->addLayout(column, 1);
    if (trailing) {
        row->addWidget(trailing, 0, Qt::AlignVCenter);
        // Starts at the end value for trailingVisible, so the first display needs no fade.
        m_fade = new motion::OpacityMotion(trailing, trailingVisible ? 1.0 : 0.0, motion::kShort, motion::linear());
    }
    followTheme(this, [this] {
        const ThemeContext& theme = ThemeContext::instance();
        m_name->setFont(theme.font(AppTextStyles::bodyMedium()));
        m_name->setColor(theme.palette().textPrimary);
        if (m_subtitle) {
            m_subtitle->setFont(theme.font(AppTextStyles::labelSmall()));
            m_subtitle->setColor(theme.palette().textSecondary);
        }
    });
}

void DesktopAgentCardHeader::setTrailingVisible(bool visible) {
    if (m_fade) m_fade->fadeTo(visible ? 1.0 : 0.0);
}

}  // namespace ostrel
