/*
 * Holds back the application's quit until its closing work has been tried. A Quit event caught by
 * ExitRequestFilter, or a call to requestApplicationExit while a filter lives, leads to
 * requestExit, which builds the steps and starts runExitSequence without blocking the caller until
 * they are done. The sequence itself calls the quit function at its end. A filter starts this once
 * in its life, and later requests to it are absorbed.
 */
#include "app/core/shell/exit_request.h"

#include "app/core/db/app_database.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/services/shell/shell_services.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/with_timeout.h"
#include "app/framework/state/future_provider.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"

#include <QCoreApplication>
#include <QDebug>
#include <QEvent>
#include <QPointer>

namespace ostrel {

// The bound counts anew for each step, so two steps that both hang with a bound of 2000 ms delay
// the quit by about 4000 ms. The steps are taken by value because the coroutine reads them after
// its waits; the scheduler is only a reference and has to be kept by the caller until the end.
QCoro::Task<void> runExitSequence(QList<ExitStep> steps, Scheduler& scheduler, std::chrono::milliseconds bound,
                                  std::function<void()> quit) {
    for (const ExitStep& step : steps) {
        try {
            auto bounded = withTimeout(step.run(), scheduler, bound);
            co_await bounded;
        } catch (const TimeoutException&) {
            qWarning().noquote() << "[exit]" << step.name << "still busy after" << bound.count() << "ms; quitting anyway";
            if (step.onTimeout) step.onTimeout();
        } catch (const std::exception& error) {
            qWarning().noquote() << "[exit]" << step.name << "failed:" << error.what();
        }
    }
    if (quit) quit();
}

namespace {

QCoro::Task<void> closeDatabase(DatabaseHandle database) {
    auto closing = database->close();
    co_await closing;
}

QCoro::Task<void> shutdownHarness(std::shared_ptr<HarnessAttachments> harness) {
    auto shutting = harness->shutdown();
    co_await shutting;
}

}  // namespace

QList<ExitStep> appExitSteps(ProviderContainer& container) {
    QList<ExitStep> steps;
    // Looked up when the step runs, not when the list is built, and again at its time-out. The
    // exists test comes first so that exiting does not create the database provider just to close
    // it.
    const auto openDatabase = [&container]() -> DatabaseHandle {
        if (!container.exists(appDatabaseProvider)) return nullptr;
        return currentDatabase(container.read(appDatabaseProvider));
    };
    steps.push_back({QStringLiteral("database"),
                     [openDatabase]() -> QCoro::Task<void> {
                         const DatabaseHandle database = openDatabase();
                         if (!database) return []() -> QCoro::Task<void> { co_return; }();
                         return closeDatabase(database);
                     },
                     [openDatabase] {
                         // Interrupts the statement that holds the close up; the process is
                         // leaving, so the worker thread is not waited for.
                         if (const DatabaseHandle database = openDatabase())
                             database->closeWithin(std::chrono::milliseconds(0));
                     }});
    steps.push_back({QStringLiteral("harness"), [&container]() -> QCoro::Task<void> {
                         const auto harness = *container.read(harnessAttachmentsProvider);
                         if (!harness) return []() -> QCoro::Task<void> { co_return; }();
                         return shutdownHarness(harness);
                     }});
    return steps;
}

namespace {
/// The filter of the running application, for requests that come from no widget of it.
QPointer<ExitRequestFilter> g_liveFilter;
}  // namespace

ExitRequestFilter::ExitRequestFilter(ProviderContainer& container, std::function<void()> quit, QObject* parent)
    : QObject(parent), m_container(container), m_quit(std::move(quit)) {
    // exit leaves the event loop directly. QCoreApplication::quit would send another Quit event,
    // which this filter would absorb, and the application would stay open.
    if (!m_quit) m_quit = [] { QCoreApplication::exit(0); };
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
    g_liveFilter = this;
}

ExitRequestFilter::~ExitRequestFilter() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

void requestApplicationExit() {
    if (g_liveFilter) g_liveFilter->requestExit();
    else QCoreApplication::quit();
}

void ExitRequestFilter::requestExit() {
    if (m_exiting) return;
    m_exiting = true;
    const std::shared_ptr<Scheduler> scheduler = *m_container.read(schedulerProvider);
    // A copy, so that the sequence can end the application without going through the filter again.
    auto quit = m_quit;
    // The scheduler is held by the sequence so its bounds still fire if the root goes first.
    fireAndForget(
        [](QList<ExitStep> steps, std::shared_ptr<Scheduler> scheduler, std::function<void()> quit) -> QCoro::Task<void> {
            auto running = runExitSequence(std::move(steps), *scheduler, kExitStepBound, std::move(quit));
            co_await running;
        }(appExitSteps(m_container), scheduler, std::move(quit)),
        QStringLiteral("exit"));
}

bool ExitRequestFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        // Ignoring the event tells Qt that the quit is not accepted for now, and returning true
        // keeps it from the application's own handler, which would leave the event loop at once.
        event->ignore();
        requestExit();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace ostrel
