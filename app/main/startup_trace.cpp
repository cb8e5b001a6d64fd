#include "app/main/startup_trace.h"

#include "app/framework/async/event_loop.h"
#include "app/framework/routing/router.h"
#include "app/framework/widgets/router_view.h"
#include "app/framework/widgets/virtual_list.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QHash>
#include <QMouseEvent>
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

constexpr int kWatchBoundMs = 10'000;

/// The marks so far, by name (the first of each), for the phases line.
QHash<QString, double>& startupMarks() {
    static QHash<QString, double> marks;
    return marks;
}

/// The longest stretch the main thread could not turn its loop, seen by a 1 ms timer from the root
/// widget on: a start that holds the loop longer than a frame shows a frozen window meanwhile.
class LoopStallWatch final : public QObject {
public:
    explicit LoopStallWatch(QObject* parent) : QObject(parent) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] { beat(); });
        m_last = sinceProcessStartMs();
        m_timer.start();
    }
    /// The longest gap so far, less the beat, and when it ended.
    std::pair<double, double> longest() {
        beat();
        return {m_longestMs, m_longestEndMs};
    }
    /// The same, counting only the gaps that began once the window's first frame was on screen.
    std::pair<double, double> longestAfterFirstFrame() {
        beat();
        return {m_afterFrameMs, m_afterFrameEndMs};
    }
    /// From now on the window's first frame is on screen.
    void markFirstFrame() {
        beat();
        m_firstFrameSeen = true;
    }
    void stop() { m_timer.stop(); }

private:
    void beat() {
        const double now = sinceProcessStartMs();
        const double gap = now - m_last - 1.0;
        if (gap > m_longestMs) {
            m_longestMs = gap;
            m_longestEndMs = now;
        }
        if (m_firstFrameSeen && gap > m_afterFrameMs) {
            m_afterFrameMs = gap;
            m_afterFrameEndMs = now;
        }
        m_last = now;
    }
    QTimer m_timer;
    double m_last = 0;
    double m_longestMs = 0;
    double m_longestEndMs = 0;
    bool m_firstFrameSeen = false;
    double m_afterFrameMs = 0;
    double m_afterFrameEndMs = 0;
};

QString monotonicStamp() {
    const auto monotonic =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return QString::number(monotonic.count());
}

/// Watches every paint of the application until one belongs to the first page after the splash,
/// then until the chat list (when that page has one) paints its first rows; with
/// OSTREL_STARTUP_TRACE_OPEN_CHAT=1 it then clicks the list's first chat and waits for the room's
/// transcript to paint its rows.
class FirstPagePaintWatch final : public QObject {
public:
    FirstPagePaintWatch(RouterView& view, Router& router)
        : QObject(&view), m_view(&view), m_router(&router), m_stalls(new LoopStallWatch(this)) {
        QCoreApplication::instance()->installEventFilter(this);
        // A chat list that never gets a row (no chats) ends the watch all the same.
        QTimer::singleShot(kWatchBoundMs, this, [this] { finish(QString()); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType() || !m_view || !m_router) return false;
        if (!m_frameSeen) {
            // The window's first frame (the splash, as a rule) is flushed before the next turn.
            m_frameSeen = true;
            postMicrotask(this, [this] { m_stalls->markFirstFrame(); });
        }
        if (m_clickedMs > 0) {
            watchRoom(static_cast<QWidget*>(watched));
            return false;
        }
        QWidget* page = m_view->currentPage();
        const QString path = m_router->currentPath();
        if (!page || path == QLatin1String("/splash")) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget != page && !page->isAncestorOf(widget)) return false;
        if (!m_pageSeen) {
            m_pageSeen = true;
            // The next turn comes after the whole window was painted and flushed to the screen.
            postMicrotask(this, [this, path] {
                m_firstPageMs = sinceProcessStartMs();
                qInfo().noquote() << QStringLiteral("[startup] first page \"%1\" painted: %2 ms after the process started "
                                                    "(monotonic %3 us)")
                                         .arg(path)
                                         .arg(m_firstPageMs, 0, 'f', 1)
                                         .arg(monotonicStamp());
                QWidget* shown = currentPage();
                if (!shown || !shown->findChild<VirtualList*>(QStringLiteral("chat-list"))) finish(QString());
            });
        }
        auto* list = page->findChild<VirtualList*>(QStringLiteral("chat-list"));
        if (m_rowsSeen || !list || list->builtRows().isEmpty()) return false;
        // A row's own paint: the list's viewport holds the rows.
        if (!insideRows(*list, widget)) return false;
        m_rowsSeen = true;
        postMicrotask(this, [this, list = QPointer<VirtualList>(list)] {
            const double ms = sinceProcessStartMs();
            qInfo().noquote() << QStringLiteral("[startup] chat list rows painted: %1 ms after the process started "
                                                "(monotonic %2 us)")
                                     .arg(ms, 0, 'f', 1)
                                     .arg(monotonicStamp());
            m_rowsPhase = QStringLiteral(", chat list rows %1 ms").arg(ms - m_firstPageMs, 0, 'f', 1);
            if (qEnvironmentVariableIntValue("OSTREL_STARTUP_TRACE_OPEN_CHAT") != 1 || !list || !clickFirstChat(*list))
                finish(m_rowsPhase);
        });
        return false;
    }

private:
    static bool insideRows(VirtualList& list, QWidget* widget) {
        QWidget* parent = widget->parentWidget();
        return parent && (parent == list.viewport() || list.viewport()->isAncestorOf(parent));
    }

    /// Clicks the topmost chat of the list, as the user opens it; false when there is none.
    bool clickFirstChat(VirtualList& list) {
        QWidget* first = nullptr;
        for (QWidget* row : list.viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!row->isVisible() || !row->inherits("ostrel::ChatListTile")) continue;
            if (!first || row->y() < first->y()) first = row;
        }
        if (!first) return false;
        const QPoint centre = first->rect().center();
        QWidget* target = first->childAt(centre);
        if (!target) target = first;
        const QPointF local = target->mapFrom(first, centre);
        const QPointF global = target->mapToGlobal(local);
        m_clickedMs = sinceProcessStartMs();
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent click(type, local, global, Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &click);
        }
        return true;
    }

    /// After the click: the opened room's transcript painting its first rows.
    void watchRoom(QWidget* widget) {
        if (m_roomSeen) return;
        QWidget* transcript = widget;
        while (transcript && !transcript->inherits("ostrel::ChatTranscript")) transcript = transcript->parentWidget();
        if (!transcript) return;
        auto* list = transcript->findChild<VirtualList*>();
        if (!list || list->builtRows().isEmpty() || !insideRows(*list, widget)) return;
        m_roomSeen = true;
        postMicrotask(this, [this] {
            const double ms = sinceProcessStartMs();
            qInfo().noquote() << QStringLiteral("[startup] chat room rows painted: %1 ms after the process started, %2 ms "
                                                "after the click (monotonic %3 us)")
                                     .arg(ms, 0, 'f', 1)
                                     .arg(ms - m_clickedMs, 0, 'f', 1)
                                     .arg(monotonicStamp());
            finish(m_rowsPhase + QStringLiteral(", click to room rows %1 ms").arg(ms - m_clickedMs, 0, 'f', 1));
        });
    }

private:
    QWidget* currentPage() const { return m_view ? m_view->currentPage() : nullptr; }

    /// The phases of the start and the longest stall of the loop, once the watch is done.
    void finish(const QString& rowsPhase) {
        if (m_done) return;
        m_done = true;
        QCoreApplication::instance()->removeEventFilter(this);
        const QHash<QString, double>& marks = startupMarks();
        const auto at = [&marks](const char* name) { return marks.value(QLatin1String(name), -1.0); };
        const double window = at("window shown");
        const double rootBuilt = at("root built");
        // The host starts the app ("bindings") before it shows its window, and the app's start runs
        // up to the root widget in that same call: "window" is the host's own part only.
        const double appStart = at("bindings");
        qInfo().noquote() << QStringLiteral("[startup] phases: libraries before main %1 ms, application %2 ms, window %3 ms, "
                                            "app start %4 ms, root widget %5 ms, first page %6 ms%7")
                                 .arg(at("main"), 0, 'f', 1)
                                 .arg(at("application") - at("main"), 0, 'f', 1)
                                 .arg((appStart >= 0 ? appStart : window) - at("application"), 0, 'f', 1)
                                 .arg(at("root") - appStart, 0, 'f', 1)
                                 .arg(rootBuilt - at("root"), 0, 'f', 1)
                                 .arg(m_firstPageMs - std::max(window, rootBuilt), 0, 'f', 1)
                                 .arg(rowsPhase);
        const auto [stallMs, endMs] = m_stalls->longest();
        const auto [afterFrameMs, afterFrameEndMs] = m_stalls->longestAfterFirstFrame();
        m_stalls->stop();
        // The first line holds the window's first frame too (the root widget's layout, the
        // splash's first paint); the second only what holds the loop once a frame is on screen.
        qInfo().noquote() << QStringLiteral("[startup] longest main-thread stall: %1 ms, ending %2 ms after the process started")
                                 .arg(stallMs, 0, 'f', 1)
                                 .arg(endMs, 0, 'f', 1);
        qInfo().noquote() << QStringLiteral("[startup] longest main-thread stall after the window's first frame: %1 ms, "
                                            "ending %2 ms after the process started")
                                 .arg(afterFrameMs, 0, 'f', 1)
                                 .arg(afterFrameEndMs, 0, 'f', 1);
        deleteLater();
    }

    QPointer<RouterView> m_view;
    QPointer<Router> m_router;
    LoopStallWatch* m_stalls;
    bool m_frameSeen = false;
    bool m_pageSeen = false;
    bool m_rowsSeen = false;
    bool m_roomSeen = false;
    bool m_done = false;
    double m_firstPageMs = 0;
    double m_clickedMs = 0;
    QString m_rowsPhase;
};

}  // namespace

bool startupTraceEnabled() { return qEnvironmentVariableIntValue("OSTREL_STARTUP_TRACE") == 1; }

void traceStartup(const QString& what) {
    if (!startupTraceEnabled()) return;
    const double ms = sinceProcessStartMs();
    if (!startupMarks().contains(what)) startupMarks().insert(what, ms);
    qInfo().noquote() << QStringLiteral("[startup] %1 ms %2").arg(ms, 0, 'f', 1).arg(what);
}

void traceFirstPage(RouterView& view, Router& router) {
    if (startupTraceEnabled()) new FirstPagePaintWatch(view, router);
}

}  // namespace ostrel
