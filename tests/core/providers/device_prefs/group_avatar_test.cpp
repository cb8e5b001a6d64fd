/*
 * Asks groupAvatarFileProvider for the picture of one group and checks what reached the fake
 * cache. The members come from an overridden details provider that builds the group on request.
 * The details are loaded first, then the picture is requested, and the requests recorded by the
 * cache are compared with the expected member count.
 */
#include "app/core/providers/group_avatar_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/features/chat/data/conversation_details.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/framework/async/run_task.h"
#include "app/framework/state/providers.h"
#include "tests/support/fakes/fake_platform_services.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

ConversationDetails groupOf(int members) {
    ConversationDetails details;
    details.id = QStringLiteral("g1");
    for (int i = 0; i < members; ++i) {
        ConversationParticipant participant;
        participant.userId = QStringLiteral("u%1").arg(i);
        details.participants.push_back(participant);
    }
    return details;
}

TEST(GroupAvatarFileTest, composes_at_most_four_members_and_nothing_for_an_empty_group) {
    struct Case {
        int members;
        bool minimal;
        int composedMembers;  // -1: nothing composed
    };
    // A fifth member lowers the count instead of capping it: four members give four entries, five
    // give three. Rows with minimal set use composedMembers just for its sign, so 3 there means
    // that one request is expected.
    const Case cases[] = {{5, false, 3}, {4, false, 4}, {0, false, -1}, {5, true, 3}, {0, true, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.members << " members, minimal " << c.minimal);
        auto cache = std::make_shared<fakes::FakeGroupAvatarCache>();
        // The cache is not empty, but its entry has a key other than g1, so the answer must still
        // be null.
        cache->files.insert("other", "/x");
        const int members = c.members;
        ProviderContainer container({groupAvatarCacheProvider.overrideWithValue(cache),
                                     conversationDetailsProvider.overrideWith(
                                         [members](Ref, QString) -> QCoro::Task<ConversationDetails> {
                                             co_return groupOf(members);
                                         })});
        // The minimal style reads the details it already has: load them first.
        (void)runTask(container.future(conversationDetailsProvider("g1")));
        const auto file = runTask(container.future(groupAvatarFileProvider({"g1", Brightness::dark, c.minimal})));
        EXPECT_EQ(file, std::nullopt);
        if (c.composedMembers < 0) {
            EXPECT_TRUE(cache->ensured.isEmpty());
        } else {
            // The fatal check guards the index below, which would be out of range on an empty
            // list.
            ASSERT_EQ(cache->ensured.size(), 1);
            if (!c.minimal) EXPECT_EQ(cache->ensured[0].second.size(), c.composedMembers);
        }
    }
}

}  // namespace
}  // namespace ostrel
