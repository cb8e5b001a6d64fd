// The contacts pages against the stand-in service: the contacts tab (letters, search, keyboard
// and the bulk copy), the profile page's cards, remark and gone account, the friend-request
// pages, and the avatar popover with do-not-disturb. Each look is photographed in light and
// dark, English and Chinese.
#include "app/core/network/api_exception.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/rest_user_fetcher.h"
#include "app/core/providers/user_fetcher.h"
#include "app/core/providers/chat_list_notifier.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/desktop_selection_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/copy_ack.h"
#include "app/core/widgets/desktop_modal_sheet.h"
#include "app/core/widgets/root_page_navigator.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/status_marks.h"
#include "app/features/contacts/data/friends_repository.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/features/contacts/logic/sent_friend_requests_notifier.h"
#include "app/features/contacts/logic/user_search_notifier.h"
#include "app/features/contacts/presentation/avatar_popover.h"
#include "app/features/contacts/presentation/contacts_kit.h"
#include "app/features/contacts/presentation/contacts_page_desktop.h"
#include "app/features/contacts/presentation/friend_request_pages.h"
#include "app/features/contacts/presentation/peer_dnd.h"
#include "app/features/contacts/presentation/user_profile_page.h"
#include "app/core/widgets/themed_parts.h"
#include "app/features/moments/logic/moment_author_prefs.h"
#include "app/features/moments/presentation/moment_hide.h"
#include "app/features/profile/data/rest_profile_repository.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/virtual_list.h"
#include "service/accounts/dev_accounts.h"
#include "service/realtime/realtime_hub.h"
#include "service/social/friendship_store.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/e2e/sending/sending_device.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Stands in for the clipboard by appending each text to a list, so a test can check how many
// copies were made, what they held and in which order.
class PagesClipboard final : public TextClipboard {
public:
    // Returning true reports a successful copy, so the page goes on to its "Copied 4 names"
    // message.
    bool writeText(const QString& text) override {
        written.append(text);
        return true;
    }
    QStringList written;
};

/// The real repository, counting the calls that change the friend graph; an accept can be made
/// to fail.
class CountingFriendsRepository final : public FriendsRepository {
public:
    using FriendsRepository::FriendsRepository;
    // The remark is logged before the real call starts, so the list counts attempts whether or not
    // they succeed. The append must also stay above the next statement, which moves the text away.
    QCoro::Task<void> setRemark(QString friendId, QString remark) override {
        remarks.append(remark);
        auto saving = FriendsRepository::setRemark(std::move(friendId), std::move(remark));
        co_await std::move(saving);
    }
    QCoro::Task<void> acceptRequest(QString requestId) override {
        // Thrown inside a coroutine, so the error is stored in the task and reaches the caller
        // when it awaits. The real call is skipped, which leaves the request pending at the
        // service; that is why the same request can be accepted once the flag is cleared.
        if (failAccept) throw ApiException(50000, QStringLiteral("refused for the test"));
        auto accepting = FriendsRepository::acceptRequest(std::move(requestId));
        co_await std::move(accepting);
    }
    QStringList remarks;
    bool failAccept = false;
};

/// The real profile repository, whose finding and making of direct chats can be made to fail (as
/// a service that refuses them does).
class FailingProfileRepository final : public ProfileRepository {
public:
    explicit FailingProfileRepository(std::shared_ptr<ApiClient> api) : m_rest(std::move(api)) {}
    // Shares its counter and its switch with ensureDirectConversation, and counts before checking
    // the switch, so refused calls are included.
    QCoro::Task<std::optional<QString>> findDirectConversationId(const QString& peerUserId) override {
        ++directChatCalls;
        if (failDirectChats) throw ApiException(50000, QStringLiteral("refused for the test"));
        auto finding = m_rest.findDirectConversationId(peerUserId);
        co_return co_await std::move(finding);
    }
    // A press that looks a chat up and then tries to make one adds 2 to the counter, even when
    // both steps are refused.
    QCoro::Task<QString> ensureDirectConversation(const QString& peerUserId) override {
        ++directChatCalls;
        if (failDirectChats) throw ApiException(50000, QStringLiteral("refused for the test"));
        auto making = m_rest.ensureDirectConversation(peerUserId);
        co_return co_await std::move(making);
    }
    // This and the next two methods pass straight through, with no switch and no count. They have
    // to be written out because the class wraps a repository in m_rest and does not inherit from
    // it.
    QCoro::Task<QString> ensureSelfConversation() override {
        auto making = m_rest.ensureSelfConversation();
        co_return co_await std::move(making);
    }
    QCoro::Task<JsonValue> fetchMe() override {
        auto fetching = m_rest.fetchMe();
        co_return co_await std::move(fetching);
    }
    QCoro::Task<void> updateMe(ProfileChanges changes) override {
        auto updating = m_rest.updateMe(std::move(changes));
        co_await std::move(updating);
    }
    bool failDirectChats = false;
    // Counts lookups and creations together and is not reset by the class, so a test has to
    // compare against a running total.
    int directChatCalls = 0;

private:
    RestProfileRepository m_rest;
};

/// The user cache's fetches over A's own REST client, once A's container exists.
class DeviceUserFetcher final : public UserFetcher {
public:
    // Stores just a reference and does not touch the device's container, because SetUp builds the
    // fetcher before the device is started. The device has to outlive the fetcher.
    explicit DeviceUserFetcher(SendingDevice& device) : m_device(device) {}
    QCoro::Task<JsonValue> fetchUser(QString userId) override {
        // The client is looked up anew on each fetch. The repository-like object lives in the
        // coroutine's frame, so it stays alive until the awaited fetch is done.
        RestUserFetcher rest(*m_device.container->read(apiClientProvider));
        auto fetching = rest.fetchUser(std::move(userId));
        co_return co_await std::move(fetching);
    }

private:
    SendingDevice& m_device;
};

// Runs A's pages against a real service fixture: A and B are started devices, while C is just an
// account for them to meet. Everything a page would do to the desktop, such as snacks, menus,
// routing and the clipboard, goes to fakes that the fixture keeps hold of, so a test can drive a
// page and then read what came out.
class ContactsPagesTest : public ::testing::Test {
protected:
    // The order matters: accounts and friendships exist before the devices start, the overrides
    // and A's user cache are in place before start(), and the chat list and sign-in state are
    // loaded after both devices are connected.
    void SetUp() override {
        // A setting outside the fixture, so it would leak into later tests if TearDown did not
        // turn it off again.
        motion::setReducedMotion(true);
        service::Service& service = fixture.service();
        // The names are picked for their sorting: 张三 (zhang) and 李四 (li) have to land among the
        // Latin names by their pinyin, which gives Dora, Helper, 李四, 张三.
        service::createDevUser(service, QStringLiteral("Ann"), a.userId);
        service::createDevUser(service, QStringLiteral("张三"), b.userId);
        service::createDevUser(service, QStringLiteral("Cleo"), c.userId);
        service::createDevUser(service, QStringLiteral("Dora"), QStringLiteral("usr_d"));
        service::createDevUser(service, QStringLiteral("李四"), QStringLiteral("usr_e"));
        // Helper belongs to A and is also made A's friend below. Scout belongs to Cleo, and
        // neither Scout nor Cleo is a friend of A, which gives the tests a stranger and somebody
        // else's agent.
        helperId = service::createDevAgent(service, a.userId, QStringLiteral("Helper"), QStringLiteral("usr_helper")).userId;
        sharedId = service::createDevAgent(service, c.userId, QStringLiteral("Scout"), QStringLiteral("usr_scout")).userId;
        // The order of this list is relied on: the bulk copy is expected to give 张三, Dora, 李四,
        // Helper, which is the order in which the friendships are made here.
        for (const QString& other : {b.userId, QStringLiteral("usr_d"), QStringLiteral("usr_e"), helperId})
            service::makeFriends(service, a.userId, other);
        a.extraOverrides.push_back(desktopModalSheetServiceProvider.overrideWithValue(std::shared_ptr<DesktopModalSheetService>(sheets)));
        a.extraOverrides.push_back(desktopModalScopeLookupProvider.overrideWith([](Ref&) { return makeDesktopModalScopeLookup(); }));
        a.extraOverrides.push_back(pageNavigatorProvider.overrideWith([](Ref&) { return makeOverlayPageNavigator(); }));
        a.extraOverrides.push_back(appRouterProvider.overrideWithValue(std::shared_ptr<AppRouter>(router)));
        a.extraOverrides.push_back(appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)));
        a.extraOverrides.push_back(contextMenuServiceProvider.overrideWithValue(std::shared_ptr<ContextMenuService>(menus)));
        a.extraOverrides.push_back(textClipboardProvider.overrideWithValue(std::shared_ptr<TextClipboard>(clipboard)));
        // Keeps the instance the container really uses, so a test can flip failAccept or read the
        // remarks on it. The pointer stays null until something reads the provider, and a rebuild
        // of the provider replaces it.
        a.extraOverrides.push_back(friendsRepositoryProvider.overrideWith([this](Ref& ref) -> std::shared_ptr<FriendsRepository> {
            repository = std::make_shared<CountingFriendsRepository>(*ref.watch(apiClientProvider));
            return repository;
        }));
        // Without a client the provider yields null and the fixture's pointer is left as it was. A
        // test that needs the pointer therefore reads the provider first and checks both.
        a.extraOverrides.push_back(profileRepositoryProvider.overrideWith([this](Ref& ref) -> std::shared_ptr<ProfileRepository> {
            std::shared_ptr<ApiClient> api = *ref.watch(apiClientProvider);
            if (!api) return nullptr;
            profiles = std::make_shared<FailingProfileRepository>(std::move(api));
            return profiles;
        }));
        for (Override& o : friendsOverrides()) a.extraOverrides.push_back(std::move(o));
        // B needs the friends providers as well, because tests send friend requests from B's own
        // container.
        for (Override& o : friendsOverrides()) b.extraOverrides.push_back(std::move(o));
        // The cache runs on a clock the fixture holds, so a test can make an entry go stale at
        // once by advancing it instead of waiting.
        a.users = UserCache::create(std::make_shared<DeviceUserFetcher>(a), nullptr, cacheClock);
        // C is left out: its device is not started, and just its user id is used.
        for (SendingDevice* device : {&a, &b}) device->start();
        // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so tests may
        // take both connections for granted.
        ASSERT_TRUE(waitUntil(fixture, [&] { return a.connected() && b.connected(); }));
        runTask(a.container->read(chatListProvider).load());
        // Signed in as the app is: the pages read the user's nickname from the sign-in state.
        runTask(a.container->read(authProvider).restoreAuth());
        auto* layout = new QVBoxLayout(window.get());
        // With no margins the page fills the whole 420 by 720 window, so the photographs show the
        // page without a border.
        layout->setContentsMargins(0, 0, 0, 0);
        window->resize(420, 720);
    }
    // The window goes first, taking its page with it, because pages hold on to A's container and
    // the devices are destroyed only later with the other members.
    void TearDown() override {
        window.reset();
        motion::setReducedMotion(false);
    }

    // Puts the page in the window in place of the one before, which is deleted. The window owns
    // the new page, and a pointer to the earlier one is dangling afterwards, so do not pass in the
    // page that is already shown.
    void show(QWidget* page) {
        // The QPointer is null on the first call and also when the page has been deleted
        // elsewhere, and deleting null does nothing.
        delete shown;
        shown = page;
        window->layout()->addWidget(page);
        window->show();
        QApplication::setActiveWindow(window.get());
        settle();
    }
    // A fixed wait for cases with no condition to wait on, such as checking that something does
    // not happen. The predicate is false throughout, so each of the three rounds runs to its 50 ms
    // limit and then adds 2 frames: about 150 ms and 6 frames in all.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            waitUntil(fixture, [] { return false; }, 50ms);
            frames(2);
        }
    }
    /// The page `build` makes, shown and photographed in each look (built afresh in each, as a
    /// page takes the look in force when it is built); `ready` says when it has settled.
    void photographInEveryLook(const QString& name, const std::function<QWidget*()>& build,
                               const std::function<bool(QWidget*)>& ready = {}) {
        // Each pass shows a new page and so deletes the one before. The last page stays in the
        // window when the loop ends, and several tests go on working with it through `shown`.
        for (const KitLook& look : kKitLooks) {
            ScopedKitLook scoped(look);
            // The window's background is taken from the theme after the look is applied, since
            // otherwise the canvas behind the page would keep the colours of the previous look.
            QPalette colours = window->palette();
            colours.setColor(QPalette::Window, ThemeContext::instance().palette().canvas);
            window->setPalette(colours);
            QWidget* page = build();
            show(page);
            // A miss is recorded without ending the loop, so the remaining looks are still
            // photographed and the message names the look that failed.
            if (ready) EXPECT_TRUE(waitUntil(fixture, [&] { return ready(page); })) << name.toStdString() << " " << look.suffix;
            settle();
            saveSnapshot(*window, name + QLatin1Char('_') + QLatin1String(look.suffix));
        }
        // The scoped look has ended by now, so this puts the window back to the colours of the
        // look that was in force before the loop.
        QPalette colours = window->palette();
        colours.setColor(QPalette::Window, ThemeContext::instance().palette().canvas);
        window->setPalette(colours);
    }
    // Reads A's friends state until it holds a value. It returns false when the wait runs out, so
    // callers wrap it in ASSERT_TRUE.
    bool friendsOfALoaded() {
        return waitUntil(fixture, [&] { return a.container->read(friendsProvider).state().hasValue(); });
    }
    // Declared before the devices because they are built with a reference to it: members are
    // constructed in this order and destroyed in reverse, so the service outlives them.
    ServiceFixture fixture;
    SendingDevice a{fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a")};
    SendingDevice b{fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b")};
    SendingDevice c{fixture, QStringLiteral("usr_c"), QStringLiteral("dev-c")};
    QString helperId, sharedId;
    std::shared_ptr<fakes::FakeAppRouter> router = std::make_shared<fakes::FakeAppRouter>();
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::shared_ptr<fakes::FakeContextMenuService> menus = std::make_shared<fakes::FakeContextMenuService>();
    std::shared_ptr<FakeClock> cacheClock = std::make_shared<FakeClock>();
    std::shared_ptr<fakes::FakeDesktopModalSheetService> sheets = std::make_shared<fakes::FakeDesktopModalSheetService>();
    std::shared_ptr<PagesClipboard> clipboard = std::make_shared<PagesClipboard>();
    // Null until the provider override in SetUp has run for the first time; the same holds for the
    // profile repository below.
    std::shared_ptr<CountingFriendsRepository> repository;
    std::shared_ptr<FailingProfileRepository> profiles;
    std::unique_ptr<QWidget> window = makeKitCanvas();
    // Does not own the page, which belongs to the window. It turns null by itself when the page is
    // deleted.
    QPointer<QWidget> shown;
};

// ---- contacts tab -------------------------------------------------------------------------------

TEST_F(ContactsPagesTest, contacts_are_grouped_by_letter_searched_by_pinyin_and_the_badge_follows_requests) {
    ASSERT_TRUE(friendsOfALoaded());
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        auto* page = new ContactsPageDesktop(*a.container);
        show(page);
        EXPECT_EQ(page->visibleOrder(), (QStringList{QStringLiteral("usr_d"), helperId, QStringLiteral("usr_e"), b.userId}))
            << "Dora, Helper, then 李四 under L and 张三 under Z";
        auto* badge = page->findChild<QWidget*>(QStringLiteral("contactsRequestsBadge"));
        ASSERT_TRUE(badge);
        EXPECT_FALSE(badge->isVisible()) << "hidden at 0";
        saveSnapshot(*window, QStringLiteral("contacts_pages_contacts_") + look.suffix);

        // Two blanks trim to an empty search, so the list keeps its letter headers and the first
        // row is still a header.
        page->searchField()->setText(QStringLiteral("  "));
        settle();
        EXPECT_EQ(page->content().rows.front().kind, ContactListRow::Kind::header) << "blanks keep the grouped list";
        // Read after the blanks have settled, so the later check counts just the rebuilds caused
        // by typing.
        const int rebuilds = page->rebuilds();
        // Both texts trim to "zhang", so the two changes of the field may cost one rebuild
        // together, not two.
        page->searchField()->setText(QStringLiteral("zhang "));
        page->searchField()->setText(QStringLiteral("zhang"));
        settle();
        EXPECT_EQ(page->visibleOrder(), QStringList{b.userId});
        EXPECT_EQ(page->rebuilds(), rebuilds + 1) << "one filter for one change of the trimmed text";
        saveSnapshot(*window, QStringLiteral("contacts_pages_contacts_search_") + look.suffix);

        // The search is cleared first because Dora and 李四 are not among its results. The plain
        // click then gives the shift click a row to extend from.
        page->searchField()->clear();
        settle();
        page->clickRow(QStringLiteral("usr_d"), Qt::NoModifier);
        page->clickRow(QStringLiteral("usr_e"), Qt::ShiftModifier);
        settle();
        saveSnapshot(*window, QStringLiteral("contacts_pages_contacts_selection_") + look.suffix);
        // The selection lives in A's container and not in the page, so without these four resets
        // the next look would open with this look's rows still selected.
        a.container->set(selectedContactsProvider, QSet<QString>());
        a.container->set(selectedContactProvider, std::optional<QString>());
        a.container->set(selectedContactAnchorProvider, std::optional<QString>());
        a.container->set(focusedContactRowProvider, std::optional<QString>());
    }

    // B's request to A counts; B's request to C does not.
    service::endFriendship(fixture.service(), a.userId, b.userId);
    // SetUp made A and B friends, so that friendship is ended first and B can ask again as a
    // stranger.
    ASSERT_EQ(runTask(b.container->read(friendRequestsProvider).sendRequest(c.userId, QStringLiteral("hi"))),
              SendRequestOutcome::sent);
    ASSERT_EQ(runTask(b.container->read(friendRequestsProvider).sendRequest(a.userId, {})), SendRequestOutcome::sent);
    auto* page = new ContactsPageDesktop(*a.container);
    show(page);
    // Loaded by hand so that the badge's count does not depend on when a pushed event arrives.
    runTask(a.container->read(friendRequestsProvider).load());
    settle();
    auto* badge = page->findChild<UnreadBadge*>(QStringLiteral("contactsRequestsBadge"));
    ASSERT_TRUE(badge);
    EXPECT_TRUE(badge->isVisible());
    // B has sent two requests, so "1" shows that the badge counts what A received and not what was
    // sent in general.
    EXPECT_EQ(badge->text(), QStringLiteral("1"));
}

// The steps build on one another, since each key press starts from the selection and focus the one
// before left in A's container.
TEST_F(ContactsPagesTest, keys_walk_the_list_and_delete_copies_the_selected_names_in_list_order) {
    ASSERT_TRUE(friendsOfALoaded());
    auto* page = new ContactsPageDesktop(*a.container);
    show(page);
    QWidget* list = page->list();
    list->setFocus();
    // Reads the provider again on each call, so the checks see the selection as it is after the
    // latest key press.
    const auto selected = [&] { return *a.container->read(selectedContactProvider); };

    QTest::keyClick(list, Qt::Key_Delete);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(snacks->snacks.isEmpty()) << "an empty selection copies nothing and says nothing";
    EXPECT_TRUE(clipboard->written.isEmpty());
    EXPECT_EQ(selected(), std::nullopt) << "Enter does nothing";

    // With nothing selected, Down picks the first row, which is Dora.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(selected(), std::optional<QString>(QStringLiteral("usr_d")));
    QTest::keyClick(list, Qt::Key_Up);
    EXPECT_EQ(selected(), std::optional<QString>(QStringLiteral("usr_d"))) << "Up on the first row does nothing";
    // Extends from Dora to the next row in the lettered list, Helper, so the set holds both ends.
    QTest::keyClick(list, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(*a.container->read(selectedContactsProvider), (QSet<QString>{QStringLiteral("usr_d"), helperId}));

    // Selecting all fills the set with the four friends and empties the single selection, so the
    // two providers are not filled at the same time here.
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(a.container->read(selectedContactsProvider)->size(), 4);
    EXPECT_EQ(selected(), std::nullopt);
    QTest::keyClick(list, Qt::Key_Backspace);
    ASSERT_TRUE(waitUntil(fixture, [&] { return !clipboard->written.isEmpty(); }));
    // This is not the order on screen, which would be Dora, Helper, 李四, 张三: the names follow the
    // friends data and not the letter groups.
    EXPECT_EQ(clipboard->written.back(), QStringLiteral("张三\nDora\n李四\nHelper")) << "the service's friend order";
    ASSERT_EQ(snacks->snacks.size(), 1);
    EXPECT_EQ(snacks->snacks.back().message, QStringLiteral("Copied 4 names"));
    // A finished copy also clears the selection.
    EXPECT_TRUE(a.container->read(selectedContactsProvider)->isEmpty());

    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_EQ(*a.container->read(focusedContactRowProvider), std::nullopt);
}

// ---- profile ------------------------------------------------------------------------------------

TEST_F(ContactsPagesTest, the_profile_shows_the_cards_of_friend_stranger_and_own_agent) {
    ASSERT_TRUE(friendsOfALoaded());
    struct Case {
        const char* name;
        QString userId;
        QStringList titles;
    };
    // The titles are listed from top to bottom and in English, the language in which they are
    // compared below.
    const Case cases[] = {
        {"friend", b.userId, {"Send message", "Do not disturb", "Report or block", "Delete friend"}},
        {"stranger", QStringLiteral("usr_c"), {"Add friend", "Report or block"}},
        {"own_agent", helperId, {"Send message", "Do not disturb", "Owner"}},
    };
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        // Inside this loop `c` is the table's case and hides the fixture's device of the same
        // name.
        for (const Case& c : cases) {
            auto* page = new UserProfilePage(*a.container, c.userId);
            show(page);
            ASSERT_TRUE(waitUntil(fixture, [&] { return page->body() == UserProfilePage::Body::content; })) << c.name;
            settle();
            // The expected titles exist in English alone, so the Chinese looks are photographed
            // without this comparison.
            if (look.language == QLocale::English) {
                QStringList titles;
                // findChildren follows the widget tree, so comparing the lists checks the order of
                // the rows as well as their presence.
                for (ProfileActionRow* row : page->findChildren<ProfileActionRow*>()) titles.append(row->title());
                EXPECT_EQ(titles, c.titles) << c.name;
            }
            saveSnapshot(*window, QStringLiteral("contacts_pages_profile_%1_%2").arg(QLatin1String(c.name), look.suffix));
        }
    }
}

TEST_F(ContactsPagesTest, a_gone_account_shows_the_cached_name_or_deleted_account) {
    const std::shared_ptr<UserCache> users = *a.container->read(userCacheProvider);
    // The two ids differ so that the first run's cached profile cannot supply a name for the
    // second.
    for (const bool cached : {true, false}) {
        const QString id = cached ? QStringLiteral("usr_gone_cached") : QStringLiteral("usr_gone");
        if (cached) {
            UserProfile known;
            known.id = id;
            known.nickname = QStringLiteral("Old Name");
            users->putProfile(id, known);
            // No longer fresh: the page asks the service, which has no such account.
            cacheClock->advanceMs(UserCache::kProfileFreshMs);
        }
        auto* page = new UserProfilePage(*a.container, id);
        show(page);
        ASSERT_TRUE(waitUntil(fixture, [&] { return page->body() == UserProfilePage::Body::gone; })) << cached;
        auto* name = page->findChild<QLabel*>(QStringLiteral("profileGoneName"));
        ASSERT_TRUE(name);
        EXPECT_EQ(name->text(), cached ? QStringLiteral("Old Name") : QStringLiteral("Deleted account"));
        if (!cached) saveSnapshot(*window, QStringLiteral("contacts_pages_profile_deleted_light_en"));
    }
}

TEST_F(ContactsPagesTest, the_same_remark_makes_no_call_and_an_empty_one_clears_it) {
    ASSERT_TRUE(friendsOfALoaded());
    auto* page = new UserProfilePage(*a.container, b.userId);
    // One answer for each editRemark call, taken from the front, so a fourth call would find the
    // list empty. The last one is an empty text that was confirmed, which differs from a cancelled
    // dialog: that would be std::nullopt.
    QStringList answers{QStringLiteral("Bee"), QStringLiteral("Bee"), QString()};
    // Replaces the real dialogs, so nothing waits for a person to type. The list is captured by
    // reference, so editRemark must not run once the test body has ended.
    page->setDialogsForTesting({.input = [&answers](QWidget*, AppInputDialogOptions) -> QCoro::Task<std::optional<QString>> {
                                    const QString next = answers.takeFirst();
                                    co_return next;
                                },
                                .confirm = [](QWidget*, AppConfirmDialogOptions) -> QCoro::Task<bool> { co_return false; }});
    show(page);
    ASSERT_TRUE(waitUntil(fixture, [&] { return page->body() == UserProfilePage::Body::content; }));
    // A friend without a remark has no entry, and looking up a missing key gives an empty string;
    // the last step waits for exactly that.
    const auto remark = [&] { return a.container->read(friendRemarkProvider)->value(b.userId); };

    page->editRemark();
    ASSERT_TRUE(waitUntil(fixture, [&] { return remark() == QLatin1String("Bee"); }));
    // The remark and the message are awaited separately because one may show before the other.
    ASSERT_TRUE(waitUntil(fixture, [&] { return !snacks->snacks.isEmpty(); }));
    EXPECT_EQ(snacks->snacks.back().message, QStringLiteral("Remark saved"));
    settle();
    auto* line = page->findChild<QLabel*>(QStringLiteral("profileRemarkLine"));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text(), QStringLiteral("Nickname: 张三"));

    page->editRemark();
    // A call that is not made gives nothing to wait for, so the test lets some time pass before
    // checking that the log still holds one entry.
    settle();
    EXPECT_EQ(repository->remarks, QStringList{QStringLiteral("Bee")}) << "the same text makes no call";

    page->editRemark();
    ASSERT_TRUE(waitUntil(fixture, [&] { return remark().isEmpty(); }));
    // Clearing does reach the service, as a second call with an empty text. Qt treats a null and
    // an empty QString as equal, so either form matches.
    EXPECT_EQ(repository->remarks, (QStringList{QStringLiteral("Bee"), QString()}));
}

// ---- friend requests ----------------------------------------------------------------------------

TEST_F(ContactsPagesTest, search_leaves_out_oneself_and_sent_stays_after_reopening) {
    ASSERT_TRUE(friendsOfALoaded());
    auto* search = new AddFriendPageDesktop(*a.container);
    show(search);
    search->searchField()->setText(QStringLiteral("Ann"));
    // The hint starts out as a prompt beginning with "Enter", so the wait skips both that and an
    // empty hint until the search has given its result.
    ASSERT_TRUE(waitUntil(fixture, [&] { return !search->hint().isEmpty() && !search->hint().startsWith("Enter"); }, 2s));
    EXPECT_EQ(search->hint(), QStringLiteral("No matching users found")) << "one's own nickname finds nobody";

    search->searchField()->setText(QStringLiteral("Cleo"));
    ASSERT_TRUE(waitUntil(fixture, [&] { return search->shownIds() == QStringList{c.userId}; }));
    // The first page shown here deletes the one `search` points to, so that pointer must not be
    // used from here on.
    photographInEveryLook(QStringLiteral("contacts_pages_add_friend"), [&] {
        auto* page = new AddFriendPageDesktop(*a.container);
        page->searchField()->setText(QStringLiteral("Cleo"));
        return page;
    }, [&](QWidget* page) { return static_cast<AddFriendPageDesktop*>(page)->shownIds() == QStringList{c.userId}; });
    photographInEveryLook(QStringLiteral("contacts_pages_add_contact"), [&] { return new AddContactPage(*a.container, c.userId); });

    auto* contact = new AddContactPage(*a.container, c.userId);
    show(contact);
    // The introduction is built from A's own nickname, which is there because SetUp restored the
    // sign-in state.
    EXPECT_EQ(contact->friendRequestGreeting(), QStringLiteral("Hi, I'm Ann"));
    contact->greetingField()->clear();
    EXPECT_EQ(contact->friendRequestGreeting(), QStringLiteral("Hi, I'm Ann")) << "an empty field sends the introduction";
    // Typed key by key, as the limit has to hold for real input: of 61 characters 60 remain.
    QTest::keyClicks(contact->greetingField(), QString(61, QLatin1Char('x')));
    EXPECT_EQ(contact->greetingField()->toPlainText().size(), 60) << "the 61st character is refused";
    // Emptied again so that the request goes out with the introduction and not with the row of x
    // characters.
    contact->greetingField()->clear();
    contact->sendRequest();
    ASSERT_TRUE(waitUntil(fixture, [&] { return !snacks->snacks.isEmpty(); }));
    EXPECT_EQ(snacks->snacks.back().message, QStringLiteral("Friend request sent"));

    // A new page with nothing carried over from the old widgets, so the "Sent" mark has to come
    // from state kept outside the page.
    auto* reopened = new AddFriendPageDesktop(*a.container);
    show(reopened);
    reopened->searchField()->setText(QStringLiteral("Cleo"));
    ASSERT_TRUE(waitUntil(fixture, [&] { return reopened->shownIds() == QStringList{c.userId}; }));
    EXPECT_TRUE(reopened->findChild<QLabel*>(QStringLiteral("sentPill"))) << "\"Sent\" without a reload";
}

TEST_F(ContactsPagesTest, accepting_moves_the_sender_into_contacts_and_a_failed_accept_keeps_the_page) {
    ASSERT_TRUE(friendsOfALoaded());
    SendingDevice& sender = b;
    service::endFriendship(fixture.service(), a.userId, b.userId);
    // A's list has to drop B before the request is accepted; otherwise the final wait for B among
    // the friends would be met at once by the old entry.
    runTask(a.container->read(friendsProvider).load());
    ASSERT_EQ(runTask(sender.container->read(friendRequestsProvider).sendRequest(a.userId, QStringLiteral("你好"))),
              SendRequestOutcome::sent);
    IncomingFriendRequestsNotifier& requests = a.container->read(friendRequestsProvider);
    runTask(requests.load());
    ASSERT_TRUE(requests.state().hasValue());
    ASSERT_EQ(requests.state().value().size(), 1);
    // Copied out of the state, because accepting changes the list it came from while the detail
    // page and the later checks still need its values.
    const FriendRequest request = requests.state().value().front();

    photographInEveryLook(QStringLiteral("contacts_pages_request_detail"),
                          [&] { return new FriendRequestDetailPage(*a.container, request); });
    photographInEveryLook(QStringLiteral("contacts_pages_requests"), [&] { return new FriendRequestsPageDesktop(*a.container); });
    // The last page photographed is still on show and serves as the open list; its contents are
    // checked now and again after the accept.
    auto* list = static_cast<FriendRequestsPageDesktop*>(shown.data());
    EXPECT_EQ(list->shownRequestIds(), QStringList{request.id});

    // The detail page in a window of its own, so the list stays open behind it.
    auto detailWindow = makeKitCanvas();
    // The canvas is given as parent and so deletes the page at the end of the test. Calling show()
    // here instead would have deleted the list page.
    auto* detail = new FriendRequestDetailPage(*a.container, request, detailWindow.get());
    detailWindow->resize(420, 720);
    detail->resize(420, 720);
    detailWindow->show();
    settle();
    repository->failAccept = true;
    detail->accept();
    ASSERT_TRUE(waitUntil(fixture, [&] { return !snacks->snacks.isEmpty(); }));
    EXPECT_EQ(snacks->snacks.back().message, QStringLiteral("Couldn't complete the action. Please try again."));
    EXPECT_TRUE(detail->acceptButton()->isEnabled()) << "the page stays usable";

    repository->failAccept = false;
    detail->accept();
    // The friends state may have no value while it reloads, so that is tested first. A
    // friendship's id is compared with B's user id, as it names the friend.
    ASSERT_TRUE(waitUntil(fixture, [&] {
        const auto friends = a.container->read(friendsProvider).state().valueOrNull();
        return friends && std::any_of(friends->begin(), friends->end(), [&](const Friendship& f) { return f.id == b.userId; });
    }));
    // The test does not reload the list, so the request has to vanish from the open page by
    // itself.
    EXPECT_TRUE(waitUntil(fixture, [&] { return list->shownRequestIds().isEmpty(); }));
}

// ---- avatar popover and do-not-disturb ----------------------------------------------------------

TEST_F(ContactsPagesTest, the_popover_shows_the_right_action_for_each_person) {
    ASSERT_TRUE(friendsOfALoaded());
    struct Case {
        const char* name;
        QString userId;
        AvatarPopoverCta cta;
        bool primary;
        QString caption;
        // Also decides whether the view-details button is expected, since in these cases the two
        // appear together.
        bool hideRow;
    };
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        // Built inside the loop over the looks because the agent's caption is read in the language
        // then active; a table made once would hold a single language.
        const Case cases[] = {
            {"user", b.userId, AvatarPopoverCta::sendMessage, true, {}, true},
            {"own", a.userId, AvatarPopoverCta::sendMessage, true, {}, false},
            {"message", b.userId, AvatarPopoverCta::viewProfile, true, {}, false},
            {"shared_agent", sharedId, AvatarPopoverCta::sendMessage, false,
             activeAppLocalizations().profileAgentSharedByFriend(), true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + look.suffix);
            // On a canvas of its own, at the size the card asks for, as the popover's route gives it.
            auto canvas = makeKitCanvas();
            auto* card = new AvatarPopoverCard(*a.container, c.userId, c.cta, canvas.get());
            canvas->resize(AvatarPopoverCard::kMaxWidth + 32, 520);
            canvas->show();
            // A card that has loaded shows either its button or a caption in its place, so waiting
            // for either one covers both kinds.
            ASSERT_TRUE(waitUntil(fixture, [&] { return card->primaryButton() || card->caption(); }));
            frames(2);
            // The card's size hint is right only after its content is there, so the first canvas
            // size is provisional. Then the card sits 16 pixels from each edge, which is where the
            // extra 32 in width and height come from.
            card->resize(card->sizeHint());
            card->move(16, 16);
            canvas->resize(card->width() + 32, card->height() + 32);
            frames(2);
            EXPECT_EQ(card->primaryButton() != nullptr, c.primary);
            EXPECT_EQ(card->caption() ? card->caption()->text() : QString(), c.caption);
            EXPECT_EQ(card->hideRow() != nullptr, c.hideRow);
            EXPECT_EQ(card->viewDetailsButton() != nullptr, c.hideRow);
            saveSnapshot(*canvas, QStringLiteral("contacts_pages_popover_%1_%2").arg(QLatin1String(c.name), look.suffix));
        }
    }
}

TEST_F(ContactsPagesTest, a_failing_start_chat_keeps_the_popover_and_the_next_press_opens_the_chat) {
    ASSERT_TRUE(friendsOfALoaded());
    const QString dora = QStringLiteral("usr_d");
    // The popover needs a visible window to open over, and what the window holds does not matter
    // here.
    show(new QWidget);
    // Reading the provider runs the override that fills `profiles`; without this the pointer could
    // still be null when the switch is set.
    ASSERT_TRUE(*a.container->read(profileRepositoryProvider));
    ASSERT_TRUE(profiles);
    profiles->failDirectChats = true;
    // Started without waiting for it to finish, since the test has to press buttons while the
    // popover is open.
    fireAndForget(showAvatarPopover(*a.container, window.get(), window->mapToGlobal(QPoint(40, 40)), dora),
                  QStringLiteral("test popover"));
    OverlayStack& stack = *OverlayStack::of(window.get());
    // Looks the card up afresh on each use, as the popover may close in between, and gives null
    // when nothing is open.
    const auto card = [&]() -> AvatarPopoverCard* {
        return stack.top() ? stack.top()->findChild<AvatarPopoverCard*>() : nullptr;
    };
    ASSERT_TRUE(waitUntil(fixture, [&] { return card() && card()->primaryButton(); }));
    // Held weakly so the test can tell "still open" from "closed and deleted" without touching a
    // dead object.
    QPointer<OverlayRoute> route = stack.top();
    settle();

    QTest::mouseClick(card()->primaryButton(), Qt::LeftButton);
    // The failed lookup is the first call and the attempt to make the chat the second, so reaching
    // 2 shows that a failed lookup does not end the attempt.
    ASSERT_TRUE(waitUntil(fixture, [&] { return profiles->directChatCalls >= 2; })) << "looked up, then made";
    settle();
    EXPECT_TRUE(route && !route->isClosing() && stack.top() == route) << "the popover stays for another try";
    EXPECT_FALSE(*a.container->read(selectedChatProvider)) << "no chat is selected";
    EXPECT_TRUE(snacks->snacks.isEmpty()) << "the failure is not announced";

    profiles->failDirectChats = false;
    QTest::mouseClick(card()->primaryButton(), Qt::LeftButton);
    // The route may be caught while it is closing or after it has been deleted, and either one
    // counts as closed.
    ASSERT_TRUE(waitUntil(fixture, [&] { return !route || route->isClosing(); })) << "the popover closes once the chat opens";
    const ChatSelectionRef selected = *a.container->read(selectedChatProvider);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->peerId, dora);
    // The selection must carry a session id as well as the peer, so the chat was really found or
    // made before it was selected.
    EXPECT_FALSE(selected->sessionId.isEmpty());
}

TEST_F(ContactsPagesTest, do_not_disturb_without_a_chat_has_no_mute_row_and_drops_the_agents_once_none_is_hidden) {
    ASSERT_TRUE(friendsOfALoaded());
    // Scout is Cleo's agent, so hiding its moments makes it appear on Cleo's do-not-disturb page;
    // with none hidden there would be nothing to list.
    runTask(a.container->read(momentAuthorPrefsProvider).setIgnored(sharedId, true));
    photographInEveryLook(QStringLiteral("contacts_pages_dnd"), [&] { return new PeerDndSubPage(*a.container, c.userId, std::nullopt); },
                          [&](QWidget* page) { return static_cast<PeerDndSubPage*>(page)->shownAgents() == QStringList{sharedId}; });
    auto* page = static_cast<PeerDndSubPage*>(shown.data());
    EXPECT_FALSE(page->findChild<MuteSwitchTile*>()) << "no chat, no mute switch";
    // Changed while the page is open, to show that the page follows the preference and removes the
    // whole section with its last agent.
    runTask(a.container->read(momentAuthorPrefsProvider).setIgnored(sharedId, false));
    EXPECT_TRUE(waitUntil(fixture, [&] { return page->shownAgents().isEmpty(); }));
    EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("dndAgentsSection")));

    auto* tile = new PeerDndTile(*a.container, c.userId, std::nullopt);
    show(tile);
    runTask(a.container->read(momentAuthorPrefsProvider).setIgnored(c.userId, true));
    settle();
    EXPECT_EQ(tile->row()->subtitle(), QStringLiteral("Moments")) << "without a chat only the moments can be silenced";
}

// The two switch rows of the sheet share one shape: icons in one column, texts starting at one x,
// the same height, and the hairline between them starting under the texts.
TEST_F(ContactsPagesTest, do_not_disturb_rows_line_up_icon_text_and_hairline) {
    ASSERT_TRUE(friendsOfALoaded());
    // The id belongs to no chat the test has made. Its presence is enough to give the page its
    // mute row, which the page without a chat lacks.
    photographInEveryLook(QStringLiteral("contacts_pages_dnd_with_chat"),
                          [&] { return new PeerDndSubPage(*a.container, c.userId, QStringLiteral("chat-with-cleo")); });
    auto* page = static_cast<PeerDndSubPage*>(shown.data());
    auto* mute = page->findChild<MuteSwitchTile*>();
    auto* hide = page->findChild<QWidget*>(QStringLiteral("dndHideRow"));
    ASSERT_TRUE(mute && hide);
    // Positions are converted to the page's own coordinates, because the widgets compared have
    // different parents and their own x values would not be comparable.
    const auto leftOf = [page](QWidget* widget) { return widget->mapTo(page, QPoint(0, 0)).x(); };
    const auto centreOf = [page](QWidget* widget) { return widget->mapTo(page, widget->rect().center()).x(); };
    // The texts: the mute row's label and the hide row's.
    QLabel* muteText = nullptr;
    // The label that holds the icon has no text, so it is passed over; if several labels had text,
    // the last one would be kept.
    for (QLabel* label : mute->findChildren<QLabel*>())
        if (!label->text().isEmpty()) muteText = label;
    auto* hideText = hide->findChild<MomentHideSwitchRow*>();
    ASSERT_TRUE(muteText && hideText);
    EXPECT_EQ(leftOf(muteText), leftOf(hideText)) << "the texts start at one x";
    // The icons: the mute row's first label holds its icon; the hide row's is its themed icon.
    QLabel* muteIcon = nullptr;
    for (QLabel* label : mute->findChildren<QLabel*>())
        if (!label->pixmap().isNull()) muteIcon = label;
    auto* hideIcon = hide->findChild<ThemedIcon*>();
    ASSERT_TRUE(muteIcon && hideIcon);
    // Centres are compared and not left edges, so the two icon widgets may differ in width and
    // still share a column.
    EXPECT_EQ(centreOf(muteIcon), centreOf(hideIcon)) << "the icons share a column";
    EXPECT_EQ(mute->height(), hide->height()) << "the rows are one height";
    // The hairline's first drawn column is under the texts.
    ThemedDivider* divider = page->findChild<ThemedDivider*>();
    ASSERT_TRUE(divider);
    // The divider is drawn into an image because its inset is part of its painting and not of its
    // geometry, so the widget's own left edge would not show it.
    const QImage line = divider->grab().toImage();
    int first = -1;
    // Column 0 is taken as background, and the scan along the top row stops at the first pixel of
    // another colour, which is where the line begins.
    for (int x = 0; x < line.width() && first < 0; ++x)
        if (line.pixel(x, 0) != line.pixel(0, 0)) first = x;
    // The image counts device pixels while widgets use logical ones, so at a ratio of 2 column 112
    // means 56. The cast drops the fraction, and the tolerance of 1 below allows for that.
    const int drawnAt = leftOf(divider) + int(first / line.devicePixelRatio());
    EXPECT_NEAR(drawnAt, leftOf(muteText), 1) << "the hairline starts under the texts";
}

}  // namespace
}  // namespace ostrel::test
