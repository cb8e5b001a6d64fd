/*
 * Remembers the latest global pointer position by watching events on their way through the
 * application. Callers read it through a single recorder, which the first query creates.
 */
#include "app/core/utils/pointer_position.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QObject>

namespace ostrel {

namespace {

class PointerRecorder final : public QObject {
public:
    std::optional<QPointF> last;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            last = static_cast<QMouseEvent*>(event)->globalPosition();
            break;
        case QEvent::MouseMove: {
            const auto* move = static_cast<QMouseEvent*>(event);
            // Moves with a button held are skipped, so during a drag the press position stays the
            // recorded one.
            if (move->buttons() == Qt::NoButton) last = move->globalPosition();
            break;
        }
        case QEvent::HoverMove:
            last = static_cast<QHoverEvent*>(event)->globalPosition();
            break;
        default: break;
        }
        return QObject::eventFilter(watched, event);
    }
};

PointerRecorder* recorder() {
    // The initialiser runs once, so the application object must exist before the first query;
    // events before that query are not recorded.
    static PointerRecorder* instance = [] {
        auto* r = new PointerRecorder;
        if (auto* app = QCoreApplication::instance()) {
            r->setParent(app);
            app->installEventFilter(r);
        }
        return r;
    }();
    return instance;
}

}  // namespace

std::optional<QPointF> PointerPosition::last() { return recorder()->last; }

}  // namespace ostrel
