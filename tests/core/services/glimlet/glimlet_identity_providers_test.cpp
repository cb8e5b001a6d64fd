/*
 * Runs the page-identity providers in a real ProviderContainer whose scheduler, preferences,
 * tokens and page fetch are replaced. Every fetch is answered from one shared CountingPages, so a
 * test can swap the page between reads and then check how many fetches ran and which headers they
 * carried. Time moves only when a test advances the fake scheduler, and finished work becomes
 * visible once events are drained, so the tests drain before they look at a result. The entries
 * controller is read from the same container, which lets an opening recorded there reach the
 * fetch.
 */
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/network/service_endpoints.h"
#include "app/core/network/session_tokens.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/neighbour_service_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/session_providers.h"
#include "app/core/services/glimlet/glimlet_entries_controller.h"
#include "app/core/services/glimlet/glimlet_identity_providers.h"
#include "app/core/services/glimlet/glimlet_windows.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/run_task.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "tests/support/qt_printers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

/// The page every fetch answers with (none makes the fetch fail), and the cookie each request got.
struct CountingPages {
    // The icon link is relative to the root, so `fetched` expects it behind the scheme and host of
    // the request.
    std::optional<QString> html = QStringLiteral("<title>Todo Board</title><link rel=icon href=/i.png>");
    int fetches = 0;
    // One entry per fetch, in fetch order: the replaced fetch asks for headers once, before it
    // looks at `html`, so failed fetches are listed too.
    QList<HttpHeaders> headers;
};

class GlimletIdentityProvidersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fetch shares this object with the fixture, so a page changed through `pages` after
        // SetUp is what the next fetch answers with.
        std::shared_ptr<CountingPages> shared = pages;
        GlimletPageFetch fetch = [shared](QString url, HeadersFor headersFor) -> QCoro::Task<std::optional<CappedHtmlPage>> {
            ++shared->fetches;
            shared->headers.append(headersFor(QUrl(url)));
            if (!shared->html) co_return std::nullopt;
            // The final URL is the requested one, as if no redirect had happened.
            co_return CappedHtmlPage{*shared->html, QUrl(url)};
        };
        SecureStore::Options options;
        options.backend = SecretBackendKind::file;
        options.filePath = dir.filePath(QStringLiteral("secrets.json"));
        auto tokens = std::make_shared<SessionTokens>(
            std::make_shared<SecureStore>(preferences, std::static_pointer_cast<Scheduler>(scheduler), options));
        // Waits until the token is stored, so it is in place before a provider can ask for it.
        runTask(tokens->setAccessToken(QStringLiteral("secret-tok")));
        // Tokens live in the secure store only; a value under the old preferences key is never sent.
        preferences->setString(QStringLiteral("access_token"), QStringLiteral("stale"));
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            preferencesStoreProvider.overrideWithValue(preferences),
            schedulerProvider.overrideWithValue(std::static_pointer_cast<Scheduler>(scheduler)),
            sessionTokensProvider.overrideWithValue(tokens), glimletPageFetchProvider.overrideWithValue(std::move(fetch))});
        setCurrentUserId(*container, QStringLiteral("u1"));
    }

    // The first read starts the fetch if no result is alive, and its value may still be loading;
    // the second read, after the drain, returns the settled one. With a result alive, neither read
    // fetches.
    AsyncValue<GlimletIdentity> readFetched() {
        const AsyncValue<GlimletIdentity> value = container->read(glimletIdentityFetchProvider(url));
        drainEvents();
        return container->read(glimletIdentityFetchProvider(url));
    }
    void advance(std::chrono::milliseconds by) {
        scheduler->advance(by);
        drainEvents();
    }
    GlimletEntriesController& entries() { return container->read(glimletEntriesControllerProvider); }

    const QString host = QStringLiteral("app-todo") + Env::glimletHostSuffix();
    // Mixed case on purpose: `host` is the lower-case form, so finding an entry by `host` after
    // opening `url` shows that hosts are normalised.
    const QString url = QStringLiteral("https://App-Todo") + Env::glimletHostSuffix() + QStringLiteral("/board");
    const GlimletIdentity fetched{QStringLiteral("Todo Board"), QStringLiteral("https://") + host + QStringLiteral("/i.png")};
    // `dir` and `scheduler` must stay above `preferences`, whose initializer uses both.
    QTemporaryDir dir;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(dir.filePath(QStringLiteral("preferences.json")), *scheduler);
    std::shared_ptr<CountingPages> pages = std::make_shared<CountingPages>();
    // Declared last, so it is destroyed first, while the objects its overrides came from still
    // exist.
    std::unique_ptr<ProviderContainer> container;
};

TEST_F(GlimletIdentityProvidersTest, a_fetched_identity_lives_thirty_minutes_without_listeners) {
    EXPECT_EQ(readFetched().value(), fetched);
    EXPECT_EQ(pages->fetches, 1);

    advance(29min);
    EXPECT_TRUE(container->exists(glimletIdentityFetchProvider(url)));
    EXPECT_EQ(readFetched().value(), fetched);
    EXPECT_EQ(pages->fetches, 1);

    // 29 minutes plus this step is 30 minutes and 1 ms after the fetch. The read at 29 minutes did
    // not restart the lifetime, or the identity would still exist here.
    advance(1min + 1ms);
    EXPECT_FALSE(container->exists(glimletIdentityFetchProvider(url))) << "released after its 30 minutes";
    EXPECT_EQ(readFetched().value(), fetched);
    EXPECT_EQ(pages->fetches, 2);

    // A listener keeps it past the 30 minutes; it is not fetched again meanwhile.
    auto listening = container->listen(glimletIdentityFetchProvider(url), [](const AsyncValue<GlimletIdentity>&) {});
    advance(45min);
    EXPECT_EQ(pages->fetches, 2);
    EXPECT_TRUE(container->exists(glimletIdentityFetchProvider(url)));
}

TEST_F(GlimletIdentityProvidersTest, opening_the_host_fetches_again_and_records_the_identity) {
    EXPECT_EQ(readFetched().value(), fetched);
    EXPECT_EQ(pages->fetches, 1);
    EXPECT_FALSE(entries().state().entryFor(host)) << "nothing to record into before the first opening";

    // The opening adds the host to the opened hosts, which the fetch depends on, so the identity
    // is computed again long before its 30 minutes are over.
    runTask(entries().recordOpened(url, QStringLiteral("Board")));
    drainEvents();
    EXPECT_EQ(readFetched().value(), fetched);
    EXPECT_EQ(pages->fetches, 2) << "the host's first opening computes it again";
    // "secret-tok" and not "stale" shows that the token came from the secure store.
    const HttpHeaders cookie{{"Cookie", "access_token=secret-tok"}};
    EXPECT_EQ(pages->headers, (QList<HttpHeaders>{HttpHeaders{}, cookie})) << "the cookie only once the host is opened";
    const std::optional<GlimletEntry> entry = entries().state().entryFor(host);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->resolvedName, fetched.name);
    EXPECT_EQ(entry->resolvedIconUrl, fetched.iconUrl);

    // Opening it again changes no membership: no new fetch.
    runTask(entries().recordOpened(url));
    drainEvents();
    (void)readFetched();
    EXPECT_EQ(pages->fetches, 2);
}

TEST_F(GlimletIdentityProvidersTest, a_failed_fetch_records_nothing_and_the_stored_identity_shows) {
    // Must come before the opening, so that the first fetch already fails.
    pages->html.reset();
    runTask(entries().recordOpened(url, QStringLiteral("Board")));
    runTask(entries().recordResolvedIdentity(host, QStringLiteral("Remembered"), QString()));
    drainEvents();

    auto listening = container->listen(glimletIdentityProvider(url), [](const std::shared_ptr<const GlimletIdentity>&) {});
    drainEvents();
    // A failed fetch settles as an empty identity, not as an error, and leaves the remembered name
    // alone.
    EXPECT_EQ(readFetched().value(), GlimletIdentity{});
    EXPECT_EQ(entries().state().entryFor(host)->resolvedName, QStringLiteral("Remembered"));
    EXPECT_EQ(*container->read(glimletIdentityProvider(url)), (GlimletIdentity{QStringLiteral("Remembered"), QString()}));

    // Fetched again once unwatched past its 30 minutes, a successful fetch wins over what is
    // stored, part by part.
    pages->html = QStringLiteral("<link rel=icon href=/new.png>");
    // While watched, the failed result would outlive the 30 minutes and the new page would not be
    // requested.
    listening.close();
    advance(30min + 1ms);
    listening = container->listen(glimletIdentityProvider(url), [](const std::shared_ptr<const GlimletIdentity>&) {});
    drainEvents();
    EXPECT_EQ(pages->fetches, 2);
    // The new page has an icon but no title, so the icon comes from the fetch and the name from
    // the stored entry.
    EXPECT_EQ(*container->read(glimletIdentityProvider(url)),
              (GlimletIdentity{QStringLiteral("Remembered"), QStringLiteral("https://") + host + QStringLiteral("/new.png")}));
    EXPECT_EQ(*container->read(openedGlimletHostsProvider), QSet<QString>{host});
}

}  // namespace
}  // namespace ostrel
