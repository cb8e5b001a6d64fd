// Pipes at run time with real agent accounts: a canned agent service mints the accounts, scripted
// sockets carry each account's realtime link (every message acknowledged), and the owner answers
// cards by writing in the account's chat. Fake time drives the cards' lifetimes and the report
// timers.
#include "app/core/network/secure_store/secure_store.h"
#include "app/features/local_agents/data/agent_token_refresher.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_prefs.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_wake.h"
#include "app/features/local_agents/logic/machine_channel/machine_pipe_store.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "tests/core/network/ws/ws_test_fakes.h"
#include "tests/features/local_agents/connection/connection_rig.h"
#include "tests/support/agent_fakes/memory_token_vault.h"
#include "tests/support/canned_http_server.h"
#include "tests/support/raw_http_client.h"
#include "tests/support/temp_roots.h"
#include "tests/support/ui_helpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <unistd.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::ChannelBank;
using test::FakeChannel;
using test::frame;
using test::kOwner;
using test::testToken;
using test::CannedHttpServer;
using test::CannedReply;
using test::CannedRequest;
using test::RawHttpClient;
using test::RawHttpResponse;

/// Sockets from the bank that acknowledge every message a link sends, as the service does.
QCoro::Task<std::unique_ptr<WsChannelAdapter>> pipesAckingChannel(WsV2Client::ChannelFactory inner) {
    auto making = inner();
    std::unique_ptr<WsChannelAdapter> channel = co_await std::move(making);
    // The cast holds because the factories passed in here come from a ChannelBank, which hands out
    // FakeChannel objects.
    auto* fake = static_cast<FakeChannel*>(channel.get());
    // The acknowledgement runs later, when the channel may already be destroyed, so the handler
    // holds a guarded pointer and not the raw one.
    const QPointer<FakeChannel> guard(fake);
    // The handler the bank installed is kept and called first. Replacing it outright would lose
    // whatever it answers, and the link could not get through its handshake.
    std::function<void(const Envelope&)> hello = fake->onSend;
    fake->onSend = [guard, hello](const Envelope& sent) {
        if (hello) hello(sent);
        // Only chat messages with a trace id are answered. The acknowledgement repeats that id and
        // the message id, so the link can match it to the send that is waiting.
        if (sent.event != QLatin1String("message.send") || !sent.traceId) return;
        const Envelope ack = frame(QStringLiteral("message.ack"), {{"message_id", sent.payload.get()["message_id"]}},
                                   {{"trace_id", *sent.traceId}});
        // Posted rather than pushed at once, so the sender has returned from its send before the
        // answer arrives. A socket closed in the meantime gets nothing.
        postMicrotask(guard, [guard, ack] {
            if (guard && !guard->log->closed) guard->push(ack);
        });
    };
    co_return channel;
}

QString pipesNameOf(const QString& letter) {
    // Uses the same machine name, "Mac", as the copy in PipesRig, so names built here match those
    // the runtime gives its pipes.
    return machineChannelCopyFromArb([] { return QStringLiteral("Mac"); }).pipeName(letter);
}

/// Runs a task on its own; its result lands in the returned slot.
template <typename T>
std::shared_ptr<std::optional<T>> pipesLaunch(QCoro::Task<T> task) {
    // Shared between the caller and the running task, so it stays valid whichever ends first. It
    // is empty until the task completes, and waiting tests poll for that.
    auto slot = std::make_shared<std::optional<T>>();
    // The task and the slot are passed as parameters, not captured. A coroutine keeps its
    // parameters in its own frame, while captures live in the lambda object, which is destroyed as
    // soon as this statement ends.
    fireAndForget(
        [](QCoro::Task<T> inner, std::shared_ptr<std::optional<T>> out) -> QCoro::Task<void> {
            *out = co_await std::move(inner);
        }(std::move(task), slot),
        QStringLiteral("test.pipes"));
    return slot;
}

// Builds a runtime whose outside world is faked: HTTP goes to a local server, sockets come from a
// bank, time moves only when the scheduler is told to, and secrets live in a temporary folder.
// Most tests start the runtime, activate a label and then save settings; pipes seeded straight
// into the store must be there before start(), which loads them.
struct PipesRig {
    /// `adjust` sees the runtime's collaborators last.
    explicit PipesRig(const std::function<void(MachineChannelRuntime::Deps&)>& adjust = {}) {
        // Set before the runtime is built, so every socket it opens is greeted without help from
        // the test.
        channels.autoHello = ChannelBank::Hello{QStringLiteral("v1"), QString()};
        SecureStore::Options options;
        // The file backend keeps the secrets inside the temporary folder and away from the
        // system's own keychain.
        options.backend = SecretBackendKind::file;
        options.filePath = roots.path() + "/secrets.json";
        secrets = std::make_shared<SecureStore>(preferences, scheduler, options);
        runTask(secrets->open());
        // The label's greeting is not what these tests look at.
        MachineChannelGreeting(*preferences).markGreeted(QString());
        // Both labels the tests use are marked as greeted. A greeting would count as a sent
        // message and break the checks that expect a label's chat to be empty.
        MachineChannelGreeting(*preferences).markGreeted(QStringLiteral("ops"));

        // Any attempt to renew a token fails, so the tests live on the tokens handed out at
        // activation.
        auto refresher = std::make_shared<AgentTokenRefresher>(
            [](QString) -> QCoro::Task<AgentTokens> { throw AppException(QStringLiteral("no renewals here")); },
            test::memoryTokenVault(vault));
        // Replaces the placeholder address from the member initialiser with that of the canned
        // server, which is already running by now.
        deps.api = AgentConnectApi(scheduler, ServiceEndpoints(server.origin()));
        deps.copy = std::make_shared<const MachineChannelCopy>(machineChannelCopyFromArb([] { return QStringLiteral("Mac"); }));
        deps.scheduler = scheduler;
        deps.secrets = secrets;
        deps.preferences = preferences;
        deps.supportDir = roots.path() + "/support";
        // Tests that seed pipes open their own MachinePipeStore on this folder with the same
        // secrets, so the runtime finds them.
        deps.userDir = roots.path() + "/support/ostrel/usr_1";
        deps.defaultName = [] { return QStringLiteral("mac"); };
        // The failure is looked up when a code is asked for, not here, so a test can set
        // codeFailure after the rig is built. Otherwise the codes count up: code-1, code-2.
        deps.createConnectCode = [this]() -> QCoro::Task<QString> {
            if (codeFailure) throw AppException(*codeFailure);
            co_return QStringLiteral("code-%1").arg(++codes);
        };
        const WsV2Client::ChannelFactory bankFactory = channels.factory();
        deps.link = MachineChannelLink::Deps{
            scheduler, [bankFactory] { return pipesAckingChannel(bankFactory); }, refresher, QStringLiteral("test-box"), {}};
        // Two different answers: no value means the friends are not loaded yet, while an empty
        // string means they are loaded and this friend has no remark.
        deps.friendName = [this](const QString& userId) -> std::optional<QString> {
            if (!friendsLoaded) return std::nullopt;
            return remarks.value(userId);
        };
        // The parameters are taken by value because a coroutine may run on after the caller's
        // strings are gone.
        deps.setFriendRemark = [this](QString userId, QString remark) -> QCoro::Task<void> {
            remarks.insert(userId, remark);
            co_return;
        };
        // Runs after every default is in place and just before the runtime is built, so a test can
        // override any of them.
        if (adjust) adjust(deps);
        runtime = std::make_unique<MachineChannelRuntime>(deps);
    }
    // The callbacks in deps point at this rig, so the runtime has to stop while the members are
    // still alive. This also runs in tests that never called start(), so stopping must work then
    // too.
    ~PipesRig() { runTask(runtime->stop()); }

    /// The canned agent service: each activation is a new account.
    std::optional<CannedReply> answer(const CannedRequest& request) {
        Json data = Json::object();
        if (request.target == "/v1/agents/connect") {
            // One number runs through all the ids of an account. The first activation gives agt_1,
            // usr_agt_1, cnv_1 and its own token pair; the label usually takes that one and its
            // first pipe the second.
            const QString n = QString::number(++accounts);
            data["agent"] = Json::object({{"id", "agt_" + n.toStdString()},
                                          {"user_id", "usr_agt_" + n.toStdString()},
                                          {"owner_id", kOwner.toStdString()}});
            data["conversation"] = Json::object({{"id", "cnv_" + n.toStdString()}});
            data["access_token"] = testToken("access-" + n);
            data["refresh_token"] = testToken("refresh-" + n);
        } else if (request.target != "/v1/users/me") {
            // Any path other than the two known ones gets a 404, so an unexpected call shows up as
            // a failure. The users/me path succeeds with empty data.
            return CannedReply{404, {}, {}};
        }
        return CannedReply{200, {}, dumpJson(Json{{"code", 0}, {"data", data}})};
    }

    /// The label's agent, activated.
    MachineChannelCreds activate(const QString& label = QString()) {
        runTask(runtime->ensureActivated(label));
        for (const MachineAgentView& view : runtime->agents())
            if (view.label == label) return view.creds;
        // ADD_FAILURE records the failure but does not leave the function, so empty credentials
        // are returned after it.
        ADD_FAILURE() << "no agent for " << label.toStdString();
        return {};
    }
    void settings(const QString& text, const QString& label = QString()) { runtime->saveSettings(text, label); }

    QString session(const QString& cwd, qint64 pid = QCoreApplication::applicationPid(), const QString& label = QString()) {
        // The default pid is this test's own process, which is sure to be alive. A second session
        // beside it needs another live process, which is why one test passes its parent's pid.
        return runtime->presence().registerSession(cwd, std::nullopt, std::nullopt, pid, label);
    }

    /// What the account with this conversation sent, in order.
    QStringList sentIn(const QString& conversationId) const {
        // Goes through the logs of all sockets, closed ones too, so messages sent before a
        // reconnect or a stop still count. Only the text of the first fragment is read.
        QStringList texts;
        for (const auto& log : channels.logs)
            for (const Envelope& envelope : log->sent(QStringLiteral("message.send")))
                if (envelope.chatId == conversationId)
                    texts.push_back(envelope.payload.get()["message"]["body"]["fragments"][0]["text"].get<QString>());
        return texts;
    }
    bool sentContaining(const QString& conversationId, const QString& part) const {
        for (const QString& text : sentIn(conversationId))
            if (text.contains(part)) return true;
        return false;
    }
    /// A card counts as posted once the service took it; only then can the owner answer it.
    bool posted(const QString& conversationId, const QString& part) {
        // First the message has to show up as sent. Settling then lets the queued acknowledgement
        // reach the link, since an answer that came before it could not be matched to the card.
        if (!test::waitUntil([&] { return sentContaining(conversationId, part); })) return false;
        settle();
        return true;
    }
    /// Lets the work under way finish: the event loop, the thread pool and timers due now.
    void settle() {
        // One finished job may queue another, from the thread pool to the event loop to a timer,
        // so a single pass is not enough. There is no condition to wait on, which makes this the
        // tool to use before checking that something did not happen.
        for (int round = 0; round < 10; ++round) {
            QThreadPool::globalInstance()->waitForDone();
            scheduler->flush();
        }
    }
    /// The open socket the account connected with.
    FakeChannel* socketOf(const MachineChannelCreds& creds) const {
        // Each account has its own access token, so the token in the connect frame tells whose
        // socket it is. Destroyed and closed sockets are skipped, so a null result means the
        // account has no open connection.
        for (const QPointer<FakeChannel>& channel : channels.channels) {
            if (!channel || channel->log->closed) continue;
            for (const Envelope& connect : channel->log->sent(QStringLiteral("connect")))
                if (connect.payload.get()["token"].get<QString>() == creds.accessToken) return channel.data();
        }
        return nullptr;
    }
    void ownerSays(const MachineChannelCreds& creds, const QString& text, const QString& quoting = {}) {
        FakeChannel* socket = socketOf(creds);
        // ASSERT leaves only this helper. The calling test goes on after the failure is recorded.
        ASSERT_TRUE(socket) << "the account is not connected";
        // A running number gives each owner message its own id, so two messages with the same text
        // are never taken for one.
        Envelope message =
            test::chatMessage(QStringLiteral("own-%1").arg(++ownerMessages), creds.conversationId, kOwner, text);
        if (!quoting.isEmpty()) {
            // The reply reference is added to a copy of the payload, which then replaces the
            // original. It names the quoted message by the id the account sent it with.
            Json payload = message.payload.get();
            payload["message"]["context"]["reply"] = Json{{"reply_to_msg_id", quoting}};
            message.payload = JsonValue(std::move(payload));
        }
        socket->push(message);
    }
    /// The id of the first message the account sent that contains `part`.
    QString sentIdContaining(const QString& conversationId, const QString& part) const {
        // Finds one particular card by its text. When two cards are open, lastSentId would only
        // reach the newer one.
        for (const auto& log : channels.logs)
            for (const Envelope& envelope : log->sent(QStringLiteral("message.send")))
                if (envelope.chatId == conversationId &&
                    envelope.payload.get()["message"]["body"]["fragments"][0]["text"].get<QString>().contains(part))
                    return envelope.payload.get()["message_id"].get<QString>();
        return QString();
    }
    /// The id of the last message the account sent.
    QString lastSentId(const QString& conversationId) const {
        // Each match overwrites the one before, so the last one stands. Empty when the account has
        // sent nothing.
        QString id;
        for (const auto& log : channels.logs)
            for (const Envelope& envelope : log->sent(QStringLiteral("message.send")))
                if (envelope.chatId == conversationId) id = envelope.payload.get()["message_id"].get<QString>();
        return id;
    }
    QList<MachinePipe> stored(const QString& label = QString()) { return runTask(runtime->pipesOf(label)); }
    QStringList inboxTexts(const QString& sessionId) {
        QStringList texts;
        // Reading takes the items out of the inbox. A second call returns only what has come
        // since, and the tests rely on that when they compare with an exact list.
        for (const MachineInboxItem& item : runtime->inbox().takeFor(sessionId)) texts.push_back(item.text);
        return texts;
    }
    QString pipeName(const QString& letter) const { return deps.copy->pipeName(letter); }
    /// A session registering through the loopback server, as the shim does; its id.
    QString registerThroughServer(const QString& cwd) {
        // The token and port belong to the running loopback server, so call this after start().
        // The session is registered with the pid of the test process, which stays alive for the
        // whole test.
        const std::optional<QString> token = MachineChannelServer::readDiscoveryToken(runtime->discoveryPath());
        const QByteArray body =
            dumpJson(Json{{"pid", QCoreApplication::applicationPid()}, {"cwd", cwd}, {"agent", ""}});
        RawHttpClient client(runtime->port().value_or(0));
        // The request is written by hand, so Content-Length must be the size of the body in bytes
        // for the server to read all of it.
        client.send("POST /v1/session HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(*runtime->port()) +
                    "\r\nAuthorization: Bearer " + token.value_or(QString()).toLatin1() +
                    "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        const std::optional<RawHttpResponse> response = client.next();
        const Json reply = response ? parseJson(response->body).value_or(Json()) : Json();
        return QString::fromStdString(reply.value("session_id", std::string()));
    }
    /// Sessions started in a project run /bin/true, which ends at once.
    void wakeWithTrue() {
        MachineWakeOps ops;
        ops.resolveExecutable = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("/bin/true"); };
        ops.buildEnvironment = []() -> QCoro::Task<QProcessEnvironment> { co_return QProcessEnvironment::systemEnvironment(); };
        ops.spawn = [this](MachineWakeSpawn spawn) {
            // The folder is noted before spawn is moved into the real launcher, which leaves it
            // empty. Tests compare this list to see where and how often a session was started.
            spawnedIn.push_back(spawn.cwd);
            return MachineWakeOps::spawnChild(std::move(spawn), scheduler);
        };
        // The wake shares the runtime's own presence and inbox. Both tests that use it call this
        // before start().
        runtime->setWake(std::make_shared<MachineChannelWake>(runtime->presence(), runtime->inbox(), std::move(ops)));
    }

    // Declared first and so destroyed last, because the preferences, secrets and pipe store keep
    // their files below it.
    test::TempRoots roots;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    // Holds a reference to the scheduler, so it has to be declared after it.
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(roots.path() + "/preferences.json", *scheduler);
    std::shared_ptr<SecureStore> secrets;
    QHash<QString, AgentTokens> vault;
    // Counts every account minted, for labels and pipes alike. Tests read it to prove that no
    // extra account was created.
    int accounts = 0;
    int codes = 0;
    int ownerMessages = 0;
    std::optional<QString> codeFailure;
    bool friendsLoaded = true;
    QHash<QString, QString> remarks;
    QStringList spawnedIn;
    // Its handler changes the account counter, so the server is declared after it and goes away
    // before it.
    CannedHttpServer server{[this](const CannedRequest& request) { return answer(request); }};
    ChannelBank channels;
    // The api has to be given a value here; the address is a placeholder that the constructor
    // replaces with the canned server's.
    MachineChannelRuntime::Deps deps{.api = AgentConnectApi(scheduler, ServiceEndpoints(QStringLiteral("http://127.0.0.1:9")))};
    // Last member, so it is destroyed first, while everything its callbacks use still exists.
    std::unique_ptr<MachineChannelRuntime> runtime;
};

// With this setting createPipe finishes on its own. Without it the call waits for the owner's
// answer to a card, so a test that runs it to the end would be stuck.
const QString kPipesAllow = QStringLiteral("- pipe-create: allow\n");

TEST(MachineChannelPipes, a_pipe_is_created_bound_released_restored_and_deleted) {
    PipesRig rig;
    runTask(rig.runtime->start());
    rig.activate();
    rig.settings(kPipesAllow);
    const QString session = rig.session(QStringLiteral("/w/app"));

    const PipeCreateOutcome created = runTask(rig.runtime->createPipe(QString(), session));
    // Fatal on purpose: the next line reads the pipe, which is there only when creation succeeded.
    ASSERT_EQ(created.result, PipeCreateResult::created) << created.error.toStdString();
    const MachinePipe pipe = *created.pipe;
    EXPECT_EQ(pipe.label, QStringLiteral("A"));
    EXPECT_EQ(pipe.creds.nickname, rig.pipeName(QStringLiteral("A")));
    QList<MachinePipeView> views = rig.runtime->pipeViews();
    ASSERT_EQ(views.size(), 1);
    EXPECT_EQ(views.first().sessionLabel, QStringLiteral("A")) << "unbound, the pipe shows its letter";

    // An unknown pipe and an unknown session are both refused with false, and neither attempt may
    // leave a binding behind.
    EXPECT_FALSE(runTask(rig.runtime->bindPipe(QStringLiteral("agt_unknown"), session)));
    EXPECT_FALSE(runTask(rig.runtime->bindPipe(pipe.creds.agentId, QStringLiteral("nosuchsn"))));
    ASSERT_TRUE(runTask(rig.runtime->bindPipe(pipe.creds.agentId, session)));
    views = rig.runtime->pipeViews();
    EXPECT_EQ(views.first().sessionLabel, QStringLiteral("app"));
    EXPECT_TRUE(test::waitUntil([&] {
        return rig.sentContaining(pipe.creds.conversationId, QStringLiteral("app"));
    })) << "the connected banner names the session";
    // The owner sees the pipe under its own name followed by the session's folder, so /w/app shows
    // as "app" after the dot.
    EXPECT_EQ(rig.remarks.value(pipe.creds.userId), pipe.creds.nickname + QStringLiteral(" · app"));
    MachinePipe kept = rig.stored().first();
    EXPECT_EQ(kept.boundSessionId, session);
    EXPECT_EQ(kept.affinityCwd, QStringLiteral("/w/app"));

    // The connected banner is already in this chat, so the released note is recognised by the
    // count going up and not by the chat being non-empty.
    const int sentBefore = int(rig.sentIn(pipe.creds.conversationId).size());
    runTask(rig.runtime->unbindPipe(pipe.creds.agentId));
    kept = rig.stored().first();
    EXPECT_EQ(kept.boundSessionId, QString());
    EXPECT_EQ(kept.affinityCwd, QStringLiteral("/w/app")) << "unbinding keeps the affinity";
    EXPECT_TRUE(test::waitUntil([&] { return rig.sentIn(pipe.creds.conversationId).size() > sentBefore; }))
        << "the released note";

    // The app started again: the stored pipe is active once more, with its own connection.
    runTask(rig.runtime->stop());
    // Stopping clears the live list only. The stored pipe and its credentials stay and are loaded
    // by the next start.
    EXPECT_TRUE(rig.runtime->pipeViews().isEmpty());
    runTask(rig.runtime->start());
    views = rig.runtime->pipeViews();
    ASSERT_EQ(views.size(), 1);
    EXPECT_EQ(views.first().pipe.creds.agentId, pipe.creds.agentId);
    // Start returns before the sockets are up, so being online has to be waited for.
    EXPECT_TRUE(test::waitUntil([&] { return rig.runtime->pipeViews().first().online; }));
    // One account for the label and one for the pipe. The restart reuses the stored credentials
    // instead of activating again.
    EXPECT_EQ(rig.accounts, 2) << "no account minted again";

    runTask(rig.runtime->deletePipe(pipe.creds.agentId));
    EXPECT_TRUE(rig.runtime->pipeViews().isEmpty());
    EXPECT_TRUE(rig.stored().isEmpty());
    EXPECT_EQ(rig.socketOf(pipe.creds), nullptr) << "its connection is closed";
}

TEST(MachineChannelPipes, a_remark_the_owner_chose_is_kept) {
    // In current, no value means the friends are not loaded and an empty string means there is no
    // remark. In expected, no value means that nothing was written.
    struct Case {
        const char* name;
        std::optional<QString> current;
        std::optional<QString> expected;
    };
    // A remark counts as the app's own when it is the pipe's name plus a session. That one may be
    // replaced; any other text belongs to the owner and stays. While friends are not loaded the
    // two cannot be told apart, so nothing is written.
    const QString nickname = pipesNameOf(QStringLiteral("A"));
    const QList<Case> cases = {
        {"friends not loaded", std::nullopt, std::nullopt},
        {"no remark yet", QString(), nickname + " · app"},
        {"our own earlier remark", nickname + " · old", nickname + " · app"},
        {"the owner's own name", QStringLiteral("Build box"), QStringLiteral("Build box")},
    };
    for (const Case& c : cases) {
        PipesRig rig;
        rig.activate();
        rig.settings(kPipesAllow);
        const QString session = rig.session(QStringLiteral("/w/app"));
        const PipeCreateOutcome created = runTask(rig.runtime->createPipe(QString(), session));
        ASSERT_TRUE(created.pipe) << c.name;
        const QString user = created.pipe->creds.userId;
        // Set only now because the remark is stored under the pipe's user id, which exists once
        // the pipe has been created.
        rig.friendsLoaded = c.current.has_value();
        if (c.current) rig.remarks.insert(user, *c.current);
        ASSERT_TRUE(runTask(rig.runtime->bindPipe(created.pipe->creds.agentId, session))) << c.name;
        // Two of the cases expect no change, and that can only be judged after any pending write
        // has had its chance to run.
        rig.settle();
        EXPECT_EQ(rig.remarks.contains(user) ? std::optional(rig.remarks.value(user)) : std::nullopt, c.expected)
            << c.name;
    }
}

TEST(MachineChannelPipes, creation_failures_carry_their_reason) {
    {
        PipesRig rig;
        // The "ops" label was never activated, so createPipe has to activate it first and fails
        // there. The reason given by the code request is passed on behind "activation failed: ".
        rig.codeFailure = QStringLiteral("no connect code today");
        const PipeCreateOutcome outcome = runTask(rig.runtime->createPipe(QStringLiteral("ops"), QString()));
        EXPECT_EQ(outcome.result, PipeCreateResult::failed);
        EXPECT_EQ(outcome.error, QStringLiteral("activation failed: no connect code today"));
    }
    {
        PipesRig rig;
        rig.activate(QStringLiteral("ops"));
        rig.settings(kPipesAllow, QStringLiteral("ops"));
        QMap<QString, MachinePipe> full;
        // A pipe's label is a single letter from A to Z, so 26 stored pipes use up every name the
        // label has.
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            const QString id = QStringLiteral("agt_pipe_") + QLatin1Char(letter);
            MachineChannelCreds creds{id, "usr_" + id, kOwner, "cnv_" + id, "Pipe", testToken(id), testToken(id + "r")};
            full.insert(id, MachinePipe{QStringLiteral("ops"), creds, QString(QLatin1Char(letter)), QString(), QString()});
        }
        runTask(MachinePipeStore(rig.deps.userDir, rig.secrets).saveAll(full));
        const PipeCreateOutcome outcome = runTask(rig.runtime->createPipe(QStringLiteral("ops"), QString()));
        // The lack of a free letter has to be noticed before an account is minted. The count of
        // one below proves it, as nobody would own an extra account.
        EXPECT_EQ(outcome, PipeCreateOutcome::labelsExhausted());
        EXPECT_EQ(rig.accounts, 1) << "only the label's own account";
    }
}

TEST(MachineChannelPipes, the_owner_decides_a_creation_card) {
    struct Case {
        const char* name;
        /// Empty: no answer within the card's ten minutes.
        QString answer;
        PipeCreateResult result;
        QString sessionText;
        // True only for the second option, which also changes the label's settings so that later
        // pipes need no card.
        bool allowsFromNowOn = false;
    };
    const QString quoted = QStringLiteral("\"") + pipesNameOf(QStringLiteral("A")) + QStringLiteral("\"");
    // Options 1 to 3 are allow once, always allow and deny. Any other words sent as a quote count
    // as a refusal and are passed on to the session. Silence for ten minutes ends as expired,
    // which is kept apart from a refusal.
    const QList<Case> cases = {
        {"allow once", QStringLiteral("1"), PipeCreateResult::created, "PIPE_CREATED: " + quoted + " is ready."},
        {"always allow", QStringLiteral("2"), PipeCreateResult::created, "PIPE_CREATED: " + quoted + " is ready.", true},
        {"deny", QStringLiteral("3"), PipeCreateResult::denied, "PIPE_DENIED: your partner declined creating " + quoted + "."},
        {"words", QStringLiteral("not on this box"), PipeCreateResult::denied,
         "PIPE_DENIED: your partner declined creating " + quoted + " and said: not on this box"},
        {"silence", QString(), PipeCreateResult::expired,
         "PIPE_EXPIRED: the request to create " + quoted + " got no answer. Never treat silence as consent."},
    };
    for (const Case& c : cases) {
        PipesRig rig;
        runTask(rig.runtime->start());
        const MachineChannelCreds label = rig.activate();
        const QString session = rig.session(QStringLiteral("/w/app"));
        // Launched without waiting, because createPipe does not return until the card is answered
        // and the answer is only given further down.
        auto outcome = pipesLaunch(rig.runtime->createPipe(QString(), session));
        const QString question = rig.deps.copy->pipeCreateQuestion(rig.pipeName(QStringLiteral("A")));
        ASSERT_TRUE(rig.posted(label.conversationId, question)) << c.name;
        // Words that pick no option reach the card by quoting it.
        if (c.answer.isEmpty())
            rig.scheduler->advance(10min);
        else
            rig.ownerSays(label, c.answer, rig.lastSentId(label.conversationId));
        ASSERT_TRUE(test::waitUntil([&] { return outcome->has_value(); })) << c.name;
        EXPECT_EQ((*outcome)->result, c.result) << c.name;
        // The result and the note to the session arrive separately, so each is waited for.
        ASSERT_TRUE(test::waitUntil([&] { return rig.runtime->inbox().hasFor(session); })) << c.name;
        EXPECT_EQ(rig.inboxTexts(session), QStringList{c.sessionText}) << c.name;
        EXPECT_EQ(rig.stored().size(), c.result == PipeCreateResult::created ? 1 : 0) << c.name;
        // pipeCreateAsk says whether a card is needed, so allowing from now on shows as its
        // opposite.
        EXPECT_EQ(!rig.runtime->settingsOf(QString()).pipeCreateAsk, c.allowsFromNowOn) << c.name;
    }
}

TEST(MachineChannelPipes, two_cards_out_at_once_name_two_different_pipes) {
    PipesRig rig;
    runTask(rig.runtime->start());
    const MachineChannelCreds label = rig.activate();
    // The letter A is held from the moment the card goes out, although no pipe exists yet. The
    // second request therefore has to ask about B.
    auto first = pipesLaunch(rig.runtime->createPipe(QString(), QString()));
    const QString askA = rig.deps.copy->pipeCreateQuestion(rig.pipeName(QStringLiteral("A")));
    ASSERT_TRUE(rig.posted(label.conversationId, askA));
    auto second = pipesLaunch(rig.runtime->createPipe(QString(), QString()));
    const QString askB = rig.deps.copy->pipeCreateQuestion(rig.pipeName(QStringLiteral("B")));
    ASSERT_TRUE(rig.posted(label.conversationId, askB)) << "the first card's pipe is spoken for";

    // The cards are answered in reverse order and with different choices, each by quoting. A
    // mix-up between the two would swap the results checked below.
    rig.ownerSays(label, QStringLiteral("1"), rig.sentIdContaining(label.conversationId, askB));
    rig.ownerSays(label, QStringLiteral("3"), rig.sentIdContaining(label.conversationId, askA));
    ASSERT_TRUE(test::waitUntil([&] { return first->has_value() && second->has_value(); }));
    EXPECT_EQ((*first)->result, PipeCreateResult::denied);
    ASSERT_EQ((*second)->result, PipeCreateResult::created);
    EXPECT_EQ((*second)->pipe->label, QStringLiteral("B"));

    // The declined card gave its letter back.
    rig.settings(kPipesAllow);
    // B now belongs to a real pipe and A is free again after the refusal, so the lowest free
    // letter is A. Creation is allowed by this point, so no card is needed.
    EXPECT_EQ(runTask(rig.runtime->createPipe(QString(), QString())).pipe->label, QStringLiteral("A"));
}

TEST(MachineChannelPipes, at_the_limit_the_owner_is_asked_even_when_creation_is_allowed) {
    PipesRig rig;
    runTask(rig.runtime->start());
    const MachineChannelCreds label = rig.activate();
    // With a limit of one, the first pipe still fits and needs no card. The second would go over
    // it, so the allow setting no longer applies and the owner is asked.
    rig.settings(QStringLiteral("- pipe-create: allow\n- pipe-max: 1\n"));
    ASSERT_EQ(runTask(rig.runtime->createPipe(QString(), QString())).result, PipeCreateResult::created);
    EXPECT_EQ(rig.sentIn(label.conversationId), QStringList()) << "the first one needs no card";

    auto second = pipesLaunch(rig.runtime->createPipe(QString(), QString()));
    const QString overLimit = rig.deps.copy->pipeCreateOverLimit(rig.pipeName(QStringLiteral("B")), 1, 1);
    ASSERT_TRUE(rig.posted(label.conversationId, overLimit));
    // Only one card is open, so a plain "1" reaches it without quoting.
    rig.ownerSays(label, QStringLiteral("1"));
    ASSERT_TRUE(test::waitUntil([&] { return second->has_value(); }));
    EXPECT_EQ((*second)->pipe->label, QStringLiteral("B"));
}

TEST(MachineChannelPipes, going_away_binds_the_pipe_of_the_sessions_project_first) {
    PipesRig rig;
    const MachineChannelCreds label = rig.activate();
    QMap<QString, MachinePipe> pipes;
    // Writes ready-made pipes that never went through the canned service. Every account gets its
    // own ids and tokens, so their sockets can be told apart.
    const auto addPipe = [&](const QString& letter, const QString& affinity) {
        const QString id = QStringLiteral("agt_pipe_") + letter;
        MachineChannelCreds creds{id, "usr_" + id, kOwner, "cnv_" + id, rig.pipeName(letter), testToken(id), testToken(id + "r")};
        pipes.insert(id, MachinePipe{QString(), creds, letter, QString(), affinity});
    };
    addPipe(QStringLiteral("A"), QStringLiteral("/w/other"));
    addPipe(QStringLiteral("B"), QStringLiteral("/w/app"));
    // Saved before start(), because that is when the runtime loads its stored pipes and connects
    // them.
    runTask(MachinePipeStore(rig.deps.userDir, rig.secrets).saveAll(pipes));
    runTask(rig.runtime->start());
    const QString switcher = rig.session(QStringLiteral("/w/app"));
    // Uses the parent's pid, so the two sessions belong to different live processes.
    const QString other = rig.session(QStringLiteral("/w/lib"), qint64(getppid()));

    EXPECT_EQ(runTask(rig.runtime->setAway(true, switcher)), 1);
    QList<MachinePipe> stored = rig.stored();
    // Pipe A comes first by letter but stays free, because a matching project folder counts for
    // more than the order.
    EXPECT_EQ(stored[0].boundSessionId, QString());
    EXPECT_EQ(stored[1].boundSessionId, switcher) << "pipe B has the session's project as its affinity";
    EXPECT_EQ(rig.inboxTexts(switcher),
              QStringList{"Pipe \"" + rig.pipeName("B") +
                          "\" is now this session's line in Ostrel: messages your partner sends there reach you directly."});
    // The session that did not get a pipe is told only that the partner has stepped away.
    EXPECT_TRUE(rig.inboxTexts(other).first().startsWith(QStringLiteral("Your partner has stepped away")));

    EXPECT_EQ(runTask(rig.runtime->setAway(false)), 2);
    stored = rig.stored();
    EXPECT_EQ(stored[1].boundSessionId, QString()) << "coming back releases every pipe";
    // The folder outlives the release, so the pipe can be matched to the same project again the
    // next time the owner leaves.
    EXPECT_EQ(stored[1].affinityCwd, QStringLiteral("/w/app"));
    EXPECT_TRUE(test::waitUntil([&] {
        return rig.sentContaining(QStringLiteral("cnv_agt_pipe_B"), pipeOperatorCopyFromArb().bannerReleased());
    }));
    EXPECT_EQ(rig.sentIn(label.conversationId), QStringList()) << "no card for a pipe that was free";
}

TEST(MachineChannelPipes, going_away_without_pipes_creates_one_only_when_allowed) {
    for (const bool allowed : {false, true}) {
        PipesRig rig;
        runTask(rig.runtime->start());
        const MachineChannelCreds label = rig.activate();
        if (allowed) rig.settings(kPipesAllow);
        const QString switcher = rig.session(QStringLiteral("/w/app"));
        runTask(rig.runtime->setAway(true, switcher));
        if (!allowed) {
            // Waits out any work still going before checking that nothing happened: no second
            // account and no message in the label's chat.
            rig.settle();
            EXPECT_EQ(rig.accounts, 1);
            EXPECT_EQ(rig.sentIn(label.conversationId), QStringList()) << "no card either";
            continue;
        }
        // The pipe may still be in the making when setAway returns, so the session's note is
        // waited for. By then the binding is stored as well.
        ASSERT_TRUE(test::waitUntil([&] { return rig.runtime->inbox().hasFor(switcher); }));
        EXPECT_EQ(rig.inboxTexts(switcher),
                  QStringList{"Pipe \"" + rig.pipeName("A") + "\" was created and is now this session's line in Ostrel."});
        EXPECT_EQ(rig.stored().first().boundSessionId, switcher);
    }
}

TEST(MachineChannelPipes, binding_from_the_owners_side_switches_away_mode_on) {
    PipesRig rig;
    runTask(rig.runtime->start());
    rig.activate();
    rig.settings(kPipesAllow);
    const QString session = rig.session(QStringLiteral("/w/app"));
    // Created without a session, so the pipe stays unbound even though a session of the same label
    // is running.
    const MachinePipe pipe = *runTask(rig.runtime->createPipe(QString(), QString())).pipe;
    ASSERT_FALSE(rig.runtime->isAway());

    // The owner writes in the idle pipe's chat and picks the session on its connect card.
    rig.ownerSays(pipe.creds, QStringLiteral("hello"));
    // A message to an unbound pipe has nowhere to go, so the pipe answers with a card listing the
    // sessions it could connect to.
    ASSERT_TRUE(test::waitUntil([&] {
        return rig.sentContaining(pipe.creds.conversationId, pipeOperatorCopyFromArb().connectAsk());
    }));
    rig.ownerSays(pipe.creds, QStringLiteral("1"));
    // Nobody called setAway here: choosing a session from the pipe's chat is enough to turn it on.
    EXPECT_TRUE(test::waitUntil([&] { return rig.runtime->isAway(); }));
    EXPECT_EQ(rig.stored().first().boundSessionId, session);
}

TEST(MachineChannelPipes, a_session_a_pipe_started_is_bound_when_it_registers_within_two_minutes) {
    for (const bool late : {false, true}) {
        PipesRig rig;
        // The started process ends at once and never registers. The test registers in its place
        // further down, which lets it choose the moment.
        rig.wakeWithTrue();
        runTask(rig.runtime->start());
        rig.activate();
        rig.settings(kPipesAllow);
        const QString project = rig.roots.path() + "/proj";
        // The folder has to exist because a real process is started in it.
        ASSERT_TRUE(QDir().mkpath(project));
        // Recorded under the default label, which is the pipe's own, so it is the one project the
        // pipe can offer and "1" picks it.
        rig.runtime->projectHistory().record(project, QString());
        const MachinePipe pipe = *runTask(rig.runtime->createPipe(QString(), QString())).pipe;

        // No session runs: the pipe offers the label's projects, and the owner's next words start one.
        rig.ownerSays(pipe.creds, QStringLiteral("hello"));
        const PipeOperatorCopy texts = pipeOperatorCopyFromArb().withDefaults();
        ASSERT_TRUE(test::waitUntil([&] { return rig.sentContaining(pipe.creds.conversationId, texts.projectAsk()); }));
        rig.ownerSays(pipe.creds, QStringLiteral("1"));
        ASSERT_TRUE(test::waitUntil([&] {
            return rig.sentContaining(pipe.creds.conversationId, texts.projectPicked(QStringLiteral("proj")));
        }));
        // Picking a project does not start anything yet. The owner's next message does, and it
        // goes to the new session as its task.
        rig.ownerSays(pipe.creds, QStringLiteral("fix the build"));
        ASSERT_TRUE(test::waitUntil([&] {
            return rig.sentContaining(pipe.creds.conversationId, texts.spawnStarted(QStringLiteral("proj")));
        }));
        EXPECT_EQ(rig.spawnedIn, QStringList{project});

        // One second past the two minutes, which is just enough for the claim to lapse.
        if (late) rig.scheduler->advance(2min + 1s);
        const QString session = rig.registerThroughServer(project);
        ASSERT_FALSE(session.isEmpty());
        if (late) {
            // Gives a wrong binding the time to appear, since it would come after the registration
            // returns.
            rig.settle();
            EXPECT_EQ(rig.stored().first().boundSessionId, QString()) << "a claim older than two minutes lapses";
        } else {
            EXPECT_TRUE(test::waitUntil([&] { return rig.stored().first().boundSessionId == session; }));
        }
    }
}

/// A session that told the owner something, and the owner quoting it twice.
struct BusySessionRig : PipesRig {
    // Plain EXPECT is used because the ASSERT macros return from their function and cannot be used
    // in a constructor.
    BusySessionRig() {
        runTask(runtime->start());
        label = activate();
        busy = session(QStringLiteral("/w/app"));
        // No session is named as the one switching, so none gets a pipe here and the later
        // suggestion still has a reason to appear.
        runTask(runtime->setAway(true));
        EXPECT_EQ(runTask(runtime->notify(QStringLiteral("building"), QString(), QString(), busy)), std::nullopt);
        EXPECT_TRUE(test::waitUntil([&] { return !lastSentId(label.conversationId).isEmpty(); }));
        // Quoting this message is what sends the owner's reply to the busy session and not to
        // another one.
        notice = lastSentId(label.conversationId);
    }
    void quoteTwice(std::chrono::milliseconds gap) {
        ownerSays(label, QStringLiteral("first"), notice);
        // The first message must have arrived before time moves on, so that the gap lies between
        // the two deliveries.
        ASSERT_TRUE(test::waitUntil([&] { return runtime->inbox().hasFor(busy); }));
        scheduler->advance(gap);
        ownerSays(label, QStringLiteral("second"), notice);
        // Each poll empties the inbox, so when this returns both messages are gone and a test sees
        // only what comes after them.
        ASSERT_TRUE(test::waitUntil([&] { return !inboxTexts(busy).filter(QStringLiteral("second")).isEmpty(); }));
    }
    QString suggestion() const { return deps.copy->pipeSuggestQuestion(QStringLiteral("app")); }

    MachineChannelCreds label;
    QString busy;
    QString notice;
};

TEST(MachineChannelPipes, a_second_message_to_one_busy_session_while_away_offers_a_pipe) {
    struct Case {
        const char* name;
        std::chrono::milliseconds gap;
        bool away;
        bool suggested;
    };
    // Five minutes apart falls within the ten-minute window and eleven does not. In the last case
    // the messages are close together, but the owner is back, so no pipe is offered.
    for (const Case& c : {Case{"within ten minutes", 5min, true, true}, Case{"eleven minutes apart", 11min, true, false},
                          Case{"owner at the computer", 1min, false, false}}) {
        BusySessionRig rig;
        if (!c.away) runTask(rig.runtime->setAway(false));
        rig.quoteTwice(c.gap);
        if (c.suggested)
            EXPECT_TRUE(rig.posted(rig.label.conversationId, rig.suggestion())) << c.name;
        else
            EXPECT_FALSE(rig.sentContaining(rig.label.conversationId, rig.suggestion())) << c.name;
    }
}

TEST(MachineChannelPipes, the_owner_accepts_or_declines_the_suggestion) {
    {
        BusySessionRig rig;
        rig.quoteTwice(1min);
        ASSERT_TRUE(rig.posted(rig.label.conversationId, rig.suggestion()));
        rig.ownerSays(rig.label, QStringLiteral("1"));
        ASSERT_TRUE(test::waitUntil([&] { return rig.runtime->inbox().hasFor(rig.busy); }));
        // An exact match is possible because quoteTwice has already emptied the inbox of the two
        // quoted messages.
        EXPECT_EQ(rig.inboxTexts(rig.busy), QStringList{QStringLiteral("PIPE_SUGGEST_DONE")});
        // Accepting the suggestion is the owner's consent, so the pipe is created and bound
        // without a second card, although the settings still ask.
        EXPECT_EQ(rig.stored().first().boundSessionId, rig.busy);
        EXPECT_TRUE(rig.sentContaining(rig.label.conversationId,
                                       rig.deps.copy->pipeSuggestDone(rig.pipeName(QStringLiteral("A")), QStringLiteral("app"))));
    }
    {
        BusySessionRig rig;
        rig.quoteTwice(1min);
        ASSERT_TRUE(rig.posted(rig.label.conversationId, rig.suggestion()));
        rig.ownerSays(rig.label, QStringLiteral("2"));
        ASSERT_TRUE(test::waitUntil([&] { return rig.runtime->inbox().hasFor(rig.busy); }));
        EXPECT_EQ(rig.inboxTexts(rig.busy), QStringList{QStringLiteral("PIPE_SUGGEST_DECLINED")});
        EXPECT_TRUE(rig.stored().isEmpty());
        // The same pattern that brought up the suggestion the first time, so only the stored
        // refusal can hold it back now.
        rig.quoteTwice(1min);
        rig.settle();
        // Counts the messages containing the question. The one found is from before the refusal.
        EXPECT_EQ(rig.sentIn(rig.label.conversationId).filter(rig.suggestion()).size(), 1)
            << "a declined suggestion is not offered again";

        runTask(rig.runtime->deleteAgent(QString()));
        // The refusal is kept in the preferences per label, so deleting the label's agent has to
        // clear it or a new agent would start out already declined.
        EXPECT_FALSE(MachineChannelPipePrompt(*rig.preferences).declined(QString())) << "until the agent is deleted";
    }
}

TEST(MachineChannelPipes, a_session_started_from_the_labels_chat_is_offered_a_pipe_when_it_registers_in_time) {
    for (const bool late : {false, true}) {
        PipesRig rig;
        rig.wakeWithTrue();
        runTask(rig.runtime->start());
        const MachineChannelCreds label = rig.activate();
        const QString project = rig.roots.path() + "/proj";
        ASSERT_TRUE(QDir().mkpath(project));
        rig.runtime->projectHistory().record(project, QString());
        // Declining earlier suggestions does not cover a session the owner just asked for.
        MachineChannelPipePrompt(*rig.preferences).markDeclined(QString());

        // No session runs: the receipt lists the label's projects, and quoting one starts a session there.
        rig.ownerSays(label, QStringLiteral("hello"));
        // The receipt is recognised by the project's full path, which is also how its message id
        // is found for the quote.
        ASSERT_TRUE(test::waitUntil([&] { return !rig.sentIdContaining(label.conversationId, project).isEmpty(); }));
        // The receipt must be acknowledged before it can be quoted.
        rig.settle();
        rig.ownerSays(label, QStringLiteral("fix the build"), rig.sentIdContaining(label.conversationId, project));
        // Exactly one start, and in the quoted project. Its process ends at once, so the test
        // registers the session itself.
        ASSERT_TRUE(test::waitUntil([&] { return rig.spawnedIn == QStringList{project}; }));
        rig.settle();

        // Just past the two minutes within which a new session still counts as the one the owner
        // asked for.
        if (late) rig.scheduler->advance(2min + 1s);
        ASSERT_FALSE(rig.registerThroughServer(project).isEmpty());
        const QString question = rig.deps.copy->pipeSuggestSpawnQuestion(QStringLiteral("proj"));
        if (late)
            EXPECT_FALSE(rig.sentContaining(label.conversationId, question)) << "more than two minutes later";
        else
            EXPECT_TRUE(rig.posted(label.conversationId, question));
    }
}

TEST(MachineChannelPipes, reports_run_while_away_at_the_labels_interval) {
    PipesRig rig;
    runTask(rig.runtime->start());
    const MachineChannelCreds label = rig.activate();
    // Reports are tied to the owner being away, so an activated label alone starts no timer.
    EXPECT_FALSE(rig.runtime->isReporting(QString())) << "the owner is here";
    runTask(rig.runtime->setAway(true));
    EXPECT_TRUE(rig.runtime->isReporting(QString()));
    runTask(rig.runtime->setAway(false));
    EXPECT_FALSE(rig.runtime->isReporting(QString())) << "coming back stops every timer";

    rig.settings(QStringLiteral("- report-interval: off\n"));
    runTask(rig.runtime->setAway(true));
    // Turning the interval off wins over being away.
    EXPECT_FALSE(rig.runtime->isReporting(QString()));
    rig.settings(QStringLiteral("- report-interval: 45m\n"));
    EXPECT_TRUE(rig.runtime->isReporting(QString())) << "an interval saved while away starts at once";

    // The owner is still away here, so it is the deletion that stops the timer.
    runTask(rig.runtime->deleteAgent(QString()));
    EXPECT_FALSE(rig.runtime->isReporting(QString()));
}

TEST(MachineChannelPipes, a_report_tick_sums_up_the_labels_busy_sessions_in_its_chat) {
    // Declared before the rig so that it outlives the runtime, which reads the transcript from it.
    test::TempRoots programHome;
    PipesRig rig([&](MachineChannelRuntime::Deps& deps) {
        // Points the program's home at a temporary folder, so the report reads the transcript
        // written below and not one belonging to whoever runs the test.
        deps.environment.insert(QStringLiteral("CLAUDE_CONFIG_DIR"), programHome.path());
    });
    runTask(rig.runtime->start());
    const MachineChannelCreds label = rig.activate();
    rig.runtime->presence().registerSession(QStringLiteral("/w/app"), QStringLiteral("claudecode"),
                                            QStringLiteral("sess-1"), QCoreApplication::applicationPid(), QString());
    // The session is still at work when the first tick comes, half an hour from now.
    const QString stamp = rig.scheduler->clock().now().addSecs(25 * 60).toUTC().toString(Qt::ISODateWithMs);
    // The project folder's name is the session's path with each slash turned into a dash, so
    // /w/app becomes -w-app. The file carries the program's own session id, sess-1.
    ASSERT_TRUE(QDir().mkpath(programHome.path() + "/projects/-w-app"));
    QFile transcript(programHome.path() + "/projects/-w-app/sess-1.jsonl");
    ASSERT_TRUE(transcript.open(QIODevice::WriteOnly));
    // One line of JSON with 1500 output tokens, which the report shortens to "1.5k". Its time is
    // 25 minutes ahead, five minutes before the tick, so the session counts as busy by then.
    transcript.write(dumpJson(Json{{"timestamp", stamp}, {"message", {{"id", "m1"}, {"usage", {{"output_tokens", 1500}}}}}}) +
                     "\n");
    // Closing writes out the buffer, so the whole line is on disk before the report reads it.
    transcript.close();

    runTask(rig.runtime->setAway(true));
    // No interval was saved, so the default of half an hour applies: nothing is sent at 29
    // minutes, and the next minute brings the report.
    rig.scheduler->advance(29min);
    EXPECT_EQ(rig.sentIn(label.conversationId), QStringList());
    rig.scheduler->advance(1min);
    const QString header = machineChannelReportCopyFromArb().header(1);
    EXPECT_TRUE(test::waitUntil([&] { return rig.sentContaining(label.conversationId, header); }));
    EXPECT_TRUE(rig.sentContaining(label.conversationId, QStringLiteral("1.5k")));
}

}  // namespace
}  // namespace ostrel
