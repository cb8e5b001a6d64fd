// Friends and the contact picker against the stand-in service over loopback: a forward whose
// targets are chosen in the real picker sheet, and a friend's card whose "Send message" opens the
// direct chat in the chat tab.
#include "app/core/providers/chat_list_notifier.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/rail_badge_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/shell/desktop_selection.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/friend_multi_picker.h"
#include "app/core/widgets/selected_targets_strip.h"
#include "app/features/chat/logic/forward_operations.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/features/contacts/logic/sent_friend_requests_notifier.h"
#include "app/features/contacts/presentation/contact_detail_pane.h"
#include "app/features/contacts/presentation/contact_picker_page.h"
#include "app/framework/widgets/motion.h"
#include "app/main/app_overrides.h"
#include "app/l10n/app_localizations.h"
#include "service/accounts/dev_accounts.h"
#include "service/realtime/realtime_hub.h"
#include "service/social/friendship_store.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/e2e/sending/sending_device.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QLabel>
#include <QScopeGuard>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Three devices, Ann's, Bob's and Cleo's, run against one service, and Ann also has a window, a
// page context and a fake router that records where it is sent. The forward test drives the picker
// in that window and reads the outcome from the receivers' timelines, while the request test works
// on the providers of Bob and Cleo alone. The pane tests set selectedContactProvider in Ann's
// container, let frames pass and look at what the pane shows; they load Ann's friends first,
// because the pane resolves the selected id against them. The free helpers are conditions for the
// polling waits.
bool contactsTimelineHoldsText(MessageNotifier& timeline, const QString& text) {
    for (const Message& m : timeline.state().items) {
        for (const Fragment& f : m.fragments) {
            if (const auto* t = f.as<TextFragment>(); t && t->text == text) return true;
        }
    }
    return false;
}

class ContactsE2e : public ::testing::Test {
protected:
    void SetUp() override {
        motion::setReducedMotion(true);
        service::Service& service = fixture.service();
        service::createDevUser(service, QStringLiteral("Ann"), a.userId);
        service::createDevUser(service, QStringLiteral("Bob"), b.userId);
        service::createDevUser(service, QStringLiteral("Cleo"), c.userId);
        service::createDevUser(service, QStringLiteral("Dora"), QStringLiteral("usr_d"));
        helperId = service::createDevAgent(service, a.userId, QStringLiteral("Helper"), QStringLiteral("usr_helper")).userId;
        // Cleo is left out: she has a chat with Ann but no friendship. Dora is the opposite case,
        // a friend without a chat, which the "Send message" tests need.
        for (const QString& other : {b.userId, QStringLiteral("usr_d"), helperId})
            service::makeFriends(service, a.userId, other);
        chatB = service.realtime().ensureDirectChat(a.userId, b.userId);
        chatC = service.realtime().ensureDirectChat(a.userId, c.userId);
        a.extraOverrides = widgetKitOverrides();
        // The test keeps its own share of the router, so it can read the recorded locations after
        // the app has used it.
        a.extraOverrides.push_back(appRouterProvider.overrideWithValue(std::shared_ptr<AppRouter>(router)));
        // The overrides are moved out of the returned list, so friendsOverrides() is called again
        // for each device and one list is not shared among them.
        for (Override& o : friendsOverrides()) a.extraOverrides.push_back(std::move(o));
        for (SendingDevice* device : {&b, &c})
            for (Override& o : friendsOverrides()) device->extraOverrides.push_back(std::move(o));
        for (SendingDevice* device : {&a, &b, &c}) device->start();
        ASSERT_TRUE(waitUntil(fixture, [&] { return a.connected() && b.connected() && c.connected(); }));
        // Loaded explicitly and awaited, so the tests start with Ann's chat list already filled.
        runTask(a.container->read(chatListProvider).load());
        // These are the two chats the forward writes to. Their timelines are seeded beforehand, so
        // the forward does not meet a history still loading.
        for (const QString& chat : {chatB, chatC}) {
            a.timeline(chat);
            ASSERT_TRUE(waitUntil(fixture, [&] { return a.timeline(chat).state().seeded; }));
        }
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The widget was created without a parent. Adding it to the layout hands it to the window,
        // which deletes it in TearDown.
        layout->addWidget(pageWidget);
        window->resize(900, 640);
        window->show();
        QApplication::setActiveWindow(window.get());
        // The page context is made only now, when its widget stands in a shown window where a
        // sheet can open over it.
        page = PageContext{pageWidget, pageWidget};
    }
    void TearDown() override {
        // The window goes while the devices are still alive, since a sheet opened in it works on
        // Ann's container.
        window.reset();
        motion::setReducedMotion(false);
    }

    // Waits until the friend list has a value. It uses EXPECT because GoogleTest's ASSERT macros
    // can only be used in functions that return void.
    FriendListNotifier& friendsOfA() {
        FriendListNotifier& friends = a.container->read(friendsProvider);
        EXPECT_TRUE(waitUntil(fixture, [&] { return friends.state().hasValue(); }));
        return friends;
    }

    // The devices below take the fixture by reference, so it has to be declared before them: it is
    // then built first and destroyed last.
    ServiceFixture fixture;
    SendingDevice a{fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a")};
    SendingDevice b{fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b")};
    SendingDevice c{fixture, QStringLiteral("usr_c"), QStringLiteral("dev-c")};
    QString chatB, chatC, helperId;
    std::shared_ptr<fakes::FakeAppRouter> router = std::make_shared<fakes::FakeAppRouter>();
    std::unique_ptr<QWidget> window = makeKitCanvas();
    QWidget* pageWidget = new QWidget;
    PageContext page;
};

TEST_F(ContactsE2e, a_forward_reaches_the_chats_chosen_in_the_picker) {
    const QString text = QStringLiteral("through the picker");
    // The forward stays pending until the picker is answered, so awaiting it here would block the
    // very clicks that answer it. It is started and left running, and the shared outcome is filled
    // in when it ends.
    auto outcome = std::make_shared<detail::TaskOutcome<bool>>();
    detail::capture(forwardText(page, a.container.get(), text), outcome);
    ContactPickerPage* picker = nullptr;
    ASSERT_TRUE(waitUntil(fixture, [&] { return (picker = window->findChild<ContactPickerPage*>()) != nullptr; }));
    // C is picked before B, the reverse of the order in which the chats were made. The strip check
    // below therefore shows that it keeps the order of choosing.
    for (const QString& chat : {chatC, chatB}) {
        // A click can rebuild the list, so a frame passes and the row is looked up afresh for each
        // chat.
        frames(1);
        QWidget* row = picker->body()->rowFor(chat);
        ASSERT_TRUE(row) << qPrintable(chat);
        QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
    }
    frames(1);
    EXPECT_EQ(picker->strip()->shownIds(), (QStringList{chatC, chatB}));
    ASSERT_TRUE(picker->footerConfirm());
    EXPECT_EQ(picker->footerConfirm()->text(), QStringLiteral("OK (2)"));
    QTest::mouseClick(picker->footerConfirm(), Qt::LeftButton);
    // finish() reads the result, so the task has to be done first. A true result means the forward
    // went out and was not cancelled.
    ASSERT_TRUE(waitUntil(fixture, [&] { return outcome->done; }));
    EXPECT_TRUE(detail::finish(*outcome));
    // The text is sought on Bob's and Cleo's own devices, so it must have gone through the
    // service. Finding it in Ann's timeline would show only her local copy.
    EXPECT_TRUE(waitUntil(fixture, [&] { return contactsTimelineHoldsText(b.timeline(chatB), text); }));
    EXPECT_TRUE(waitUntil(fixture, [&] { return contactsTimelineHoldsText(c.timeline(chatC), text); }));
}

bool contactsListHolds(FriendListNotifier& friends, const QString& id) {
    // While no list is there yet the answer is false, so the helper can be polled from the start.
    const auto list = friends.friends();
    return list && std::any_of(list->begin(), list->end(), [&](const Friendship& f) { return f.id == id; });
}

TEST_F(ContactsE2e, a_request_and_its_acceptance_reach_both_sides_without_a_refresh) {
    IncomingFriendRequestsNotifier& toBob = b.container->read(friendRequestsProvider);
    IncomingFriendRequestsNotifier& fromCleo = c.container->read(friendRequestsProvider);
    FriendListNotifier& bobsFriends = b.container->read(friendsProvider);
    FriendListNotifier& cleosFriends = c.container->read(friendsProvider);
    SentFriendRequestsNotifier& cleoSent = c.container->read(sentFriendRequestsProvider);
    // All three lists have their first value before anything is sent. Later changes therefore come
    // from the service's signals and not from a late first load.
    ASSERT_TRUE(waitUntil(fixture, [&] {
        return toBob.state().hasValue() && bobsFriends.state().hasValue() && cleosFriends.state().hasValue();
    }));
    EXPECT_EQ(*b.container->read(railFriendRequestCountProvider), 0);

    ASSERT_EQ(runTask(fromCleo.sendRequest(b.userId, QString())), SendRequestOutcome::sent);
    // Cleo's pending set is kept apart from the request itself, so the test marks Bob in it by
    // hand. The wait near the end then has something to see cleared.
    cleoSent.mark(b.userId);
    ASSERT_TRUE(waitUntil(fixture, [&] { return *b.container->read(railFriendRequestCountProvider) == 1; }))
        << "Bob's badge counts the request the service signalled";
    // first() needs a list that is not empty; the badge count of 1 awaited just above stands for
    // the one request. It is copied, because accepting it takes it off the list.
    const FriendRequest request = toBob.state().value().first();
    EXPECT_EQ(request.fromUserId, c.userId);

    ASSERT_TRUE(runTask(toBob.accept(request.id)));
    // Checked without a wait: the request is gone by the time the accept task returns. The friend
    // lists below do get a wait, because they follow signals.
    EXPECT_TRUE(toBob.state().value().isEmpty()) << "the accepted request is no longer listed";
    EXPECT_TRUE(waitUntil(fixture, [&] {
        return contactsListHolds(bobsFriends, c.userId) && contactsListHolds(cleosFriends, b.userId);
    })) << "both lists follow the service's signals";
    EXPECT_TRUE(waitUntil(fixture, [&] { return cleoSent.state().isEmpty(); }))
        << "Cleo's pending set reloads once Bob joined her list";
    EXPECT_EQ(*b.container->read(railFriendRequestCountProvider), 0);
}

TEST_F(ContactsE2e, a_friends_send_message_opens_the_direct_chat_in_the_chat_tab) {
    friendsOfA();
    ContactDetailPane pane(*a.container);
    pane.resize(560, 520);
    pane.show();
    frames(2);
    // With no contact selected the pane shows a placeholder, and with an id that is not among the
    // friends a different one.
    ASSERT_TRUE(pane.placeholder());
    EXPECT_EQ(pane.placeholder()->text(), QStringLiteral("Select a contact to view their details"));

    a.container->set(selectedContactProvider, std::optional<QString>(QStringLiteral("usr_nobody")));
    frames(2);
    ASSERT_TRUE(pane.placeholder());
    EXPECT_EQ(pane.placeholder()->text(), QStringLiteral("Contact information unavailable"));

    // Dora has no chat with Ann yet: the card's button makes one.
    a.container->set(selectedContactProvider, std::optional<QString>(QStringLiteral("usr_d")));
    // The pane follows the provider in a later frame, so the card is not there right after set().
    frames(2);
    ASSERT_TRUE(pane.card());
    EXPECT_FALSE(pane.placeholder());
    QTest::mouseClick(pane.card()->sendMessageButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(fixture, [&] { return *a.container->read(selectedChatProvider) != nullptr; }));
    const ChatSelectionRef selection = *a.container->read(selectedChatProvider);
    // Asked after the click, ensureDirectChat returns the chat this pair already has. Equal ids
    // thus show that the button made the service's own direct chat.
    const QString direct = fixture.service().realtime().ensureDirectChat(a.userId, QStringLiteral("usr_d"));
    EXPECT_EQ(selection->sessionId, direct);
    EXPECT_EQ(selection->name, QStringLiteral("Dora"));
    EXPECT_FALSE(selection->isGroup);
    EXPECT_EQ(selection->peerId, std::optional<QString>(QStringLiteral("usr_d")));
    EXPECT_EQ(a.container->read(chatListProvider).findChatIdByPeer(QStringLiteral("usr_d")), direct)
        << "the chat is in the list";
    // Reads the last recorded location. With none recorded the index is -1, for which value()
    // gives an empty string, so the check fails without reading out of range.
    EXPECT_EQ(router->locations.value(router->locations.size() - 1), QStringLiteral("/chat"));
}

TEST_F(ContactsE2e, the_open_card_follows_a_switch_of_language) {
    friendsOfA();
    ContactDetailPane pane(*a.container);
    pane.show();
    a.container->set(selectedContactProvider, std::optional<QString>(QStringLiteral("usr_d")));
    frames(2);
    ASSERT_TRUE(pane.card());
    EXPECT_EQ(pane.card()->sendMessageButton()->text(), QStringLiteral("Send message"));

    // The expected text comes from the Japanese table itself, so the test does not break when the
    // wording is changed.
    const AppLocalizations& japanese = lookupAppLocalizations(u"ja");
    setActiveLocale(QLocale(QLocale::Japanese));
    // The language is shared by the process. The guard restores English on every way out, a failed
    // ASSERT included.
    const auto english = qScopeGuard([] { setActiveLocale(QLocale(QLocale::English)); });
    // sendEvent() delivers at once and does not take ownership, so the event can live on the
    // stack.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&pane, &change);
    frames(2);
    // The card is fetched again, as the change may have replaced the earlier one.
    ASSERT_TRUE(pane.card());
    EXPECT_EQ(pane.card()->sendMessageButton()->text(), japanese.profileSendMessage());
    EXPECT_EQ(pane.card()->friendship().id, QStringLiteral("usr_d")) << "the same contact stays shown";
}

TEST_F(ContactsE2e, a_chat_that_cannot_be_made_selects_nothing_and_stays_on_the_tab) {
    friendsOfA();
    ContactDetailPane pane(*a.container);
    pane.show();
    a.container->set(selectedContactProvider, std::optional<QString>(QStringLiteral("usr_d")));
    frames(2);
    ASSERT_TRUE(pane.card());
    // The service moves to another port: Ann's client reaches nobody.
    fixture.restart();
    AppButton* send = pane.card()->sendMessageButton();
    QTest::mouseClick(send, Qt::LeftButton);
    // The loading state is set within the click itself, before any reply could come, so no wait is
    // needed.
    EXPECT_TRUE(send->isLoading());
    // The request has to fail by itself with nobody answering, so this wait gets sixty seconds.
    ASSERT_TRUE(waitUntil(fixture, [&] { return !send->isLoading(); }, std::chrono::seconds(60)));
    // A chat that was made would show in three places: the selection, the route and the chat list.
    // All three must be untouched.
    EXPECT_EQ(*a.container->read(selectedChatProvider), nullptr);
    EXPECT_TRUE(router->locations.isEmpty());
    EXPECT_FALSE(a.container->read(chatListProvider).findChatIdByPeer(QStringLiteral("usr_d")));
}

TEST_F(ContactsE2e, gallery_of_the_contact_card_and_the_pane_placeholders) {
    friendsOfA();
    for (const KitLook& look : kKitLooks) {
        // Declared before the pane, so the look is still in force when the pane is destroyed and
        // is undone only afterwards.
        ScopedKitLook scoped(look);
        const QString suffix = QString::fromLatin1(look.suffix);
        ContactDetailPane pane(*a.container);
        pane.resize(560, 480);
        pane.show();
        // The provider outlives the pane and still holds Bob from the previous look, so it is
        // cleared before the empty picture is taken.
        a.container->set(selectedContactProvider, std::optional<QString>());
        frames(2);
        saveSnapshot(pane, QStringLiteral("contact_pane_empty_") + suffix);
        a.container->set(selectedContactProvider, std::optional<QString>(QStringLiteral("usr_nobody")));
        frames(2);
        saveSnapshot(pane, QStringLiteral("contact_pane_unavailable_") + suffix);
        a.container->set(selectedContactProvider, std::optional<QString>(helperId));
        frames(2);
        ASSERT_TRUE(pane.card());
        saveSnapshot(pane, QStringLiteral("contact_card_agent_") + suffix);
        a.container->set(selectedContactProvider, std::optional<QString>(b.userId));
        frames(2);
        saveSnapshot(pane, QStringLiteral("contact_card_") + suffix);
    }
}

}  // namespace
}  // namespace ostrel::test
