// The feed's state on fake time against a fake repository: optimistic hearts and their requests,
// paging, the cache, comments; and the hidden authors against a fake sync repository.
#include "app/core/models/user.h"
#include "app/core/network/api_exception.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/user_block_prefs_notifier.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/services/prefs/moment_author_prefs.h"
#include "app/features/moments/data/moment_feed_cache.h"
#include "app/features/moments/data/moment_repository.h"
#include "app/features/moments/logic/moment_author_prefs.h"
#include "app/features/moments/logic/moment_feed.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/run_task.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "tests/features/moments/moment_fakes.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// The constructor makes only the scheduler and the fakes; the container comes from start(), so a
// test can queue pages and set delays before the feed asks for anything. feed() and shown() need
// start() to have run.
class FeedTest : public ::testing::Test {
protected:
    FeedTest() : scheduler(std::make_shared<FakeScheduler>()) {
        repository = std::make_shared<FakeMomentRepository>(scheduler);
        cache = std::make_shared<FakeFeedCache>(scheduler);
    }

    /// Signs in `userId`; the feed starts loading what `pages` answer.
    MomentFeedNotifier& start(const QString& userId = QStringLiteral("usr_me")) {
        // A second start() replaces the container and with it the notifier, while repository and
        // cache keep their contents. A notifier reference from an earlier start() must not be used
        // after that.
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            schedulerProvider.overrideWithValue(std::static_pointer_cast<Scheduler>(scheduler)),
            momentRepositoryProvider.overrideWithValue(std::static_pointer_cast<MomentRepository>(repository)),
            momentFeedCacheProvider.overrideWithValue(std::static_pointer_cast<MomentFeedCache>(cache)),
        });
        // Set before feed() reads the notifier, so the first load already knows whose cached copy
        // to ask for.
        setCurrentUserId(*container, userId);
        return feed();
    }
    MomentFeedNotifier& feed() { return container->read(momentFeedProvider); }
    // Throws for an id the feed lacks, so a missing moment ends the test at the lookup instead of
    // passing as an unliked one.
    const MomentItem& shown(const QString& id) {
        for (const MomentItem& m : feed().state().value())
            if (m.id == id) return m;
        throw AppException(QStringLiteral("not shown: ") + id);
    }

    std::shared_ptr<FakeScheduler> scheduler;
    std::shared_ptr<FakeMomentRepository> repository;
    std::shared_ptr<FakeFeedCache> cache;
    std::unique_ptr<ProviderContainer> container;
};

// The taps are 50 ms apart, closer than the notifier's wait before sending. Two taps end where the
// service already is, so nothing is sent; three end in a like, which takes one request and not
// three.
TEST_F(FeedTest, quick_heart_taps_collapse_into_at_most_one_request) {
    struct Case {
        int taps;
        int requests;
        bool liked;
    };
    for (const Case c : {Case{2, 0, false}, Case{3, 1, true}, Case{1, 1, true}}) {
        // The repository is shared by the cases, so its counter and hearts are cleared; a heart
        // left from the case before would be toggled off by the next like.
        repository->reactRequests = 0;
        repository->serverHearts.clear();
        // From the outside in, the braces are the queue, one Page and its list of moments; delay
        // and fail keep their defaults.
        repository->pages = {{{feedMoment(1)}}};
        MomentFeedNotifier& notifier = start();
        for (int i = 0; i < c.taps; ++i) {
            notifier.react("1");
            scheduler->advance(50ms);
        }
        // Checked before time moves far enough for a request, so this is the optimistic state. An
        // odd number of taps ends liked with a count of 1, an even one is back at 0.
        EXPECT_EQ(shown("1").likedByMe, c.liked) << c.taps;
        EXPECT_EQ(shown("1").reactionCount, c.liked ? 1 : 0) << "shown at once";
        scheduler->advance(1s);
        EXPECT_EQ(repository->reactRequests, c.requests) << c.taps;
        // serverLiked() is what the notifier believes the service holds, serverHearts what the
        // fake really holds. Because the request is a toggle, one too many would set the two
        // apart, so both are compared.
        EXPECT_EQ(notifier.serverLiked("1"), c.liked) << c.taps;
        EXPECT_EQ(repository->serverHearts.contains("1"), c.liked) << c.taps;
    }
}

TEST_F(FeedTest, a_failed_heart_rolls_back_only_without_a_later_tap) {
    repository->pages = {{{feedMoment(1)}}};
    MomentFeedNotifier& notifier = start();
    // Stays set to the end of the test, so each heart request below is refused.
    repository->failReact = true;
    notifier.react("1");
    scheduler->advance(1s);
    EXPECT_FALSE(shown("1").likedByMe) << "rolled back";
    EXPECT_EQ(shown("1").reactionCount, 0);

    // With the first tap at 0 ms, the request is out by 300 ms and fails 500 ms after it was sent,
    // which is before 800 ms. The two taps at 300 ms fall while it is held.
    repository->reactDelay = 500ms;
    notifier.react("1");
    scheduler->advance(300ms);  // the request is out
    notifier.react("1");
    notifier.react("1");        // liked again, later than the request
    scheduler->advance(500ms);  // the request failed after the taps
    // Rolling back here would wipe out the newer taps. Their like still differs from the service,
    // which refused the first one, so it gets a request of its own.
    EXPECT_TRUE(shown("1").likedByMe) << "the later wish stays";
    EXPECT_EQ(shown("1").reactionCount, 1);
    // One request from the first half, the held one and the later wish. The third is already out
    // at this point and is held for another 500 ms.
    EXPECT_EQ(repository->reactRequests, 3) << "and is sent on its own";
    scheduler->advance(1s);
    EXPECT_FALSE(shown("1").likedByMe) << "that one failed with no tap after it";
    EXPECT_EQ(shown("1").reactionCount, 0);
}

// The service toggles, so a second request sent beside the first could not know which state it
// flips. The notifier therefore keeps one request at a time and decides after its answer whether
// another is needed.
TEST_F(FeedTest, a_flush_during_a_request_waits_and_compares_with_its_answer) {
    repository->pages = {{{feedMoment(1)}}};
    MomentFeedNotifier& notifier = start();
    repository->reactDelay = 1s;
    // Tap times are 0, 250 and twice 500 ms, giving liked, unliked, liked, unliked. The first
    // request goes out by 250 ms and is held for 1 s, so the later taps all meet it in flight.
    notifier.react("1");
    scheduler->advance(250ms);
    ASSERT_EQ(repository->reactRequests, 1) << "liking is out";
    notifier.react("1");
    scheduler->advance(250ms);
    notifier.react("1");  // unliked, then liked again while the request is held: nothing more
    notifier.react("1");  // and unliked once more
    scheduler->advance(250ms);
    EXPECT_EQ(repository->reactRequests, 1) << "the flush waits for the request in flight";
    // Enough for the held answer and a second request of 1 s. Compared with the state before the
    // first request, the unliking would look like no change and the service would keep the heart;
    // compared with the confirmed like, it has to be sent.
    scheduler->advance(3s);
    EXPECT_EQ(repository->reactRequests, 2) << "the liking was confirmed; the unliking is sent after it";
    EXPECT_FALSE(shown("1").likedByMe);
    EXPECT_FALSE(repository->serverHearts.contains("1")) << "the service and the heart agree";
    EXPECT_FALSE(notifier.serverLiked("1"));
}

// A full page is 30 moments: 29 mean the end is reached, 30 that there may be more. The second
// case runs last on purpose, since the paging below goes on from its feed of 100 down to 71.
TEST_F(FeedTest, paging_stops_after_a_short_page_and_skips_what_is_shown) {
    struct Case {
        int first;
        bool hasMore;
    };
    for (const Case c : {Case{29, false}, Case{30, true}}) {
        repository->pages = {{feedPage(100, c.first)}};
        MomentFeedNotifier& notifier = start();
        EXPECT_EQ(notifier.hasMore(), c.hasMore) << c.first;
    }
    // The newest moment was deleted meanwhile, so the next page starts with the last one shown.
    repository->pages = {{feedPage(72, 30)}, {{}}};
    // Drops the empty cursors of the two first loads, so the list below holds paging requests
    // alone.
    repository->cursors.clear();
    runTask(feed().loadMore());
    // The cursor is the number of the last moment shown, here 71.
    EXPECT_EQ(repository->cursors, (QList<std::optional<qint64>>{71}));
    const QStringList ids = feedIds(feed().state().value());
    // The second page is 72 down to 43, of which 72 and 71 are already shown: 30 + 30 - 2 = 58.
    // Indexes 28 and 29 hold those two from the first page, and index 30 is the first new one.
    EXPECT_EQ(ids.size(), 58) << "moments 72 and 71 once each";
    EXPECT_EQ(ids.mid(28, 3), (QStringList{"72", "71", "70"}));
    // Judged by the 30 moments the service returned, not by the 28 that were added; otherwise a
    // full page with repeats would end the feed too early.
    EXPECT_TRUE(feed().hasMore());
    runTask(feed().loadMore());
    EXPECT_FALSE(feed().hasMore()) << "an empty page";
    // hasMore() is false by now, so this call must return without asking; the cursors stay at 71
    // and 43.
    runTask(feed().loadMore());
    EXPECT_EQ(repository->cursors, (QList<std::optional<qint64>>{71, 43})) << "no request after the last page";
}

TEST_F(FeedTest, paging_does_nothing_from_an_id_that_is_no_number) {
    // A full page, so that hasMore() is true and the unusable id is the reason for stopping. The
    // repository takes a number as cursor, and "abc" gives none.
    QList<MomentItem> page = feedPage(100, 30);
    page.last().id = "abc";
    repository->pages = {{page}};
    MomentFeedNotifier& notifier = start();
    runTask(notifier.loadMore());
    EXPECT_EQ(repository->cursors.size(), 1) << "only the first page";
    // Giving up early must not leave the loading flag set, or the feed would look busy for good.
    EXPECT_FALSE(notifier.isLoadingMore());
}

TEST_F(FeedTest, a_reload_that_finishes_during_paging_wins) {
    // Pages are handed out in call order: the first load, then loadMore() held for 1 s, then the
    // reload after 100 ms. The reload brings 101 down to 72; adding the late page of 70 down to 41
    // behind it would lose 71 from the feed.
    repository->pages = {{feedPage(100, 30)}, {feedPage(70, 30), 1s}, {feedPage(101, 30), 100ms}};
    MomentFeedNotifier& notifier = start();
    // Not awaited, so that the reload can start while this request is still held.
    fireAndForget(notifier.loadMore(), "test");
    EXPECT_TRUE(notifier.isLoadingMore());
    fireAndForget(notifier.load(), "test");
    scheduler->advance(2s);
    EXPECT_EQ(feedIds(notifier.state().value()), feedIds(feedPage(101, 30))) << "the older page is dropped";
}

TEST_F(FeedTest, deleting_a_comment_keeps_its_replies_and_counts_down_to_zero_at_most) {
    MomentItem m = feedMoment(1);
    m.comments = {CommentItem{"10", "usr_b", std::nullopt, std::nullopt, "first", 1},
                  CommentItem{"11", "usr_c", QStringLiteral("10"), QStringLiteral("usr_b"), "reply", 2}};
    m.commentCount = 1;  // the service counted before the reply
    repository->pages = {{{m, feedMoment(2)}}};
    MomentFeedNotifier& notifier = start();
    // Comment 11 answers the deleted comment 10 and still stays. The count goes from 1 to 0 here,
    // and the second deletion has to stop there instead of reaching -1.
    EXPECT_TRUE(runTask(notifier.deleteComment("1", "10")).ok);
    EXPECT_EQ(shown("1").comments.size(), 1);
    EXPECT_EQ(shown("1").comments[0].id, "11");
    EXPECT_EQ(shown("1").commentCount, 0);
    runTask(notifier.deleteComment("1", "11"));
    EXPECT_EQ(shown("1").commentCount, 0) << "never below zero";

    // Comment 5 is not under moment 2; the reply target is carried through to the new comment all
    // the same.
    const MomentCommentResult added = runTask(notifier.addComment("2", "hi", QStringLiteral("5")));
    ASSERT_TRUE(added.comment);
    EXPECT_EQ(shown("2").comments.last().replyToCommentId, std::optional<QString>("5"));
    EXPECT_EQ(shown("2").commentCount, 1);

    // The fake reads this flag in deleteMoment() alone, so the comment deletions above are not
    // affected. After the refusal both moments must still be listed.
    repository->failDelete = true;
    const MomentDeleteResult refused = runTask(notifier.deleteMoment("2"));
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.error->isEmpty()) << "the catalogue's fallback";
    EXPECT_EQ(feedIds(notifier.state().value()), (QStringList{"1", "2"}));
}

TEST_F(FeedTest, publishing_fails_when_its_reload_fails) {
    // start() takes the first page, the first publish reloads into the refused one, and the second
    // publish into the last. The fake's publish() itself succeeds both times, so the result can
    // differ through the reload alone.
    repository->pages = {{{feedMoment(1)}}, {{}, 0ms, true}, {{feedMoment(2)}}};
    MomentFeedNotifier& notifier = start();
    EXPECT_FALSE(runTask(notifier.publish("x", {})));
    EXPECT_TRUE(runTask(notifier.publish("x", {})));
}

TEST_F(FeedTest, the_cache_shows_at_once_but_never_over_the_network) {
    cache->saved["usr_me"] = {feedMoment(5)};
    cache->saved["usr_other"] = {feedMoment(9)};
    // The cache answers at 1 s and the service at 3 s. At 1.5 s the cached 5 is shown, at 3.5 s
    // the service's 6 has replaced it and been saved.
    cache->delay = 1s;
    repository->pages = {{{feedMoment(6)}, 3s}};
    MomentFeedNotifier& slowNetwork = start();
    scheduler->advance(1500ms);
    EXPECT_EQ(feedIds(slowNetwork.state().value()), QStringList{"5"}) << "cached, before the service";
    scheduler->advance(2s);
    EXPECT_EQ(feedIds(feed().state().value()), QStringList{"6"});
    EXPECT_EQ(cache->saved["usr_me"], QList<MomentItem>{feedMoment(6)}) << "the first page is cached";
    EXPECT_EQ(cache->reads, QStringList{"usr_me"}) << "only the signed-in user's copy";

    cache->reads.clear();
    // Now the order is turned round: the service answers at 100 ms, well before the cache's 1 s.
    repository->pages = {{{feedMoment(7)}, 100ms}};
    MomentFeedNotifier& fastNetwork = start();
    scheduler->advance(2s);
    EXPECT_EQ(feedIds(fastNetwork.state().value()), QStringList{"7"}) << "the cache came later";
}

// ---- hidden authors ---------------------------------------------------------------------------

class FakeAuthorStore final : public MomentAuthorPrefs {
public:
    QCoro::Task<QSet<QString>> loadIgnored(const QString& userId) override { co_return stored.value(userId); }
    // The set replaces the stored one as a whole; it is not added to it.
    QCoro::Task<void> setIgnored(const QString& userId, const QSet<QString>& ids) override {
        stored[userId] = ids;
        co_return;
    }
    QHash<QString, QSet<QString>> stored;
};

class FakeIgnoreSync final : public MomentIgnoreSyncRepository {
public:
    explicit FakeIgnoreSync(std::shared_ptr<Scheduler> scheduler)
        : MomentIgnoreSyncRepository(nullptr), m_scheduler(std::move(scheduler)) {}
    QCoro::Task<QSet<QString>> fetch() override {
        co_await m_scheduler->sleep(delay);
        co_return remote;
    }
    // The push is recorded before the wait, so refused ones are listed too, but they leave
    // `remote` alone. Removal is applied last and wins for an id in both sets: {a, c} with b added
    // and a removed becomes {b, c}.
    QCoro::Task<QSet<QString>> push(QSet<QString> add, QSet<QString> remove) override {
        pushes.append({add, remove});
        co_await m_scheduler->sleep(delay);
        if (failPush) throw AppException(QStringLiteral("push refused"));
        remote = (remote + add) - remove;
        co_return remote;
    }
    QSet<QString> remote;
    QList<QPair<QSet<QString>, QSet<QString>>> pushes;
    // Not zero by default, so a test can act between a request and its answer.
    std::chrono::milliseconds delay{100};
    bool failPush = false;

private:
    std::shared_ptr<Scheduler> m_scheduler;
};

// Adds the stored and the synchronised ignore lists to the feed's fakes. Tests here call
// startHidden() in place of start(), which would leave those two providers without their fakes.
class HiddenAuthorsTest : public FeedTest {
protected:
    HiddenAuthorsTest() {
        store = std::make_shared<FakeAuthorStore>();
        sync = std::make_shared<FakeIgnoreSync>(scheduler);
    }

    void startHidden(QSet<QString> blocked = {}, std::shared_ptr<UserCache> users = nullptr) {
        // The null cache leaves the feed with the repository's answer as its one source. An id
        // without an entry in `profiles` gets a default profile, not an error.
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            schedulerProvider.overrideWithValue(std::static_pointer_cast<Scheduler>(scheduler)),
            momentRepositoryProvider.overrideWithValue(std::static_pointer_cast<MomentRepository>(repository)),
            momentFeedCacheProvider.overrideWithValue(std::shared_ptr<MomentFeedCache>()),
            momentAuthorPrefsStoreProvider.overrideWithValue(std::static_pointer_cast<MomentAuthorPrefs>(store)),
            momentIgnoreSyncRepositoryProvider.overrideWithValue(
                std::static_pointer_cast<MomentIgnoreSyncRepository>(sync)),
            blockedUserIdsProvider.overrideWithValue(blocked),
            userCacheProvider.overrideWithValue(users),
            userProfileProvider.overrideWith([this](Ref, QString id) -> QCoro::Task<UserProfile> {
                // Kept so that a test can also show whose profile was not asked for.
                fetchedProfiles.append(id);
                co_return profiles.value(id);
            }),
        });
        setCurrentUserId(*container, QStringLiteral("usr_me"));
    }
    QStringList visibleIds() { return feedIds(container->read(visibleMomentFeedProvider)->value()); }
    MomentAuthorPrefsNotifier& prefs() { return container->read(momentAuthorPrefsProvider); }

    std::shared_ptr<FakeAuthorStore> store;
    std::shared_ptr<FakeIgnoreSync> sync;
    QHash<QString, UserProfile> profiles;
    QStringList fetchedProfiles;
};

TEST_F(HiddenAuthorsTest, hiding_is_at_once_and_survives_a_failed_push) {
    repository->pages = {{{feedMoment(3, "usr_a"), feedMoment(2, "usr_b"), feedMoment(1, "usr_a")}}};
    startHidden({QStringLiteral("usr_blocked")});
    scheduler->advance(1s);
    sync->failPush = true;
    // Not awaited: the push is held for 100 ms, so the next check sees the list before any answer.
    fireAndForget(prefs().setIgnored("usr_a", true), "test");
    EXPECT_EQ(visibleIds(), QStringList{"2"}) << "before the service answers";
    scheduler->advance(1s);
    ASSERT_EQ(sync->pushes.size(), 1);
    EXPECT_EQ(visibleIds(), QStringList{"2"}) << "the failed push changes nothing";
    // The choice is in the local store as well as on screen, although the service refused it.
    EXPECT_EQ(store->stored["usr_me"], QSet<QString>{"usr_a"});
}

TEST_F(HiddenAuthorsTest, blocked_authors_are_never_shown) {
    repository->pages = {{{feedMoment(2, "usr_blocked"), feedMoment(1, "usr_b")}}};
    // Nothing is in the ignored store here, so the block list by itself has to take moment 2 out.
    startHidden({QStringLiteral("usr_blocked")});
    scheduler->advance(1s);
    EXPECT_EQ(visibleIds(), QStringList{"1"});
}

TEST_F(HiddenAuthorsTest, comments_and_replies_of_blocked_people_are_hidden_under_every_moment) {
    // Written before the block, as the feed (or its cache) still holds them: a comment by the
    // blocked person, another person's reply to it, and the blocked person's reply to someone else.
    MomentItem mine = feedMoment(2, "usr_me");
    mine.comments = {CommentItem{"10", "usr_blocked", std::nullopt, std::nullopt, "hello", 1},
                     CommentItem{"11", "usr_c", QStringLiteral("10"), QStringLiteral("usr_blocked"), "hi", 2},
                     CommentItem{"12", "usr_c", std::nullopt, std::nullopt, "nice", 3},
                     CommentItem{"13", "usr_blocked", QStringLiteral("12"), QStringLiteral("usr_c"), "yes", 4}};
    mine.commentCount = 4;
    MomentItem theirs = feedMoment(1, "usr_c");
    theirs.comments = {CommentItem{"20", "usr_blocked", std::nullopt, std::nullopt, "again", 5}};
    theirs.commentCount = 1;
    repository->pages = {{{mine, theirs}}};
    startHidden({QStringLiteral("usr_blocked")});
    scheduler->advance(1s);

    const QList<MomentItem> visible = container->read(visibleMomentFeedProvider)->value();
    ASSERT_EQ(feedIds(visible), (QStringList{"2", "1"}));
    QStringList kept;
    for (const CommentItem& c : visible[0].comments) kept.append(c.id);
    EXPECT_EQ(kept, (QStringList{"11", "12"})) << "a reply to a blocked person's comment stays";
    // The count follows the comments left: 4 - 2 = 2 here, and 1 - 1 = 0 under the second moment.
    EXPECT_EQ(visible[0].commentCount, 2);
    EXPECT_TRUE(visible[1].comments.isEmpty());
    EXPECT_EQ(visible[1].commentCount, 0);
    EXPECT_EQ(feed().state().value()[0].comments.size(), 4) << "the feed itself keeps them for an unblock";
}

TEST_F(HiddenAuthorsTest, the_merge_keeps_out_an_author_shown_again_during_the_fetch) {
    store->stored["usr_me"] = {"usr_a", "usr_b"};
    sync->remote = {"usr_a", "usr_c"};
    startHidden();
    // The first read creates the notifier, which loads the stored set and then asks the service.
    // After the flush the 100 ms fetch is still out, so just the local ids are hidden.
    prefs();
    scheduler->flush();
    EXPECT_EQ(prefs().state().hiddenSet(), (QSet<QString>{"usr_a", "usr_b"})) << "local first";
    // Leaves {usr_b} locally. The fetch then brings usr_a and usr_c; a plain union would hide
    // usr_a again, so the merge has to remember that it was shown meanwhile, and ends at {usr_b,
    // usr_c}.
    fireAndForget(prefs().setIgnored("usr_a", false), "test");
    scheduler->advance(2s);
    EXPECT_EQ(prefs().state().hiddenSet(), (QSet<QString>{"usr_b", "usr_c"}));
    EXPECT_EQ(store->stored["usr_me"], (QSet<QString>{"usr_b", "usr_c"}));
    QList<QSet<QString>> added;
    // Showing an author again is pushed as a removal with nothing to add, so pushes with an empty
    // first set are passed over.
    for (const auto& push : sync->pushes)
        if (!push.first.isEmpty()) added.append(push.first);
    EXPECT_EQ(added, QList<QSet<QString>>{QSet<QString>{"usr_b"}}) << "only what the service lacked, not the shown one";
}

TEST_F(HiddenAuthorsTest, an_owners_hidden_agents_list_the_known_ones_first) {
    auto users = UserCache::create(nullptr, nullptr, std::make_shared<FakeClock>(0));
    const auto agent = [](const char* id, const char* owner) {
        UserProfile p;
        p.id = id;
        p.type = "agent";
        p.ownerId = owner;
        return p;
    };
    // The two cached profiles need no fetch. agt_other belongs to someone else, and agt_fetched is
    // known to the profile provider alone.
    users->putProfile("agt_known", agent("agt_known", "usr_owner"));
    users->putProfile("agt_other", agent("agt_other", "usr_else"));
    profiles["agt_fetched"] = agent("agt_fetched", "usr_owner");
    profiles["usr_human"] = UserProfile{};
    store->stored["usr_me"] = {"agt_fetched", "agt_known", "agt_other", "usr_owner", "usr_human"};
    // Equal to the local set, so the merge changes nothing and the test is about the listing.
    sync->remote = store->stored["usr_me"];
    startHidden({}, users);
    prefs();
    scheduler->advance(1s);
    const QStringList agents =
        runTaskOnFakeTime(container->future(ownerHiddenMomentAgentsProvider(QStringLiteral("usr_owner"))), *scheduler);
    // By name agt_fetched would come first, so this order shows that cached agents are listed
    // before fetched ones.
    EXPECT_EQ(agents, (QStringList{"agt_known", "agt_fetched"}));
    EXPECT_FALSE(fetchedProfiles.contains("usr_owner")) << "never the owner";
    EXPECT_TRUE(runTaskOnFakeTime(container->future(ownerHiddenMomentAgentsProvider(QString())), *scheduler).isEmpty());
}

TEST(MomentFailureText, shows_the_services_message_or_else_the_fallback) {
    const QString fallback = QStringLiteral("Couldn't delete");
    // The status and the exception's own text are the same for each body, so a message that is
    // shown can come from the body alone.
    const auto httpError = [](const char* body) {
        return std::make_exception_ptr(
            TransportException(TransportFailureKind::badResponse, QStringLiteral("HTTP 400"), 400, QByteArray(body)));
    };
    // A message counts when it is a non-empty string, in the envelope or in an HTTP error's JSON.
    // A number, a body that is not JSON and the texts "refused" and "disk full" all give way to
    // the fallback.
    const struct {
        const char* what;
        std::exception_ptr error;
        QString shown;
    } cases[] = {
        {"envelope message", std::make_exception_ptr(ApiException(40001, QStringLiteral("Too long"))), QStringLiteral("Too long")},
        {"envelope without message", std::make_exception_ptr(ApiException(40001, QString())), fallback},
        {"HTTP error with message", httpError(R"({"code":403,"msg":"Not yours"})"), QStringLiteral("Not yours")},
        {"HTTP error with empty message", httpError(R"({"code":403,"msg":""})"), fallback},
        {"HTTP error with a number for message", httpError(R"({"msg":7})"), fallback},
        {"HTTP error without JSON", httpError("<html>busy</html>"), fallback},
        {"no answer",
         std::make_exception_ptr(TransportException(TransportFailureKind::connectionError, QStringLiteral("refused"))),
         fallback},
        {"anything else", std::make_exception_ptr(AppException(QStringLiteral("disk full"))), fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(momentFailureText(c.error, fallback), c.shown);
    }
}

}  // namespace
}  // namespace ostrel::test
