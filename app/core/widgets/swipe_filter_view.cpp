/*
 * Slides full-width pages side by side according to one number, m_position, which the page tween
 * and a mouse drag both feed through setPosition(). Mouse input comes from an application-wide
 * event filter, and settleDrag() hands the rest of the move to the tween. A newly reached page is
 * reported to onChanged only while m_userMove is set, so moves that update() starts are not
 * reported back to the caller. When built with paging off, the view has a single page in its
 * layout and no strip, viewport or filter.
 */
#include "app/core/widgets/swipe_filter_view.h"

#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/async/event_loop.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

namespace ostrel {

namespace {

constexpr int kTabGap = 20;
constexpr motion::Duration kPageMove{260};
/// A drag further than this share of the width turns the page.
constexpr qreal kTurnShare = 0.2;

/// The strip's box: the surface with a hairline under it.
class SwipeStripBar final : public QWidget {
public:
    explicit SwipeStripBar(QWidget* parent) : QWidget(parent) { repaintOnThemeChange(this); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const AppPalette palette = ThemeContext::instance().palette();
        painter.fillRect(rect(), palette.surface);
        painter.setRenderHint(QPainter::Antialiasing);
        // A half-pixel pen centred 0.25 px above the bottom edge covers exactly the last half
        // pixel of the height.
        painter.setPen(QPen(palette.divider, 0.5));
        painter.drawLine(QPointF(0, height() - 0.25), QPointF(width(), height() - 0.25));
    }
};

}  // namespace

class SwipeFilterPages::Tab final : public QWidget {
public:
    Tab(QString label, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), m_label(std::move(label)), m_onTap(std::move(onTap)) {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        repaintOnThemeChange(this);
    }

    void setSelected(bool selected) {
        if (m_selected == selected) return;
        m_selected = selected;
        // The selected tab uses weight 600 instead of 400, which changes the text width, so the
        // row has to be laid out again.
        updateGeometry();
        update();
    }
    void setLabel(const QString& label) {
        m_label = label;
        updateGeometry();
        update();
    }
    bool selected() const { return m_selected; }
    const QString& label() const { return m_label; }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(m_label) + 1, metrics.height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const AppPalette palette = ThemeContext::instance().palette();
        painter.setFont(font());
        painter.setPen(m_selected ? palette.textPrimary : underMouse() ? palette.textSecondary : palette.textTertiary);
        painter.drawText(rect(), Qt::AlignCenter, m_label);
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap) m_onTap();
    }

private:
    QFont font() const {
        return ThemeContext::instance().font(AppTextStyles::bodyMedium().copyWith({.weight = m_selected ? 600 : 400}));
    }

    QString m_label;
    std::function<void()> m_onTap;
    bool m_selected = false;
};

SwipeFilterPages::SwipeFilterPages(Options options, QWidget* parent) : QWidget(parent), m_options(std::move(options)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_pageTween = new motion::Tween(0.0, kPageMove, motion::easeOutCubic(), this);
    m_stripTween = new motion::Tween(0.0, motion::kShort, motion::easeOutCubic(), this);
    connect(m_pageTween, &motion::Tween::valueChanged, this, [this](const QVariant& value) { setPosition(value.toReal()); });
    connect(m_pageTween, &motion::Tween::finished, this, [this] { m_userMove = false; });
    if (!m_options.paged) {
        m_single = m_options.build(shownIndex());
        column->addWidget(m_single, 1);
        return;
    }
    buildStrip();
    column->addWidget(m_strip);
    m_viewport = new QWidget(this);
    m_viewport->setObjectName(QStringLiteral("swipeFilterViewport"));
    column->addWidget(m_viewport, 1);
    buildPages();
    m_position = shownIndex();
    m_reportedPage = shownIndex();
    m_pageTween->jumpTo(m_position);
    // Filters the whole application, because widgets inside a page receive the mouse events
    // themselves and this view would miss those they accept.
    qApp->installEventFilter(this);
}

SwipeFilterPages::~SwipeFilterPages() {
    if (qApp) qApp->removeEventFilter(this);
}

void SwipeFilterPages::buildStrip() {
    m_strip = new SwipeStripBar(this);
    m_strip->setObjectName(QStringLiteral("swipeFilterStrip"));
    auto* stripLayout = new QVBoxLayout(m_strip);
    stripLayout->setContentsMargins(0, 0, 0, 0);
    m_stripScroll = new QScrollArea(m_strip);
    m_stripScroll->setFrameShape(QFrame::NoFrame);
    m_stripScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_stripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_stripScroll->setWidgetResizable(true);
    auto* row = new QWidget;
    m_tabRow = new QHBoxLayout(row);
    m_tabRow->setContentsMargins(16, 8, 16, 8);
    m_tabRow->setSpacing(0);
    for (int i = 0; i < m_options.labels.size(); ++i) {
        auto* tab = new Tab(m_options.labels.at(i), [this, i] {
            if (m_options.onChanged) m_options.onChanged(i);
        }, row);
        m_tabs.append(tab);
        m_tabRow->addWidget(tab, 0, Qt::AlignVCenter);
        m_tabRow->addSpacing(kTabGap);
    }
    m_tabRow->addStretch(1);
    m_stripScroll->setWidget(row);
    // The bar paints the strip's box; nothing above it fills.
    m_stripScroll->setAutoFillBackground(false);
    m_stripScroll->viewport()->setAutoFillBackground(false);
    row->setAutoFillBackground(false);
    stripLayout->addWidget(m_stripScroll);
    connect(m_stripTween, &motion::Tween::valueChanged, this,
            [this](const QVariant& value) { m_stripScroll->horizontalScrollBar()->setValue(int(std::lround(value.toReal()))); });
    followTheme(m_strip, [this] {
        // Text height plus the row's 8 px margins above and below and one more pixel: a text
        // height of 20 gives 37.
        const int height = QFontMetrics(ThemeContext::instance().font(AppTextStyles::bodyMedium())).height() + 16 + 1;
        m_stripScroll->setFixedHeight(height);
    });
    restyleTabs();
}

void SwipeFilterPages::restyleTabs() {
    for (int i = 0; i < m_tabs.size(); ++i)
        if (auto* tab = static_cast<Tab*>(m_tabs.at(i).data())) {
            tab->setSelected(i == m_options.selected);
            if (i < m_options.labels.size()) tab->setLabel(m_options.labels.at(i));
        }
}

int SwipeFilterPages::highlightedTab() const {
    for (int i = 0; i < m_tabs.size(); ++i)
        if (auto* tab = static_cast<Tab*>(m_tabs.at(i).data()); tab && tab->selected()) return i;
    return -1;
}

// Page i belongs to label i. The old pages go through deleteLater(), so a rebuild started from a
// page's own event handler does not destroy that page while its code still runs.
void SwipeFilterPages::buildPages() {
    for (QWidget* page : std::as_const(m_pages)) page->deleteLater();
    m_pages.clear();
    for (int i = 0; i < m_options.labels.size(); ++i) {
        QWidget* page = m_options.build(i);
        page->setParent(m_viewport);
        // Setting a new parent hides a widget, so the page has to be shown explicitly.
        page->show();
        m_pages.append(page);
    }
    layoutPages();
}

void SwipeFilterPages::rebuildPages() {
    if (!m_options.paged) {
        QWidget* fresh = m_options.build(shownIndex());
        layout()->replaceWidget(m_single, fresh);
        m_single->deleteLater();
        m_single = fresh;
        return;
    }
    buildPages();
}

void SwipeFilterPages::update(Options options) {
    const bool countChanged = options.labels.size() != m_options.labels.size();
    const bool selectionChanged = options.selected != m_options.selected;
    m_options = std::move(options);
    if (!m_options.paged || !m_viewport) {
        if (selectionChanged) rebuildPages();
        return;
    }
    if (countChanged) {
        for (const QPointer<QWidget>& tab : std::as_const(m_tabs)) delete tab.data();
        m_tabs.clear();
        // The old strip is taken apart before buildStrip() overwrites m_strip and m_stripScroll,
        // the only pointers kept to it.
        delete m_stripScroll->takeWidget();
        m_strip->deleteLater();
        layout()->removeWidget(m_strip);
        buildStrip();
        static_cast<QVBoxLayout*>(layout())->insertWidget(0, m_strip);
        buildPages();
    }
    restyleTabs();
    if (!selectionChanged) return;
    // Deferred because restyleTabs() has just changed tab widths, and a tab's position and width
    // stay out of date until the row is laid out again.
    postMicrotask(this, [this] { centreSelectedTab(); });
    const int target = shownIndex();
    // Compares with where a running move will end, not where it is now. If a swipe is settling
    // from 0.6 towards 1 and the caller answers by selecting 1, the move carries on undisturbed;
    // if it selects 2, the pages go there with reporting off.
    const qreal current = m_pageTween->isAnimating() ? m_pageTween->target().toReal() : m_position;
    if (int(std::lround(current)) != target) {
        m_userMove = false;
        m_pageTween->animateTo(qreal(target));
    }
}

void SwipeFilterPages::centreSelectedTab() {
    // A selection of -1 gives a null tab here, and the strip stays where it is.
    QWidget* tab = m_tabs.value(m_options.selected);
    if (!tab || !tab->isVisible() || !m_stripScroll) return;
    QScrollBar* bar = m_stripScroll->horizontalScrollBar();
    const int centre = tab->x() + tab->width() / 2;
    // A tab at x 300, 60 px wide, in a 320 px viewport wants 330 - 160 = 170. The clamp keeps tabs
    // near either end within the scroll range, where they cannot be centred.
    const int wanted = std::clamp(centre - m_stripScroll->viewport()->width() / 2, bar->minimum(), bar->maximum());
    // The strip may have been scrolled by other means since the last move, so the tween starts
    // from the bar's actual value.
    m_stripTween->jumpTo(qreal(bar->value()));
    m_stripTween->animateTo(qreal(wanted));
}

void SwipeFilterPages::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutPages();
}

// Page i sits (i - m_position) widths from the left edge. At position 1.25 and a width of 400,
// page 1 starts at -100 and page 2 at 300.
void SwipeFilterPages::layoutPages() {
    if (!m_viewport) return;
    const int width = m_viewport->width();
    const int height = m_viewport->height();
    for (int i = 0; i < m_pages.size(); ++i)
        m_pages.at(i)->setGeometry(int(std::lround((i - m_position) * width)), 0, width, height);
}

// Clamps to the existing pages, so a drag cannot pull past the first or last one. A page counts as
// reached at the halfway point: from page 0, 0.49 still rounds to 0 and 0.5 to 1. m_reportedPage
// keeps further moves over the same page from reporting it again, and is stored before the call
// because onChanged may come straight back through update().
void SwipeFilterPages::setPosition(qreal position) {
    m_position = std::clamp(position, 0.0, qreal(std::max<qsizetype>(0, m_pages.size() - 1)));
    layoutPages();
    // The page-change rule: a page the user moved onto that is not the selected one asks for it.
    const int rounded = int(std::lround(m_position));
    if (!m_userMove || rounded == m_reportedPage) return;
    m_reportedPage = rounded;
    if (rounded != m_options.selected && m_options.onChanged) m_options.onChanged(rounded);
}

// Climbs the parent chain, so widgets nested anywhere in a page count; an object that is not a
// widget gives false.
bool SwipeFilterPages::insideViewport(QObject* object) const {
    for (auto* widget = qobject_cast<QWidget*>(object); widget; widget = widget->parentWidget())
        if (widget == m_viewport) return true;
    return false;
}

// The press is passed on, so controls in a page still work. Once movement counts as a drag, moves
// and the release are consumed here, which keeps the drag from ending as a click. A release
// without a drag is passed on too.
bool SwipeFilterPages::eventFilter(QObject* watched, QEvent* event) {
    if (m_options.swipeLocked || !m_viewport || m_pages.size() < 2) return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !insideViewport(watched)) return false;
        // Global coordinates are needed because the pages slide under the pointer, which would
        // shift positions local to a page.
        m_pressAt = mouse->globalPosition();
        m_pressPosition = m_position;
        m_dragging = false;
        return false;
    }
    case QEvent::MouseMove: {
        if (!m_pressAt) return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPointF delta = mouse->globalPosition() - *m_pressAt;
        if (!m_dragging) {
            // A drag must cover the platform's start distance and be more horizontal than
            // vertical. With a distance of 10, (12, 5) starts one, while (12, 15) is left to the
            // page, for example for scrolling.
            if (std::abs(delta.x()) < QApplication::startDragDistance() || std::abs(delta.x()) <= std::abs(delta.y()))
                return false;
            m_dragging = true;
            m_userMove = true;
            m_reportedPage = int(std::lround(m_position));
            m_pageTween->jumpTo(m_position);
        }
        // Dragging left moves to later pages: from position 1, 100 px left in a 400 px viewport
        // gives 1.25. The lower bound of 1 avoids dividing by a zero width.
        setPosition(m_pressPosition - delta.x() / std::max(1, m_viewport->width()));
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (!m_pressAt) return false;
        m_pressAt.reset();
        if (!m_dragging) return false;
        m_dragging = false;
        settleDrag();
        return true;
    }
    default: return false;
    }
}

void SwipeFilterPages::settleDrag() {
    const int start = int(std::lround(m_pressPosition));
    const qreal moved = m_position - m_pressPosition;
    int target = start;
    if (moved > kTurnShare) target = int(std::ceil(m_position));
    else if (moved < -kTurnShare) target = int(std::floor(m_position));
    target = std::clamp(target, 0, int(m_pages.size()) - 1);
    // Set again because an update() made in answer to a report during the drag may have cleared
    // it.
    m_userMove = true;
    m_pageTween->jumpTo(m_position);
    m_pageTween->animateTo(qreal(target));
    // The settle may land on the page the drag already stands on: report it here then.
    setPosition(m_position);
    // With no animation running there is no finished signal to come that would clear the flag, so
    // it is cleared here.
    if (!m_pageTween->isAnimating()) m_userMove = false;
}

}  // namespace ostrel
