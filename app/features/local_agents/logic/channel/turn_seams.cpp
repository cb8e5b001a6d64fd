/*
 * Turns a binding and a turn's spec into one host request, waits for the run and sends its trimmed
 * text to the chat. The stop handle the host supplies along the way goes to the shared in-flight
 * turn, and that same object's cancelled flag later decides whether the reply is still wanted.
 */
#include "app/features/local_agents/logic/channel/turn_seams.h"

#include "app/core/services/local_agent/local_agent_store.h"
#include "app/features/local_agents/logic/ostrel_dir.h"

namespace ostrel {

QCoro::Task<void> runTurnPlainly(TurnEnvironment& env, TurnSpec spec, std::shared_ptr<InFlightTurn> inFlight) {
    const LocalAgentBinding binding = env.binding();
    const QString root = binding.workspaceRoot.isEmpty() ? binding.workdir : binding.workspaceRoot;
    HostRunRequest request;
    request.workdir = binding.workdir;
    request.workspaceRoot = binding.workspaceRoot;
    request.workspaceDir = OstrelDir::pathFor(root);
    request.agentId = binding.agentId;
    request.agentName = binding.nickname;
    request.prompt = spec.history.isEmpty() ? spec.prompt : spec.history + QStringLiteral("\n\n") + spec.prompt;
    request.hostProfile = binding.hostProfile;
    request.readablePaths = spec.readablePaths;
    request.conversationId = spec.scope.chatId;
    request.timeout = binding.timeoutSeconds ? std::chrono::seconds(*binding.timeoutSeconds) : kDefaultTurnTimeout;
    request.systemPrompt = env.systemPrompt();
    request.model = binding.model;
    request.character = binding.character;
    request.effort = binding.effort;
    request.allowOwnerCapabilities = env.ownerCapabilities();
    // Capturing the shared pointer by value keeps the in-flight turn alive for as long as the host
    // holds this callback.
    request.onCancelable = [inFlight](HostCancelAction action) { inFlight->publish(std::move(action)); };
    const AliveToken alive = env.aliveToken();
    LocalAgentHost& host = env.host();
    auto running = host.run(std::move(request));
    const HostTurn turn = co_await std::move(running);
    // The alive token is tested first because env may be gone after the wait, so isDisposed() is
    // called only while the connection still lives. A cancelled turn sends nothing, even if its
    // run produced text.
    if (!alive || env.isDisposed() || inFlight->cancelled) co_return;
    const QString text = turn.text.value_or(QString()).trimmed();
    if (turn.succeeded() && !text.isEmpty()) env.sendText(spec.scope.chatId, spec.scope.isGroup, text);
}

}  // namespace ostrel
