/*
 * Checks how a notifier stores, shares and drops the results of host probes, and how those results
 * become English texts. The notifier tests start a probe on a fake host that hangs on a gate, look
 * at the notifier's state meanwhile, then open the gate and run the returned task to its end. That
 * order matters, because running the task with the gate still shut would wait for a result that
 * nobody delivers. Two host variants report an early version or checkup progress ahead of the
 * wait. The text tests need no host and compare tables of inputs with expected strings.
 */
#include "app/features/local_agents/logic/host_checkup_copy.h"
#include "app/features/local_agents/logic/host_probe_copy.h"
#include "app/features/local_agents/logic/host_probe_provider.h"

#include "app/framework/async/event_loop.h"
#include "app/framework/async/run_task.h"
#include "app/l10n/app_localizations.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

const AppLocalizations& probeEnglish() { return lookupAppLocalizations(u"en"); }

/// A host whose probe waits until the test opens its gate. Staged and checkup variants report
/// their early version or progress before waiting.
class GatedHost : public LocalAgentHost {
public:
    explicit GatedHost(QString id) : m_id(std::move(id)) {}

    QString id() const override { return m_id; }
    QString displayName() const override { return m_id; }
    LocalAgentServiceKind serviceKind() const override { return LocalAgentServiceKind::openSourceCli; }
    LocalAgentServiceCredit serviceCredit() const override { return LocalAgentServiceCredit::ownIdentity; }
    bool hasOwnWebTools() const override { return false; }
    bool needsListingToken() const override { return false; }
    // A QCoro task starts running when it is called, so the count rises before the first
    // suspension. That lets a test read `probes` while the gate is still shut and nobody has
    // awaited the task.
    QCoro::Task<HostProbe> probe() override {
        ++probes;
        auto waiting = gate->wait();
        co_return co_await waiting;
    }
    QCoro::Task<HostTurn> run(HostRunRequest) override { co_return HostTurn{}; }

    // Hands the outcome to whatever waits on the gate. The gate is made once with the host and
    // never renewed, so a test opens each host once.
    void open(HostProbe result) { gate->resolve(std::move(result)); }

    int probes = 0;
    std::shared_ptr<SharedCompletion<HostProbe>> gate = std::make_shared<SharedCompletion<HostProbe>>();

private:
    QString m_id;
};

// Calls the version callback synchronously, before the wait, so the version is already in the
// notifier's state when `probeSingle` returns to the test. The wait goes through `probe()`, which
// keeps the probe count and the gate working as in the base class.
class StagedGatedHost final : public GatedHost, public StagedProbeHost {
public:
    using GatedHost::GatedHost;
    QCoro::Task<HostProbe> probeStaged(std::function<void(const QString&)> onVersion) override {
        onVersion(QStringLiteral("1.2.0"));
        QCoro::Task<HostProbe> waiting = probe();
        co_return co_await std::move(waiting);
    }
};

// Turns the single gated outcome into a checkup. A failed outcome becomes an exception carrying
// its detail, and another outcome becomes a checkup in which the five kinds pass. The version of
// the opened outcome is ignored: opening with 1.2.0 still yields 0.9, so a test can tell that the
// notifier built its probe from the checkup.
class CheckupGatedHost final : public GatedHost, public CheckupHost {
public:
    using GatedHost::GatedHost;
    QCoro::Task<HostCheckup> checkup(std::function<void(const HostCheckup&)> onProgress,
                                     std::shared_ptr<ToolSurfaceProbe> toolSurface) override {
        // Kept so that a test can compare it with the tool surface given to the notifier's
        // constructor.
        receivedToolSurface = toolSurface;
        // Progress goes out before the wait, so a pending checkup is visible for as long as the
        // gate stays shut.
        onProgress(HostCheckup::pending());
        QCoro::Task<HostProbe> waiting = probe();
        const HostProbe outcome = co_await std::move(waiting);
        if (outcome.state == HostProbeState::failed) throw AppException(outcome.detail.value_or(QString()));
        HostCheckup done = HostCheckup::pending();
        for (HostCheckKind kind : {HostCheckKind::executable, HostCheckKind::login, HostCheckKind::connectivity,
                                   HostCheckKind::roundTrip, HostCheckKind::toolSurface}) {
            // `withCheck` returns a new checkup, so the result has to be assigned back or the
            // check would be lost.
            done = done.withCheck(HostCheck{.kind = kind, .status = HostCheckStatus::pass}, QStringLiteral("0.9"));
        }
        co_return done;
    }
    std::shared_ptr<ToolSurfaceProbe> receivedToolSurface;
};

class NeverObservingProbe final : public ToolSurfaceProbe {
public:
    QCoro::Task<std::optional<ToolSurfaceObservation>> observe(ToolSurfaceTrial) override { co_return std::nullopt; }
};

// Has the same version as the early one from `StagedGatedHost`, so the staged test tells the two
// apart by where they are stored, not by their text.
const HostProbe kReady{.state = HostProbeState::ready, .version = QStringLiteral("1.2.0")};

// Two single probes and a refresh overlap on one host. The second `probeSingle` joins the running
// probe and receives the same result, while `refresh` leaves the host alone, so the count stays at
// 1 before and after the gate opens.
TEST(HostProbeNotifier, callers_share_one_probe) {
    auto host = std::make_shared<GatedHost>("codex");
    LocalAgentHostProbeNotifier notifier([host] { return LocalAgentHostList{host}; }, true, nullptr);

    QCoro::Task<std::optional<HostProbe>> first = notifier.probeSingle(host);
    QCoro::Task<std::optional<HostProbe>> second = notifier.probeSingle(host);
    QCoro::Task<void> refreshing = notifier.refresh();
    EXPECT_EQ(host->probes, 1);
    EXPECT_TRUE(notifier.state().isProbingHost("codex"));

    host->open(kReady);
    EXPECT_EQ(runTask(std::move(first)), kReady);
    EXPECT_EQ(runTask(std::move(second)), kReady);
    runTask(std::move(refreshing));
    EXPECT_EQ(host->probes, 1) << "refresh skips a host whose probe runs";
    EXPECT_EQ(notifier.state().forHost("codex"), kReady);
    EXPECT_FALSE(notifier.state().isProbingHost("codex"));
    EXPECT_EQ(notifier.state().readiness(), (QHash<QString, bool>{{"codex", true}}));
}

// Neither gate is open when the counts are added up, so a sum of 2 proves that the second probe
// did not wait for the first. The gates then open in reverse order, b before a, and each result
// still lands under its own host id.
TEST(HostProbeNotifier, refresh_probes_every_added_host_at_once) {
    auto a = std::make_shared<GatedHost>("a");
    auto b = std::make_shared<GatedHost>("b");
    LocalAgentHostProbeNotifier notifier([a, b] { return LocalAgentHostList{a, b}; }, true, nullptr);
    QCoro::Task<void> refreshing = notifier.refresh();
    EXPECT_EQ(a->probes + b->probes, 2) << "both started before either finished";
    b->open(HostProbe{.state = HostProbeState::notInstalled, .detail = QStringLiteral("not found")});
    a->open(kReady);
    runTask(std::move(refreshing));
    EXPECT_EQ(notifier.state().readiness(), (QHash<QString, bool>{{"a", true}, {"b", false}}));
}

// With the flag off, both entry points finish without a gate being opened: `refresh` simply
// completes and `probeSingle` gives an empty optional. The state stays equal to a default one, so
// nothing is marked as probing either.
TEST(HostProbeNotifier, disabled_local_agents_probe_nothing) {
    auto host = std::make_shared<GatedHost>("codex");
    LocalAgentHostProbeNotifier notifier([host] { return LocalAgentHostList{host}; }, false, nullptr);
    runTask(notifier.refresh());
    EXPECT_FALSE(runTask(notifier.probeSingle(host)));
    EXPECT_EQ(host->probes, 0);
    EXPECT_EQ(notifier.state(), LocalAgentHostProbes{});
}

// Evicting a host must also cut off the probe that is still running for it, or its late result
// would bring the host back into the state. Runs once with a staged host and once with a checkup
// host, since each puts something different into the state early.
TEST(HostProbeNotifier, eviction_during_a_probe_stores_nothing) {
    const std::shared_ptr<GatedHost> hosts[] = {std::make_shared<StagedGatedHost>("dsh"),
                                                std::make_shared<CheckupGatedHost>("codex")};
    for (const std::shared_ptr<GatedHost>& host : hosts) {
        LocalAgentHostProbeNotifier notifier([host] { return LocalAgentHostList{host}; }, true, nullptr);
        QCoro::Task<std::optional<HostProbe>> probing = notifier.probeSingle(host);
        // Makes the later comparison meaningful: there has to be something in the state for the
        // eviction to remove.
        EXPECT_NE(notifier.state(), LocalAgentHostProbes{}) << "an early version or checkup shows";

        notifier.evict(host->id());
        EXPECT_EQ(notifier.state(), LocalAgentHostProbes{}) << host->id().toStdString();
        host->open(kReady);
        EXPECT_TRUE(runTask(std::move(probing))) << "the caller still gets its answer";
        // Lets work still queued on the event loop run first, so that a late write would show up
        // in the comparison below.
        drainEvents();
        EXPECT_EQ(notifier.state(), LocalAgentHostProbes{}) << host->id().toStdString() << ": no result, no late checkup";
    }
}

// Follows what a turn learned about the program through four situations: during a probe it is
// ignored, after a probe a missing program replaces the stored result, a found program removes
// that result again, and a disabled notifier records nothing.
TEST(HostProbeNotifier, a_turn_that_found_no_program_shows_the_host_not_installed_at_once) {
    auto host = std::make_shared<CheckupGatedHost>("codex");
    LocalAgentHostProbeNotifier notifier([host] { return LocalAgentHostList{host}; }, true, nullptr);
    QCoro::Task<std::optional<HostProbe>> probing = notifier.probeSingle(host);
    notifier.noteProgramFound("codex", false);
    EXPECT_FALSE(notifier.state().forHost("codex")) << "a probe that runs tells for itself";
    host->open(kReady);
    runTask(std::move(probing));
    // Confirms that a passed checkup is stored; without it, the later check that the checkup is
    // gone would prove nothing.
    ASSERT_TRUE(notifier.state().checkupFor("codex"));

    notifier.noteProgramFound("codex", false);
    EXPECT_EQ(notifier.state().forHost("codex"), HostProbe{.state = HostProbeState::notInstalled});
    EXPECT_FALSE(notifier.state().checkupFor("codex")) << "the passed checkup of before no longer holds";
    EXPECT_EQ(host->probes, 1) << "no probe of its own";

    // This host has no stored state. Reporting its program as found must not create an entry, as
    // the last check of this group shows.
    notifier.noteProgramFound("claudecode", true);
    notifier.noteProgramFound("codex", true);
    EXPECT_FALSE(notifier.state().forHost("codex")) << "a turn that ran it again drops the stale state";
    EXPECT_FALSE(notifier.state().forHost("claudecode"));

    LocalAgentHostProbeNotifier off([host] { return LocalAgentHostList{host}; }, false, nullptr);
    off.noteProgramFound("codex", false);
    EXPECT_EQ(off.state(), LocalAgentHostProbes{});
}

// The early version has its own slot, `detectedVersionFor`, apart from the result in `forHost`. It
// fills while the probe hangs and empties once the result is stored, so a reader does not see both
// at the same time.
TEST(HostProbeNotifier, an_early_version_shows_while_probing_then_clears) {
    auto host = std::make_shared<StagedGatedHost>("dsh");
    LocalAgentHostProbeNotifier notifier([host] { return LocalAgentHostList{host}; }, true, nullptr);
    QCoro::Task<std::optional<HostProbe>> probing = notifier.probeSingle(host);
    EXPECT_EQ(notifier.state().detectedVersionFor("dsh"), QStringLiteral("1.2.0"));
    host->open(kReady);
    runTask(std::move(probing));
    EXPECT_FALSE(notifier.state().detectedVersionFor("dsh"));
    EXPECT_EQ(notifier.state().forHost("dsh"), kReady);
}

TEST(HostProbeNotifier, checkups_are_published_and_a_throwing_one_fails) {
    auto toolSurface = std::make_shared<NeverObservingProbe>();
    auto good = std::make_shared<CheckupGatedHost>("codex");
    auto bad = std::make_shared<CheckupGatedHost>("codex#2");
    // The host list is empty on purpose: `probeSingle` works with the host it is given and does
    // not look it up in the list.
    LocalAgentHostProbeNotifier notifier([] { return LocalAgentHostList{}; }, true, toolSurface);

    QCoro::Task<std::optional<HostProbe>> goodProbe = notifier.probeSingle(good);
    QCoro::Task<std::optional<HostProbe>> badProbe = notifier.probeSingle(bad);
    EXPECT_EQ(good->receivedToolSurface, toolSurface);
    EXPECT_EQ(notifier.state().checkupFor("codex"), HostCheckup::pending()) << "progress shows while it runs";

    good->open(kReady);
    // The checkup host throws this detail as an exception. The notifier catches it and returns a
    // failed probe with the same text, so the awaiting caller gets a value and not an exception.
    bad->open(HostProbe{.state = HostProbeState::failed, .detail = QStringLiteral("trial crashed")});
    const std::optional<HostProbe> goodResult = runTask(std::move(goodProbe));
    const std::optional<HostProbe> badResult = runTask(std::move(badProbe));

    // Version 0.9 comes from the checks. The 1.2.0 that opened the gate does not get through.
    EXPECT_EQ(goodResult, (HostProbe{.state = HostProbeState::ready, .version = QStringLiteral("0.9")}));
    ASSERT_TRUE(notifier.state().checkupFor("codex"));
    EXPECT_FALSE(notifier.state().checkupFor("codex")->firstFailure()) << "the final checkup stays";
    EXPECT_EQ(badResult, (HostProbe{.state = HostProbeState::failed, .detail = QStringLiteral("trial crashed")}));
    // The pending checkup published as progress is removed as well, so a failed host is not left
    // looking as if its checkup still ran.
    EXPECT_FALSE(notifier.state().checkupFor("codex#2")) << "a throwing checkup leaves none";
    EXPECT_EQ(notifier.state().forHost("codex#2"), badResult);
}

TEST(HostProbeTexts, status_words_titles_and_values) {
    const AppLocalizations& en = probeEnglish();
    const QList<QPair<HostProbeState, QString>> words = {{HostProbeState::ready, "Ready"},
                                                         {HostProbeState::notInstalled, "Not detected"},
                                                         {HostProbeState::notRunning, "Not running"},
                                                         {HostProbeState::needsLogin, "Needs sign-in"},
                                                         {HostProbeState::failed, "Check failed"}};
    for (const auto& [state, word] : words) EXPECT_EQ(hostProbeStatusWord(en, state), word);

    const QList<QPair<HostCheckKind, QString>> titles = {{HostCheckKind::executable, "Local program"},
                                                         {HostCheckKind::login, "Account sign-in"},
                                                         {HostCheckKind::connectivity, "Network"},
                                                         {HostCheckKind::roundTrip, "Full round-trip"},
                                                         {HostCheckKind::toolSurface, "Ostrel tools"}};
    for (const auto& [kind, title] : titles) EXPECT_EQ(hostCheckTitle(en, kind), title);

    struct ValueCase {
        HostCheckKind kind;
        std::optional<QString> detail;
        QString value;
    };
    // Only a bare number on the tool surface check gets a unit: "12" becomes "12 tools", while "12
    // of 30" stays as it is, and the same "12" on the executable check stays plain. A missing
    // detail and an empty one both give an empty value.
    for (const ValueCase& c : {ValueCase{HostCheckKind::toolSurface, QStringLiteral("12"), "12 tools"},
                               ValueCase{HostCheckKind::toolSurface, QStringLiteral("12 of 30"), "12 of 30"},
                               ValueCase{HostCheckKind::executable, QStringLiteral("12"), "12"},
                               ValueCase{HostCheckKind::login, QString(), QString()},
                               ValueCase{HostCheckKind::login, std::nullopt, QString()}}) {
        EXPECT_EQ(hostCheckValue(en, HostCheck{.kind = c.kind, .detail = c.detail}), c.value);
    }
}

TEST(HostProbeTexts, a_failure_is_shown_as_one_readable_line) {
    struct Case {
        const char* name;
        QString detail;
        QString cause;
    };
    // An empty cause means there is nothing readable to show, as with a record cut off halfway, a
    // list, or a message that is itself a record. The long line is cut to 159 characters plus an
    // ellipsis, 160 in total.
    const QList<Case> cases = {
        {"plain text", "claude --version: timed out", "claude --version: timed out"},
        {"the first line of several", "\n  connect ECONNREFUSED 127.0.0.1:9\n    at TCP.onConnect\n", "connect ECONNREFUSED 127.0.0.1:9"},
        {"a result record", R"({"duration_api_ms":0,"type":"result","is_error":true,"cwd":"/home/me","result":"API Error: 502"})",
         "API Error: 502"},
        {"an error object", R"({"error":{"type":"auth","message":"invalid x-api-key"}})", "invalid x-api-key"},
        {"records that say nothing, then text", "{\"type\":\"system\",\"subtype\":\"init\",\"cwd\":\"/p\"}\nReading prompt from stdin...",
         "Reading prompt from stdin..."},
        {"a record cut short", R"({"duration_api_ms":0,"type":"result","cwd":"/home/me/pro)", QString()},
        {"a list", R"(["Task","Bash"])", QString()},
        {"a message that is a record", R"({"result":"{\"cwd\":\"/home/me\"}"})", QString()},
        {"inner blanks folded", "too\tmany    blanks", "too many blanks"},
        {"a long line", QString(200, u'x'), QString(159, u'x') + QChar(0x2026)},
    };
    for (const Case& c : cases) EXPECT_EQ(hostProbeFailureCause(c.detail), c.cause) << c.name;

    const AppLocalizations& en = probeEnglish();
    // Picks rows by position: index 2 is the result record and index 5 the record cut short. A new
    // row inserted above them shifts both, so add rows at the end or adjust the indexes.
    EXPECT_EQ(hostProbeStatusText(en, HostProbe{.state = HostProbeState::failed, .detail = cases[2].detail}),
              "Check failed API Error: 502");
    EXPECT_EQ(hostProbeStatusText(en, HostProbe{.state = HostProbeState::failed, .detail = cases[5].detail}), "Check failed");
    EXPECT_EQ(hostProbeStatusText(en, HostProbe{.state = HostProbeState::ready, .version = "2.1.3"}), "Ready 2.1.3");
    // Here the detail "x" is left out, unlike for a failed host, whose readable cause follows the
    // status word.
    EXPECT_EQ(hostProbeStatusText(en, HostProbe{.state = HostProbeState::needsLogin, .detail = "x"}), "Needs sign-in");
}

// An empty optional means no hint text at all, which differs from the generic sentence. The
// generic sentence appears where a specific one lacks a part: `runLogin` needs both a login
// command and a terminal program, and `startHost` needs a command. The third `runLogin` row passes
// an empty string as terminal, not an empty optional, and still falls back.
TEST(HostProbeTexts, hint_guidance) {
    const AppLocalizations& en = probeEnglish();
    using H = HostCheckHintKind;
    const QString generic = QStringLiteral("Set it up in a terminal, then check again.");
    struct Case {
        HostCheckHint hint;
        std::optional<QString> login;
        QString subject;
        std::optional<QString> terminal;
        std::optional<QString> text;
    };
    const QList<Case> cases = {
        {{.kind = H::install}, "codex login", "x", "codex", std::nullopt},
        {{.kind = H::pickExecutable}, std::nullopt, QString(), std::nullopt, std::nullopt},
        {{.kind = H::runLogin}, "/login", QString(), "claude",
         "Run claude in a terminal, finish /login, then check again."},
        {{.kind = H::runLogin}, std::nullopt, QString(), "claude", generic},
        {{.kind = H::runLogin}, "/login", QString(), QString(), generic},
        {{.kind = H::setProxyEnv, .subject = "127.0.0.1:7890"}, std::nullopt, "127.0.0.1:7890", std::nullopt,
         "Found your system proxy 127.0.0.1:7890, but it only reads environment variables, not system settings. "
         "Set HTTPS_PROXY, then check again."},
        {{.kind = H::startHost, .command = "dsh serve", .subject = "DeepSeek"}, std::nullopt, "DeepSeek", std::nullopt,
         "DeepSeek is installed but not running. Run dsh serve in a terminal, then come back and re-check."},
        {{.kind = H::startHost, .subject = "DeepSeek"}, std::nullopt, "DeepSeek", std::nullopt, generic},
        {{.kind = H::toolSurfaceMissing}, std::nullopt, QString(), std::nullopt,
         "This service's setup may no longer match its current version. It can still chat, but it cannot send "
         "images, files or voice, and cannot ask you anything."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hostCheckHintText(en, c.hint, c.login, c.subject, c.terminal), c.text) << int(c.hint.kind);
    }
}

}  // namespace
}  // namespace ostrel
