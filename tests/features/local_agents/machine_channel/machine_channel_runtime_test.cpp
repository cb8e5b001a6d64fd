// The machine channel runtime without agent accounts: start and stop, the discovery file it
// keeps (and leaves to another instance), the watch that rewrites it, the verbs' gate and the
// activation that its callers share.
#include "app/core/network/secure_store/secure_store.h"
#include "app/framework/async/shared_completion.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"
#include "app/features/local_agents/logic/machine_channel/machine_media_types.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/temp_roots.h"
#include "tests/support/ui_helpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <unistd.h>

namespace ostrel {
namespace {

// A runtime with no accounts and no link, so a verb that needs an agent has to activate one and
// ends at the failing connect code. `codeGate` holds that failure back until the test releases it,
// which lets several verbs gather on one activation. The runtime is built but not started.
struct RuntimeRig {
    RuntimeRig() {
        SecureStore::Options options;
        options.backend = SecretBackendKind::file;
        options.filePath = roots.path() + "/secrets.json";
        secrets = std::make_shared<SecureStore>(preferences, scheduler, options);
        runTask(secrets->open());
        deps.copy = std::make_shared<const MachineChannelCopy>(machineChannelCopyFromArb([] { return QStringLiteral("Mac"); }));
        deps.scheduler = scheduler;
        deps.secrets = secrets;
        deps.supportDir = supportDir();
        deps.userDir = roots.path() + "/support/ostrel/usr_1";
        deps.defaultName = [] { return QStringLiteral("mac"); };
        deps.createConnectCode = [this]() -> QCoro::Task<QString> {
            // Counted before the wait, so a test can see that a request is pending while the gate
            // still holds it.
            ++codeRequests;
            // The coroutine keeps its own handle on the gate while it is suspended. Once resolved,
            // the gate lets later requests through at once, so they fail without another
            // resolve().
            const SharedCompletion<void> gate = codeGate;
            auto waiting = gate.wait();
            co_await waiting;
            throw AppException(QStringLiteral("no connect code today"));
        };
        deps.onChanged = [this] { ++changes; };
        runtime = std::make_unique<MachineChannelRuntime>(deps);
    }
    /// The app started again over the same folders.
    void restart() {
        // The old runtime is destroyed before the new one is built, so two never work on the same
        // folders. Unlike a full shutdown this does not call stop(); a test that needs it does so
        // first.
        runtime.reset();
        runtime = std::make_unique<MachineChannelRuntime>(deps);
    }

    QString supportDir() const { return roots.path() + "/support"; }
    // Reads the file anew on each call and is empty when there is none, so it can be polled while
    // the runtime rewrites the file.
    std::optional<QString> tokenOnFile() const { return MachineChannelServer::readDiscoveryToken(runtime->discoveryPath()); }

    test::TempRoots roots;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(roots.path() + "/preferences.json", *scheduler);
    std::shared_ptr<SecureStore> secrets;
    SharedCompletion<void> codeGate;
    int codeRequests = 0;
    int changes = 0;
    MachineChannelRuntime::Deps deps{.api = AgentConnectApi(scheduler, ServiceEndpoints(QStringLiteral("http://127.0.0.1:9")))};
    std::unique_ptr<MachineChannelRuntime> runtime;
};

TEST(MachineChannelRuntime, starts_once_and_a_new_start_after_stop_mints_a_new_token) {
    RuntimeRig rig;
    runTask(rig.runtime->start());
    const std::optional<quint16> port = rig.runtime->port();
    const std::optional<QString> token = rig.tokenOnFile();
    // Both must exist here, or the comparisons after the second start would hold between two empty
    // values.
    ASSERT_TRUE(port && token);
    runTask(rig.runtime->start());
    EXPECT_EQ(rig.runtime->port(), port);
    EXPECT_EQ(rig.tokenOnFile(), token);
    // Being started and being activated are separate: the server runs although no account exists.
    EXPECT_EQ(rig.runtime->state(), MachineChannelState::unactivated);

    runTask(rig.runtime->stop());
    EXPECT_FALSE(rig.runtime->isStarted());
    EXPECT_FALSE(QFile::exists(rig.runtime->discoveryPath()));
    runTask(rig.runtime->start());
    ASSERT_TRUE(rig.tokenOnFile().has_value());
    // A token from before the stop must not open the new server, so the value has to change and
    // not just reappear.
    EXPECT_NE(rig.tokenOnFile(), token);
}

TEST(MachineChannelRuntime, stop_leaves_the_discovery_file_of_another_instance) {
    RuntimeRig rig;
    runTask(rig.runtime->start());
    // Overwrites the file in place with a foreign token, as a second instance over the same folder
    // would.
    QFile other(rig.runtime->discoveryPath());
    ASSERT_TRUE(other.open(QIODevice::WriteOnly | QIODevice::Truncate));
    other.write(R"({"version": 1, "port": 1, "token": "another-instance"})");
    // Closing flushes the text to disk, so that stop() finds the foreign token and not an empty
    // file.
    other.close();
    runTask(rig.runtime->stop());
    EXPECT_EQ(rig.tokenOnFile(), QStringLiteral("another-instance"));
}

TEST(MachineChannelRuntime, a_deleted_discovery_file_is_written_again) {
    RuntimeRig rig;
    runTask(rig.runtime->start());
    const std::optional<QString> token = rig.tokenOnFile();
    ASSERT_TRUE(QFile::remove(rig.runtime->discoveryPath()));
    // The same token has to come back: the server kept running, and sessions that already read the
    // token go on using it.
    EXPECT_TRUE(test::waitUntil([&] { return rig.tokenOnFile() == token; }));
}

TEST(MachineChannelRuntime, a_watch_that_ended_is_rearmed_after_five_seconds) {
    RuntimeRig rig;
    runTask(rig.runtime->start());
    const std::optional<QString> token = rig.tokenOnFile();
    // Other timers may be waiting already, so the re-arm is recognised by a rise over this number
    // and not by a fixed count.
    const int timersBefore = rig.scheduler->pendingCount();
    ASSERT_TRUE(QDir(rig.supportDir()).removeRecursively());
    // The folder's removal ends the watch; the re-arm waits on the scheduler.
    ASSERT_TRUE(test::waitUntil([&] { return rig.scheduler->pendingCount() > timersBefore; }));
    // Time moves in two steps, 4900 ms and then 100 ms. The file must still be missing after the
    // first and return once the full 5000 ms have passed.
    rig.scheduler->advance(std::chrono::milliseconds(4900));
    EXPECT_FALSE(QFile::exists(rig.runtime->discoveryPath()));
    rig.scheduler->advance(std::chrono::milliseconds(100));
    // The folder itself was removed, so it has to be created again before the file can be written.
    EXPECT_TRUE(test::waitUntil([&] { return rig.tokenOnFile() == token; }));
    // Watching again: a second deletion is noticed without the timer.
    ASSERT_TRUE(QFile::remove(rig.runtime->discoveryPath()));
    EXPECT_TRUE(test::waitUntil([&] { return rig.tokenOnFile() == token; }));
}

TEST(MachineChannelRuntime, concurrent_verbs_share_one_failing_activation_and_a_later_one_tries_again) {
    RuntimeRig rig;
    auto first = rig.runtime->issueToken(QStringLiteral("ops"));
    auto second = rig.runtime->postAsk(MachineAsk{.question = QStringLiteral("q"), .agentLabel = QStringLiteral("ops")});
    std::optional<MachineVerbOutcome> tokenOutcome;
    std::optional<std::optional<QString>> askOutcome;
    // Awaits both verbs in one task. The lambda captures nothing; the tasks live in the
    // coroutine's parameters, and the results go to the locals above, which must outlive runTask
    // below.
    auto both = [](QCoro::Task<MachineVerbOutcome> a, QCoro::Task<std::optional<QString>> b,
                   std::optional<MachineVerbOutcome>& outA, std::optional<std::optional<QString>>& outB) -> QCoro::Task<void> {
        outA = co_await std::move(a);
        outB = co_await std::move(b);
    }(std::move(first), std::move(second), tokenOutcome, askOutcome);
    // The activation is now held at the gate. Releasing it only after this point keeps it from
    // finishing before the verbs could share it.
    ASSERT_TRUE(test::waitUntil([&] { return rig.codeRequests == 1; }));
    rig.codeGate.resolve();
    runTask(std::move(both));
    const QString failed = QStringLiteral("CHANNEL_ERROR: activation failed: no connect code today");
    EXPECT_EQ(tokenOutcome->blocked, failed);
    EXPECT_EQ(*askOutcome, failed);
    // Still one request for two verbs: both got the same failure from the same activation.
    EXPECT_EQ(rig.codeRequests, 1);

    // Notify lets the failure through to the server, which answers 400.
    EXPECT_THROW(runTask(rig.runtime->notify(QStringLiteral("x"), QString(), QStringLiteral("ops"), QString())),
                 AppException);
    // A failed activation is not remembered, so the next verb asks for a code again and the count
    // goes from 1 to 2.
    EXPECT_EQ(rig.codeRequests, 2);
    EXPECT_TRUE(rig.runtime->agents().isEmpty());
}

TEST(MachineChannelRuntime, away_mode_tells_the_other_live_sessions_once) {
    RuntimeRig rig;
    // Sessions count as live through their process, so the test registers with ids of processes
    // that are really running.
    const qint64 pid = QCoreApplication::applicationPid();
    SessionPresence& presence = rig.runtime->presence();
    const QString switcher = presence.registerSession(QStringLiteral("/w/a"), std::nullopt, std::nullopt, pid, QString());
    // One pid is one session: the other is the parent process, alive as long as this test.
    const QString other =
        presence.registerSession(QStringLiteral("/w/b"), std::nullopt, std::nullopt, qint64(getppid()), QString());

    // The result is the number of sessions told. Of the two, the one that switched is left out,
    // giving 1; repeating the call changes nothing and gives 0.
    EXPECT_EQ(runTask(rig.runtime->setAway(true, switcher)), 1);
    EXPECT_EQ(runTask(rig.runtime->setAway(true, switcher)), 0);
    EXPECT_TRUE(rig.runtime->isAway());
    EXPECT_FALSE(rig.runtime->inbox().hasFor(switcher));
    const QList<MachineInboxItem> told = rig.runtime->inbox().takeFor(other);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.first().text.startsWith(QStringLiteral("Your partner has stepped away from this computer.")));

    // No switching session is named this time, so both are told.
    EXPECT_EQ(runTask(rig.runtime->setAway(false)), 2);
    EXPECT_EQ(rig.runtime->inbox().takeFor(switcher).first().text, QStringLiteral("Your partner is back at this computer."));
}

TEST(MachineChannelRuntime, away_mode_and_the_inbox_survive_a_restart) {
    RuntimeRig rig;
    runTask(rig.runtime->start());
    const QString session = rig.runtime->presence().registerSession(QStringLiteral("/w/a"), std::nullopt, std::nullopt,
                                                                    QCoreApplication::applicationPid(), QString());
    // Without a switching session the registered one gets the going-away note too, which is the
    // first of the two items expected below.
    runTask(rig.runtime->setAway(true));
    rig.runtime->inbox().leaveFor(session, QStringLiteral("OWNER_SAID: later"));
    // restart() does not stop the runtime, so it is done here before the new one reads the folder.
    runTask(rig.runtime->stop());

    rig.restart();
    runTask(rig.runtime->start());
    EXPECT_TRUE(rig.runtime->isAway());
    // Items are found again under the session id from the previous run, in the order in which they
    // were left.
    const QList<MachineInboxItem> kept = rig.runtime->inbox().takeFor(session);
    ASSERT_EQ(kept.size(), 2) << "the going-away note and the owner's words";
    EXPECT_EQ(kept.last().text, QStringLiteral("OWNER_SAID: later"));
    EXPECT_TRUE(QFile::exists(rig.roots.path() + "/support/ostrel/usr_1/machine_channel/state.json"));
}

TEST(MachineChannelRuntime, token_expiry_is_read_only_from_a_readable_payload) {
    // Builds three parts joined by dots, of which only the middle one is real. The first and last
    // are single letters, so the expiry must be read without looking at them.
    const auto jwt = [](const QByteArray& payload) {
        return QString::fromLatin1("h." + payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) + ".s");
    };
    // `exp` counts seconds since the epoch, and the result is in UTC.
    EXPECT_EQ(MachineChannelRuntime::jwtExpiry(jwt(R"({"exp": 1767225600})")),
              QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC));
    // In turn: no payload part at all, a payload that is not JSON, an `exp` that is text, and JSON
    // that is not an object. Each gives an empty result and must not throw.
    for (const QString& token : {QStringLiteral("opaque-token"), jwt("not json"), jwt(R"({"exp": "soon"})"), jwt("[1]")})
        EXPECT_FALSE(MachineChannelRuntime::jwtExpiry(token).has_value()) << token.toStdString();
}

TEST(MachineChannelRuntime, uploads_are_typed_by_their_extension) {
    // Only the part after the last dot counts, and its case does not: Photo.JPG is looked up as
    // jpg and a.b.svg as svg. A name without a dot, or with an ending that has no type of its own,
    // falls back to application/octet-stream.
    const QList<std::pair<QString, QString>> cases = {
        {"Photo.JPG", "image/jpeg"},        {"archive.TAR.GZ", "application/octet-stream"},
        {"notes.md", "text/markdown"},      {"Makefile", "application/octet-stream"},
        {"clip.mov", "video/quicktime"},    {"a.b.svg", "image/svg+xml"},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(machineChannelMimeType(name), type) << name.toStdString();
}

}  // namespace
}  // namespace ostrel
