#include "app/framework/widgets/after_first_paint.h"

#include "app/framework/async/event_loop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace ostrel {

namespace {

/// Watches every paint of the application until the widget's first, then lets the frame be
/// flushed before it runs.
class AfterFirstPaint final : public QObject {
public:
    AfterFirstPaint(QWidget* widget, std::chrono::milliseconds bound, std::function<void()> run)
        : QObject(widget), m_widget(widget), m_run(std::move(run)) {
        QCoreApplication::instance()->installEventFilter(this);
        QTimer::singleShot(bound, this, [this] { fire(); });
    }
    ~AfterFirstPaint() override {
        if (!m_fired) QCoreApplication::instance()->removeEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_fired && !m_painted && event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* painted = static_cast<QWidget*>(watched);
            if (painted == m_widget || m_widget->isAncestorOf(painted)) {
                m_painted = true;
                // The next turn comes after the whole window was painted and flushed.
                postMicrotask(this, [this] { fire(); });
            }
        }
        return false;
    }

private:
    void fire() {
        if (m_fired) return;
        m_fired = true;
        QCoreApplication::instance()->removeEventFilter(this);
        if (m_run) std::exchange(m_run, {})();
    }

    QWidget* m_widget;
    std::function<void()> m_run;
    bool m_painted = false;
    bool m_fired = false;
};

}  // namespace

void runAfterFirstPaint(QWidget* widget, std::chrono::milliseconds bound, std::function<void()> run) {
    new AfterFirstPaint(widget, bound, std::move(run));
}

}  // namespace ostrel
