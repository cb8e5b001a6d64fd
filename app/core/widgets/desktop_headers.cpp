/*
 * Paints three kinds of header bar and places their children. The column header leaves placement
 * to a box layout; the feed header and the app bar compute geometry by hand, so whatever alters a
 * size there must lead to a new placement. Both keep the widgets handed to them in guarded
 * pointers and skip one that has since been destroyed. Backgrounds are read from the palette at
 * paint time, while title fonts and colours are set again from the followTheme() callbacks.
 */
#include "app/core/widgets/desktop_headers.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/theme_follow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace ostrel {

namespace {

constexpr int kColumnHeaderHeight = 44;
constexpr int kFeedHeaderStack = 32;
constexpr int kFeedHeaderPadding = 16;
constexpr int kFeedTrailingInset = 20;
constexpr int kAppBarTitleSpacing = 16;

// Changes one role on a copy of the label's own palette, so its other colours stay as they were.
void colourLabel(QLabel* label, const QColor& color) {
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, color);
    label->setPalette(colours);
}

/// What a child asks for, honouring a fixed or minimum size set on a widget without a hint.
QSize preferredSizeOf(const QWidget* widget) {
    // The maximum is applied last and so wins. A plain widget without a layout hints -1 x -1; with
    // a fixed size of 24 x 24 it comes out as 24 x 24.
    return widget->sizeHint().expandedTo(widget->minimumSize()).boundedTo(widget->maximumSize());
}

}  // namespace

DesktopColumnHeader::DesktopColumnHeader(const QString& title, const QList<QWidget*>& actions, QWidget* parent)
    : QWidget(parent), m_title(new QLabel(title, this)) {
    setFixedHeight(kColumnHeaderHeight);
    auto* row = new QHBoxLayout(this);
    // With 4 above and 0 below, the row is centred at 24 in the 44-high bar, 2 lower than the
    // bar's own middle.
    row->setContentsMargins(16, 4, 8, 0);
    row->setSpacing(0);
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(m_title, 1);
    for (QWidget* action : actions) row->addWidget(action, 0, Qt::AlignVCenter);
    followTheme(this, [this] {
        m_title->setFont(ThemeContext::instance().font(AppTextStyles::titleLarge()));
        colourLabel(m_title, ThemeContext::instance().palette().textPrimary);
        update();
    });
}

void DesktopColumnHeader::setTitle(const QString& title) { m_title->setText(title); }

void DesktopColumnHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ThemeContext::instance().palette().surface);
}

DesktopFeedHeader::DesktopFeedHeader(const QString& title, QWidget* trailing, QWidget* parent)
    : QWidget(parent), m_title(new QLabel(title, this)), m_trailing(trailing) {
    m_title->setAlignment(Qt::AlignCenter);
    if (m_trailing) m_trailing->setParent(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    followTheme(this, [this] {
        // Bold, with a 1.2 line box: the feed title reads as a heading, not a column label.
        m_title->setFont(ThemeContext::instance().font(AppTextStyles::titleLarge().copyWith({.height = 1.2, .weight = 700})));
        colourLabel(m_title, ThemeContext::instance().palette().textPrimary);
        update();
    });
}

// The height is 32 + 2 * 16 = 64, which the Fixed vertical policy makes binding in a layout. The
// width comes from QWidget, which has no preference here because no layout is installed.
QSize DesktopFeedHeader::sizeHint() const { return {QWidget::sizeHint().width(), kFeedHeaderStack + 2 * kFeedHeaderPadding}; }

void DesktopFeedHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QRect stack(0, kFeedHeaderPadding, width(), kFeedHeaderStack);
    // The title spans the full width, so the trailing widget does not shift its centre.
    m_title->setGeometry(stack);
    if (m_trailing) {
        const QSize size = preferredSizeOf(m_trailing);
        // QRect::center() rounds down: the stack covers 16 to 47 and yields 31, not 31.5. The + 1
        // makes up for it, so a 24-high widget lands at 31 - 12 + 1 = 20, with 20 free above and
        // below.
        m_trailing->setGeometry(width() - kFeedTrailingInset - size.width(), stack.center().y() - size.height() / 2 + 1,
                                size.width(), size.height());
    }
}

void DesktopFeedHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const AppPalette palette = ThemeContext::instance().palette();
    painter.fillRect(rect(), palette.surface);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a logical pixel at the very bottom: one full device pixel at scale 2, a blended one at
    // scale 1.
    painter.fillRect(QRectF(0, height() - 0.5, width(), 0.5), palette.border);
}

FrostedAppBar::FrostedAppBar(const QString& title, Options options, QWidget* parent)
    : QWidget(parent),
      m_title(new QLabel(title, this)),
      m_leading(options.leading),
      m_centerTitle(options.centerTitle),
      m_leadingWidth(options.leadingWidth.value_or(56)),
      m_bottom(options.bottom) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // QLabel guesses the format by default and would render a title containing tags as rich text.
    m_title->setTextFormat(Qt::PlainText);
    if (m_leading) m_leading->setParent(this);
    // Entries must be non-null here; the null test in layoutToolbar() serves for actions destroyed
    // later.
    for (QWidget* action : options.actions) {
        action->setParent(this);
        m_actions.append(action);
    }
    if (m_bottom) m_bottom->setParent(this);
    followTheme(this, [this] {
        const ThemeContext& theme = ThemeContext::instance();
        m_title->setFont(AppTextStyles::titleMedium().font(theme.textScaler().clamped(kTitleScaleLimit)));
        colourLabel(m_title, theme.palette().textPrimary);
        // A new font changes the title's width, and no QLayout is there to react to it.
        layoutToolbar();
        update();
    });
}

void FrostedAppBar::setTitle(const QString& title) {
    m_title->setText(title);
    // The title's box is cut to the width of its text, so a longer title would be clipped in the
    // old one.
    layoutToolbar();
}

QSize FrostedAppBar::sizeHint() const {
    return {QWidget::sizeHint().width(), kToolbarHeight + (m_bottom ? preferredSizeOf(m_bottom).height() : 0)};
}

// A minimum width of 0 lets the bar shrink below its contents; the height is not given up.
QSize FrostedAppBar::minimumSizeHint() const { return {0, sizeHint().height()}; }

void FrostedAppBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutToolbar();
}

void FrostedAppBar::layoutToolbar() {
    int left = 0;
    if (m_leading) {
        m_leading->setGeometry(0, 0, m_leadingWidth, kToolbarHeight);
        left = m_leadingWidth;
    }
    int right = width();
    // Placed from the right edge inwards, so going backwards keeps the list's order from left to
    // right.
    for (auto it = m_actions.crbegin(); it != m_actions.crend(); ++it) {
        QWidget* action = *it;
        if (!action) continue;
        const QSize size = preferredSizeOf(action);
        right -= size.width();
        action->setGeometry(right, (kToolbarHeight - size.height()) / 2, size.width(), size.height());
    }
    const int start = left + (m_leading ? 0 : kAppBarTitleSpacing);
    const int end = right - kAppBarTitleSpacing;
    // Example: width 400, leading 56 and two actions of 40 give start 56, right 320 and end 304. A
    // 120-wide title fits the 248 available; centred, it sits at 140. A 220-wide one would centre
    // at 90 but is held at 304 - 220 = 84, clear of the actions.
    const int titleWidth = std::min(m_title->sizeHint().width(), std::max(0, end - start));
    int x = start;
    // In a very narrow bar end - titleWidth drops below start. The inner max keeps the upper bound
    // from falling under the lower one, for which std::clamp is undefined.
    if (m_centerTitle) {
        // Centred on the bar, unless that would run into the leading widget or the actions.
        x = std::clamp((width() - titleWidth) / 2, start, std::max(start, end - titleWidth));
    }
    m_title->setGeometry(x, 0, titleWidth, kToolbarHeight);
    if (m_bottom) m_bottom->setGeometry(0, kToolbarHeight, width(), height() - kToolbarHeight);
}

void FrostedAppBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ThemeContext::instance().palette().canvas);
}

}  // namespace ostrel
