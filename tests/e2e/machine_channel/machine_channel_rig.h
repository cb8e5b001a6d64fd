#pragma once

// The machine channel of an owner signed in at the stand-in service, with the owner's own client
// online beside it: the runtime over real loopback sockets, the owner's client reading what the
// channel's agents post and writing (and quoting) in their chats, and the installed shim run by
// node as a terminal tool runs it. A restart builds a new runtime on the same folders, so it reads
// what the last one left.
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/network/ws/ws_channel_adapter.h"
#include "app/features/agent/data/rest_agent_repository.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/features/local_agents/data/agent_token_refresher.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"
#include "tests/core/network/rest/rest_test_env.h"
#include "tests/e2e/realtime/realtime_device.h"

#include <QProcess>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace ostrel::test {

/// One message of a channel agent as the owner's client received it.
struct OwnerReceived {
    QString messageId;
    QString text;
    /// The names of the media fragments that carry an address, in order.
    QStringList media;
};

class MachineChannelRig {
public:
    MachineChannelRig() {
        ownerId = env.signIn()["user"]["id"].get<QString>();
        api = std::make_shared<AgentConnectApi>(env.scheduler, ServiceEndpoints(env.service.baseUrl()));
        refresher = std::make_shared<AgentTokenRefresher>(
            [api = api](QString refreshToken) { return api->refresh(std::move(refreshToken)); },
            AgentTokenRefresher::TokenVault::secureStore(env.store));
        owner = std::make_unique<RealtimeDevice>(env.service, ownerId, QStringLiteral("owner-desk"));
        owner->start();
        EXPECT_TRUE(env.waitFor([this] { return owner->status() == WsConnStatus::connected; }, kMachineRigBound));
    }
    ~MachineChannelRig() {
        runtime.reset();
        owner.reset();
    }

    static constexpr std::chrono::seconds kMachineRigBound{20};

    QString supportDir() const { return env.roots.path() + QStringLiteral("/support"); }

    /// Builds and starts a runtime on the rig's folders; `wire` adds what a test needs beyond them.
    void startRuntime() {
        auto repository = std::make_shared<RestAgentRepository>(env.client);
        const QString wsUrl = env.service.wsUrl();
        MachineChannelRuntime::Deps deps{.api = *api};
        deps.copy = std::make_shared<const MachineChannelCopy>(machineChannelCopyFromArb([] { return QStringLiteral("Mac"); }));
        deps.scheduler = env.scheduler;
        deps.secrets = env.store;
        deps.preferences = env.preferences;
        // The terminal program's transcripts are looked up in a home of the test's own.
        deps.environment = QProcessEnvironment();
        deps.environment.insert(QStringLiteral("HOME"), env.roots.path() + QStringLiteral("/home"));
        deps.supportDir = supportDir();
        deps.userDir = supportDir() + QStringLiteral("/ostrel/") + ownerId;
        deps.defaultName = [] { return QStringLiteral("Mac"); };
        deps.createConnectCode = [repository]() -> QCoro::Task<QString> {
            auto asking = repository->createConnectCode();
            const JsonValue answer = co_await std::move(asking);
            co_return jsonString(*answer, "code");
        };
        deps.link.scheduler = env.scheduler;
        deps.link.refresher = refresher;
        deps.link.channelFactory = [wsUrl]() -> QCoro::Task<std::unique_ptr<WsChannelAdapter>> {
            co_return WsChannelAdapter::open(QUrl(wsUrl));
        };
        if (wire) wire(deps);
        runtime = std::make_shared<MachineChannelRuntime>(std::move(deps));
        if (afterBuild) afterBuild(*runtime);
        env.run(runtime->start());
    }

    /// The app quits: the channel stops and the runtime is gone; its files stay.
    void quitRuntime() {
        env.run(runtime->stop());
        runtime.reset();
    }

    /// Every message an agent account posted in `conversationId`, as the owner's client got it.
    QList<OwnerReceived> fromAgent(const MachineChannelCreds& creds) const {
        QList<OwnerReceived> messages;
        for (const Envelope& envelope : owner->received(QStringLiteral("message.send"))) {
            if (!envelope.sender || envelope.sender->id != creds.userId || envelope.chatId != creds.conversationId) continue;
            const Json& payload = envelope.payload.get();
            OwnerReceived received{jsonString(payload, "message_id"), QString(), {}};
            if (const Json* message = jsonObject(payload, "message"))
                if (const Json* body = jsonObject(*message, "body"))
                    if (const Json* fragments = jsonArray(*body, "fragments"))
                        for (const Json& fragment : *fragments) {
                            received.text += jsonString(fragment, "text");
                            if (!jsonString(fragment, "url").isEmpty()) received.media.push_back(jsonString(fragment, "name"));
                        }
            messages.push_back(std::move(received));
        }
        return messages;
    }

    /// The first message of the agent whose text contains `part`, once the owner's client has it.
    std::optional<OwnerReceived> waitForAgentMessage(const MachineChannelCreds& creds, const QString& part) {
        std::optional<OwnerReceived> found;
        env.waitFor(
            [&] {
                for (const OwnerReceived& message : fromAgent(creds))
                    if (message.text.contains(part)) found = message;
                return found.has_value();
            },
            kMachineRigBound);
        return found;
    }

    /// The owner's client writes `text` in the agent's chat, quoting `replyTo` when given; the
    /// message id, once the service has stored it.
    QString ownerSays(const MachineChannelCreds& creds, const QString& text, const std::optional<QString>& replyTo = {}) {
        const QString messageId = QStringLiteral("owner-msg-%1").arg(++m_sent);
        Json message{{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", text}}})}}}};
        if (replyTo) message["context"] = Json{{"reply", {{"reply_to_msg_id", *replyTo}}}};
        Envelope uplink = frame(QStringLiteral("message.send"), Json{{"message_id", messageId}, {"message", message}},
                                {{"trace_id", QString(QStringLiteral("trace-") + messageId)},
                                 {"chat_id", creds.conversationId},
                                 {"chat_type", "direct"},
                                 {"to", {{"id", creds.conversationId}, {"type", "direct"}}}});
        uplink.emittedAt = env.scheduler->nowMs();
        EXPECT_EQ(owner->ws().sendUplink(uplink), UplinkOutcome::sent);
        EXPECT_TRUE(env.waitFor(
            [&] {
                for (const Envelope& ack : owner->received(QStringLiteral("message.ack")))
                    if (jsonString(ack.payload.get(), "message_id") == messageId) return true;
                return false;
            },
            kMachineRigBound))
            << "the service never stored " << text.toStdString();
        return messageId;
    }

    /// The owner's agent accounts on the service.
    QList<AgentInfo> ownersAgents() { return env.run(RestAgentRepository(env.client).fetchAgents()); }

    RestTestEnv env;
    QString ownerId;
    std::shared_ptr<AgentConnectApi> api;
    std::shared_ptr<AgentTokenRefresher> refresher;
    std::unique_ptr<RealtimeDevice> owner;
    /// Applied to every runtime's dependencies before it is built.
    std::function<void(MachineChannelRuntime::Deps&)> wire;
    /// Applied to every runtime right after it is built (the wake service comes in here).
    std::function<void(MachineChannelRuntime&)> afterBuild;
    std::shared_ptr<MachineChannelRuntime> runtime;

private:
    int m_sent = 0;
};

/// The installed shim as a child speaking one JSON-RPC message per line.
class ShimProcess {
public:
    ShimProcess(RestTestEnv& env, const QString& shimPath, const QString& cwd,
                const QList<std::pair<QString, QString>>& extraEnvironment = {})
        : m_env(env) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("CLAUDECODE"));
        environment.remove(QStringLiteral("CLAUDE_CODE_SESSION_ID"));
        for (const auto& [name, value] : extraEnvironment) environment.insert(name, value);
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(cwd);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_buffer += m_process.readAllStandardOutput();
        });
        m_process.start(QStringLiteral("node"), {shimPath, QStringLiteral("--name"), QStringLiteral("Build box")});
    }
    ~ShimProcess() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) m_process.kill();
    }

    /// The answer to a request (or none when none came).
    std::optional<Json> call(const QString& method, const Json& params = Json::object()) {
        const int id = ++m_nextId;
        m_process.write(dumpJson(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}) + "\n");
        std::optional<Json> answer;
        m_env.waitFor(
            [&] {
                while (true) {
                    const qsizetype end = m_buffer.indexOf('\n');
                    if (end < 0) return false;
                    std::optional<Json> line = parseJson(m_buffer.left(end));
                    m_buffer.remove(0, end + 1);
                    if (line && line->value("id", 0) == id) {
                        answer = std::move(line);
                        return true;
                    }
                }
            },
            MachineChannelRig::kMachineRigBound);
        return answer;
    }
    /// The text of a tool's result.
    QString tool(const QString& name, const Json& arguments = Json::object()) {
        const std::optional<Json> answer = call("tools/call", Json{{"name", name}, {"arguments", arguments}});
        if (!answer) return QStringLiteral("(no answer)");
        return QString::fromStdString((*answer)["result"]["content"][0].value("text", std::string()));
    }

private:
    RestTestEnv& m_env;
    QProcess m_process;
    QByteArray m_buffer;
    int m_nextId = 0;
};

}  // namespace ostrel::test
