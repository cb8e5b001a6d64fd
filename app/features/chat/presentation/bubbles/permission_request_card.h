#pragma once

// An agent's pending permission request, shown in the chat with that agent: who asks, what for, a
// countdown to the request's expiry and the three decisions.
#include "app/features/agent/logic/permission_requests.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/widgets/consumer_widget.h"

#include <memory>

class QLabel;

namespace ostrel {

class AgentCardActions;
class CountdownPie;

class PermissionRequestCard : public ConsumerWidget {
    Q_OBJECT
public:
    /// The asking agent is named by the request's agent id, looked up on the service.
    PermissionRequestCard(ProviderContainer& container, PermissionRequest request, QWidget* parent = nullptr);
    ~PermissionRequestCard() override;

    const PermissionRequest& request() const { return m_request; }
    /// Expiry − now, in milliseconds; negative once expired.
    qint64 remainingMs() const;
    /// Remaining ÷ the time from the card's first showing to the expiry, clamped to 0..1.
    qreal progress() const;
    /// Whole seconds left, rounded up, never below 0 ("5s").
    QString countdownText() const;
    QString titleText() const;
    bool isDeciding() const { return m_deciding; }
    AgentCardActions* actions() const { return m_actions; }

protected:
    void render() override;
    void paintEvent(QPaintEvent* event) override;

private:
    void tick();
    void refreshCountdown();
    void decide(const QString& outcome);
    void finishDecision(std::exception_ptr failure);

    PermissionRequest m_request;
    std::shared_ptr<Scheduler> m_scheduler;
    qint64 m_startedAtMs;
    ScopedTimer m_ticker;
    bool m_deciding = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QString m_agentName;

    QWidget* m_content = nullptr;
    QLabel* m_title = nullptr;
    CountdownPie* m_pie = nullptr;
    QLabel* m_countdown = nullptr;
    AgentCardActions* m_actions = nullptr;
};

}  // namespace ostrel
