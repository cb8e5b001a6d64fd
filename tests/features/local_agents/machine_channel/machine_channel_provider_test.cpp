// The machine channel in the app's providers: it runs only for a signed-in user, serves only that
// user's identities, and installs what a terminal tool needs; plus the names sessions ask for.
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/local_agent_prefs_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/services/shell/shell_services.h"
#include "app/features/local_agents/data/agent_connect_api_provider.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/core/services/local_agent/transcript_store.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_name.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_outbound.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_provider.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_setup_texts.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_store.h"
#include "app/features/local_agents/logic/machine_channel/machine_pipe_store.h"
#include "app/features/local_agents/logic/machine_channel/main_agent.h"
#include "app/framework/async/run_task.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/time_providers.h"
#include "tests/support/raw_http_client.h"
#include "tests/support/temp_roots.h"
#include "tests/support/ui_helpers.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ostrel {
namespace {

// Runs the real providers in a container whose outer edges are replaced: preferences, scheduler,
// secrets, sockets and the connect API. Files go to a temporary root and the local HTTP server is
// real, so tests store identities on disk, sign in, wait until the channel serves and then talk to
// it as a terminal session would.
class MachineChannelProviderTest : public ::testing::Test {
protected:
    MachineChannelProviderTest() {
        // The roots are process-wide state. They are redirected before the container exists, so
        // that no provider can resolve a path in the user's real folders, and the destructor puts
        // them back.
        AppPaths::overrideRoots({.support = roots.path() + "/support", .cache = roots.path() + "/cache"});
        SecureStore::Options options;
        // The file backend keeps the secrets inside the temporary root and out of the system's own
        // secret storage.
        options.backend = SecretBackendKind::file;
        options.filePath = roots.path() + "/secrets.json";
        // Preferences and scheduler are ready here because default member initializers run before
        // the constructor body.
        secrets = std::make_shared<SecureStore>(preferences, scheduler, options);
        runTask(secrets->open());
        // No service answers here: links try and keep trying, which the tests do not need.
        WsV2Client::ChannelFactory refused = []() -> QCoro::Task<std::unique_ptr<WsChannelAdapter>> {
            // Without a co_ keyword this lambda is a plain function, so the exception leaves the
            // call itself and not a task awaited later.
            throw AppException(QStringLiteral("offline"));
        };
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            preferencesStoreProvider.overrideWithValue(preferences),
            schedulerProvider.overrideWithValue(std::static_pointer_cast<Scheduler>(scheduler)),
            secureStoreProvider.overrideWithValue(secrets),
            wsChannelFactoryProvider.overrideWithValue(refused),
            agentConnectApiProvider.overrideWithValue(
                std::make_shared<AgentConnectApi>(scheduler, ServiceEndpoints(QStringLiteral("http://127.0.0.1:9")))),
        });
    }
    ~MachineChannelProviderTest() override {
        // The container goes first, while the path overrides, the secrets and the scheduler its
        // providers use are still in place.
        container.reset();
        AppPaths::resetRoots();
    }

    /// The first sign-in comes after the app's start, signed out, where the root reads the
    /// app-wide services once. Nothing reads the auto-start service again: it follows each sign-in
    /// on its own, as it must in the app.
    void signIn(const QString& userId) {
        if (!started) {
            started = true;
            (*container->read(machineChannelAutoStartProvider))->start();
        }
        // An empty id signs the user out, while another user's id switches accounts directly with
        // no signed-out step between.
        setCurrentUserId(*container, userId);
    }
    /// Whether the discovery file names the running runtime's server.
    bool serving() {
        // A missing file simply means not serving yet, which lets waitUntil poll this during a
        // start, a stop or an account switch.
        QFile file(discovery());
        if (!file.open(QIODevice::ReadOnly)) return false;
        const std::optional<quint16> port = runtime()->port();
        const QByteArray wanted = "\"port\": " + QByteArray::number(port.value_or(0));
        // The port has to be present as well as match. The 0 used to build the text above is a
        // filler, and a stopped runtime must not pass because of it.
        return port && file.readAll().contains(wanted);
    }
    // Read from the container at each call and not kept, so a check made after an account switch
    // uses the provider's current runtime.
    std::shared_ptr<MachineChannelRuntime> runtime() { return *container->read(machineChannelRuntimeProvider); }
    QString discovery() const { return roots.path() + "/support/machine_channel.json"; }
    /// A label identity stored in the user's own folder, as an earlier run left it.
    void storeIdentity(const QString& userId, const QString& agentId) {
        // The other ids are derived from the agent id, and tests rely on that: agent-of-a gets the
        // conversation agent-of-a-dm. No tokens are set.
        MachineChannelCreds creds;
        creds.agentId = agentId;
        creds.userId = agentId + "-user";
        creds.ownerId = userId;
        creds.conversationId = agentId + "-dm";
        creds.nickname = "Mac";
        // A separate store object writes to the user's folder but shares the fixture's secrets, so
        // the runtime can read the identity back. Call this before signIn(), so that the identity
        // is there when the channel starts.
        MachineChannelStore store(roots.path() + "/support/ostrel/" + userId, secrets);
        runTask(store.saveOne(QString(), creds));
    }
    /// A request of a terminal session to the running channel.
    std::optional<test::RawHttpResponse> postToChannel(const QByteArray& path, const QByteArray& body) {
        const quint16 port = runtime()->port().value_or(0);
        // Takes the token from the discovery file, as a terminal tool has to, so a request also
        // exercises that file. Wait for serving() first: without a server both the port and the
        // token fall back to empty values.
        const QByteArray token = MachineChannelServer::readDiscoveryToken(discovery()).value_or(QString()).toLatin1();
        test::RawHttpClient client(port);
        client.send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                    "\r\nAuthorization: Bearer " + token + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                    "\r\n\r\n" + body);
        return client.next();
    }
    QStringList activeAgentIds() {
        QStringList ids;
        for (const MachineAgentView& view : runtime()->agents()) ids.push_back(view.creds.agentId);
        return ids;
    }

    // The order matters: preferences is initialized from the root's path and dereferences the
    // scheduler, so both must be declared above it. Being first, the temporary root is also
    // destroyed last.
    test::TempRoots roots;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(roots.path() + "/preferences.json", *scheduler);
    std::shared_ptr<SecureStore> secrets;
    std::unique_ptr<ProviderContainer> container;
    bool started = false;
};

TEST_F(MachineChannelProviderTest, runs_while_signed_in_with_local_agents_on) {
    EXPECT_FALSE(runtime()->isStarted()) << "nobody is signed in";
    signIn("usr_a");
    EXPECT_TRUE(test::waitUntil([&] { return serving(); }));

    // Starting and stopping finish some time after the setting changes, so each step waits for its
    // effect on the discovery file before the next one begins.
    container->read(localAgentsEnabledProvider).setEnabled(false);
    EXPECT_TRUE(test::waitUntil([&] { return !QFile::exists(discovery()); }));
    container->read(localAgentsEnabledProvider).setEnabled(true);
    EXPECT_TRUE(test::waitUntil([&] { return serving(); }));

    signIn(QString());
    EXPECT_TRUE(test::waitUntil([&] { return !QFile::exists(discovery()); }));
    EXPECT_FALSE(runtime()->isStarted());
}

TEST_F(MachineChannelProviderTest, another_account_never_sees_the_first_accounts_identities) {
    storeIdentity("usr_a", "agent-of-a");
    signIn("usr_a");
    ASSERT_TRUE(test::waitUntil([&] { return serving(); }));
    EXPECT_EQ(activeAgentIds(), QStringList{"agent-of-a"});
    // Without an identity the fallback has an empty agent id, so the comparison fails cleanly
    // instead of reading an empty optional.
    EXPECT_EQ(container->read(machineChannelIdentityProvider)->value_or(MachineChannelCreds()).agentId, "agent-of-a");

    // Switches straight from one account to the other, so the identities of the first must go
    // without a sign-out to clear them.
    signIn("usr_b");
    ASSERT_TRUE(test::waitUntil([&] { return serving(); }));
    EXPECT_TRUE(activeAgentIds().isEmpty());
    EXPECT_FALSE(QFile::exists(roots.path() + "/support/machine_channel_creds.json"))
        << "identities are never kept for the whole computer";

    // Coming back must find the identity again: the switch hides it from the other account but
    // does not delete it.
    signIn("usr_a");
    ASSERT_TRUE(test::waitUntil([&] { return serving(); }));
    EXPECT_EQ(activeAgentIds(), QStringList{"agent-of-a"});
}

TEST_F(MachineChannelProviderTest, the_running_channel_offers_the_owner_asset_verbs) {
    storeIdentity("usr_a", "agent-of-a");
    signIn("usr_a");
    ASSERT_TRUE(test::waitUntil([&] { return serving(); }));
    // An error answer is expected here because the id is bad, so the status is not checked. What
    // must not appear is the reply to a verb the channel lacks; it would mean the verb was never
    // connected to the running server.
    for (const QByteArray& path : {QByteArray("/v1/prompts"), QByteArray("/v1/prompts/submit"), QByteArray("/v1/transcript")}) {
        // An id that names no file is refused before any request leaves.
        const std::optional<test::RawHttpResponse> response = postToChannel(path, R"({"conversation": "cnv_a/b"})");
        ASSERT_TRUE(response) << path.constData();
        EXPECT_FALSE(response->body.contains("does not offer")) << path.constData() << ": " << response->body.constData();
    }
}

TEST_F(MachineChannelProviderTest, a_skill_session_makes_the_main_agent_and_its_declared_service_upgrades_it) {
    storeIdentity("usr_a", "agent-of-a");
    signIn("usr_a");
    ASSERT_TRUE(test::waitUntil([&] { return serving(); }));
    // The folder is specific to both user and agent, so two accounts or two labels do not share a
    // workspace.
    const QString workspace = roots.path() + "/support/ostrel/usr_a/machine_channel/workspaces/agent-of-a";
    LocalAgentsNotifier& bindings = container->read(localAgentsProvider);
    // Looks the binding up afresh at each call, since it appears and later changes in the
    // background. An empty result covers both a list that is not loaded yet and a list without
    // this conversation.
    const auto mainAgent = [&] {
        const std::optional<LocalAgentBindings> list = bindings.currentList();
        return list ? mainAgentBindingOf(*list, "agent-of-a-dm") : std::nullopt;
    };

    // This asserts only that an answer came. The binding is created separately, so its arrival has
    // to be waited for.
    ASSERT_TRUE(postToChannel("/v1/session", R"({"pid": 4242, "cwd": "/w", "skill": true})"));
    ASSERT_TRUE(test::waitUntil([&] { return mainAgent().has_value(); }));
    EXPECT_EQ(mainAgent()->hostId, "machine-channel");
    EXPECT_EQ(mainAgent()->workdir, workspace);
    EXPECT_EQ(mainAgent()->agentId, "agent-of-a");

    // Differs from the workspace, so the later check can tell whether the main agent has moved to
    // the declared folder.
    const QString serve = roots.path() + "/desk";
    // Raw string pieces are joined around the path, which goes in unescaped. The process id and
    // folder repeat those of the skill session above, so the declaration comes from that same
    // session.
    const QByteArray declaration =
        R"({"pid": 4242, "cwd": "/w", "serve": ")" + serve.toUtf8() + R"(", "run": "/usr/bin/desk --once", "models": ["fast"]})";
    ASSERT_TRUE(postToChannel("/v1/session", declaration));
    const auto declarations = [&] { return container->read(machineServiceDeclarationsProvider); };
    // hasValue() is tested before value(), because the provider may still be loading when the
    // polling starts.
    ASSERT_TRUE(test::waitUntil([&] { return declarations().hasValue() && declarations().value().contains(QString()); }));
    const MachineServiceDeclaration declared = declarations().value().value(QString());
    EXPECT_EQ(declared.conversationId, "agent-of-a-dm");
    EXPECT_EQ(declared.runCommand, "/usr/bin/desk --once");
    EXPECT_TRUE(QFile::exists(roots.path() + "/support/ostrel/usr_a/machine_channel_services.json"));
    EXPECT_TRUE(container->read(addedLocalAgentServicesProvider).state().contains(declared.serviceId));
    // The upgrade changes the existing binding: host and working folder now belong to the service,
    // while workspaceRoot keeps the earlier workspace, the kind of folder in which a bound agent's
    // transcript is recorded. The binding is checked for presence first, since it may be absent
    // while it is being replaced.
    ASSERT_TRUE(test::waitUntil([&] { return mainAgent() && mainAgent()->workdir == serve; }));
    EXPECT_EQ(mainAgent()->hostId, declared.serviceId);
    EXPECT_EQ(mainAgent()->workspaceRoot, workspace);
}

TEST_F(MachineChannelProviderTest, assets_are_installed_private_and_stale_commands_removed) {
    const QString support = roots.path() + "/support";
    // Both old files are planted before the provider is first read, because that read performs the
    // installation. One must be removed and the other overwritten in place.
    ASSERT_TRUE(writeFileAtomically(support + "/ostrel-commands/report.md", "old"));
    ASSERT_TRUE(writeFileAtomically(support + "/ostrel-shim.mjs", "an older shim"));
    const std::optional<MachineChannelPaths> paths = *container->read(machineChannelAssetsProvider);
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->shim, support + "/ostrel-shim.mjs");
    for (const QString& file : QStringList{paths->shim, paths->skill, paths->mounting, paths->commands + "/afk.md"}) {
        QFile handle(file);
        ASSERT_TRUE(handle.open(QIODevice::ReadOnly)) << file.toStdString();
        // The planted shim is 13 bytes long, so a size above 100 shows that the real content
        // replaced it.
        EXPECT_GT(handle.size(), 100) << file.toStdString();
        // Masks out the group and other read bits and expects neither to be set, whatever the
        // owner's bits are.
        EXPECT_EQ(handle.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    }
    EXPECT_FALSE(QFile::exists(support + "/ostrel-commands/report.md"));

    // The next start rewrites only what differs from the app's copy: an unchanged file keeps its
    // inode (no write, no sync on the main thread), an edited or widened one is replaced.
    const auto inode = [](const QString& file) {
        struct stat info {};
        return ::stat(QFile::encodeName(file).constData(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    ASSERT_TRUE(writeFileAtomically(paths->skill, "edited by hand"));
    // Only the permissions change here. The content still equals the app's copy, so a comparison
    // of bytes alone would leave the file readable by others.
    QFile(paths->mounting).setPermissions(QFile(paths->mounting).permissions() | QFileDevice::ReadOther);
    // Both inodes are taken after the tampering, so a difference can only come from the
    // installation that follows.
    const ino_t shimBefore = inode(paths->shim);
    const ino_t mountingBefore = inode(paths->mounting);
    ASSERT_TRUE(installMachineChannelAssets(support));
    EXPECT_EQ(inode(paths->shim), shimBefore);
    EXPECT_NE(inode(paths->mounting), mountingBefore);
    EXPECT_EQ(QFile(paths->mounting).permissions() & QFileDevice::ReadOther, QFileDevice::Permissions());
    QFile skill(paths->skill);
    ASSERT_TRUE(skill.open(QIODevice::ReadOnly));
    EXPECT_EQ(skill.readAll(), loadMachineChannelAsset("assets/machine_channel/ostrel-partner/SKILL.md"));

    // The second argument replaces the asset loader. A single asset that cannot be loaded must
    // make the whole call report failure, even though the others load.
    EXPECT_FALSE(installMachineChannelAssets(
        support, [](const QString& asset) -> std::optional<QByteArray> {
            if (asset.endsWith("MOUNTING.md")) return std::nullopt;
            return QByteArray("x");
        }));
}

TEST_F(MachineChannelProviderTest, the_pipes_and_away_views_follow_the_runtime) {
    // Filled by position with strings throughout, so reordering the fields of MachineChannelCreds
    // would still compile and quietly mix the values up.
    const MachineChannelCreds creds{"agt_pipe", "usr_agt_pipe", "usr_a", "cnv_pipe", "Pipe A", "acc", "ref"};
    MachinePipeStore pipes(roots.path() + "/support/ostrel/usr_a", secrets);
    // Saved before the sign-in, so the runtime finds the pipe when it starts for this user.
    runTask(pipes.saveOne(MachinePipe{QString(), creds, "A", QString(), "/w/app"}));
    signIn("usr_a");
    ASSERT_TRUE(test::waitUntil([&] { return serving(); }));
    const QList<MachinePipeView> views = *container->read(machinePipesProvider);
    ASSERT_EQ(views.size(), 1);
    EXPECT_EQ(views.first().pipe.creds.agentId, "agt_pipe");
    EXPECT_EQ(views.first().sessionLabel, "A");
    EXPECT_FALSE(*container->read(machineChannelAwayProvider));

    runTask(runtime()->setAway(true));
    // Read again without polling: the view has to be up to date as soon as setAway() has finished.
    EXPECT_TRUE(*container->read(machineChannelAwayProvider));
}

TEST(MachineChannelAgentsView, labels_that_became_a_main_agent_are_listed_with_the_local_agents) {
    const auto view = [](const QString& label, const QString& conversationId) {
        MachineAgentView agent;
        agent.label = label;
        agent.creds.conversationId = conversationId;
        return agent;
    };
    LocalAgentBinding main;
    main.conversationId = QStringLiteral("cnv_b");
    LocalAgentBinding elsewhere;
    elsewhere.conversationId = QStringLiteral("cnv_other");
    const QList<MachineAgentView> views = {view("", "cnv_default"), view("a", "cnv_a"), view("b", "cnv_b"), view("c", "cnv_c")};
    QStringList labels;
    // Bindings are matched by conversation. Label b shares cnv_b with the second binding and drops
    // out, cnv_other matches no label, and the remaining labels keep their order.
    for (const MachineAgentView& shown : visibleMachineAgents(views, {elsewhere, main})) labels.push_back(shown.label);
    EXPECT_EQ(labels, (QStringList{"", "a", "c"}));
}

TEST(MachineChannelName, names_are_cleaned_for_the_contacts_list) {
    // Runs of blanks, tabs and line breaks become one space, and a name with nothing visible left
    // gives nullopt. Names are cut at 48 characters and trimmed afterwards: 47 letters plus " yz"
    // are cut to 47 letters and a space, and the trim leaves 47.
    const QList<std::pair<QString, std::optional<QString>>> cases = {
        {"  Build   box ", "Build box"},
        {"Build\tbox\nnightly", "Build box nightly"},
        {QString("\x01\x02\x1f") + QChar(0x7f) + QChar(0x9f), std::nullopt},
        {"   ", std::nullopt},
        {QString(60, 'x'), QString(48, 'x')},
        {QString(47, 'x') + " yz", QString(47, 'x')},
        {"构建机器", "构建机器"},
    };
    for (const auto& [raw, clean] : cases) EXPECT_EQ(sanitizeMachineChannelName(raw), clean) << raw.toStdString();
}

TEST(MachineChannelSetupTexts, the_texts_name_the_installed_files_and_differ_where_they_should) {
    // These paths need not exist, because the functions under test only put them into text.
    const MachineChannelPaths paths{"/s/ostrel-shim.mjs", "/s/ostrel-partner/SKILL.md", "/s/ostrel-commands",
                                    "/s/ostrel-mounting.md"};
    const QStringList main = machineChannelInstallText(paths).split('\n');
    const QStringList separate = machineChannelSeparateAgentText(paths).split('\n');
    const QStringList service = machineChannelServiceInstallText(paths).split('\n');
    // The line counts are asserted before any indexing, so a shorter text stops the test instead
    // of reading past the end of a list.
    ASSERT_EQ(main.size(), 12);
    ASSERT_EQ(separate.size(), 12);
    ASSERT_EQ(service.size(), 19);
    EXPECT_EQ(main[4], "3. Add an MCP stdio server named \"ostrel\" to your user-level config: run `node "
                       "/s/ostrel-shim.mjs --agent <your-label> --name \"<name>\"`, with a per-call timeout of "
                       "14400000 ms.");
    EXPECT_EQ(main[9], "If you have no MCP support at all, read /s/ostrel-mounting.md instead — the same verbs over plain "
                       "local HTTP.");
    for (int line = 0; line < 12; ++line) {
        const bool differs = line == 0 || line == 2 || line == 3 || line == 11;
        EXPECT_EQ(main[line] != separate[line], differs) << "line " << line + 1;
    }
    EXPECT_TRUE(main[5].contains("/s/ostrel-partner/SKILL.md"));
    EXPECT_TRUE(main[6].contains("/s/ostrel-commands"));
    // Repeats the command of the main text with --serve and --run added; the step number is
    // different because this text has more steps before it.
    EXPECT_EQ(service[9], "6. Add an MCP stdio server named \"ostrel\" to your user-level config: run `node "
                          "/s/ostrel-shim.mjs --agent <your-label> --name \"<name>\" --serve \"<workdir>\" --run "
                          "\"<one-turn command>\"`, with a per-call timeout of 14400000 ms.");
    EXPECT_EQ(service[14], main[9]);
}

TEST(MachineChannelOutbound, two_sends_in_one_tick_are_both_recorded_for_the_bound_agent) {
    test::TempRoots roots;
    auto clock = std::make_shared<FakeClock>();
    // Shares the conversation with the bound agent and comes first in the list, so picking the
    // first binding that matches the conversation would record to the wrong agent.
    LocalAgentBinding other;
    other.hostId = QStringLiteral("codex");
    other.conversationId = QStringLiteral("cnv_dm");
    other.workdir = roots.path() + "/codex";
    LocalAgentBinding bound;
    // The host id carries a suffix, so an exact comparison with "machine-channel" would miss this
    // binding.
    bound.hostId = QStringLiteral("machine-channel#2");
    bound.conversationId = QStringLiteral("cnv_dm");
    bound.userId = QStringLiteral("usr_agent");
    bound.nickname = QStringLiteral("Mac");
    bound.workdir = roots.path() + "/work";
    bound.workspaceRoot = roots.path() + "/workspace";
    const QList<LocalAgentBinding> bindings = {other, bound};

    runTask(recordChannelAgentOutbound(bindings, QStringLiteral("cnv_dm"), QStringLiteral("first"), clock));
    runTask(recordChannelAgentOutbound(bindings, QStringLiteral("cnv_dm"), QStringLiteral("second"), clock));
    // No binding has this conversation. The call must still complete, and it must leave the bound
    // agent's transcript alone.
    runTask(recordChannelAgentOutbound(bindings, QStringLiteral("cnv_elsewhere"), QStringLiteral("lost"), clock));

    // Opened on workspaceRoot and not on workdir, which are set to different folders here to show
    // which of the two receives the transcript.
    TranscriptStore store(bound.workspaceRoot, clock);
    const QList<TranscriptEntry> entries = runTask(store.recent(QStringLiteral("cnv_dm")));
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].text, QStringLiteral("first"));
    EXPECT_EQ(entries[1].text, QStringLiteral("second"));
    // The fake clock is not moved between the sends, so an id made from the time alone would be
    // the same for both and one entry could replace the other.
    EXPECT_NE(entries[0].id, entries[1].id);
    EXPECT_EQ(entries[1].role, TranscriptRole::self);
    EXPECT_EQ(entries[1].from, QStringLiteral("usr_agent"));
    EXPECT_FALSE(QDir(roots.path() + "/codex").exists()) << "only the machine-channel binding records";
}

}  // namespace
}  // namespace ostrel
