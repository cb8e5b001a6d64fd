#pragma once

// The answer to the platform's request to quit: the database is closed, then the agent-harness
// attachments are shut down, each bounded, and then the application quits. The quit is never
// refused, and a step that hangs or fails never holds it up for longer than its bound.
#include "app/framework/time/scheduler.h"

#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ProviderContainer;

inline constexpr std::chrono::milliseconds kExitStepBound{2000};

struct ExitStep {
    QString name;
    std::function<QCoro::Task<void>()> run;
    /// Called when the step is still running at its bound, before the sequence moves on.
    std::function<void()> onTimeout = {};
};

/// Runs `steps` one after the other, each for at most `bound` of the scheduler's time (a failure
/// or a time-out is logged and passed over), then calls `quit`.
QCoro::Task<void> runExitSequence(QList<ExitStep> steps, Scheduler& scheduler, std::chrono::milliseconds bound,
                                  std::function<void()> quit);

/// The application's steps: close the signed-in user's database (when one is open; a close still
/// waiting at its bound has its running statement interrupted and its queued jobs refused, and
/// the worker is left to finish on its own), then shut down the agent harness's instance (when one
/// is kept). Running agent programs are left alone.
QList<ExitStep> appExitSteps(ProviderContainer& container);

/// Intercepts the application's quit requests (the tray's Quit, the last window closing, the
/// session ending), runs the exit sequence once and then leaves the event loop.
class ExitRequestFilter final : public QObject {
    Q_OBJECT

public:
    /// `quit` defaults to QCoreApplication::exit(0).
    ExitRequestFilter(ProviderContainer& container, std::function<void()> quit = {}, QObject* parent = nullptr);
    ~ExitRequestFilter() override;

    /// Starts the exit sequence (a second request while it runs is absorbed).
    void requestExit();
    bool exiting() const { return m_exiting; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ProviderContainer& m_container;
    std::function<void()> m_quit;
    bool m_exiting = false;
};

/// Asks the application to exit through the live ExitRequestFilter's bounded sequence (the
/// in-place updater's exit); without one, a plain quit request.
void requestApplicationExit();

}  // namespace ostrel
