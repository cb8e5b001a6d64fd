// The connector catalogue's state: where the shown list comes from, when the built-in entries
// stand in, and a change of language that parses the cached list again without a request.
#include "app/core/providers/locale_notifier.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/features/agent/logic/connector_catalog_notifier.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/shared_completion.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/scheduler.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

/// Cache reads and fetches wait until the test answers them.
class GatedCatalogue final : public ConnectorCatalogRepo {
public:
    // The gate is stored before the wait, and a QCoro task runs up to its first suspension when it
    // is called. A request is therefore visible in `fetches` at once, and the test resolves or
    // rejects it there by index.
    QCoro::Task<JsonValue> fetchRaw() override {
        auto gate = std::make_shared<SharedCompletion<JsonValue>>();
        fetches.append(gate);
        auto waiting = gate->wait();
        co_return co_await waiting;
    }
    // Without a gate the read answers straight away. With one, `cached` is read only after the
    // gate opens, so a value set in the meantime is the one returned.
    QCoro::Task<std::optional<JsonValue>> readCached() override {
        // Copies: QCoro moves from an lvalue given to co_return.
        if (!cacheGate) co_return std::optional<JsonValue>(cached);
        // The local pointer keeps this completion alive while the read is suspended, even if the
        // test puts another gate in the member.
        const std::shared_ptr<SharedCompletion<bool>> gate = cacheGate;
        auto waiting = gate->wait();
        co_await waiting;
        co_return std::optional<JsonValue>(cached);
    }
    // Overwrites the same field that `readCached` returns. A list written after a fetch is thus
    // what a later cache read finds.
    void writeCache(const JsonValue& rawList) override { cached = rawList; }

    std::optional<JsonValue> cached;
    // Null means cache reads are not held back, which is what the tests without a loading step
    // rely on.
    std::shared_ptr<SharedCompletion<bool>> cacheGate;
    // One gate per request in call order. The size counts the requests made, and an answered gate
    // stays in the list.
    QList<std::shared_ptr<SharedCompletion<JsonValue>>> fetches;
};

// Name and summary both carry `en` or `zh`, so the `agentName` that comes out tells which language
// the list was parsed in.
Json catalogueEntry(const char* id, const char* en, const char* zh) {
    return Json{{"id", id},
                {"owner", "o"},
                {"repo", "r"},
                {"install_command", "run {code}"},
                {"agent_name", {{"en", en}, {"zh", zh}}},
                {"summary", {{"en", en}, {"zh", zh}}}};
}

QStringList catalogueNames(const ConnectorCatalogState& state) {
    QStringList names;
    for (const AgentConnector& connector : state.connectors) names.append(connector.agentName);
    return names;
}

// Three passes instead of one leave room for a resumed coroutine whose work posts further events,
// as a cache read followed by a fetch may.
void settleCatalogue() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

class ConnectorCatalogTest : public ::testing::Test {
protected:
    // Both overrides are in place before a provider is read. The cast gives the override a pointer
    // of the interface type, while `repo` keeps the concrete type so that tests can reach its
    // gates.
    ConnectorCatalogTest()
        : preferences(std::make_shared<Preferences>(dir.filePath(QStringLiteral("preferences.json")), scheduler)),
          container({preferencesStoreProvider.overrideWithValue(preferences),
                     connectorRepositoryProvider.overrideWithValue(std::static_pointer_cast<ConnectorCatalogRepo>(repo))}) {
        // Fixes the starting language, so the English names expected below do not depend on the
        // machine or on an earlier test.
        container.read(localeProvider).setLocale(LocalePref::en);
    }
    // One test switches to Chinese, so the language is put back while the container still exists.
    ~ConnectorCatalogTest() override { container.read(localeProvider).setLocale(LocalePref::en); }

    // Declaration order matters here: `preferences` is built from `dir` and `scheduler`, and
    // `container` from `preferences` and `repo`. Destruction runs in reverse, so the container
    // goes before the things it was given.
    QTemporaryDir dir;
    FakeScheduler scheduler;
    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<GatedCatalogue> repo = std::make_shared<GatedCatalogue>();
    ProviderContainer container;
};

TEST_F(ConnectorCatalogTest, moves_from_loading_to_cached_to_remote) {
    repo->cached = JsonValue(Json::array({catalogueEntry("a", "Cached", "缓存")}));
    // The gate has to be set before the provider is read. Otherwise the cache could answer right
    // away and the loading state could not be observed.
    repo->cacheGate = std::make_shared<SharedCompletion<bool>>();
    ConnectorCatalogNotifier& catalogue = container.read(connectorCatalogProvider);
    EXPECT_EQ(catalogue.state().source, ConnectorCatalogSource::loading);
    EXPECT_FALSE(catalogue.state().isEmpty()) << "an empty list while loading is no empty answer";

    repo->cacheGate->resolve(true);
    settleCatalogue();
    EXPECT_EQ(catalogue.state().source, ConnectorCatalogSource::cached);
    EXPECT_EQ(catalogueNames(catalogue.state()), QStringList({"Cached"}));

    const Json fresh = Json::array({catalogueEntry("a", "Remote", "远程"), catalogueEntry("b", "Second", "第二")});
    // The request exists without the test asking for it. The assertion stops the test before index
    // 0 is read from an empty list.
    ASSERT_EQ(repo->fetches.size(), 1);
    repo->fetches[0]->resolve(JsonValue(fresh));
    settleCatalogue();
    EXPECT_EQ(catalogue.state().source, ConnectorCatalogSource::remote);
    // Entry `a` is in both lists. Seeing "Remote" and "Second" without "Cached" shows that the
    // answer replaces the list and is not merged into it.
    EXPECT_EQ(catalogueNames(catalogue.state()), QStringList({"Remote", "Second"}));
    EXPECT_EQ(*repo->cached, JsonValue(fresh)) << "the raw list is cached as the service sent it";
}

TEST_F(ConnectorCatalogTest, built_in_entries_stand_in_only_when_nothing_was_shown) {
    // `count` tells the sources apart as well: two built-in entries against the single cached one.
    struct Case {
        const char* what;
        std::optional<JsonValue> cached;
        ConnectorCatalogSource source;
        qsizetype count;
    };
    const QList<Case> cases = {
        {"nothing shown", std::nullopt, ConnectorCatalogSource::fallback, 2},
        {"a cached list shown", JsonValue(Json::array({catalogueEntry("a", "Cached", "缓存")})), ConnectorCatalogSource::cached, 1},
    };
    for (const Case& c : cases) {
        repo->cached = c.cached;
        // Emptied for each case, so that index 0 is the request of this case and not an answered
        // one from the case before.
        repo->fetches.clear();
        // Drops the notifier of the previous case. The reference has to be taken again afterwards,
        // because the old one would point at the discarded notifier.
        container.invalidate(connectorCatalogProvider);
        ConnectorCatalogNotifier& catalogue = container.read(connectorCatalogProvider);
        settleCatalogue();
        ASSERT_EQ(repo->fetches.size(), 1) << c.what;
        repo->fetches[0]->reject(std::make_exception_ptr(AppException(QStringLiteral("offline"))));
        settleCatalogue();
        EXPECT_EQ(catalogue.state().source, c.source) << c.what;
        EXPECT_EQ(catalogue.state().connectors.size(), c.count) << c.what;

        // A retry that fails again keeps what is shown.
        fireAndForget(catalogue.retry(), QStringLiteral("retry"));
        // The retry's request is the newest gate, while the one at index 0 already has its answer.
        repo->fetches.last()->reject(std::make_exception_ptr(AppException(QStringLiteral("offline"))));
        settleCatalogue();
        EXPECT_EQ(catalogue.state().source, c.source) << c.what;
    }
}

TEST_F(ConnectorCatalogTest, a_language_change_parses_the_cache_again_without_a_request) {
    ConnectorCatalogNotifier& catalogue = container.read(connectorCatalogProvider);
    settleCatalogue();
    // The cache is empty at this point and the answer carries both languages. The notifier writes
    // it to the cache raw, which is how the Chinese name can appear later without a second
    // request.
    repo->fetches[0]->resolve(JsonValue(Json::array({catalogueEntry("a", "Runner", "跑者")})));
    settleCatalogue();
    ASSERT_EQ(catalogue.state().source, ConnectorCatalogSource::remote);

    container.read(localeProvider).setLocale(LocalePref::zh);
    settleCatalogue();
    EXPECT_EQ(catalogue.languageTag(), "zh");
    EXPECT_EQ(catalogueNames(catalogue.state()), QStringList({"跑者"}));
    EXPECT_EQ(catalogue.state().source, ConnectorCatalogSource::cached) << "even though the list came from the service";
    EXPECT_EQ(repo->fetches.size(), 1) << "no request for a language change";
}

}  // namespace
}  // namespace ostrel
