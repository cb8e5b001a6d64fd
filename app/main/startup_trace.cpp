#include "app/main/startup_trace.h"

#include "app/framework/routing/router.h"
#include "app/framework/widgets/router_view.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <ctime>
#include <optional>
#include <unistd.h>

namespace ostrel {

namespace {

/// When the process started, in milliseconds of the boot-time clock; the kernel's own record, so
/// the loading of the libraries before main counts too.
std::optional<double> processStartBootMs() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray text = stat.readAll();
    // The command name may hold spaces and parentheses: the fields that follow start after the last ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Field 22 of the file ("starttime", in clock ticks since boot) is the 20th after the name.
    constexpr int kStartTimeIndex = 19;
    if (fields.size() <= kStartTimeIndex) return std::nullopt;
    bool ok = false;
    const qulonglong ticks = fields.at(kStartTimeIndex).toULongLong(&ok);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!ok || ticksPerSecond <= 0) return std::nullopt;
    return double(ticks) * 1000.0 / double(ticksPerSecond);
}

double sinceProcessStartMs() {
    static const std::optional<double> start = processStartBootMs();
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    return start ? nowMs - *start : -1.0;
}

/// Watches every paint of the application until one belongs to the first page after the splash.
class FirstPagePaintWatch final : public QObject {
public:
    FirstPagePaintWatch(RouterView& view, Router& router) : QObject(&view), m_view(&view), m_router(&router) {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (m_seen || event->type() != QEvent::Paint || !watched->isWidgetType() || !m_view || !m_router) return false;
        QWidget* page = m_view->currentPage();
        const QString path = m_router->currentPath();
        if (!page || path == QLatin1String("/splash")) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget != page && !page->isAncestorOf(widget)) return false;
        m_seen = true;
        QCoreApplication::instance()->removeEventFilter(this);
        // The next turn comes after the whole window was painted and flushed to the screen.
        QTimer::singleShot(0, this, [this, path] {
            const auto monotonic = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
            qInfo().noquote() << QStringLiteral("[startup] first page \"%1\" painted: %2 ms after the process started "
                                                "(monotonic %3 us)")
                                     .arg(path)
                                     .arg(sinceProcessStartMs(), 0, 'f', 1)
                                     .arg(monotonic.count());
            deleteLater();
        });
        return false;
    }

private:
    QPointer<RouterView> m_view;
    QPointer<Router> m_router;
    bool m_seen = false;
};

}  // namespace

bool startupTraceEnabled() { return qEnvironmentVariableIntValue("OSTREL_STARTUP_TRACE") == 1; }

void traceStartup(const QString& what) {
    if (!startupTraceEnabled()) return;
    qInfo().noquote() << QStringLiteral("[startup] %1 ms %2").arg(sinceProcessStartMs(), 0, 'f', 1).arg(what);
}

void traceFirstPage(RouterView& view, Router& router) {
    if (startupTraceEnabled()) new FirstPagePaintWatch(view, router);
}

}  // namespace ostrel
