/*
 * Checks the list of recently opened hosts from its JSON form up to the controller that the rest
 * of the app reads. The fixture puts a fake scheduler, window list and runtime registry into a
 * provider container, next to preferences kept in a temporary folder. Some tests call the store
 * directly; others go through the controller and then read the store or the raw preferences, which
 * works because all of them share one Preferences object. Time moves only when a test advances the
 * scheduler, and a change of user needs the event loop drained before the controllers are read
 * again.
 */
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/neighbour_service_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/services/glimlet/glimlet_entries_controller.h"
#include "app/core/services/glimlet/glimlet_windows.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "tests/support/fakes/fake_platform_services.h"
#include "tests/support/qt_printers.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// The LL suffix keeps products in 64 bits: thirty days are 2,592,000,000 ms, more than a 32-bit
// int can hold.
constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;

// First and last opening get the same time, so a test that needs them apart sets one afterwards.
// An entry without an owner argument belongs to no agent.
GlimletEntry entryOf(const QString& host, qint64 openedAtMs, const QString& owner = {}) {
    return {.host = host,
            .name = host,
            .lastUrl = QStringLiteral("https://") + host + QStringLiteral("/"),
            .lastOpenedAtMs = openedAtMs,
            .firstOpenedAtMs = openedAtMs,
            .ownerAgentId = owner};
}

// Keeps the order of the entries, so comparing the result checks the order as well as the content.
QStringList hostsOf(const QList<GlimletEntry>& entries) {
    QStringList hosts;
    for (const GlimletEntry& entry : entries) hosts.append(entry.host);
    return hosts;
}

// Stands in for the real windows: a test sets open and focused by hand, and each close is noted in
// closed, with "*" for closing all of them. The signal goes out after the sets are updated, so a
// listener that asks for the open hosts gets the new state.
class FakeGlimletWindows final : public GlimletWindows {
public:
    QSet<QString> openHosts() const override { return open; }
    std::optional<QString> focusedHost() const override { return focused; }
    // The host is noted even when it has no open window, so closed tells what was asked for and
    // not what was open.
    void closeByHost(const QString& host) override {
        closed.append(host);
        open.remove(host);
        Q_EMIT changed();
    }
    void closeAll() override {
        closed.append(QStringLiteral("*"));
        open.clear();
        focused.reset();
        Q_EMIT changed();
    }
    QSet<QString> open;
    std::optional<QString> focused;
    QStringList closed;
};

class GlimletEntriesTest : public ::testing::Test {
protected:
    // The user is set before the container is handed out, so a controller first read from it
    // starts with the list of u1. Fakes a test wants to be seen at the start must be filled before
    // that first read.
    std::unique_ptr<ProviderContainer> makeContainer() {
        auto container = std::make_unique<ProviderContainer>(std::vector<Override>{
            preferencesStoreProvider.overrideWithValue(preferences),
            schedulerProvider.overrideWithValue(std::static_pointer_cast<Scheduler>(scheduler)),
            glimletRuntimeRegistryProvider.overrideWithValue(std::static_pointer_cast<GlimletRuntimeRegistry>(registry)),
            glimletWindowsProvider.overrideWithValue(std::static_pointer_cast<GlimletWindows>(windows))});
        setCurrentUserId(*container, QStringLiteral("u1"));
        return container;
    }
    // Reads the stored strings directly, because loadRecent would prune the list first and hide
    // what is really kept. A missing key counts as an empty list.
    QStringList storedRecent(const QString& userId) const {
        return preferences->getStringList(SharedPreferencesGlimletEntryStore::recentKey(userId)).value_or(QStringList());
    }

    // The order of these fields matters: preferences takes its file path from dir and a reference
    // to the scheduler, and the store takes both shared pointers. Being first, dir is also
    // destroyed last.
    QTemporaryDir dir;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(dir.filePath(QStringLiteral("preferences.json")), *scheduler);
    SharedPreferencesGlimletEntryStore store{preferences, scheduler};
    std::shared_ptr<fakes::FakeGlimletRuntimeRegistry> registry = std::make_shared<fakes::FakeGlimletRuntimeRegistry>();
    std::shared_ptr<FakeGlimletWindows> windows = std::make_shared<FakeGlimletWindows>();
};

// The whole text is compared, so a renamed key or a changed key order fails as well as a wrong
// value. The two times differ, 20 and 10, so that swapping them would be noticed.
TEST_F(GlimletEntriesTest, entries_write_their_fixed_json_form_and_read_tolerantly) {
    GlimletEntry full = entryOf(QStringLiteral("a.test"), 20, QStringLiteral("agent"));
    full.iconUrl = QStringLiteral("https://a.test/i.png");
    full.firstOpenedAtMs = 10;
    full.resolvedName = QStringLiteral("A");
    EXPECT_EQ(dumpJsonString(full.toJson()),
              QStringLiteral(R"({"host":"a.test","name":"a.test","iconUrl":"https://a.test/i.png","lastUrl":"https://a.test/",)"
                             R"("lastOpenedAtMs":20,"ownerAgentId":"agent","resolvedName":"A","firstOpenedAtMs":10})"));
    EXPECT_TRUE(GlimletEntry::fromJson(full.toJson())->sameAs(full));

    // An empty name falls back to the host, and an icon of the wrong type, here the number 3,
    // reads as empty instead of spoiling the entry.
    const std::optional<GlimletEntry> sparse = GlimletEntry::fromJson(
        *parseJson(R"({"host":"b.test","name":"","lastUrl":"https://b.test/x","lastOpenedAtMs":7,"iconUrl":3})"));
    ASSERT_TRUE(sparse);
    EXPECT_EQ(sparse->name, QStringLiteral("b.test"));
    EXPECT_EQ(sparse->firstOpenedAtMs, 7) << "without a first-opened time the last one stands in";
    EXPECT_EQ(sparse->iconUrl, QString());
    // All four are valid JSON but no usable entry: an empty URL, an empty host, no host at all,
    // and an array in place of an object.
    for (const char* bad : {R"({"host":"c.test","lastUrl":""})", R"({"host":"","lastUrl":"https://c/"})",
                            R"({"lastUrl":"https://c/"})", R"(["host"])"}) {
        EXPECT_FALSE(GlimletEntry::fromJson(*parseJson(bad))) << bad;
    }
}

TEST_F(GlimletEntriesTest, the_recent_list_keeps_eight_and_prunes_what_is_older_than_thirty_days) {
    const qint64 now = scheduler->nowMs();
    // All nine share one time, so the order can only come from the order of recording. The ninth
    // pushes out h1.
    for (int i = 1; i <= 9; ++i) runTask(store.recordOpened(QStringLiteral("u1"), entryOf(QStringLiteral("h%1").arg(i), now)));
    EXPECT_EQ(hostsOf(runTask(store.loadRecent(QStringLiteral("u1")))),
              (QStringList{"h9", "h8", "h7", "h6", "h5", "h4", "h3", "h2"}));
    // Opening a host again moves it to the front and adds no second entry, so h2 keeps its place
    // at the end of the eight.
    runTask(store.recordOpened(QStringLiteral("u1"), entryOf(QStringLiteral("h5"), now)));
    EXPECT_EQ(hostsOf(runTask(store.loadRecent(QStringLiteral("u1")))),
              (QStringList{"h5", "h9", "h8", "h7", "h6", "h4", "h3", "h2"}));

    // Stored by hand: one exactly 30 days old, one a millisecond older, plus elements to skip.
    preferences->setStringList(SharedPreferencesGlimletEntryStore::recentKey(QStringLiteral("u2")),
                               {dumpJsonString(entryOf(QStringLiteral("kept"), now - 30 * kDayMs).toJson()),
                                QStringLiteral("{not json"),
                                dumpJsonString(entryOf(QStringLiteral("old"), now - 30 * kDayMs - 1).toJson()),
                                QStringLiteral(R"({"host":"nourl","lastUrl":""})")});
    // The age limit is inclusive: exactly 30 days stays, one millisecond more goes. The broken
    // string and the entry without a URL are skipped without losing the rest.
    EXPECT_EQ(hostsOf(runTask(store.loadRecent(QStringLiteral("u2")))), QStringList{"kept"});
    EXPECT_EQ(storedRecent(QStringLiteral("u2")).size(), 1) << "the pruned list is written back";
    EXPECT_EQ(storedRecent(QStringLiteral("u1")).size(), 8) << "another user's list is untouched";
}

// Both tasks are started before either is awaited. If each read the list before the other had
// written it, the later write would drop the earlier host.
TEST_F(GlimletEntriesTest, two_openings_started_together_both_land) {
    const qint64 now = scheduler->nowMs();
    auto first = store.recordOpened(QStringLiteral("u1"), entryOf(QStringLiteral("a.test"), now));
    auto second = store.recordOpened(QStringLiteral("u1"), entryOf(QStringLiteral("b.test"), now));
    (void)runTask(std::move(first));
    (void)runTask(std::move(second));
    EXPECT_EQ(hostsOf(runTask(store.loadRecent(QStringLiteral("u1")))), (QStringList{"b.test", "a.test"}));
}

TEST_F(GlimletEntriesTest, list_functions_group_order_and_key_hosts) {
    const QList<GlimletEntry> entries{entryOf("a", 5, "x"), entryOf("b", 3), entryOf("c", 3, "y"), entryOf("d", 1, "z"),
                                      entryOf("e", 9, "x")};
    // The wanted order names z twice and an agent without entries: z still gives one group and
    // gone gives none. The agents not named follow as they first appear, x then y, and the entry
    // without an owner comes last although it is second in the input.
    const QList<GlimletAgentGroup> groups = groupGlimletByAgent(entries, {QStringLiteral("z"), QStringLiteral("gone"), QStringLiteral("z")});
    ASSERT_EQ(groups.size(), 4);
    EXPECT_EQ(groups[0].agentId, QStringLiteral("z"));
    EXPECT_EQ(groups[1].agentId, QStringLiteral("x"));
    EXPECT_EQ(hostsOf(groups[1].entries), (QStringList{"a", "e"}));
    EXPECT_EQ(groups[2].agentId, QStringLiteral("y"));
    EXPECT_EQ(groups[3].agentId, QString());
    // b and c share the time 3 and keep their input order, so the sort has to be stable.
    EXPECT_EQ(hostsOf(orderedByFirstOpened(entries)), (QStringList{"d", "b", "c", "a", "e"}));

    struct HostCase {
        QString url;
        std::optional<QString> key;
    };
    // The key is trimmed, put in lower case and stripped of scheme and path. Text without a host,
    // such as a mail address, gives no key.
    const QList<HostCase> keys{{QStringLiteral("  https://App-X1.Example.COM/p  "), QStringLiteral("app-x1.example.com")},
                               {QStringLiteral("not a url"), std::nullopt},
                               {QStringLiteral("mailto:someone@example.com"), std::nullopt}};
    for (const HostCase& c : keys) EXPECT_EQ(glimletHostKey(c.url), c.key) << c.url.toStdString();
}

TEST_F(GlimletEntriesTest, reopening_keeps_what_an_empty_argument_does_not_replace) {
    auto container = makeContainer();
    GlimletEntriesController& entries = container->read(glimletEntriesControllerProvider);
    const qint64 first = scheduler->nowMs();
    runTask(entries.recordOpened(QStringLiteral("https://Todo.Test/a"), QStringLiteral("Todo"),
                                 QStringLiteral("https://todo.test/i.png"), QStringLiteral("agent-1")));
    // The host is written in another case on purpose and must still find the entry. The empty icon
    // leaves the stored one in place.
    runTask(entries.recordResolvedIdentity(QStringLiteral("TODO.test"), QStringLiteral("Page Todo"), QString()));
    scheduler->advance(std::chrono::minutes(5));
    // Only the URL is given, so name, icon and owner arrive empty and must not wipe what is
    // stored. Five minutes have passed, so the last opening moves by 300,000 ms while the first
    // one stays.
    runTask(entries.recordOpened(QStringLiteral("https://todo.test/b")));

    const std::optional<GlimletEntry> entry = entries.entryForUrl(QStringLiteral("https://TODO.test/anything"));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, QStringLiteral("Todo"));
    EXPECT_EQ(entry->iconUrl, QStringLiteral("https://todo.test/i.png"));
    EXPECT_EQ(entry->ownerAgentId, QStringLiteral("agent-1"));
    EXPECT_EQ(entry->resolvedName, QStringLiteral("Page Todo"));
    EXPECT_EQ(entry->lastUrl, QStringLiteral("https://todo.test/b"));
    EXPECT_EQ(entry->firstOpenedAtMs, first);
    EXPECT_EQ(entry->lastOpenedAtMs, first + 5 * 60 * 1000);
    EXPECT_EQ(entries.state().openedHosts(), QSet<QString>{QStringLiteral("todo.test")});

    // The same identity again writes nothing.
    QSignalSpy writes(preferences.get(), &Preferences::changed);
    // Both spies are created after the earlier writes, so they count only what the repeated call
    // causes.
    QSignalSpy changes(&entries, &NotifierBase::changed);
    runTask(entries.recordResolvedIdentity(QStringLiteral("todo.test"), QStringLiteral("Page Todo"), QString()));
    EXPECT_EQ(writes.count(), 0);
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(GlimletEntriesTest, each_user_sees_only_their_own_entries) {
    auto container = makeContainer();
    runTask(container->read(glimletEntriesControllerProvider).recordOpened(QStringLiteral("https://mine.test/")));
    runTask(container->read(glimletDesktopOrderProvider).setOrder({QStringLiteral("agent-1")}));

    setCurrentUserId(*container, QStringLiteral("u2"));
    // Lets the change of user reach the controllers; the reads that follow must show the list of
    // u2 and not the one loaded for u1.
    drainEvents();
    EXPECT_TRUE(container->read(glimletEntriesControllerProvider).state().recent.isEmpty());
    EXPECT_TRUE(container->read(glimletDesktopOrderProvider).state().isEmpty());
    runTask(container->read(glimletEntriesControllerProvider).recordOpened(QStringLiteral("https://theirs.test/")));

    // An empty id means that nobody is signed in.
    setCurrentUserId(*container, QString());
    drainEvents();
    GlimletEntriesController& signedOut = container->read(glimletEntriesControllerProvider);
    EXPECT_TRUE(signedOut.state().recent.isEmpty());
    runTask(signedOut.recordOpened(QStringLiteral("https://nobody.test/")));
    EXPECT_TRUE(signedOut.state().recent.isEmpty()) << "nothing is recorded without a signed-in user";

    setCurrentUserId(*container, QStringLiteral("u1"));
    drainEvents();
    EXPECT_EQ(hostsOf(container->read(glimletEntriesControllerProvider).state().recent), QStringList{"mine.test"});
    EXPECT_EQ(container->read(glimletDesktopOrderProvider).state(), QStringList{"agent-1"});
    // Only theirs.test is there, so neither the opening while signed out nor the return to u1
    // touched the list of u2.
    EXPECT_EQ(storedRecent(QStringLiteral("u2")).size(), 1);
}

TEST_F(GlimletEntriesTest, removing_an_agents_glimlets_closes_their_windows_but_reconciling_does_not) {
    windows->open = {QStringLiteral("a1.test"), QStringLiteral("other.test")};
    windows->focused = QStringLiteral("a1.test");
    registry->hosts = {QStringLiteral("warm.test")};
    auto container = makeContainer();
    GlimletEntriesController& entries = container->read(glimletEntriesControllerProvider);
    // Warm hosts join the open windows with the hosts of the runtime registry, while active hosts
    // hold only the focused window.
    EXPECT_EQ(entries.state().warmHosts, (QSet<QString>{"a1.test", "other.test", "warm.test"}));
    EXPECT_EQ(entries.state().activeHosts, QSet<QString>{"a1.test"});

    // The first letter picks the owner: two hosts for agent-a, one for agent-b, and free.test for
    // nobody.
    for (const char* host : {"a1.test", "a2.test", "b1.test", "free.test"}) {
        const QString owner = QString::fromUtf8(host).startsWith('a') ? QStringLiteral("agent-a")
                              : QString::fromUtf8(host).startsWith('b') ? QStringLiteral("agent-b")
                                                                        : QString();
        runTask(entries.recordOpened(QStringLiteral("https://") + QString::fromUtf8(host) + QStringLiteral("/"), {}, {}, owner));
    }

    // The list names what the agent still has, so a2.test goes and a1.test stays. Hosts of agent-b
    // and of nobody are not touched, although they are not in the list either.
    runTask(entries.reconcileOwnedAgentGlimlet(QStringLiteral("agent-a"), {QStringLiteral("a1.test")}));
    EXPECT_EQ(hostsOf(entries.state().recent), (QStringList{"free.test", "b1.test", "a1.test"}));
    EXPECT_TRUE(windows->closed.isEmpty());

    // Takes away what the agent owns, a1.test, and also the host passed along, free.test, which
    // has no owner.
    runTask(entries.removeOwnedByAgent(QStringLiteral("agent-a"), {QStringLiteral("free.test")}));
    EXPECT_EQ(hostsOf(entries.state().recent), QStringList{"b1.test"});
    // Sorted because the order in which the windows close does not matter here.
    windows->closed.sort();
    EXPECT_EQ(windows->closed, (QStringList{"a1.test", "free.test"}));
    // a1.test leaves the warm hosts through the signal of the fake windows; the other window and
    // the registry's host remain.
    EXPECT_EQ(entries.state().warmHosts, (QSet<QString>{"other.test", "warm.test"}));
    EXPECT_EQ(hostsOf(runTask(store.loadRecent(QStringLiteral("u1")))), QStringList{"b1.test"});

    entries.closeAllRunning();
    EXPECT_EQ(registry->evicted.last(), QStringLiteral("*"));
    EXPECT_EQ(windows->closed.last(), QStringLiteral("*"));
    EXPECT_TRUE(entries.state().warmHosts.isEmpty());
    EXPECT_TRUE(entries.state().activeHosts.isEmpty());
}

}  // namespace
}  // namespace ostrel
