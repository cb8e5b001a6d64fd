#pragma once

// One local agent connection on fake time: scripted sockets for its realtime session, a scripted
// host, a scripted token service and an in-memory token vault, and a workspace in a temporary
// folder.
#include "app/core/network/ws/agent_device_id.h"
#include "app/features/local_agents/data/agent_token_refresher.h"
#include "app/features/local_agents/logic/agent_activity_provider.h"
#include "app/features/local_agents/logic/channel/agent_commands.h"
#include "app/features/local_agents/logic/channel/local_agent_connection_impl.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/run_task.h"
#include "app/l10n/app_localizations.h"
#include "tests/core/network/ws/ws_test_fakes.h"
#include "tests/support/agent_fakes/memory_token_vault.h"
#include "tests/support/agent_fakes/scripted_host.h"

#include <QLocale>
#include <QTemporaryDir>
#include <QThreadPool>

namespace ostrel::test {

/// A token that stays valid for a month from the fake clock's start, told apart by `name`.
inline QString testToken(const QString& name) {
    const qint64 start = FakeScheduler().nowMs() / 1000;
    const QByteArray claims =
        QStringLiteral("{\"iat\":%1,\"exp\":%2,\"jti\":\"%3\"}").arg(start).arg(start + 30 * 86400).arg(name).toUtf8();
    return QStringLiteral("h.") +
           QString::fromLatin1(claims.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".s");
}

inline const QString kOwner = QStringLiteral("owner-1");
inline const QString kAgentUser = QStringLiteral("agent-user");
inline const QString kOwnerChat = QStringLiteral("dm-owner");

struct ConnectionRig {
    /// `wire` sees the setup and the collaborators last, before the connection is made.
    explicit ConnectionRig(std::function<void(LocalAgentBinding&)> adjust = {},
                           std::function<void(LocalAgentConnectionSetup&, LocalAgentConnectionDeps&)> wire = {}) {
        channels.autoHello = ChannelBank::Hello{QStringLiteral("v1"), QString()};
        LocalAgentBinding binding;
        binding.agentId = QStringLiteral("agent-1");
        binding.userId = kAgentUser;
        binding.ownerId = kOwner;
        binding.conversationId = kOwnerChat;
        binding.hostId = QStringLiteral("scripted");
        binding.workdir = workspace.path();
        binding.nickname = QStringLiteral("Helper");
        binding.accessToken = testToken(QStringLiteral("access-0"));
        binding.refreshToken = testToken(QStringLiteral("refresh-0"));
        if (adjust) adjust(binding);
        vault.insert(binding.agentId, AgentTokens{binding.accessToken, binding.refreshToken});

        LocalAgentConnectionSetup setup;
        setup.binding = binding;
        setup.host = host;
        setup.isLocalAgentUser = [this](const QString& userId) { return localAgents.contains(userId); };
        setup.activityLog = [this] { return activity.get(); };
        setup.routeInbound = [this](QString, QString text, QString) -> QCoro::Task<bool> {
            co_return machineChannelTakes && machineChannelTakes(text);
        };
        setup.effortVocabulary = [this](const QString&) { return efforts; };
        setup.persistBinding = [this](LocalAgentBinding changed) -> QCoro::Task<void> {
            persisted.push_back({changed, channels.count()});
            co_return;
        };

        AgentTokenRefresher::TokenVault tokenVault = memoryTokenVault(vault);
        auto refresher = std::make_shared<AgentTokenRefresher>(
            [this](QString refreshToken) -> QCoro::Task<AgentTokens> {
                refreshCalls.push_back(refreshToken);
                if (duringRefresh) duringRefresh();
                if (refreshFailure) std::rethrow_exception(refreshFailure);
                co_return AgentTokens{testToken(QStringLiteral("access-%1").arg(refreshCalls.size())),
                                      testToken(QStringLiteral("refresh-%1").arg(refreshCalls.size()))};
            },
            tokenVault);

        LocalAgentConnectionDeps deps;
        deps.scheduler = scheduler;
        deps.channelFactory = channels.factory();
        deps.refresher = refresher;
        deps.profileHome = [this](QString profile) -> QCoro::Task<std::optional<QString>> {
            profileLookups.push_back(profile);
            co_return profileHomes.contains(profile) ? std::optional<QString>(profileHomes.value(profile))
                                                     : std::nullopt;
        };
        deps.profileSkills = [this](QString home, QString skills) -> QCoro::Task<void> {
            skillPlacements.push_back({home, skills});
            co_return;
        };
        deps.texts = []() -> const AppLocalizations& { return lookupAppLocalizations(QLocale(QLocale::English)); };
        deps.runTurn = runHost;
        deps.fetchGroupSettings = [this](QString) -> QCoro::Task<QHash<QString, GroupSettings>> {
            co_return groupSettings;
        };
        deps.fetchBehavior = [this](QString, QString) -> QCoro::Task<QString> {
            ++behaviorFetches;
            if (!behaviorGate) co_return QStringLiteral("Be brief.");
            const SharedCompletion<QString> gate = *behaviorGate;
            auto waiting = gate.wait();
            co_return co_await waiting;
        };
        deps.hostName = QStringLiteral("test-box");
        if (wire) wire(setup, deps);
        connection = std::make_shared<LocalAgentConnectionImpl>(std::move(setup), std::move(deps));
    }

    ~ConnectionRig() {
        if (connection) runTaskOnFakeTime(connection->dispose(), *scheduler);
    }

    void connect() {
        fireAndForget(connection->connect(), QStringLiteral("test.connect"));
        settle();
    }
    /// Lets the event loop, the file work of the thread pool and the timers due now run. The
    /// transcript and the workspace files are written on the pool: a turn's next step waits for
    /// that work, so each round waits for the pool before it drains the loop.
    void settle() {
        for (int i = 0; i < 10; ++i) {
            QThreadPool::globalInstance()->waitForDone();
            scheduler->flush();
        }
    }
    void advance(std::chrono::milliseconds by) {
        scheduler->advance(by);
        settle();
    }
    void push(const Envelope& envelope) {
        channels.last().push(envelope);
        settle();
    }

    const AppLocalizations& texts() const { return lookupAppLocalizations(QLocale(QLocale::English)); }

    /// The texts the agent sent, in order, over every socket.
    QStringList sentTexts() const {
        QStringList texts;
        for (const auto& [chat, text] : sentMessages()) texts.push_back(text);
        return texts;
    }
    /// (chat id, text) of every message the agent sent, in order.
    QList<QPair<QString, QString>> sentMessages() const {
        QList<QPair<QString, QString>> messages;
        for (const auto& log : channels.logs) {
            for (const Envelope& envelope : log->sent(QStringLiteral("message.send"))) {
                const Json& fragments = envelope.payload.get()["message"]["body"]["fragments"];
                messages.push_back({envelope.chatId.value_or(QString()), fragments[0]["text"].get<QString>()});
            }
        }
        return messages;
    }
    /// The typing frames sent, in order, as (chat id, is typing).
    QList<QPair<QString, bool>> typingFrames() const {
        QList<QPair<QString, bool>> frames;
        for (const auto& log : channels.logs) {
            for (const Envelope& envelope : log->sent(QStringLiteral("typing.update")))
                frames.push_back({envelope.chatId.value_or(QString()), envelope.payload.get()["is_typing"].get<bool>()});
        }
        return frames;
    }

    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    QTemporaryDir workspace;
    ChannelBank channels;
    std::shared_ptr<ScriptedHost> host = std::make_shared<ScriptedHost>();
    QSet<QString> localAgents;
    /// The efforts the host offers; empty: the default list.
    QStringList efforts;
    /// Whether the machine channel takes an owner's direct message; none takes nothing.
    std::function<bool(const QString& text)> machineChannelTakes;
    struct Persisted {
        LocalAgentBinding binding;
        int socketsAtThatTime;
    };
    QList<Persisted> persisted;
    QHash<QString, AgentTokens> vault;
    QStringList refreshCalls;
    std::exception_ptr refreshFailure;
    /// Runs while the service call is on its way.
    std::function<void()> duringRefresh;
    QStringList profileLookups;
    QHash<QString, QString> profileHomes;
    QList<QPair<QString, QString>> skillPlacements;
    QHash<QString, GroupSettings> groupSettings;
    int behaviorFetches = 0;
    /// While set, behaviour fetches wait for it.
    std::optional<SharedCompletion<QString>> behaviorGate;
    std::shared_ptr<AgentActivityLog> activity = std::make_shared<AgentActivityLog>(scheduler);
    std::shared_ptr<LocalAgentConnectionImpl> connection;
};

/// A chat message as the service relays it.
inline Envelope chatMessage(const QString& messageId, const QString& chatId, const QString& senderId, const QString& text,
                            bool group = false, QStringList mentions = {}, std::optional<qint64> seq = std::nullopt) {
    Json mentionList = Json::array();
    for (const QString& id : mentions) mentionList.push_back(id);
    Json payload = {
        {"message_id", messageId},
        {"message",
         {{"body", {{"fragments", Json::array({Json{{"kind", "text"}, {"text", text}}})}}},
          {"context", {{"mentions", mentionList}}}}},
    };
    Json extra = {{"chat_id", chatId},
                  {"chat_type", group ? "group" : "direct"},
                  {"sender", {{"id", senderId}, {"nick_name", QString(senderId + QStringLiteral("-name"))}}}};
    if (seq) extra["seq"] = *seq;
    return frame(QStringLiteral("message.send"), payload, extra);
}

}  // namespace ostrel::test
