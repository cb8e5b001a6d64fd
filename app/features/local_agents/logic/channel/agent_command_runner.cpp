/*
 * Carries out a parsed slash command against the connection behind `env`. runAgentCommand switches
 * on the kind and hands model, effort and timeout to their own coroutines, which answer at once,
 * make the change and confirm it, or ask with a card first. The state lives in the environment,
 * which may end while a coroutine is suspended. A coroutine that needs `env` after a wait
 * therefore takes an alive token beforehand and leaves silently once the token reads false.
 */
#include "app/features/local_agents/logic/channel/agent_command_runner.h"

#include "app/core/services/local_agent/local_agent_store.h"
#include "app/core/services/local_agent/transcript_store.h"
#include "app/features/local_agents/logic/channel/ask_registry.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {

namespace {

// Keeps "nothing stored" as none instead of filling in the default, so callers can tell a limit
// the owner chose from the default one.
std::optional<std::chrono::seconds> storedTimeoutOf(const LocalAgentBinding& binding) {
    if (!binding.timeoutSeconds) return std::nullopt;
    return std::chrono::seconds(*binding.timeoutSeconds);
}

// Shared by the typed and the card path of /effort; none clears the stored effort. The strings are
// taken by value so that the coroutine frame owns them across the wait, while `env` is only a
// reference and is covered by the token.
QCoro::Task<void> applyCommandEffort(CommandEnvironment& env, QString chatId, std::optional<QString> effort) {
    const AliveToken alive = env.aliveToken();
    LocalAgentBinding changed =
        effort ? env.binding().copyWith({.effort = *effort}) : env.binding().copyWith({.clearEffort = true});
    auto persisting = env.persistBinding(std::move(changed));
    co_await std::move(persisting);
    if (!alive) co_return;
    env.sendText(chatId, false, renderEffortSet(effort, env.texts()));
}

QCoro::Task<void> applyCommandTimeout(CommandEnvironment& env, QString chatId,
                                      std::optional<std::chrono::seconds> limit) {
    const AliveToken alive = env.aliveToken();
    // The narrowing to int loses nothing: a typed limit has passed isTimeoutInRange, so it is at
    // most 1800, and the card offers 300, 600 or 1200 seconds.
    LocalAgentBinding changed = limit ? env.binding().copyWith({.timeoutSeconds = int(limit->count())})
                                      : env.binding().copyWith({.clearTimeout = true});
    auto persisting = env.persistBinding(std::move(changed));
    co_await std::move(persisting);
    if (!alive) co_return;
    env.sendText(chatId, false, renderTimeoutSet(limit, env.texts()));
}

QCoro::Task<void> runModelCommand(CommandEnvironment& env, QString chatId, std::optional<QString> argument) {
    const AliveToken alive = env.aliveToken();
    if (!argument) {
        env.sendText(chatId, false, renderModelStatus(env.binding().model, env.texts()));
        co_return;
    }
    if (isResetArgument(*argument)) {
        auto clearing = env.trySetModel(std::nullopt);
        co_await std::move(clearing);
        if (!alive) co_return;
        env.sendText(chatId, false, env.texts().localAgentModelResetDone());
        co_return;
    }
    // Copied before the trial, so a rejection can name the model that was set when the command
    // arrived.
    const std::optional<QString> before = env.binding().model;
    auto trying = env.trySetModel(*argument);
    const std::optional<QString> failure = co_await std::move(trying);
    if (!alive) co_return;
    env.sendText(chatId, false,
                 failure ? renderModelRejected(*failure, before, env.texts()) : renderModelSet(*argument, env.texts()));
}

QCoro::Task<void> runEffortCommand(CommandEnvironment& env, QString chatId, std::optional<QString> argument) {
    const AliveToken alive = env.aliveToken();
    const QStringList supported = env.effortLevels();
    // A reset word is handled before the levels are searched, since normalizeEffort would reject
    // it unless the host has a level of that name.
    if (argument && isResetArgument(*argument)) {
        auto applying = applyCommandEffort(env, chatId, std::nullopt);
        co_await std::move(applying);
        co_return;
    }
    if (argument) {
        // The result carries the list's spelling, not the owner's: with the default levels "HIGH"
        // is stored as "high".
        const std::optional<QString> level = normalizeEffort(*argument, supported);
        if (!level) {
            env.sendText(chatId, false, renderEffortRejected(*argument, supported, env.texts()));
            co_return;
        }
        auto applying = applyCommandEffort(env, chatId, level);
        co_await std::move(applying);
        co_return;
    }
    // The card and the lookup after the wait must use this same list in this order, because the
    // answer is only a position: with low, medium, high, index 1 is medium.
    const QStringList levels = effortCardOptions(supported);
    QList<AskOption> options;
    for (const QString& level : levels) options.push_back(AskOption{level});
    const QString current = env.binding().effort.value_or(env.texts().localAgentHostDefault());
    auto asking = env.asks().askChoice(options, env.texts().localAgentEffortCardOrigin(),
                                       env.texts().localAgentEffortCardQuestion(current));
    const AskAnswer answer = co_await std::move(asking);
    if (!alive) co_return;
    if (answer.index) {
        auto applying = applyCommandEffort(env, chatId, levels.at(*answer.index));
        co_await std::move(applying);
        co_return;
    }
    // No index means nothing was chosen, and the binding stays as it was; `busy` only picks the
    // text that says so.
    env.sendText(chatId, false,
                 answer.busy ? env.texts().localAgentCardBusy(QStringLiteral("/effort"))
                             : env.texts().localAgentEffortUnchanged());
}

QCoro::Task<void> runTimeoutCommand(CommandEnvironment& env, QString chatId, std::optional<QString> argument) {
    const AliveToken alive = env.aliveToken();
    if (argument && isResetArgument(*argument)) {
        auto applying = applyCommandTimeout(env, chatId, std::nullopt);
        co_await std::move(applying);
        co_return;
    }
    if (argument) {
        // Unreadable and out of range get different replies: "soon" or "0" parses to none, while
        // "2" parses to 120 seconds and is then refused as below the 180 second minimum.
        const std::optional<std::chrono::seconds> limit = parseTimeoutArgument(*argument);
        if (!limit) {
            env.sendText(chatId, false, renderTimeoutRejected(*argument, env.texts()));
        } else if (!isTimeoutInRange(*limit)) {
            env.sendText(chatId, false, renderTimeoutOutOfRange(*limit, env.texts()));
        } else {
            auto applying = applyCommandTimeout(env, chatId, limit);
            co_await std::move(applying);
        }
        co_return;
    }
    const std::optional<std::chrono::seconds> stored = storedTimeoutOf(env.binding());
    // With nothing stored the card shows 10 minutes plus the default suffix; a stored 600 seconds
    // shows the same duration without it.
    QString current = formatTurnTimeout(stored.value_or(kDefaultTurnTimeout), env.texts());
    if (!stored) current += env.texts().localAgentDefaultSuffix();
    QList<AskOption> options;
    for (const std::chrono::seconds choice : kTimeoutCardChoices)
        options.push_back(AskOption{formatTurnTimeout(choice, env.texts())});
    auto asking = env.asks().askChoice(options, env.texts().localAgentTimeoutCardOrigin(),
                                       env.texts().localAgentTimeoutCardQuestion(current));
    const AskAnswer answer = co_await std::move(asking);
    if (!alive) co_return;
    if (answer.index) {
        // Index 1 gives 10 minutes, since the options were pushed in array order. No range check
        // is made here, so a new choice has to lie within 180 to 1800 seconds.
        auto applying = applyCommandTimeout(env, chatId, kTimeoutCardChoices[*answer.index]);
        co_await std::move(applying);
        co_return;
    }
    env.sendText(chatId, false,
                 answer.busy ? env.texts().localAgentCardBusy(QStringLiteral("/timeout"))
                             : env.texts().localAgentTimeoutUnchanged());
}

}  // namespace

QCoro::Task<void> runAgentCommand(CommandEnvironment& env, AgentCommand command, AcceptedInbound message) {
    const QString chatId = message.chatId;
    switch (command.kind) {
    case AgentCommandKind::help: {
        // A reference is enough because this branch does not suspend. It must not be held over a
        // co_await, as persistBinding replaces the binding.
        const LocalAgentBinding& binding = env.binding();
        env.sendText(chatId, false,
                     renderHelp(binding.effort, binding.model, env.host().canStartFreshConversation(),
                                storedTimeoutOf(binding), binding.workdir, env.texts()));
        co_return;
    }
    case AgentCommandKind::newChain: {
        const AliveToken alive = env.aliveToken();
        auto marking = env.transcripts().markBoundary(chatId);
        co_await std::move(marking);
        if (!alive) co_return;
        env.sendText(chatId, false, env.texts().localAgentNewChainDone());
        co_return;
    }
    case AgentCommandKind::model: {
        auto running = runModelCommand(env, chatId, command.argument);
        co_await std::move(running);
        co_return;
    }
    case AgentCommandKind::effort: {
        auto running = runEffortCommand(env, chatId, command.argument);
        co_await std::move(running);
        co_return;
    }
    case AgentCommandKind::timeout: {
        auto running = runTimeoutCommand(env, chatId, command.argument);
        co_await std::move(running);
        co_return;
    }
    case AgentCommandKind::stop: {
        // This branch sends no text of its own and leaves `env` alone after the wait, so it needs
        // no token.
        auto stopping = env.cancelCurrentTurn(chatId);
        co_await std::move(stopping);
        co_return;
    }
    }
}

}  // namespace ostrel
