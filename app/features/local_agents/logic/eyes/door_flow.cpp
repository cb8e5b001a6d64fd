/*
 * Runs a sign-in request as a detached chain: ask the owner, open the window, record the site,
 * wake the agent. A refusal or an unfinished sign-in ends the chain quietly. The set of running
 * sites lives in shared state, which each request holds by itself so that it can outlast the flow
 * object.
 */
#include "app/features/local_agents/logic/eyes/door_flow.h"

#include "app/features/local_agents/logic/eyes/eyes_sentences.h"
#include "app/framework/async/fire_and_forget.h"

namespace ostrel {

namespace {

QCoro::Task<void> runDoorSteps(DoorFlowOperations operations, QUrl url, QString site) {
    auto asking = operations.askOwner(site);
    if (!co_await asking) co_return;
    auto opening = operations.openWindow(url, site);
    if (!co_await opening) co_return;
    // Recorded before the wake, so the woken turn already finds the site remembered when it reads
    // the page again.
    operations.remember(site);
    auto waking = operations.wake(doorOpenedTask(url));
    co_await waking;
}

}  // namespace

QCoro::Task<void> DoorFlow::run(std::shared_ptr<Shared> shared, QUrl url, QString site) {
    try {
        auto running = runDoorSteps(shared->operations, std::move(url), site);
        co_await running;
    } catch (...) {
        if (shared->operations.reportError) shared->operations.reportError(std::current_exception());
    }
    // Reached after success, refusal and a caught failure alike, so the site can be asked about
    // again later.
    shared->inFlight.remove(site);
}

DoorFlow::DoorFlow(bool noDoor, bool canAsk, DoorFlowOperations operations)
    : m_noDoor(noDoor), m_canAsk(canAsk), m_shared(std::make_shared<Shared>(Shared{std::move(operations), {}})) {}

void DoorFlow::requestDoor(const QUrl& url) {
    if (!offersDoor()) return;
    const QString site = renderMemoryKey(url);
    if (site.isEmpty() || m_shared->inFlight.contains(site)) return;
    // Inserted before the start: a coroutine that finished without suspending would otherwise
    // remove the site first, and the late insert would block it for good.
    m_shared->inFlight.insert(site);
    fireAndForget(run(m_shared, url, site), QStringLiteral("eyes.door"));
}

}  // namespace ostrel
