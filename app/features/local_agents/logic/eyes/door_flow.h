#pragma once

// The sign-in door of one turn: when a page stays behind a sign-in, the owner is asked, in a card
// in their direct chat, to sign in themself in a window of the app's own browser. Once they have,
// the site renders signed in from then on, and the agent is woken to read the page again. A
// request outlives its turn; within one turn, each site is asked about once at a time.
#include "app/features/local_agents/logic/eyes/page_renderer.h"

#include <QSet>
#include <exception>
#include <functional>
#include <memory>

namespace ostrel {

/// What the flow does through the agent's connection.
struct DoorFlowOperations {
    /// Asks the owner to open the site's door; true when they said yes.
    std::function<QCoro::Task<bool>(QString site)> askOwner;
    /// Opens the door window; true when the owner closed it after signing in.
    std::function<QCoro::Task<bool>(QUrl url, QString site)> openWindow;
    /// Records the opened site in the render memory and then in the door memory.
    std::function<void(QString site)> remember;
    /// Starts the agent's wake turn with the task.
    std::function<QCoro::Task<void>(QString task)> wake;
    /// A request that failed; the agent is told nothing more.
    std::function<void(std::exception_ptr error)> reportError;
};

class DoorFlow final : public PageDoor {
public:
    /// `noDoor`: this turn may not use the owner's sign-ins at all. `canAsk`: the agent knows the
    /// owner's direct conversation.
    DoorFlow(bool noDoor, bool canAsk, DoorFlowOperations operations);

    bool offersDoor() const override { return !m_noDoor && m_canAsk; }
    void requestDoor(const QUrl& url) override;

private:
    struct Shared {
        DoorFlowOperations operations;
        /// The render keys whose request is running.
        QSet<QString> inFlight;
    };

    /// One request from the question to the wake turn; failures are reported, never thrown.
    static QCoro::Task<void> run(std::shared_ptr<Shared> shared, QUrl url, QString site);

    bool m_noDoor;
    bool m_canAsk;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace ostrel
