/*
 * Builds the application style, watches hover and raw pointer input through event filters, and
 * gives widgets an accessible role, name and press action. The accessible data lives on the widget
 * itself: setAccessible stores the role as a dynamic property and the press as a named child
 * object, and the interface made by kitAccessibleFactory reads both back when asked.
 * PointerListener filters a whole subtree, drops the copies of an event that climb through the
 * parents, and hands the rest to one callback, which may destroy the listener while it runs.
 */
#include "app/framework/widgets/pointer.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QChildEvent>
#include <QCursor>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTouchEvent>
#include <mutex>

namespace ostrel::pointer {

namespace {

const char* const kRoleProperty = "ostrelAccessibleRole";
// Finds the press holder among a widget's direct children. No other direct child may carry this
// name, since setAccessible deletes the one it finds.
const QString kPressHolderName = QStringLiteral("ostrelAccessiblePress");

/// The "more" chevrons of an overflowing menu bar or tool bar, drawn in the text colour at any
/// size. The stock icon is read through the image format plug-ins, and its first read opens every
/// one of them, which a window with a menu bar would pay at each start.
class ExtensionChevronEngine final : public QIconEngine {
public:
    ExtensionChevronEngine(Qt::ArrowType direction) : m_direction(direction) {}

    // Draws around the origin and then moves and turns the painter, so one right-pointing path
    // serves all directions. For a side of 20, half is 3.6 and the shifts are -3.2 and 3.2: the
    // chevrons run from x -6.8 to 0.4 and from -0.4 to 6.8, with a pen 2 wide.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const QPalette palette = QApplication::palette();
        // The palette is read at each paint, so a changed text colour shows in the next drawing.
        // Modes other than Disabled share the active colour.
        const QColor colour = palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active,
                                            QPalette::ButtonText);
        // Two chevrons side by side, pointing along the bar.
        const qreal side = qMin(rect.width(), rect.height());
        // QRect::center() rounds to whole pixels: for a width of 16 it gives 7, where QRectF gives
        // 8.
        const QPointF centre = QRectF(rect).center();
        const qreal half = side * 0.18;
        QPainterPath path;
        for (const qreal shift : {-side * 0.16, side * 0.16}) {
            path.moveTo(-half + shift, -half * 1.6);
            path.lineTo(half + shift, 0);
            path.lineTo(-half + shift, half * 1.6);
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(centre);
        // The y axis points down, so a positive angle turns clockwise and 90 degrees takes right
        // to down.
        if (m_direction == Qt::DownArrow) painter->rotate(90);
        if (m_direction == Qt::LeftArrow) painter->rotate(180);
        QPen pen(colour, qMax<qreal>(1.0, side / 10.0));
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter->setPen(pen);
        painter->drawPath(path);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap drawn(size);
        // A new QPixmap has undefined pixels, and the chevrons cover only some of them.
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return drawn;
    }

    QIconEngine* clone() const override { return new ExtensionChevronEngine(m_direction); }

private:
    Qt::ArrowType m_direction;
};

// Answers a few questions itself and passes the others to the Fusion style, which the proxy owns.
class AppStyle final : public QProxyStyle {
public:
    AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
        setObjectName(QStringLiteral("ostrel"));
    }

    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override {
        // The option knows best which way the control is laid out; the widget and then the
        // application stand in when it is null.
        const bool rightToLeft = option ? option->direction == Qt::RightToLeft
                                        : (widget ? widget->isRightToLeft() : QApplication::isRightToLeft());
        switch (icon) {
        case SP_ToolBarHorizontalExtensionButton:
            // QIcon takes ownership of the engine.
            return QIcon(new ExtensionChevronEngine(rightToLeft ? Qt::LeftArrow : Qt::RightArrow));
        case SP_ToolBarVerticalExtensionButton: return QIcon(new ExtensionChevronEngine(Qt::DownArrow));
        default: return QProxyStyle::standardIcon(icon, option, widget);
        }
    }

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        switch (hint) {
        case SH_ToolTip_WakeUpDelay: return kTooltipWakeUpMs;
        case SH_ToolTip_FallAsleepDelay: return kTooltipFallAsleepMs;
        default: return QProxyStyle::styleHint(hint, option, widget, returnData);
        }
    }
};

/// Holds the press action of a widget made accessible through setAccessible.
class AccessiblePress final : public QObject {
public:
    // Being a child of the widget, the holder is deleted with it.
    AccessiblePress(QWidget* widget, std::function<void()> press) : QObject(widget), m_press(std::move(press)) {
        setObjectName(kPressHolderName);
    }
    void run() const {
        if (m_press) m_press();
    }

private:
    std::function<void()> m_press;
};

// Keeps no copy of the role or press. Both are looked up on the widget at each call, so a later
// setAccessible also reaches an interface already handed out.
class KitAccessible final : public QAccessibleWidget {
public:
    explicit KitAccessible(QWidget* widget) : QAccessibleWidget(widget) {}

    QAccessible::Role role() const override {
        const QVariant role = widget()->property(kRoleProperty);
        return role.isValid() ? static_cast<QAccessible::Role>(role.toInt()) : QAccessibleWidget::role();
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (press()) names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& action) override {
        if (action == pressAction()) {
            // A disabled widget ignores the press, and the action ends here either way instead of
            // going on to the base class.
            if (const AccessiblePress* holder = press(); holder && widget()->isEnabled()) holder->run();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    const AccessiblePress* press() const {
        // This needs dynamic_cast because AccessiblePress has no Q_OBJECT macro, which
        // qobject_cast relies on.
        return dynamic_cast<const AccessiblePress*>(widget()->findChild<QObject*>(kPressHolderName, Qt::FindDirectChildrenOnly));
    }
};

// Null means the object is not handled here, and Qt goes on to its other factories.
QAccessibleInterface* kitAccessibleFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->property(kRoleProperty).isValid()) return nullptr;
    return new KitAccessible(widget);
}

// A mouse event that Qt makes from touch names the touch screen as its device, which tells it from
// one of a real mouse.
bool isSynthesizedFromTouch(const QMouseEvent* event) {
    const QPointingDevice* device = event->pointingDevice();
    return device && device->type() == QInputDevice::DeviceType::TouchScreen;
}

}  // namespace

QStyle* createAppStyle() { return new AppStyle(); }

void setClickCursor(QWidget* widget, bool clickable) {
    if (!widget) return;
    if (clickable) {
        widget->setCursor(Qt::PointingHandCursor);
    } else {
        widget->unsetCursor();
    }
}

// `widget` must not be null. The state starts as not hovered even when the pointer is already over
// the widget; recheck() corrects that.
HoverWatcher::HoverWatcher(QWidget* widget, std::function<void(bool)> onChange)
    : m_widget(widget), m_onChange(std::move(onChange)) {
    widget->installEventFilter(this);
}

bool HoverWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_widget) {
        switch (event->type()) {
        case QEvent::Enter: set(true); break;
        case QEvent::Leave:
        // A widget hidden under the pointer counts as left.
        case QEvent::Hide: set(false); break;
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void HoverWatcher::recheck() {
    if (!m_widget) return;
    // The rectangle test alone would also pass when another window covers this one, so the window
    // must be under the mouse too.
    const QWidget* window = m_widget->window();
    set(m_widget->isVisible() && window->underMouse() &&
        m_widget->rect().contains(m_widget->mapFromGlobal(QCursor::pos())));
}

void HoverWatcher::set(bool hovered) {
    if (hovered == m_hovered) return;
    // Stored before the callback runs, so hovered() already gives the new state inside it.
    m_hovered = hovered;
    if (m_onChange) m_onChange(hovered);
}

PointerListener::PointerListener(QWidget* root, std::function<void(const PointerEvent&)> onEvent, Touch touch)
    : m_root(root), m_onEvent(std::move(onEvent)), m_touch(touch) {
    if (touch == Touch::points) root->setAttribute(Qt::WA_AcceptTouchEvents);
    watch(root);
}

// Covers the widgets present now; ChildAdded brings in later ones. Installing the filter again on
// a watched widget still leaves a single filter, so a child moved within the subtree is not
// reported twice.
void PointerListener::watch(QObject* object) {
    if (!object->isWidgetType()) return;
    object->installEventFilter(this);
    for (QObject* child : object->children()) watch(child);
}

bool PointerListener::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ChildAdded) {
        // The child may still be under construction here, so only its QObject side is used. Its
        // own later children announce themselves, as it is now watched.
        watch(static_cast<QChildEvent*>(event)->child());
        return false;
    }
    if (!m_root || !m_onEvent) return false;
    const QEvent::Type type = event->type();
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The touch events already report this finger, so its mouse copy would count it twice.
        if (m_touch == Touch::points && isSynthesizedFromTouch(mouse)) return false;
        // Moves with no button held are plain hovering and are not reported.
        if (type == QEvent::MouseMove && mouse->buttons() == Qt::NoButton) return false;
        if (seenBefore(watched, type, mouse->timestamp(), mouse->globalPosition())) return false;
        PointerEvent report;
        // A double click replaces the second press, so it counts as down: two quick clicks report
        // down, up, down, up.
        report.kind = type == QEvent::MouseMove                ? PointerEvent::Kind::move
                      : type == QEvent::MouseButtonRelease     ? PointerEvent::Kind::up
                                                               : PointerEvent::Kind::down;
        report.pointerId = -1;
        report.globalPosition = mouse->globalPosition();
        // The event's local position is relative to the watched widget, so the root's coordinates
        // are derived from the global one.
        report.position = m_root->mapFromGlobal(mouse->globalPosition());
        report.buttons = mouse->buttons();
        report.button = mouse->button();
        report.timestampMs = mouse->timestamp();
        return deliver(watched, report);
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        if (m_touch != Touch::points) return false;
        auto* touch = static_cast<QTouchEvent*>(event);
        // The root takes the sequence, so its later events keep coming; a child that accepts touch
        // itself gets them first, and they are seen there.
        const bool take = watched == m_root;
        if (take) touch->accept();
        // A copy that came up from a child is not reported again, yet the root still takes it. The
        // origin stands in for the place when the event carries no points.
        if (seenBefore(watched, type, touch->timestamp(), touch->points().isEmpty() ? QPointF() : touch->points().first().globalPosition()))
            return take;
        for (const QEventPoint& point : touch->points()) {
            PointerEvent report;
            report.pointerId = point.id();
            report.globalPosition = point.globalPosition();
            report.position = m_root->mapFromGlobal(point.globalPosition());
            report.timestampMs = touch->timestamp();
            report.button = Qt::LeftButton;
            // A cancel ends every point in the event, whatever state each one is in.
            if (type == QEvent::TouchCancel) {
                report.kind = PointerEvent::Kind::cancel;
            } else if (point.state() == QEventPoint::Pressed) {
                report.kind = PointerEvent::Kind::down;
                report.buttons = Qt::LeftButton;
            } else if (point.state() == QEventPoint::Released) {
                report.kind = PointerEvent::Kind::up;
            } else if (point.state() == QEventPoint::Updated) {
                report.kind = PointerEvent::Kind::move;
                report.buttons = Qt::LeftButton;
            } else {
                // A resting finger comes along in the event when another one moves, and has
                // nothing to report.
                continue;
            }
            // The listener may be gone now, so the remaining points are dropped and no member is
            // touched.
            if (deliver(watched, report)) return true;
        }
        return take;
    }
    default: return false;
    }
}

bool PointerListener::deliver(QObject* watched, const PointerEvent& report) {
    const QPointer<QObject> receiver = watched;
    const QPointer<PointerListener> self = this;
    // A copy, because the callback may destroy this listener and m_onEvent with it while it is
    // still running.
    const std::function<void(const PointerEvent&)> onEvent = m_onEvent;
    onEvent(report);
    // The callback destroyed the widget the event is for (a tap that closes its sheet), and this
    // listener with it: the event ends here, since Qt would go on to hand it to that widget.
    return !receiver || !self;
}

// When a label ignores a press and its button gets the copy, the button is an ancestor with equal
// type, time and place, so the copy is dropped. The label stays recorded as the last receiver, so
// the button's own parents are compared with it as well. A later press at the same spot has
// another timestamp and counts as new.
bool PointerListener::seenBefore(QObject* receiver, QEvent::Type type, quint64 timestamp, QPointF globalPosition) {
    const auto* widget = qobject_cast<QWidget*>(receiver);
    const bool travelledUp = m_lastReceiver && widget && m_lastReceiver != widget && widget->isAncestorOf(m_lastReceiver);
    if (travelledUp && type == m_lastType && timestamp == m_lastTimestamp && globalPosition == m_lastGlobalPosition)
        return true;
    m_lastReceiver = qobject_cast<QWidget*>(receiver);
    m_lastType = type;
    m_lastTimestamp = timestamp;
    m_lastGlobalPosition = globalPosition;
    return false;
}

void setAccessible(QWidget* widget, QAccessible::Role role, const QString& name, std::function<void()> press) {
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(kitAccessibleFactory); });
    if (!widget) return;
    // The role goes in before the name: setting the name announces a change, Qt may then ask for
    // the interface, and the factory declines a widget without this property.
    widget->setProperty(kRoleProperty, static_cast<int>(role));
    widget->setAccessibleName(name);
    // The old holder goes first, so that press() finds only the new one. With an empty `press`
    // none remains and the widget offers no press action.
    delete widget->findChild<QObject*>(kPressHolderName, Qt::FindDirectChildrenOnly);
    if (press) new AccessiblePress(widget, std::move(press));
}

}  // namespace ostrel::pointer
