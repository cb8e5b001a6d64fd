/*
 * Shows a page in a rounded sheet on the overlay stack found from a context widget, and hands the
 * route's result back through a coroutine. A normal sheet wraps the page in a nested navigator and
 * can be found by the pages inside it; an adaptive one has just a title bar and the page. The
 * chrome controller is the shared state: callers write title and actions to it, and the title bar
 * follows its signals. The close dot and Escape both end in closing the route, which is what
 * show() waits on. Focus rests on the close control so that keys reach the sheet.
 */
#include "app/core/widgets/desktop_modal_sheet_view.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/overlay_support.h"
#include "app/core/widgets/snack_host.h"
#include "app/core/widgets/window_dots.h"
#include "app/framework/widgets/nested_navigator.h"
#include "app/framework/widgets/overlay_stack.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace ostrel {

namespace {

constexpr int kSheetRadius = 16;
constexpr int kTitleBarHeight = 28;
constexpr qreal kCloseDotSize = 12;

// ---- close control ----

/// The control at the left of the title bar: the back dot while the sheet's navigator can go back,
/// the close dot otherwise. It holds the focus for both, so Escape reaches the sheet from the
/// moment it opens and keeps reaching it as the dots swap.
class ModalCloseButton final : public QWidget {
public:
    // The navigator may be null, as it is for adaptive sheets; showsBack() is then false and the
    // close dot stays.
    ModalCloseButton(NestedNavigator* navigator, std::function<void()> closeSheet, QWidget* parent)
        : QWidget(parent), m_navigator(navigator) {
        setObjectName(QStringLiteral("desktop-modal-close"));
        setFocusPolicy(Qt::StrongFocus);
        auto* layout = new QStackedLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_close = new MacTrafficLightClose(std::move(closeSheet), kCloseDotSize);
        m_back = new MacBackDot([this] { if (m_navigator) m_navigator->pop(); }, kCloseDotSize);
        // The casts give the list one element type, since the two dots are of different classes.
        for (QAbstractButton* dot : {static_cast<QAbstractButton*>(m_close), static_cast<QAbstractButton*>(m_back)}) {
            // A dot that took the focus would lose it when the stack hides it. The enclosing
            // control keeps it and clicks the visible dot from keyPressEvent().
            dot->setFocusPolicy(Qt::NoFocus);
            layout->addWidget(dot);
        }
        // canPopChanged reports later changes, so the first state has to be read here.
        sync();
        if (navigator) connect(navigator, &NestedNavigator::canPopChanged, this, [this] { sync(); });
    }

    QAbstractButton* shownDot() const { return showsBack() ? static_cast<QAbstractButton*>(m_back) : m_close; }
    QSize sizeHint() const override { return m_close->sizeHint(); }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->accept();
            shownDot()->click();
            return;
        }
        // QWidget ignores the key, which lets it travel up the parents. This is how Escape gets
        // from here to DesktopModalSheet::keyPressEvent().
        QWidget::keyPressEvent(event);
    }

private:
    bool showsBack() const { return m_navigator && m_navigator->canPop(); }
    void sync() {
        static_cast<QStackedLayout*>(layout())->setCurrentWidget(shownDot());
        // The name follows the dot on show, so a screen reader hears whether the control goes back
        // or closes.
        setAccessibleName(shownDot()->toolTip());
    }

    QPointer<NestedNavigator> m_navigator;
    MacTrafficLightClose* m_close;
    MacBackDot* m_back;
};

// ---- title bar ----

/// The 28-high bar with the title centred over its whole width, the close control on the left and
/// the actions on the right, and a 1-high divider under it.
class ModalTitleBar final : public QWidget {
public:
    ModalTitleBar(ModalChromeController* controller, NestedNavigator* navigator, std::function<void()> closeSheet,
                  QWidget* parent)
        : QWidget(parent), m_controller(controller) {
        setObjectName(QStringLiteral("modalTitleBar"));
        // The extra 1 is the divider. The row's bottom margin of 1 matches it, so the controls are
        // centred in the 28 above the line.
        setFixedHeight(kTitleBarHeight + 1);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 0, 8, 1);
        row->setSpacing(4);
        m_close = new ModalCloseButton(navigator, std::move(closeSheet), this);
        row->addWidget(m_close);
        row->addStretch(1);
        m_actions = new QHBoxLayout;
        m_actions->setSpacing(4);
        row->addLayout(m_actions);
        // The title is painted; screen readers (and tests) read it from the accessible name.
        connect(controller, &ModalChromeController::titleChanged, this, [this] {
            setAccessibleName(m_controller->title().value_or(QString()));
            update();
        });
        connect(controller, &ModalChromeController::actionsChanged, this, [this] { syncActions(); });
        connect(&ThemeContext::instance(), &ThemeContext::changed, this, [this] { update(); });
        // The controller got its title before the signals were connected, so the first title and
        // actions are fetched by hand.
        setAccessibleName(controller->title().value_or(QString()));
        syncActions();
    }

    ModalCloseButton* closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppPalette palette = ThemeContext::instance().palette();
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, width(), kTitleBarHeight), palette.hoverFill);
        painter.fillRect(QRect(0, kTitleBarHeight, width(), 1), palette.divider);
        const std::optional<QString>& title = m_controller->title();
        if (!title || title->isEmpty()) return;
        QFont font = ThemeContext::instance().font(AppTextStyles::bodyMedium());
        font.setWeight(QFont::Medium);
        painter.setFont(font);
        painter.setPen(palette.textPrimary);
        // Centred on the whole bar, kept clear of the close control and the actions on both sides.
        const int clearance = std::max(m_close->geometry().right(), width() - actionsLeft()) + 8;
        // The larger of the two side clearances is used on both sides, which keeps the title on
        // the bar's centre. In a 560-wide bar with the close control ending at 19 and the actions
        // starting at 500, clearance is max(19, 60) + 8 = 68 and the box is 424 wide. Longer text
        // is cut with an ellipsis.
        const QRect box(clearance, 0, std::max(0, width() - 2 * clearance), kTitleBarHeight);
        const QString shown = painter.fontMetrics().elidedText(*title, Qt::ElideRight, box.width());
        painter.drawText(box, Qt::AlignCenter, shown);
    }

private:
    // Left edge of the leftmost visible action, or the right margin when there is none. x() can be
    // compared with width() because syncActions() makes the actions direct children of the bar.
    int actionsLeft() const {
        int left = width() - 8;
        for (QWidget* action : m_controller->actions()) {
            if (action->isVisible()) left = std::min(left, action->x());
        }
        return left;
    }

    // Brings the bar in line with the controller's list: actions no longer listed are hidden but
    // not deleted, new ones are adopted, and the row is put in list order. A hidden action may
    // remain in the layout, where it takes no space.
    void syncActions() {
        const QList<QWidget*> shown = m_controller->actions();
        for (QWidget* owned : m_owned) {
            if (owned && !shown.contains(owned)) owned->hide();
        }
        for (QWidget* action : shown) {
            if (!m_owned.contains(action)) {
                // Kept after they leave the bar: a caller may hand back the list it replaced.
                action->setParent(this);
                m_owned.append(action);
            }
            // Taking each action out and appending it again gives the list's order even for those
            // that were already in the bar.
            m_actions->removeWidget(action);
            m_actions->addWidget(action);
            // Needed because setParent() hides a widget and an earlier sync may have hidden it
            // too. It also shows an action that the caller had hidden.
            action->show();
        }
        update();
    }

    ModalChromeController* m_controller;
    ModalCloseButton* m_close;
    QHBoxLayout* m_actions;
    // The actions adopted so far, shown or hidden. Entries of destroyed widgets stay in the list
    // as null, hence the test in syncActions().
    QList<QPointer<QWidget>> m_owned;
};

// ---- surface and route ----

/// The rounded sheet surface; normal sheets give it a snack host of its own.
class SheetSurface final : public QWidget {
public:
    explicit SheetSurface(QWidget* body) {
        setObjectName(QStringLiteral("desktopModalSurface"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(body);
        connect(&ThemeContext::instance(), &ThemeContext::changed, this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ThemeContext::instance().palette().surface);
        painter.drawRoundedRect(rect(), kSheetRadius, kSheetRadius);
    }
    // The mask has to be rebuilt for each size, as it does not scale with the widget. Unlike the
    // painted background, it clips the child widgets too.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // Pages inside stay within the rounded corners.
        QPainterPath outline;
        outline.addRoundedRect(rect(), kSheetRadius, kSheetRadius);
        setMask(QRegion(outline.toFillPolygon().toPolygon()));
    }
};

class SheetRoute final : public OverlayRoute {
public:
    // Escape closes the route directly just for adaptive sheets, which have no key handler of
    // their own. In a normal sheet Escape may have to go back one page first, so the route must
    // leave it alone.
    SheetRoute(DesktopModalSize size, bool adaptiveHeight)
        : OverlayRoute(OverlayRouteOptions{.barrier = ThemeContext::instance().palette().modalBarrier,
                                           .barrierDismissible = true,
                                           .escapeDismisses = adaptiveHeight}),
          m_maxSize(desktopModalMaxSize(size)),
          m_adaptive(adaptiveHeight) {
        setObjectName(QStringLiteral("desktopModalRoute"));
        // The barrier colour was copied into the route's options, so a theme change has to set it
        // again.
        connect(&ThemeContext::instance(), &ThemeContext::changed, this,
                [this] { setBarrier(ThemeContext::instance().palette().modalBarrier); });
    }

protected:
    // Fits the sheet into the area and centres it. A standard sheet in an area of 500 x 900
    // becomes 500 x 600; if it is adaptive and its content wants 320, it becomes 500 x 320.
    // Content that wants more than the limit does not get it.
    QRect contentGeometry(const QRect& area) const override {
        QSize size = m_maxSize.boundedTo(area.size());
        if (m_adaptive && content()) {
            // The height is asked for at the width already cut to the area, since wrapped text
            // grows taller as it gets narrower.
            const int wanted = content()->hasHeightForWidth() ? content()->heightForWidth(size.width())
                                                               : content()->sizeHint().height();
            size.setHeight(std::min(size.height(), wanted));
        }
        QRect box(QPoint(), size);
        box.moveCenter(area.center());
        return box;
    }

private:
    QSize m_maxSize;
    bool m_adaptive;
};

/// An adaptive-height sheet: title bar and page, as tall as the page wants. No nested navigator
/// and no scope, so pages inside behave as outside a sheet.
class AdaptiveSheetBody final : public QWidget {
public:
    AdaptiveSheetBody(QWidget* page, std::optional<QString> title, std::function<void()> closeSheet) {
        setObjectName(QStringLiteral("desktopModalAdaptive"));
        auto* controller = new ModalChromeController(std::move(title), this);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // Without a navigator the bar has nothing to go back to, so its control stays a close dot.
        m_titleBar = new ModalTitleBar(controller, nullptr, std::move(closeSheet), this);
        layout->addWidget(m_titleBar);
        layout->addWidget(page);
    }
    QWidget* closeControl() const { return m_titleBar->closeButton(); }

private:
    ModalTitleBar* m_titleBar;
};

// Assembles the route without pushing it. The page goes into the new widget tree, so the caller
// must not place or delete it afterwards.
OverlayRoute* buildSheetRoute(QWidget* page, std::optional<QString> title, DesktopModalSize size, bool adaptiveHeight) {
    auto* route = new SheetRoute(size, adaptiveHeight);
    const auto closeRoute = [route] { route->close(); };
    QWidget* closeControl = nullptr;
    if (adaptiveHeight) {
        auto* body = new AdaptiveSheetBody(page, std::move(title), closeRoute);
        route->setContent(new SheetSurface(body));
        closeControl = body->closeControl();
    } else {
        auto* sheet = new DesktopModalSheet(page, std::move(title));
        // The sub-pages' pushes end with the sheet, not whenever its widgets get deleted.
        QObject::connect(route, &OverlayRoute::closed, sheet->navigator(), &NestedNavigator::abandon);
        auto* surface = new SheetSurface(sheet);
        new SnackHost(surface);
        route->setContent(surface);
        closeControl = sheet->closeControl();
    }
    route->setInitialFocus(closeControl);
    // The route itself takes the focus when the focused widget of a page goes (a page rebuilding
    // its controls after a click) and when a route above it closes; Escape is handled inside the
    // sheet, below the route, so that focus goes to the close control instead.
    route->setFocusProxy(closeControl);
    return route;
}

}  // namespace

QSize desktopModalMaxSize(DesktopModalSize size) {
    switch (size) {
    case DesktopModalSize::compact: return {440, 540};
    case DesktopModalSize::square: return {520, 560};
    case DesktopModalSize::standard: break;
    }
    // Standard leaves the switch to reach this line, and a value outside the enumerators would get
    // the same size.
    return {560, 600};
}

// ---- ModalChromeController ----

ModalChromeController::ModalChromeController(std::optional<QString> title, QObject* parent)
    : QObject(parent), m_title(std::move(title)) {}

// An equal title emits nothing. No title and an empty one count as different here, although the
// bar paints neither.
void ModalChromeController::setTitle(std::optional<QString> title) {
    if (title == m_title) return;
    m_title = std::move(title);
    Q_EMIT titleChanged();
}

// Builds a fresh list without the destroyed actions, so callers can use each entry without a null
// test.
QList<QWidget*> ModalChromeController::actions() const {
    QList<QWidget*> alive;
    for (const QPointer<QWidget>& action : m_actions) {
        if (action) alive.append(action);
    }
    return alive;
}

// Replaces the whole list and signals even if it is unchanged. The signal comes last because the
// title bar reads actions() again in its slot. Widgets that drop out are not deleted, so a caller
// can save actions(), set others and later hand the saved list back.
void ModalChromeController::setActions(QList<QWidget*> actions) {
    m_actions.clear();
    for (QWidget* action : actions) m_actions.append(action);
    Q_EMIT actionsChanged();
}

// ---- DesktopModalSheet ----

DesktopModalSheet::DesktopModalSheet(QWidget* page, std::optional<QString> title, QWidget* parent)
    : QWidget(parent), m_controller(new ModalChromeController(std::move(title), this)) {
    setObjectName(QStringLiteral("desktopModalSheet"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Made before the title bar, which needs it for the back dot, although it sits below it in the
    // layout.
    m_navigator = new NestedNavigator(page, this);
    m_titleBar = new ModalTitleBar(
        m_controller, m_navigator,
        [this] {
            // Looked up at the click: while this constructor runs, the sheet has not been put into
            // a route yet.
            if (OverlayRoute* route = OverlayRoute::of(this)) route->close();
        },
        this);
    layout->addWidget(m_titleBar);
    layout->addWidget(m_navigator, 1);
}

// The cast holds because the constructor stores a ModalTitleBar in this member and nothing here
// replaces it.
QWidget* DesktopModalSheet::closeControl() const { return static_cast<ModalTitleBar*>(m_titleBar)->closeButton(); }

// Takes over the page in every case. The result is what the pushed route completes with.
QCoro::Task<QVariant> DesktopModalSheet::show(QWidget* context, QWidget* page, std::optional<QString> title,
                                              DesktopModalSize size, bool adaptiveHeight) {
    OverlayStack* stack = OverlayStack::of(context);
    if (!stack) {
        // With no stack there is no route to own the page, so it is deleted here. The caller gets
        // an invalid QVariant, as for a dismissal without a value.
        delete page;
        co_return QVariant();
    }
    OverlayRoute* route = buildSheetRoute(page, std::move(title), size, adaptiveHeight);
    auto pushing = stack->push(route);
    co_return co_await std::move(pushing);
}

// The search begins at the widget itself and goes up its parents, so with nested sheets the
// innermost wins. A null context gives null. An adaptive sheet is not a DesktopModalSheet and does
// not stop the search.
DesktopModalSheet* DesktopModalSheet::of(const QWidget* context) {
    for (QWidget* at = const_cast<QWidget*>(context); at; at = at->parentWidget()) {
        if (auto* sheet = qobject_cast<DesktopModalSheet*>(at)) return sheet;
    }
    return nullptr;
}

ModalChromeController* DesktopModalSheet::controllerOf(const QWidget* context) {
    DesktopModalSheet* sheet = of(context);
    return sheet ? sheet->controller() : nullptr;
}

// A missing title reads as an empty string. Saving and restoring through this interface therefore
// turns no title into an empty one, which looks the same in the bar.
QString DesktopModalSheet::title() const { return m_controller->title().value_or(QString()); }

void DesktopModalSheet::setTitle(const QString& title) { m_controller->setTitle(title); }

// Copied one by one, since a list of QWidget pointers does not convert to a list of QObject
// pointers.
QList<QObject*> DesktopModalSheet::headerActions() const {
    QList<QObject*> actions;
    for (QWidget* action : m_controller->actions()) actions.append(action);
    return actions;
}

// Entries that are null or not widgets are dropped without notice, so headerActions() may return
// fewer than were set.
void DesktopModalSheet::setHeaderActions(QList<QObject*> actions) {
    QList<QWidget*> widgets;
    for (QObject* action : actions) {
        if (auto* widget = qobject_cast<QWidget*>(action)) widgets.append(widget);
    }
    m_controller->setActions(widgets);
}

// Receives keys that the focused widget inside the sheet left unhandled. With one sub-page open,
// the first Escape goes back to the root page and the second closes the sheet.
void DesktopModalSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Escape) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Accepted in both cases, so the same key press does not go on to the widgets around the
    // sheet.
    event->accept();
    if (m_navigator->canPop()) {
        m_navigator->pop();
    } else if (OverlayRoute* route = OverlayRoute::of(this)) {
        route->close();
    }
}

// ---- ModalChromeActionButton ----

ModalChromeActionButton::ModalChromeActionButton(const QIcon& icon, const QString& tooltip, std::function<void()> onTap,
                                                 QWidget* parent)
    : QAbstractButton(parent) {
    setIcon(icon);
    setIconSize(QSize(16, 16));
    setToolTip(tooltip);
    // The button shows no text, so the tooltip also serves as its name for screen readers.
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(24, 24);
    if (onTap) connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
}

void ModalChromeActionButton::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    const QColor colour = m_hovered ? palette.textPrimary : palette.textSecondary;
    // The icon is treated as square, using the width for both sides: 16 in a 24 button leaves (24
    // - 16) / 2 = 4 around it.
    const int size = iconSize().width();
    QPainter painter(this);
    painter.drawPixmap(QRect((width() - size) / 2, (height() - size) / 2, size, size),
                       tintedIcon(icon(), size, colour, devicePixelRatioF()));
}

// The hover flag picks the icon's colour in paintEvent(), so both enter and leave ask for a
// repaint.
void ModalChromeActionButton::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ModalChromeActionButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- DesktopModalFooter ----

DesktopModalFooter::DesktopModalFooter(QList<QWidget*> leading, QWidget* trailing, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("desktopModalFooter"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(8);
    for (QWidget* widget : leading) row->addWidget(widget);
    // Keeps the trailing widget at the right edge even when the leading list is empty.
    row->addStretch(1);
    if (trailing) row->addWidget(trailing);
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, [this] { update(); });
}

void DesktopModalFooter::paintEvent(QPaintEvent*) {
    const AppPalette palette = ThemeContext::instance().palette();
    QPainter painter(this);
    painter.fillRect(rect(), palette.surface);
    painter.setPen(QPen(palette.border, 0.5));
    // A 0.5 pen centred on 0.25 covers 0 to 0.5. Drawn at 0, half of the line would fall outside
    // the widget.
    painter.drawLine(QPointF(0, 0.25), QPointF(width(), 0.25));
}

// ---- services ----

namespace {

class OverlayModalSheetService final : public DesktopModalSheetService {
public:
    QCoro::Task<QVariant> show(QWidget* context, QWidget* page, std::optional<QString> title, DesktopModalSize size,
                               bool adaptiveHeight) override {
        auto showing = DesktopModalSheet::show(context, page, std::move(title), size, adaptiveHeight);
        co_return co_await std::move(showing);
    }
};

// Returns the sheet through its scope interface; a null sheet stays null in the conversion, which
// tells the caller it is outside one.
class OverlayModalScopeLookup final : public DesktopModalScopeLookup {
public:
    DesktopModalScope* of(QWidget* context) const override { return DesktopModalSheet::of(context); }
};

}  // namespace

// The service keeps no state of its own, so separate instances behave alike.
std::shared_ptr<DesktopModalSheetService> makeDesktopModalSheetService() {
    return std::make_shared<OverlayModalSheetService>();
}

std::shared_ptr<DesktopModalScopeLookup> makeDesktopModalScopeLookup() {
    return std::make_shared<OverlayModalScopeLookup>();
}

}  // namespace ostrel
