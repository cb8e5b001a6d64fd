// The friends state over a scripted repository: when the set of sent requests reloads, the user
// search, answering a request, blocking, and reading a QR code out of a picture.
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/rail_badge_providers.h"
#include "app/core/providers/repository_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/user_block_prefs_notifier.h"
#include "app/core/providers/user_cache.h"
#include "app/core/services/shell/shell_services.h"
#include "app/core/widgets/qr_code_painter.h"
#include "app/features/contacts/data/friends_repository.h"
#include "app/features/contacts/data/qr_resolve_repository.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/features/contacts/logic/qr_image_scan.h"
#include "app/features/contacts/logic/sent_friend_requests_notifier.h"
#include "app/features/contacts/logic/user_search_notifier.h"
#include "app/framework/async/run_task.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"
#include "app/framework/state/state_provider.h"
#include "tests/support/fakes/fake_platform_services.h"
#include "tests/support/fakes/fake_shell_services.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

/// Answers from lists the test sets, counting the calls; a set failure makes the call throw.
class ScriptedFriendsRepository final : public FriendsRepository {
public:
    // The base gets nullptr, since the overrides below answer from this object's own fields and
    // need nothing behind them.
    ScriptedFriendsRepository() : FriendsRepository(nullptr) {}

    // Nothing in the body is awaited and QCoro tasks start at once, so the answer is ready when
    // the call returns. The tests lean on this when they look at a notifier's state right after
    // container->read(), with no wait between.
    QCoro::Task<QList<Friendship>> fetchFriends() override {
        ++friendLoads;
        co_return friends;
    }
    QCoro::Task<QList<FriendRequest>> fetchRequests() override {
        ++requestLoads;
        co_return incoming;
    }
    QCoro::Task<QList<FriendRequest>> fetchOutgoingRequests() override {
        // Counted before the throw below, so a load that fails counts as an attempt too.
        ++outgoingLoads;
        // Thrown inside a coroutine, the exception is kept in the task and surfaces where the
        // caller awaits it, as a failed request would.
        if (outgoingFails) throw AppException(QStringLiteral("offline"));
        co_return outgoing;
    }
    QCoro::Task<QList<SearchResult>> searchUsers(QString query) override {
        // Kept exactly as it arrives, which lets a test see both the spaces that were sent and
        // that a blank search sent nothing.
        queries.append(query);
        if (searchFails) throw AppException(QStringLiteral("offline"));
        co_return hits;
    }
    QCoro::Task<void> acceptRequest(QString requestId) override {
        // Noted before the failure is thrown, so a refused answer and its retry both leave an
        // entry.
        answered.append(requestId);
        if (answerFails) throw AppException(QStringLiteral("offline"));
        co_return;
    }

    // Read afresh on each call: a test changes a list between two loads to play a change on the
    // service, and must do so before it starts the load.
    QList<Friendship> friends;
    QList<FriendRequest> incoming;
    QList<FriendRequest> outgoing;
    QList<SearchResult> hits;
    bool outgoingFails = false;
    bool searchFails = false;
    bool answerFails = false;
    // The tests take a baseline of these counters once the notifiers are up and compare against
    // it, so how many loads the start itself costs does not matter.
    int friendLoads = 0;
    int requestLoads = 0;
    int outgoingLoads = 0;
    QStringList queries;
    QStringList answered;
};

// The source behind the blocked ids. The fixture's override of blockedUserIdsProvider watches it,
// so setting it in a test recomputes the blocked set and what is derived from it, as a real block
// would.
const StateProvider<QSet<QString>> testBlockedIds{QStringLiteral("testBlockedIds"), [](Ref&) { return QSet<QString>(); }};

// Ids are plain ASCII, while names go through UTF-8 so that they may hold other scripts. An empty
// remark stands for none.
Friendship person(const char* id, const char* nickname, const char* remark = "") {
    return Friendship{.id = QString::fromLatin1(id), .nickname = QString::fromUtf8(nickname), .remark = QString::fromUtf8(remark)};
}

// An empty `to` gives a request without a recipient, which the sent set has to leave out.
FriendRequest request(const char* id, const char* from, const char* to) {
    return FriendRequest{.id = QString::fromLatin1(id), .fromUserId = QString::fromLatin1(from), .toUserId = QString::fromLatin1(to)};
}

// Keeps the list's order, so a comparison checks the order as well as the members.
QStringList idsOf(const QList<Friendship>& friends) {
    QStringList out;
    for (const Friendship& f : friends) out.append(f.id);
    return out;
}

// GoogleTest builds a new fixture for each test, so the counters, lists and container start fresh
// every time. Tests fill the repository first and read a provider afterwards, because the first
// read is what starts a load.
class FriendsStateTest : public ::testing::Test {
protected:
    FriendsStateTest() {
        std::vector<Override> overrides{
            friendsRepositoryProvider.overrideWithValue(std::shared_ptr<FriendsRepository>(repository)),
            friendsCacheRepositoryProvider.overrideWithValue(nullptr),
            userCacheProvider.overrideWithValue(nullptr),
            blockedUserIdsProvider.overrideWith([](Ref& ref) { return *ref.watch(testBlockedIds); }),
        };
        // The loop keeps the returned collection alive while it runs, so its elements can be moved
        // out instead of copied.
        for (Override& o : friendsOverrides()) overrides.push_back(std::move(o));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        // Set before a test reads its first provider, so the notifiers are built with usr_me
        // already signed in.
        setCurrentUserId(*container, QStringLiteral("usr_me"));
    }

    // Initialised before the constructor body runs, which puts the same object into the override.
    // A field changed through this pointer is therefore seen by the container's next call.
    std::shared_ptr<ScriptedFriendsRepository> repository = std::make_shared<ScriptedFriendsRepository>();
    std::unique_ptr<ProviderContainer> container;
};

// The sent set follows the ids of the friend list, not its contents: each step changes the
// service's friends, reloads them, and counts whether the outgoing requests were asked for again.
TEST_F(FriendsStateTest, the_sent_set_reloads_only_when_someone_joins_or_leaves_the_friend_list) {
    repository->friends = {person("usr_a", "Ann")};
    // Two requests, but r2 has no recipient, so the set starts with usr_b alone.
    repository->outgoing = {request("r1", "usr_me", "usr_b"), request("r2", "usr_me", "")};
    FriendListNotifier& friends = container->read(friendsProvider);
    SentFriendRequestsNotifier& sent = container->read(sentFriendRequestsProvider);
    EXPECT_EQ(sent.state(), QSet<QString>{QStringLiteral("usr_b")}) << "empty recipients are left out";
    const int afterStart = repository->outgoingLoads;

    // The same id with a new remark: the list differs, but nobody joined or left, so the count
    // must stand still.
    repository->friends = {person("usr_a", "Ann", "Annie")};
    runTask(friends.load());
    EXPECT_EQ(repository->outgoingLoads, afterStart) << "a new remark is no new friend";

    // Bee accepted: she joins the list, and the set follows the service.
    repository->friends = {person("usr_a", "Ann"), person("usr_b", "Bee")};
    // Emptied before the friends reload, because that reload sets off the one for the sent set,
    // which reads this list. Set afterwards, usr_b would still be in the set.
    repository->outgoing = {};
    runTask(friends.load());
    EXPECT_EQ(repository->outgoingLoads, afterStart + 1);
    EXPECT_TRUE(sent.state().isEmpty());

    // The two ids shrink to one. The outgoing list is as it was, so the count, and not the set,
    // shows that the reload took place.
    repository->friends = {person("usr_b", "Bee")};
    runTask(friends.load());
    EXPECT_EQ(repository->outgoingLoads, afterStart + 2) << "someone leaving reloads too";

    // A failed reload keeps the set; marking adds once.
    sent.mark(QStringLiteral("usr_c"));
    // The set was empty before usr_c was marked, and the service does not list her, so finding her
    // after the load proves the failure left the set alone.
    repository->outgoingFails = true;
    runTask(sent.load());
    EXPECT_EQ(sent.state(), QSet<QString>{QStringLiteral("usr_c")});
    // Connected after the marking and the load above, so the two calls below are what it counts:
    // an id already in the set and an empty id, neither of which may report a change.
    int changes = 0;
    QObject::connect(&sent, &NotifierBase::changed, [&changes] { ++changes; });
    sent.mark(QStringLiteral("usr_c"));
    sent.mark(QString());
    EXPECT_EQ(changes, 0);
}

TEST_F(FriendsStateTest, a_search_of_blanks_sends_nothing_and_a_failure_drops_the_hits) {
    UserSearchNotifier& search = container->read(userSearchProvider);
    // The notifier starts with a value rather than loading, since nothing has been asked yet.
    ASSERT_TRUE(search.state().hasValue());
    repository->hits = {SearchResult{.id = QStringLiteral("usr_b"), .nickname = QStringLiteral("Bee")}};
    // The surrounding spaces reach the repository untouched. Blanks decide whether a request is
    // sent, not what it contains.
    runTask(search.search(QStringLiteral(" Bee ")));
    ASSERT_EQ(search.state().value().size(), 1);
    EXPECT_EQ(repository->queries, QStringList{QStringLiteral(" Bee ")}) << "sent as typed";

    // Replaces the one hit with an empty value without a request, so the page goes back to its
    // starting look instead of showing hits for a text that is gone.
    runTask(search.search(QStringLiteral("  ")));
    EXPECT_TRUE(search.state().hasValue() && search.state().value().isEmpty());
    EXPECT_EQ(repository->queries.size(), 1) << "no request for blanks";

    // The state before this is a value, the empty list. Finding no value afterwards shows that the
    // error replaces it, unlike the friend list, which keeps its value next to the error.
    repository->searchFails = true;
    runTask(search.search(QStringLiteral("Bee")));
    EXPECT_TRUE(search.state().hasError());
    EXPECT_FALSE(search.state().hasValue()) << "the old hits are not shown next to the failure";
}

TEST_F(FriendsStateTest, an_accept_that_fails_returns_false_and_keeps_the_list) {
    repository->incoming = {request("r1", "usr_b", "usr_me")};
    IncomingFriendRequestsNotifier& requests = container->read(friendRequestsProvider);
    ASSERT_EQ(requests.state().value().size(), 1);
    // Baseline after the first load, to tell a reload caused by answering from the one that filled
    // the list.
    const int loads = repository->requestLoads;

    // A failed answer is reported through the returned false, not as an exception out of the task.
    // It changes nothing on the service, so no reload follows and the request stays there to be
    // tried again.
    repository->answerFails = true;
    EXPECT_FALSE(runTask(requests.accept(QStringLiteral("r1"))));
    EXPECT_EQ(repository->requestLoads, loads);
    EXPECT_EQ(requests.state().value().size(), 1);

    repository->answerFails = false;
    // The service drops the request first, so the reload inside accept() finds an empty list.
    repository->incoming = {};
    EXPECT_TRUE(runTask(requests.accept(QStringLiteral("r1"))));
    // The reload is already counted when the task ends, so a caller that acts on the true result
    // no longer sees the answered request.
    EXPECT_EQ(repository->requestLoads, loads + 1) << "reloaded before answering";
    EXPECT_TRUE(requests.state().value().isEmpty());
    // Both attempts reached the repository, the failed one included. The extra parentheses keep
    // the comma in the braces from splitting the macro's arguments.
    EXPECT_EQ(repository->answered, (QStringList{QStringLiteral("r1"), QStringLiteral("r1")}));
}

TEST_F(FriendsStateTest, blocking_hides_a_friend_and_their_request_at_once_and_unblocking_brings_them_back) {
    // Cy is a friend and also has a request open, so one block must act on both lists, while Ann
    // and the request from usr_d stay.
    repository->friends = {person("usr_a", "Ann"), person("usr_c", "Cy")};
    repository->incoming = {request("r1", "usr_c", "usr_me"), request("r2", "usr_d", "usr_me")};
    // Read first so that both lists are loaded before the filtered views and the baseline below
    // are taken.
    container->read(friendsProvider);
    container->read(friendRequestsProvider);
    // Reads the provider again at each call, so it shows the list as it stands after the latest
    // change of the blocked set.
    const auto visibleFriends = [&] { return idsOf(container->read(visibleFriendsProvider)->value()); };
    const auto visibleRequests = [&] {
        QStringList out;
        for (const FriendRequest& r : container->read(visibleFriendRequestsProvider)->value()) out.append(r.id);
        return out;
    };
    EXPECT_EQ(*container->read(railFriendRequestCountProvider), 2);
    const int loads = repository->friendLoads + repository->requestLoads;

    // The loaded lists are filtered again on the spot: two requests become one, and the badge goes
    // from 2 to 1 with them.
    container->set(testBlockedIds, QSet<QString>{QStringLiteral("usr_c")});
    EXPECT_EQ(visibleFriends(), QStringList{QStringLiteral("usr_a")});
    EXPECT_EQ(visibleRequests(), QStringList{QStringLiteral("r2")});
    EXPECT_EQ(*container->read(railFriendRequestCountProvider), 1) << "the badge counts what the page shows";
    EXPECT_EQ(repository->friendLoads + repository->requestLoads, loads) << "no reload needed";

    // Both come back in their old places, because blocking filters a view and leaves the loaded
    // lists whole.
    container->set(testBlockedIds, QSet<QString>{});
    EXPECT_EQ(visibleFriends(), (QStringList{QStringLiteral("usr_a"), QStringLiteral("usr_c")}));
    EXPECT_EQ(visibleRequests(), (QStringList{QStringLiteral("r1"), QStringLiteral("r2")}));
}

/// Resolves every text to the profile of the user it names, or fails.
class ScriptedQrResolveRepository final : public QrResolveRepository {
public:
    ScriptedQrResolveRepository() : QrResolveRepository(nullptr) {}
    // Hands the decoded text back as the user id, so the result itself shows which text was read
    // from the picture.
    QCoro::Task<QrResolveResult> resolve(QString content) override {
        resolved.append(content);
        if (fails) throw AppException(QStringLiteral("offline"));
        co_return OpenUserProfile{content};
    }
    QStringList resolved;
    bool fails = false;
};

/// A PNG of a QR code holding `text`, eight pixels a module with a quiet zone.
QString writeQrPicture(const QString& folder, const QString& text) {
    const std::optional<QrCodeMatrix> code = QrCodeMatrix::encode(text);
    // The margin is four modules on each side. A code 21 modules wide gives a picture of (21 + 8)
    // * 8 = 232 pixels a side, and its first module is drawn at (32, 32).
    const int module = 8, quiet = 4;
    QImage image((code->size() + 2 * quiet) * module, (code->size() + 2 * quiet) * module, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so without this the margin and the light modules would
    // be noise.
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < code->size(); ++y)
        for (int x = 0; x < code->size(); ++x)
            if (code->isDark(x, y)) painter.fillRect((x + quiet) * module, (y + quiet) * module, module, module, Qt::black);
    // Ends the painting before the image is saved, so that nothing is still drawing on it.
    painter.end();
    const QString path = folder + QStringLiteral("/qr.png");
    image.save(path);
    return path;
}

// The cases run in order through one container and one list of handled results, so the expected
// count in each row is a running total and a new row shifts those after it.
TEST(QrImageScan, a_picture_is_decoded_resolved_and_handed_on_or_the_user_hears_why_not) {
    QTemporaryDir dir;
    const QString qrPath = writeQrPicture(dir.path(), QStringLiteral("ostrel://u/usr_bee"));
    QImage blank(200, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    const QString blankPath = dir.filePath(QStringLiteral("blank.png"));
    blank.save(blankPath);

    auto files = std::make_shared<fakes::FakeFileCache>();
    // The one address that is known here. The row for gone.png relies on that address being
    // absent.
    files->files.insert(QStringLiteral("https://pics.example/qr.png"), qrPath);
    auto snacks = std::make_shared<fakes::FakeAppSnackService>();
    auto resolver = std::make_shared<ScriptedQrResolveRepository>();
    ProviderContainer container({
        fileCacheProvider.overrideWithValue(std::shared_ptr<FileCache>(files)),
        appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)),
        qrResolveRepositoryProvider.overrideWithValue(std::shared_ptr<QrResolveRepository>(resolver)),
        methodChannelBusProvider.overrideWithValue(nullptr),
    });
    QObject page;
    const PageContext context{nullptr, &page};
    QList<QrResolveResult> handled;
    bool handlerFails = false;
    // Records the result before it may throw, which is why the failing handler still raises the
    // total from 2 to 3. The coroutine works through references to the test's locals, and those
    // outlive it because each scan is run to its end before the next begins.
    const QrResultHandler handler = [&](PageContext, QrResolveResult result) -> QCoro::Task<void> {
        handled.append(result);
        if (handlerFails) throw AppException(QStringLiteral("the page failed"));
        co_return;
    };
    // Gives an empty text when no message was shown, which matches the empty `snack` of the rows
    // that succeed.
    const auto lastSnack = [&] { return snacks->snacks.isEmpty() ? QString() : snacks->snacks.last().message; };

    struct Case {
        const char* name;
        QString localPath;
        QString remoteUrl;
        bool resolveFails;
        bool handlerFails;
        QString snack;
        // Stays at 2 through the rows where no code is found or the service fails: the handler is
        // not called without a resolved result.
        int handledAfter;
    } cases[] = {
        {"a web picture", {}, QStringLiteral("https://pics.example/qr.png"), false, false, {}, 1},
        {"a local picture", qrPath, QStringLiteral("https://pics.example/none.png"), false, false, {}, 2},
        {"a web picture that cannot be fetched", {}, QStringLiteral("https://pics.example/gone.png"), false, false,
         QStringLiteral("No QR code found"), 2},
        {"no address at all", {}, {}, false, false, QStringLiteral("No QR code found"), 2},
        {"a picture without a code", blankPath, {}, false, false, QStringLiteral("No QR code found"), 2},
        {"the service cannot be reached", qrPath, {}, true, false, QStringLiteral("Network error. Please try again."), 2},
        {"the handler fails", qrPath, {}, false, true, QStringLiteral("Network error. Please try again."), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, or a message from the row before would be taken for this one's.
        snacks->snacks.clear();
        resolver->fails = c.resolveFails;
        handlerFails = c.handlerFails;
        // The longer limit leaves room for reading and decoding a real picture.
        runTask(scanImageAndDispatch(context, &container, c.localPath, c.remoteUrl, handler), std::chrono::seconds(30));
        EXPECT_EQ(lastSnack(), c.snack);
        EXPECT_EQ(handled.size(), c.handledAfter);
    }
    // The first result came from the web picture. It equals the text written into the code, so
    // fetching, decoding and resolving passed it on unchanged.
    EXPECT_EQ(handled.first(), QrResolveResult(OpenUserProfile{QStringLiteral("ostrel://u/usr_bee")}));
    // The second row gave both a local path and this address. Its absence here shows that a local
    // path spares the fetch altogether.
    EXPECT_EQ(files->requested.count(QStringLiteral("https://pics.example/none.png")), 0) << "a local file wins";
}

}  // namespace
}  // namespace ostrel::test
