// The renderer on the app's mini browser, and the two memories of the eyes in the preferences store.
#include "app/core/services/mini_browser/mini_browser_service.h"
#include "app/features/local_agents/logic/eyes/eyes_memories.h"
#include "app/features/local_agents/logic/eyes/mini_browser_page_renderer.h"
#include "app/framework/async/run_task.h"
#include "app/framework/prefs/preferences.h"
#include "tests/support/fake_mini_browser_host.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::FakeMiniBrowserHost;

TEST(MiniBrowserPageRenderer, the_browser_page_becomes_the_outcome) {
    MethodChannelBus bus;
    FakeMiniBrowserHost host(bus);
    const QUrl requested(QStringLiteral("https://app.example/feed"));
    // Makes a new renderer and service for each call on the same bus, so the profile choice can
    // differ per render while the host keeps one list of calls.
    const auto render = [&](bool privateProfile) {
        MiniBrowserPageRenderer renderer(std::make_shared<MiniBrowserService>(&bus), privateProfile);
        return runTask(renderer.render(requested));
    };

    // An address from the browser is taken over only if it is a usable absolute one. Otherwise the
    // requested URL stands in: for a missing address, for one with a space in the host, and for
    // "/home", which parses but names no site.
    struct Case {
        const char* name;
        QVariant finalUrl;
        QUrl expected;
    };
    const Case cases[] = {
        {"redirected", QStringLiteral("https://app.example/home"), QUrl(QStringLiteral("https://app.example/home"))},
        {"no address", QString(), requested},
        {"an address that does not parse", QStringLiteral("http://exa mple.com/"), requested},
        {"a relative address", QStringLiteral("/home"), requested},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer of the last row stays in place after the loop and serves the private render
        // below. It refers to an element of `cases`, which lives until the test ends.
        host.answer = [&c](const MethodCall&) {
            return QVariantMap{{QStringLiteral("html"), QStringLiteral("<p>feed</p>")}, {QStringLiteral("finalUrl"), c.finalUrl}};
        };
        const RenderOutcome outcome = render(false);
        const auto* success = std::get_if<RenderSuccess>(&outcome);
        // Ends the test here when the outcome is of another kind, since the lines below read
        // through the pointer.
        ASSERT_NE(success, nullptr);
        EXPECT_EQ(success->html, QStringLiteral("<p>feed</p>"));
        EXPECT_EQ(success->finalUrl, c.expected);
    }

    // The page script goes with every render, and a private renderer asks for the private profile.
    render(true);
    // This is a reference into the host's list, so it is used up before the next render can add a
    // call.
    const MethodCall& last = host.calls.last();
    EXPECT_EQ(last.stringArgument(QStringLiteral("script")), kPageRenderScript());
    EXPECT_TRUE(kPageRenderScript().contains(QStringLiteral("window.__ostrelEyes = html")));
    EXPECT_EQ(last.boolArgument(QStringLiteral("private")), true);
    // The first call came from a renderer without the private profile, which shows that the flag
    // follows the renderer and is not fixed.
    EXPECT_EQ(host.calls.first().boolArgument(QStringLiteral("private")), false);

    // An error from the platform must become an outcome and not escape from the task. It is kept
    // apart from the bus without a host below, where there is no browser to ask at all.
    host.answer = [](const MethodCall&) -> QVariant { throw PlatformException(QStringLiteral("TIMEOUT")); };
    EXPECT_TRUE(std::holds_alternative<RenderFailed>(render(false)));
    MethodChannelBus bare;
    MiniBrowserPageRenderer unavailable(std::make_shared<MiniBrowserService>(&bare), false);
    EXPECT_TRUE(std::holds_alternative<RenderUnavailable>(runTask(unavailable.render(requested))));
}

class EyesMemoryTest : public ::testing::Test {
protected:
    // Opens a new store on the same file each time, so a test can read back what an earlier store
    // has written, as a restart would.
    std::shared_ptr<Preferences> openStore() {
        return std::make_shared<Preferences>(dir.filePath(QStringLiteral("preferences.json")), *scheduler);
    }
    // Gives the raw list as it is stored, with a missing one as empty, so tests can check order
    // and unreadable entries that the memories' own results don't show.
    QStringList stored(const QString& key) const { return preferences->getStringList(key).value_or(QStringList()); }

    // The order of these three fields matters: openStore() runs while `preferences` is being
    // initialized and already uses the directory and the scheduler. In the reverse order at the
    // end, the fixture lets go of its store before the scheduler that the store was given.
    QTemporaryDir dir;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<Preferences> preferences = openStore();
};

TEST_F(EyesMemoryTest, the_render_memory_keeps_the_newest_200_hosts_once_each) {
    SharedPreferencesRenderMemory memory(preferences);
    QStringList hosts;
    for (int i = 0; i < 200; ++i) hosts << QStringLiteral("h%1.example").arg(i);
    // The list is written after the memory was made, so the checks below also show that it works
    // from the store's present content and not from a copy taken at the start.
    preferences->setStringList(SharedPreferencesRenderMemory::preferenceKey, hosts);

    // A known host keeps its place and is not moved to the end, and an empty key is ignored, so
    // the list must be unchanged down to its order.
    memory.remember(QStringLiteral("h7.example"));
    memory.remember(QString());
    EXPECT_EQ(stored(SharedPreferencesRenderMemory::preferenceKey), hosts);

    // This would be the 201st host, so the oldest, h0, is dropped from the front and the new one
    // goes to the end.
    memory.remember(QStringLiteral("new.example"));
    const QStringList after = stored(SharedPreferencesRenderMemory::preferenceKey);
    ASSERT_EQ(after.size(), 200);
    EXPECT_EQ(after.first(), QStringLiteral("h1.example"));
    EXPECT_EQ(after.last(), QStringLiteral("new.example"));
    EXPECT_TRUE(memory.hosts().contains(QStringLiteral("new.example")));
    EXPECT_FALSE(memory.hosts().contains(QStringLiteral("h0.example")));

    // It lives in the store's file, for the next start.
    ASSERT_TRUE(preferences->flush());
    EXPECT_EQ(SharedPreferencesRenderMemory(openStore()).hosts(), memory.hosts());
}

TEST_F(EyesMemoryTest, a_stored_value_of_another_kind_reads_as_empty_and_is_left_alone) {
    for (const QString& key : {SharedPreferencesRenderMemory::preferenceKey, SharedPreferencesDoorMemory::preferenceKey})
        preferences->setString(key, QStringLiteral("not a list"));
    SharedPreferencesRenderMemory renders(preferences);
    // This pointer leads to the scheduler's clock but shares ownership of the scheduler itself, so
    // the clock can't go away while the memory holds it.
    SharedPreferencesDoorMemory doors(preferences, std::shared_ptr<const Clock>(scheduler, &scheduler->clock()));

    EXPECT_TRUE(renders.hosts().isEmpty());
    EXPECT_TRUE(doors.doors().isEmpty());
    // Remembering and forgetting both rewrite a list, and here they must write nothing, or the
    // value that was stored under the key would be lost.
    renders.remember(QStringLiteral("a.example"));
    doors.remember(QStringLiteral("a.example"));
    doors.forget(QStringLiteral("a.example"));
    for (const QString& key : {SharedPreferencesRenderMemory::preferenceKey, SharedPreferencesDoorMemory::preferenceKey})
        EXPECT_EQ(preferences->getString(key), QStringLiteral("not a list"));
}

TEST_F(EyesMemoryTest, the_door_memory_holds_one_entry_per_site_and_keeps_what_it_cannot_read) {
    using namespace std::chrono_literals;
    SharedPreferencesDoorMemory memory(preferences, std::shared_ptr<const Clock>(scheduler, &scheduler->clock()));
    // Four ways in which an entry can't be read: no site before the bar, no bar, a time with a
    // letter in it, and no time. None may show up as a door, and none may be dropped when the list
    // is rewritten.
    const QStringList unreadable = {QStringLiteral("|1700000000000"), QStringLiteral("no-time"),
                                    QStringLiteral("bad.example|12x"), QStringLiteral("bare.example|")};
    // "a|b.example|2000" has a bar in the site itself, so the time is what follows the last bar.
    preferences->setStringList(SharedPreferencesDoorMemory::preferenceKey,
                               unreadable + QStringList{QStringLiteral("old.example|1000"),
                                                        QStringLiteral("a|b.example|2000")});

    // Taken before the first remember, so the expected times follow from it: other.example at
    // 5,000 ms later, and the second visit to site.example at 10,000 ms.
    const qint64 first = scheduler->nowMs();
    memory.remember(QStringLiteral("site.example"));
    scheduler->advance(5s);
    memory.remember(QStringLiteral("other.example"));
    scheduler->advance(5s);
    memory.remember(QStringLiteral("site.example"));
    memory.remember(QString());

    const qint64 now = scheduler->nowMs();
    // The second visit replaces the first entry of site.example and goes to the end with the new
    // time, unlike the render memory, where a known host stays put. The empty key added nothing.
    const QStringList rewritten = unreadable + QStringList{QStringLiteral("old.example|1000"),
                                                           QStringLiteral("a|b.example|2000"),
                                                           QStringLiteral("other.example|%1").arg(first + 5000),
                                                           QStringLiteral("site.example|%1").arg(now)};
    EXPECT_EQ(stored(SharedPreferencesDoorMemory::preferenceKey), rewritten);
    // The doors come out newest first, the reverse of the stored order, and the unreadable entries
    // are left out.
    const QList<OpenedDoor> expected = {
        {QStringLiteral("site.example"), QDateTime::fromMSecsSinceEpoch(now)},
        {QStringLiteral("other.example"), QDateTime::fromMSecsSinceEpoch(first + 5000)},
        {QStringLiteral("a|b.example"), QDateTime::fromMSecsSinceEpoch(2000)},
        {QStringLiteral("old.example"), QDateTime::fromMSecsSinceEpoch(1000)},
    };
    EXPECT_EQ(memory.doors(), expected);

    // Forgetting matches the whole site, bars included, and takes out just that entry; the
    // unreadable ones and the other sites keep their order.
    memory.forget(QStringLiteral("site.example"));
    memory.forget(QStringLiteral("a|b.example"));
    const QStringList forgotten =
        unreadable + QStringList{QStringLiteral("old.example|1000"), QStringLiteral("other.example|%1").arg(first + 5000)};
    EXPECT_EQ(stored(SharedPreferencesDoorMemory::preferenceKey), forgotten);
}

}  // namespace
}  // namespace ostrel
