/*
 * Builds the factory that gives each turn its page reader, and supplies the door flow with its
 * operations. The factory compares the turn's chat with the bound owner chat, and the answer
 * decides whether the reader renders privately and which flags the door flow gets. The operations
 * may run after the turn's environment is gone, so they carry a raw pointer to it beside its alive
 * token, and each coroutine checks the token before it touches the pointer.
 */
#include "app/features/local_agents/logic/eyes/turn_page_readers.h"

#include "app/core/services/local_agent/local_agent_store.h"
#include "app/core/services/mini_browser/mini_browser_service.h"
#include "app/features/local_agents/logic/channel/turn_seams.h"
#include "app/features/local_agents/logic/eyes/door_flow.h"
#include "app/features/local_agents/logic/eyes/eyes_memories.h"
#include "app/features/local_agents/logic/eyes/http_page_reader.h"
#include "app/features/local_agents/logic/eyes/mini_browser_page_renderer.h"
#include "app/l10n/app_localizations.h"

#include <QDebug>
#include <chrono>

namespace ostrel {

namespace {

/// The owner has hours to notice the card; a later ask of the agent takes the slot meanwhile.
constexpr std::chrono::seconds kDoorCardPatience = std::chrono::hours(2);

// The position in `options` gives the answer its meaning: index 0 is opening the door, so
// declining, index 1, yields false. Swapping the two options would turn a refusal into consent.
QCoro::Task<bool> askOwnerToOpenDoor(TurnEnvironment* connection, AliveToken alive, QString site) {
    if (!alive) co_return false;
    const AppLocalizations& texts = connection->texts();
    const QList<AskOption> options{AskOption{texts.localAgentDoorCardOpen()}, AskOption{texts.localAgentDoorCardDecline()}};
    auto asking = connection->asks().askChoice(options, texts.localAgentDoorCardOrigin(),
                                               texts.localAgentDoorCardQuestion(site), kDoorCardPatience,
                                               AskSlot::yields);
    const AskAnswer answer = co_await asking;
    co_return answer.index == 0;
}

// The browser is held by value in the coroutine's frame, so the service stays alive until the
// window's task has finished, even if the reader that asked is gone.
QCoro::Task<bool> openDoorWindow(std::shared_ptr<MiniBrowserService> browser, TurnEnvironment* connection,
                                 AliveToken alive, QUrl url, QString site) {
    if (!alive) co_return false;
    const AppLocalizations& texts = connection->texts();
    auto opening = browser->openDoor(texts.localAgentDoorWindowDone(), texts.localAgentDoorWindowHint(), site,
                                     url.toString());
    co_return co_await opening;
}

QCoro::Task<void> wakeAfterDoor(TurnEnvironment* connection, AliveToken alive, QString task) {
    if (!alive) co_return;
    auto waking = connection->runScheduled(std::move(task));
    co_await waking;
}

// The lambdas copy the pointer, the token and the shared parts, since `parts` is a reference that
// need not outlive this call.
DoorFlowOperations doorOperationsOf(TurnEnvironment& env, const TurnPageReaderParts& parts) {
    TurnEnvironment* connection = &env;
    const AliveToken alive = env.aliveToken();
    DoorFlowOperations operations;
    operations.askOwner = [connection, alive](QString site) {
        return askOwnerToOpenDoor(connection, alive, std::move(site));
    };
    operations.openWindow = [browser = parts.browser, connection, alive](QUrl url, QString site) {
        return openDoorWindow(browser, connection, alive, std::move(url), std::move(site));
    };
    // Either memory may be null; the site goes into those that exist.
    operations.remember = [renderMemory = parts.renderMemory, doorMemory = parts.doorMemory](QString site) {
        if (renderMemory) renderMemory->remember(site);
        if (doorMemory) doorMemory->remember(site);
    };
    operations.wake = [connection, alive](QString task) { return wakeAfterDoor(connection, alive, std::move(task)); };
    operations.reportError = [](std::exception_ptr error) {
        qDebug().noquote() << QStringLiteral("[eyes] door flow failed: ") + describeException(error);
    };
    return operations;
}

}  // namespace

TurnPageReaderFactory makeTurnPageReaders(TurnPageReaderParts parts) {
    return [parts](TurnEnvironment& env, const McpTurnScope& scope) -> std::shared_ptr<TurnPageReader> {
        const QString ownerChat = env.binding().conversationId;
        // The empty check matters: without a bound owner chat, a turn with an empty chat id would
        // otherwise count as the owner's.
        const bool ownerDirect = !ownerChat.isEmpty() && !scope.isGroup && scope.chatId == ownerChat;
        PageReaderParts readerParts{.fetcher = parts.fetcher, .renderMemory = parts.renderMemory};
        if (parts.browser) {
            readerParts.renderer = std::make_shared<MiniBrowserPageRenderer>(parts.browser, !ownerDirect);
            // The two flags differ: in the owner's own chat they are false and true, in a group of
            // an agent with an owner chat true and true, and with no owner chat true and false.
            readerParts.door = std::make_shared<DoorFlow>(!ownerDirect, !ownerChat.isEmpty(), doorOperationsOf(env, parts));
        }
        return std::make_shared<HttpPageReader>(std::move(readerParts));
    };
}

}  // namespace ostrel
