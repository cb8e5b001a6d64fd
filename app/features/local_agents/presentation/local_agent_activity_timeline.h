#pragma once

// The commands local agents run on this computer: the activity log (newest first, with a Stop
// button on a running command) and the one-line status under a local agent's chat title.
#include "app/features/local_agents/logic/agent_activity_provider.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QDateTime>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;

namespace ostrel {

class VirtualList;
class ActivityPulse;
class ElidedLabel;

/// Ends the process with its whole tree; completes with whether it is gone.
using ProcessTerminator = std::function<QCoro::Task<bool>(QString processId)>;

/// ProcessControl::terminate on a worker thread: it reads the process table and waits out the
/// grace.
ProcessTerminator backgroundProcessTerminator();

/// A periodic one-second rebuild that runs only while switched on.
class ActivityTicker {
public:
    ActivityTicker(std::shared_ptr<Scheduler> scheduler, QObject* context, std::function<void()> onTick);
    void setOn(bool on);
    bool isOn() const { return m_timer.isActive(); }

private:
    std::shared_ptr<Scheduler> m_scheduler;
    QObject* m_context;
    std::function<void()> m_onTick;
    ScopedTimer m_timer;
};

class LocalAgentActivityTimeline final : public ConsumerWidget {
    Q_OBJECT

public:
    /// Without `agentId` every agent's runs; `terminate` defaults to backgroundProcessTerminator().
    LocalAgentActivityTimeline(ProviderContainer& container, std::optional<QString> agentId,
                               ProcessTerminator terminate = {}, QWidget* parent = nullptr);
    ~LocalAgentActivityTimeline() override;

    /// The runs shown, newest first.
    const QList<AgentCommandRun>& runs() const { return m_runs; }
    bool ticking() const { return m_ticker.isOn(); }
    bool isStopping(const QString& runId) const { return m_stopping.contains(runId); }
    VirtualList* list() const { return m_list; }
    QLabel* emptyLabel() const { return m_empty; }
    /// Re-reads the runs and rebinds the rows shown; what the ticker does every second.
    void refresh();

    /// What a row's Stop button does.
    void stop(const AgentCommandRun& run);
    /// The name a run's row shows.
    QString agentNameOf(const QString& agentId) const;
    QDateTime now() const;

protected:
    void render() override;
    QSize sizeHint() const override;

private:
    class Model;
    static QCoro::Task<void> runStop(QPointer<LocalAgentActivityTimeline> self, ProviderContainer* container,
                                     ProcessTerminator terminate, QString runId, QString processId);

    std::optional<QString> m_agentId;
    ProcessTerminator m_terminate;
    QList<AgentCommandRun> m_runs;
    QSet<QString> m_stopping;
    std::unique_ptr<Model> m_model;
    VirtualList* m_list = nullptr;
    QLabel* m_empty = nullptr;
    ActivityTicker m_ticker;
};

/// The status under a direct chat's title while its local agent runs a command; the header's own
/// status shows whenever this has nothing to show (`onShowing(false)`).
class AgentActivityStatusLine final : public ConsumerWidget {
    Q_OBJECT

public:
    AgentActivityStatusLine(ProviderContainer& container, QString peerUserId, std::function<void(bool)> onShowing,
                            QWidget* parent = nullptr);

    bool showing() const { return m_showing; }
    QString text() const;
    /// "+N" after the text, empty without.
    QString countText() const;
    bool ticking() const { return m_ticker.isOn(); }
    bool pulsing() const;
    /// Opens the agent's activity log.
    void openHistory();

protected:
    void render() override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setShowing(bool showing);

    QString m_peerUserId;
    QString m_agentId;
    std::function<void(bool)> m_onShowing;
    std::optional<QString> m_shownId;
    std::optional<QDateTime> m_shownAt;
    bool m_showing = false;
    QWidget* m_dot = nullptr;
    ActivityPulse* m_pulse = nullptr;
    ElidedLabel* m_text = nullptr;
    QLabel* m_count = nullptr;
    ActivityTicker m_ticker;
};

/// The activity log in a compact modal titled "Activity log": every agent's runs, or one agent's.
QCoro::Task<void> openLocalAgentActivityLog(ProviderContainer& container, QWidget* context,
                                            std::optional<QString> agentId);

}  // namespace ostrel
