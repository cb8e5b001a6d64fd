// The machine channel runtime with agent accounts on scripted sockets: each account's settings
// file and what it switches, the greeting and the main agent a skill session asks for, declared
// services and the owner-asset verbs, all reached the way terminal sessions and the owner reach
// them (the loopback server and the label's chat).
#include "app/core/network/secure_store/secure_store.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_owner_assets_bridge.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_prefs.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_state.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_settings_store.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_store.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_wake.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/run_task.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "tests/features/local_agents/connection/connection_rig.h"
#include "tests/support/raw_http_client.h"
#include "tests/support/temp_roots.h"
#include "tests/support/ui_helpers.h"

#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::ChannelBank;
using test::FakeChannel;
using test::RawHttpResponse;

// The whole refusal text. The mute test compares it by equality, so a change of wording in the
// runtime has to be repeated here. The HTTP test checks just the "CHANNEL_MUTED:" prefix.
const QString kRtaMuted = QStringLiteral(
    "CHANNEL_MUTED: your partner turned remote prompts off for this computer, so nothing can reach them from here. "
    "Continue at the terminal and wait for them.");

/// Every message the runtime sends is taken by the service at once, under the id it proposed.
QCoro::Task<std::unique_ptr<WsChannelAdapter>> rtaAckingChannel(WsV2Client::ChannelFactory inner) {
    auto making = inner();
    std::unique_ptr<WsChannelAdapter> made = co_await std::move(making);
    // The cast is unchecked, so this wrapper may only be given a factory that makes FakeChannel
    // objects. The rig passes it the bank's.
    auto* channel = static_cast<FakeChannel*>(made.get());
    // The hook is stored in the channel itself and its acknowledgement runs later, so it holds a
    // pointer that turns null when the channel is destroyed instead of a raw one.
    QPointer<FakeChannel> guard(channel);
    // The capture reads the earlier hook before the assignment replaces it. That hook runs first
    // for every frame, so whatever the bank scripted on the channel keeps working.
    channel->onSend = [guard, hello = channel->onSend](const Envelope& sent) {
        if (hello) hello(sent);
        // The trace id is what ties an acknowledgement to its send, so a frame without one can't
        // be answered.
        if (sent.event != QLatin1String("message.send") || !sent.traceId) return;
        // The acknowledgement repeats the proposed message id. lastSentId() relies on this when it
        // reads the id from the sent frame instead of from the answer.
        const Envelope ack = test::frame(QStringLiteral("message.ack"), {{"message_id", sent.payload.get()["message_id"]}},
                                         {{"trace_id", *sent.traceId}});
        // Posted as a microtask so that the answer arrives after the send call has returned, not
        // from inside it. By then the channel may be gone or closed, hence the second look at
        // both.
        postMicrotask(guard, [guard, ack] {
            if (guard && !guard->log->closed) guard->push(ack);
        });
    };
    co_return made;
}

/// Knows one conversation and one agent prompt.
class RtaOwnerAssets final : public MachineOwnerAssetsBridge {
public:
    // An id other than cnv_team has no title, which the transcript verb reports as an unknown
    // conversation with status 400.
    QCoro::Task<std::optional<QString>> conversationTitle(QString conversationId) override {
        co_return conversationId == QStringLiteral("cnv_team") ? std::optional(QStringLiteral("Team")) : std::nullopt;
    }
    // Always answers with no export. The transcript test looks at the approval card, not at what
    // an approval would deliver.
    QCoro::Task<std::optional<OwnerTranscriptExport>> exportTranscript(QString, int) override { co_return std::nullopt; }
    QCoro::Task<QList<OwnerPromptAsset>> listPromptAssets() override {
        co_return QList<OwnerPromptAsset>{
            {OwnerPromptKind::agentBehavior, QStringLiteral("agt_1"), QStringLiteral("Helper"), QStringLiteral("Be brief."), false}};
    }
    QCoro::Task<void> writePrompt(OwnerPromptKind, QString, QString) override { co_return; }
};

// Builds a runtime over temporary folders, a file-backed secret store, a fake scheduler and
// scripted sockets. The callbacks in `deps` record what the runtime asks for in plain members,
// which the tests read back. The constructor does not start the runtime, so a test can store
// accounts or script failures first and then call start().
struct AgentRuntimeRig {
    AgentRuntimeRig() {
        SecureStore::Options options;
        options.backend = SecretBackendKind::file;
        options.filePath = roots.path() + "/secrets.json";
        secrets = std::make_shared<SecureStore>(preferences, scheduler, options);
        // The store is opened before the runtime receives it and before storeAgent() saves
        // credentials through it.
        runTask(secrets->open());
        channels.autoHello = ChannelBank::Hello{QStringLiteral("v1"), QString()};
        // Any attempt to renew a token throws, so the tests run entirely on the tokens that
        // storeAgent() hands out.
        auto refresher = std::make_shared<AgentTokenRefresher>(
            [](QString) -> QCoro::Task<AgentTokens> { throw AppException(QStringLiteral("no renewals here")); },
            test::memoryTokenVault(vault));

        deps.copy = std::make_shared<const MachineChannelCopy>(machineChannelCopyFromArb([] { return QStringLiteral("Mac"); }));
        deps.scheduler = scheduler;
        deps.secrets = secrets;
        deps.preferences = preferences;
        deps.supportDir = roots.path() + "/support";
        deps.userDir = roots.path() + "/support/ostrel/usr_1";
        deps.defaultName = [] { return QStringLiteral("mac"); };
        WsV2Client::ChannelFactory bank = channels.factory();
        // Every socket the link opens is wrapped, so a send completes without the test scripting
        // an answer. The lambda holds its own copy of the factory because `bank` ends with the
        // constructor.
        deps.link = MachineChannelLink::Deps{scheduler, [bank] { return rtaAckingChannel(bank); }, refresher,
                                             QStringLiteral("test-box"), {}};
        // Counts before it throws, so a test can tell a verb that never asked for a code from one
        // that asked and failed.
        deps.createConnectCode = [this]() -> QCoro::Task<QString> {
            ++codeRequests;
            throw AppException(QStringLiteral("no connect code today"));
        };
        // The rig always has a definite answer: true once ensureMainAgent has marked the
        // conversation, false before. The empty optional is never returned here.
        deps.isMainAgent = [this](const QString& conversationId) -> std::optional<bool> {
            return mainAgents.contains(conversationId);
        };
        // Each call is recorded, also a repeated one, as label=token. The conversation is marked
        // as well, so isMainAgent answers true from then on and a second set-up finds nothing to
        // change.
        deps.ensureMainAgent = [this](MachineChannelCreds creds, QString label) -> QCoro::Task<void> {
            ensured.push_back(label + '=' + creds.accessToken);
            mainAgents.insert(creds.conversationId);
            co_return;
        };
        // The call is recorded before the failure is raised, so a test can wait on `declared` in
        // the failing case too. A failure wins over a notice when both are set.
        deps.declareService = [this](MachineChannelCreds creds, QString label,
                                     DeclaredServiceSpec service) -> QCoro::Task<DeclaredServiceOutcome> {
            declared.push_back(label + '=' + service.workdir + '=' + creds.nickname);
            if (declareFailure) throw AppException(*declareFailure);
            co_return DeclaredServiceOutcome{QStringLiteral("machine-channel"), declareNotice};
        };
        deps.ownerAssets = std::make_shared<RtaOwnerAssets>();
        // `deps` stays behind as a member because restart() builds the next runtime from the same
        // settings and callbacks.
        runtime = std::make_unique<MachineChannelRuntime>(deps);
    }
    // The runtime goes first because its callbacks hold `this` and write to the rig's members.
    // Member order gives the same result as long as `runtime` stays declared last.
    ~AgentRuntimeRig() { runtime.reset(); }

    /// An account of `label` as an earlier run stored it.
    MachineChannelCreds storeAgent(const QString& label, const QString& agentId) {
        MachineChannelCreds creds;
        creds.agentId = agentId;
        // The other ids are derived from the agent id, so a test can predict them: "agent-ops"
        // gives the user "agent-ops-user" and the conversation "agent-ops-dm".
        creds.userId = agentId + "-user";
        creds.ownerId = test::kOwner;
        creds.conversationId = agentId + "-dm";
        creds.nickname = "Mac";
        creds.accessToken = test::testToken(agentId + "-access");
        creds.refreshToken = test::testToken(agentId + "-refresh");
        // The same token pair is kept in two places under different keys: in the vault by agent
        // id, in the channel store by label.
        vault.insert(agentId, AgentTokens{creds.accessToken, creds.refreshToken});
        // Saved through a separate store object, so a runtime that is already running is not told.
        // The account takes effect at a later start() or when a session for its label activates
        // it.
        runTask(MachineChannelStore(deps.userDir, secrets).saveOne(label, creds));
        return creds;
    }
    // Replaces the runtime but keeps folders, preferences, secrets and socket logs, so whatever
    // the new one knows was read from storage. The new runtime is not started; the caller does
    // that.
    void restart() {
        runTask(runtime->stop());
        runtime.reset();
        runtime = std::make_unique<MachineChannelRuntime>(deps);
    }
    // A second store over the folder the runtime uses, so that tests get file paths from fileFor()
    // and don't spell out the naming rule each time.
    MachineChannelSettingsStore settingsStore() const { return MachineChannelSettingsStore(deps.userDir + "/machine_channel"); }
    // A missing file and an empty one both read as an empty string. Tests that care about the
    // difference ask QFile::exists.
    QString readFile(const QString& path) const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    /// The texts sent into chats, in order, over every socket.
    QStringList sentTexts() const {
        QStringList texts;
        // The logs belong to the bank, not to the runtime, so counts run on across restart(). A
        // test that expects nothing new after a restart compares with the count from before it.
        for (const auto& log : channels.logs)
            for (const Envelope& envelope : log->sent(QStringLiteral("message.send")))
                texts.push_back(envelope.payload.get()["message"]["body"]["fragments"][0]["text"].get<QString>());
        return texts;
    }
    /// The owner writes in an account's chat, quoting one of its messages when `quoted` is set.
    void ownerWrites(const MachineChannelCreds& creds, const QString& text, const QString& quoted = {}) {
        // The counter gives each message an id of its own, msg-owner-1, msg-owner-2 and so on, so
        // two messages of one test are not taken for the same one.
        Envelope message = test::chatMessage("msg-owner-" + QString::number(++ownerMessages), creds.conversationId,
                                             creds.ownerId, text);
        if (!quoted.isEmpty()) {
            // The payload is copied, extended with the reply reference and wrapped again. Without
            // `quoted` the message carries no reference added here.
            Json payload = message.payload.get();
            payload["message"]["context"]["reply"] = Json{{"reply_to_msg_id", quoted}};
            message.payload = JsonValue(std::move(payload));
        }
        // Delivered on the socket opened last, whichever account that belongs to. The tests that
        // use this method therefore connect a single account.
        channels.last().push(message);
    }
    /// The id the service gave the last message sent.
    QString lastSentId() {
        // Needs at least one message sent on the newest socket, since last() on an empty list is
        // not allowed. Wait for the text to appear in sentTexts() first.
        return channels.lastLog().sent(QStringLiteral("message.send")).last().payload.get()["message_id"].get<QString>();
    }

    // Sends one request the way a terminal session does: the port comes from the running server
    // and the bearer token from the discovery file. It needs a started runtime, because otherwise
    // the port falls back to 0. When no response arrives the result is a default RawHttpResponse,
    // which the status or body checks then report.
    RawHttpResponse post(const QByteArray& path, const Json& body) {
        const quint16 port = runtime->port().value_or(0);
        const QByteArray token = MachineChannelServer::readDiscoveryToken(runtime->discoveryPath()).value_or(QString()).toLatin1();
        // Serialised once, so that Content-Length counts exactly the bytes that follow the header.
        const QByteArray bytes = dumpJson(body);
        test::RawHttpClient client(port);
        client.send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                    "\r\nAuthorization: Bearer " + token + "\r\nContent-Length: " + QByteArray::number(bytes.size()) +
                    "\r\n\r\n" + bytes);
        return client.next().value_or(RawHttpResponse{});
    }
    static Json bodyOf(const RawHttpResponse& response) { return parseJson(response.body).value_or(Json()); }

    // The order of these members matters: `preferences` is built from `roots` and `scheduler` in
    // its initializer, so both must stay above it.
    test::TempRoots roots;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(roots.path() + "/preferences.json", *scheduler);
    std::shared_ptr<SecureStore> secrets;
    ChannelBank channels;
    QHash<QString, AgentTokens> vault;
    int codeRequests = 0;
    int ownerMessages = 0;
    QSet<QString> mainAgents;
    QStringList ensured;
    QStringList declared;
    // Both empty means a declaration that succeeds with nothing to tell. They are read at the time
    // of the call, so a test sets them before the session registers.
    std::optional<QString> declareNotice;
    std::optional<QString> declareFailure;
    MachineChannelRuntime::Deps deps{.api = AgentConnectApi(scheduler, ServiceEndpoints(QStringLiteral("http://127.0.0.1:9")))};
    std::unique_ptr<MachineChannelRuntime> runtime;
};

// The empty label is the default account and "ops" a named one. Each is muted through its own
// file, so the verbs are tried with both.
TEST(MachineChannelRuntimeAgents, each_account_has_its_settings_file_and_remote_prompts_off_mutes_its_verbs) {
    AgentRuntimeRig rig;
    rig.storeAgent(QString(), "agent/one:1");
    rig.storeAgent("ops", "agent-ops");
    runTask(rig.runtime->start());

    // The id contains characters that don't belong in a file name. They become underscores:
    // agent/one:1 is kept in agent_one_1.md.
    const QString file = rig.settingsStore().fileFor("agent/one:1");
    EXPECT_TRUE(file.endsWith("/machine_channel/agent_one_1.md"));
    EXPECT_TRUE(rig.readFile(file).startsWith("# Device channel · Settings\n")) << "a new account gets the template";
    EXPECT_EQ(rig.runtime->settingsOf(QString()).pipeMax, 3);

    // Settings are read from lines within free text, and the text is stored exactly as given. The
    // note in front therefore has to survive, while pipe-max moves from 3 to 5.
    rig.runtime->saveSettings("My notes\n- remote-prompts: off\n- pipe-max: 5\n", QString());
    rig.runtime->saveSettings("- remote-prompts: off\n", "ops");
    EXPECT_EQ(rig.runtime->settingsOf(QString()).pipeMax, 5);
    EXPECT_EQ(rig.readFile(file), "My notes\n- remote-prompts: off\n- pipe-max: 5\n");
    // No account has this label, so the save leaves nothing behind, and reading its settings gives
    // the defaults with remote prompts on.
    rig.runtime->saveSettings("- remote-prompts: off\n", "nobody");
    EXPECT_FALSE(QFile::exists(rig.settingsStore().fileFor("nobody"))) << "a label without agent has no file";
    EXPECT_TRUE(rig.runtime->settingsOf("nobody").remotePrompts);

    // send, fetch and issueToken carry the refusal in `blocked`, while notify and postAsk return
    // the text itself. The first, second and fourth address the default account, the others "ops".
    EXPECT_EQ(runTask(rig.runtime->send(MachineSend{.text = QStringLiteral("hi")})).blocked, kRtaMuted);
    EXPECT_EQ(runTask(rig.runtime->fetch(QStringLiteral("cnv_1"), 5, QString())).blocked, kRtaMuted);
    EXPECT_EQ(runTask(rig.runtime->issueToken(QStringLiteral("ops"))).blocked, kRtaMuted);
    EXPECT_EQ(runTask(rig.runtime->notify(QStringLiteral("done"), QString(), QString(), QString())), kRtaMuted);
    EXPECT_EQ(runTask(rig.runtime->postAsk(MachineAsk{.question = QStringLiteral("q"), .agentLabel = "ops"})), kRtaMuted);
    // The refused verbs must not have started an activation, which would have asked for a connect
    // code.
    EXPECT_EQ(rig.codeRequests, 0);

    // A new run reads the file again.
    rig.restart();
    runTask(rig.runtime->start());
    EXPECT_FALSE(rig.runtime->settingsOf(QString()).remotePrompts);
}

TEST(MachineChannelRuntimeAgents, the_greeting_is_sent_once_and_its_off_answer_is_written_into_the_settings) {
    AgentRuntimeRig rig;
    const MachineChannelCreds creds = rig.storeAgent(QString(), "agent-1");
    runTask(rig.runtime->start());
    // The flag lives in the preferences, so a fresh MachineChannelGreeting over the same object
    // sees what the runtime wrote.
    ASSERT_TRUE(test::waitUntil([&] { return MachineChannelGreeting(*rig.preferences).alreadyGreeted(QString()); }));
    ASSERT_EQ(rig.sentTexts().size(), 1);
    EXPECT_TRUE(rig.sentTexts().first().contains(rig.deps.copy->greetingTitle()));

    // Sets owner-messages to on explicitly, so that the owner's answer has a visible line to
    // change, and adds a note that must be left alone.
    rig.runtime->saveSettings("Owner's note\n- owner-messages: on\n", QString());
    // The answer is a plain message that quotes nothing, yet it has to be matched to the
    // greeting's choices.
    rig.ownerWrites(creds, "2");
    // The switch and the card's acknowledgement.
    ASSERT_TRUE(test::waitUntil(
        [&] { return !rig.runtime->settingsOf(QString()).ownerMessages && rig.sentTexts().size() == 2; }));
    EXPECT_EQ(rig.readFile(rig.settingsStore().fileFor("agent-1")), "Owner's note\n- owner-messages: off\n");

    const int sent = int(rig.sentTexts().size());
    rig.restart();
    runTask(rig.runtime->start());
    ASSERT_EQ(rig.runtime->agents().size(), 1);
    // Lets pending work run before counting. Without it a second greeting still on its way would
    // be missed and the check would pass too early.
    drainEvents();
    EXPECT_EQ(rig.sentTexts().size(), sent) << "greeted once per label";

    // Deleting the agent forgets the flag and its account's file; a new account greets again.
    runTask(rig.runtime->deleteAgent(QString()));
    EXPECT_FALSE(MachineChannelGreeting(*rig.preferences).alreadyGreeted(QString()));
    EXPECT_FALSE(QFile::exists(rig.settingsStore().fileFor("agent-1")));
    // A different agent under the same empty label. The flag is kept per label, so this account is
    // greeted only because the deletion cleared it.
    rig.storeAgent(QString(), "agent-2");
    rig.restart();
    runTask(rig.runtime->start());
    EXPECT_TRUE(test::waitUntil([&] { return MachineChannelGreeting(*rig.preferences).alreadyGreeted(QString()); }));
    EXPECT_TRUE(rig.sentTexts().last().contains(rig.deps.copy->greetingTitle()));
}

TEST(MachineChannelRuntimeAgents, a_greeting_that_could_not_be_sent_is_tried_at_the_next_activation) {
    AgentRuntimeRig rig;
    rig.storeAgent(QString(), "agent-1");
    // One scripted refusal: the first connection fails, and the one after the restart goes
    // through.
    rig.channels.helloFailures = {QStringLiteral("busy")};
    runTask(rig.runtime->start());
    drainEvents();
    // The flag may be set only after the greeting went out. Set earlier, it would keep the next
    // activation from trying again.
    EXPECT_FALSE(MachineChannelGreeting(*rig.preferences).alreadyGreeted(QString()));

    rig.restart();
    runTask(rig.runtime->start());
    EXPECT_TRUE(test::waitUntil([&] { return MachineChannelGreeting(*rig.preferences).alreadyGreeted(QString()); }));
}

TEST(MachineChannelRuntimeAgents, a_greeted_owner_hears_once_that_the_label_became_a_main_agent) {
    AgentRuntimeRig rig;
    const MachineChannelCreds creds = rig.storeAgent("ops", "agent-ops");
    runTask(rig.runtime->start());
    ASSERT_TRUE(test::waitUntil([&] { return MachineChannelGreeting(*rig.preferences).alreadyGreeted("ops"); }));
    // Taken after the ordinary greeting, so that mid(before) holds just what the skill sessions
    // cause.
    const qsizetype before = rig.sentTexts().size();

    // "skill" asks for a main agent to be set up for the label given in "agent".
    const Json skill = Json::object({{"pid", 4242}, {"cwd", "/w/app"}, {"agent", "ops"}, {"skill", true}});
    EXPECT_TRUE(AgentRuntimeRig::bodyOf(rig.post("/v1/session", skill)).contains("session_id"));
    ASSERT_TRUE(test::waitUntil([&] { return rig.sentTexts().size() > before; }));
    rig.post("/v1/session", skill);
    // The second set-up is expected to send nothing, so there is no text to wait for. The second
    // entry in `ensured` shows that it ran, and draining gives a stray message time to appear.
    ASSERT_TRUE(test::waitUntil([&] { return rig.ensured.size() == 2; }));
    drainEvents();
    EXPECT_EQ(rig.sentTexts().mid(before), QStringList{rig.deps.copy->mainAgentIntro()}) << "the second set-up changed nothing";
    EXPECT_EQ(rig.ensured.first(), "ops=" + creds.accessToken) << "the main agent shares the account's tokens";
}

TEST(MachineChannelRuntimeAgents, the_first_greeting_of_a_label_set_up_by_a_skill_session_is_the_main_agents) {
    AgentRuntimeRig rig;
    runTask(rig.runtime->start());
    // Not active yet: the set-up activates it, and the activation's greeting waits for the set-up.
    rig.storeAgent("ops", "agent-ops");
    rig.post("/v1/session", Json::object({{"pid", 4242}, {"cwd", "/w/app"}, {"agent", "ops"}, {"skill", true}}));
    ASSERT_TRUE(test::waitUntil([&] { return MachineChannelGreeting(*rig.preferences).alreadyGreeted("ops"); }));
    drainEvents();
    // Compares the whole list: the ordinary greeting must not go out before or after the main
    // agent's, though the label counts as greeted.
    EXPECT_EQ(rig.sentTexts(), QStringList{rig.deps.copy->mainAgentIntro()});
}

TEST(MachineChannelRuntimeAgents, a_project_the_owner_starts_whose_folder_is_gone_leaves_the_history) {
    AgentRuntimeRig rig;
    const MachineChannelCreds creds = rig.storeAgent(QString(), "agent-1");
    runTask(rig.runtime->start());
    // The wake shares the runtime's own presence and inbox, so both see the same sessions. Its
    // operations are left at their defaults.
    rig.runtime->setWake(std::make_shared<MachineChannelWake>(rig.runtime->presence(), rig.runtime->inbox(), MachineWakeOps{}));
    ASSERT_TRUE(test::waitUntil([&] { return MachineChannelGreeting(*rig.preferences).alreadyGreeted(QString()); }));
    // The folder is never created, so the recorded project points at nothing from the beginning.
    const QString gone = rig.roots.path() + "/gone";
    rig.runtime->projectHistory().record(gone, QString());

    // No session is live: the receipt offers the project to quote.
    rig.ownerWrites(creds, "anyone there?");
    ASSERT_TRUE(test::waitUntil([&] { return rig.sentTexts().last().endsWith(gone); }));
    // The project's anchor is remembered once the service answers its send, a few turns after the
    // frame left; the owner quotes it only then, as a person would.
    const QString anchorId = rig.lastSentId();
    ASSERT_TRUE(test::waitUntil([&] {
        return rig.readFile(rig.deps.userDir + "/machine_channel/" + MachineChannelStateStore::fileName).contains(anchorId);
    }));
    // The quoted id is what selects the project; the text alone would not say which one is meant.
    rig.ownerWrites(creds, "fix the build", anchorId);
    // Two effects are awaited: the project leaves the history, and the owner is told that it could
    // not be started.
    ASSERT_TRUE(test::waitUntil([&] { return rig.runtime->projectHistory().recentFor(QString()).isEmpty(); }));
    EXPECT_TRUE(test::waitUntil([&] { return rig.sentTexts().last() == rig.deps.copy->createFailed(projectLabelOf(gone)); }));
}

TEST(MachineChannelRuntimeAgents, a_declared_service_answers_on_the_next_registration) {
    // A null okText or errorText means that the key must be missing from the answer, not that it
    // is empty.
    struct Case {
        std::optional<QString> notice;
        std::optional<QString> failure;
        const char* okText;
        const char* errorText;
    };
    // A silent success adds no key, a notice arrives as serve_ok, and a failure arrives as
    // serve_error with the thrown message behind a fixed introduction.
    const Case cases[] = {
        {std::nullopt, std::nullopt, nullptr, nullptr},
        {QStringLiteral("falling back"), std::nullopt, "falling back", nullptr},
        {std::nullopt, QStringLiteral("disk full"), nullptr, "Ostrel could not assemble the declared service: disk full"},
    };
    for (const Case& c : cases) {
        // A new rig for each case, so `declared` starts empty and no outcome is left over from the
        // case before.
        AgentRuntimeRig rig;
        rig.storeAgent("svc", "agent-svc");
        rig.declareNotice = c.notice;
        rig.declareFailure = c.failure;
        runTask(rig.runtime->start());
        const Json declaration = Json::object({{"pid", 4242}, {"cwd", "/w"}, {"agent", "svc"}, {"serve", "/w/svc"}, {"run", "svc --once"}});
        // This answer is ignored on purpose: the outcome of the declaration is expected from the
        // next registration.
        rig.post("/v1/session", declaration);
        ASSERT_TRUE(test::waitUntil([&] { return !rig.declared.isEmpty(); }));
        // The middle part is the folder from "serve", /w/svc, and not the session's own "cwd", /w.
        EXPECT_EQ(rig.declared.first(), "svc=/w/svc=Mac");
        // The callback records its call before it finishes, so the outcome may not be stored yet
        // when the wait above ends.
        drainEvents();
        const Json again = AgentRuntimeRig::bodyOf(rig.post("/v1/session", declaration));
        // A missing key and a null expected text both become an empty string here, so the
        // contains() checks are what tell absent from empty.
        EXPECT_EQ(QString::fromStdString(again.value("serve_ok", std::string())), QString::fromUtf8(c.okText));
        EXPECT_EQ(again.contains("serve_ok"), c.okText != nullptr);
        EXPECT_EQ(QString::fromStdString(again.value("serve_error", std::string())), QString::fromUtf8(c.errorText));
        EXPECT_EQ(again.contains("serve_error"), c.errorText != nullptr);
    }
}

TEST(MachineChannelRuntimeAgents, transcript_and_prompt_verbs_reach_the_owner_through_decision_cards) {
    AgentRuntimeRig rig;
    rig.storeAgent(QString(), "agent-1");
    rig.storeAgent("quiet", "agent-quiet");
    runTask(rig.runtime->start());
    rig.runtime->saveSettings("- remote-prompts: off\n", "quiet");
    // Lets the activation greetings go out first, so that `before` does not count one of them as a
    // card later.
    drainEvents();
    const qsizetype before = rig.sentTexts().size();

    struct Case {
        QByteArray path;
        Json body;
        int status;
        const char* starts;
    };
    // The rows run in order against one runtime. Submitting is tried while nothing has been
    // granted and gets 400; a muted label is not an error and gets 200 with the refusal in the
    // body.
    const Case cases[] = {
        {"/v1/transcript", Json::object({{"conversation", "cnv_gone"}}), 400, "unknown conversation \"cnv_gone\""},
        {"/v1/transcript", Json::object({{"conversation", "cnv_team"}, {"days", 1}}), 200,
         "ASKED: an approval card for reading \"Team\" (last 1 days)"},
        {"/v1/prompts/submit", Json::object(), 400, "prompt management has not been granted"},
        {"/v1/prompts", Json::object(), 200, "ASKED: an approval card for managing your partner's prompts"},
        {"/v1/prompts", Json::object({{"agent", "quiet"}}), 200, "CHANNEL_MUTED:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " " + dumpJsonString(c.body).toStdString());
        const RawHttpResponse response = rig.post(c.path, c.body);
        EXPECT_EQ(response.status, c.status);
        // The text sits under "error", "message" or "blocked" depending on the outcome. The nested
        // defaults take the first one present in that order.
        const Json body = AgentRuntimeRig::bodyOf(response);
        const QString text = QString::fromStdString(
            body.value("error", body.value("message", body.value("blocked", std::string()))));
        EXPECT_TRUE(text.startsWith(c.starts)) << text.toStdString();
    }
    // The two rows that answer ASKED each put a card into the chat, which makes the two extra
    // messages.
    ASSERT_TRUE(test::waitUntil([&] { return rig.sentTexts().size() >= before + 2; }));
    EXPECT_TRUE(rig.sentTexts()[before].contains("Team")) << "the transcript card";
}

}  // namespace
}  // namespace ostrel
