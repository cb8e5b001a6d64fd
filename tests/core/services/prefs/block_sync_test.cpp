/*
 * Checks, without a network, that an answer's block list is reduced to a set of ids and that
 * pushing an empty change completes with an empty result.
 */
#include "app/core/services/prefs/rest_user_block_sync_repository.h"
#include "tests/core/services/prefs/prefs_test_support.h"

namespace ostrel {
namespace {

using namespace test;

TEST(BlockSync, answers_give_the_string_ids_of_data_ids) {
    struct Case {
        const char* data;
        QSet<QString> ids;
    };
    // Entries that are not strings are skipped singly: the first row drops 7 and null, keeps usr_a
    // and usr_b, and the repeated usr_a collapses in the set.
    const Case cases[] = {
        {R"({"ids":["usr_a",7,null,"usr_b","usr_a"]})", {"usr_a", "usr_b"}},
        {R"({"ids":[]})", {}},
        {R"({"ids":"usr_a"})", {}},
        {R"({})", {}},
        {R"(["usr_a"])", {}},
        {R"(null)", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RestUserBlockSyncRepository::blockedIdsFrom(Json::parse(c.data)), c.ids) << c.data;
    }
}

TEST(BlockSync, an_empty_push_sends_nothing) {
    // Without a client any request would fail: an empty change must not need one.
    RestUserBlockSyncRepository sync(nullptr);
    EXPECT_TRUE(runTask(sync.push({}, {})).isEmpty());
}

}  // namespace
}  // namespace ostrel
