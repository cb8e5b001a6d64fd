// The chat room page over a real timeline: the header's title and typing line, the peer's
// standing after a friend list check, the active chat across a switch, the drafts that come with
// a link, "Delete chat history" when it fails, the permission cards of the chat's own agent, and
// what leaves the composer (text, links, staged files, typing reports, "/stop").
#include "app/core/db/friends_cache_repository.h"
#include "app/core/models/presence.h"
#include "app/core/providers/chat_encryption_status_provider.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/chat_ui_state_providers.h"
#include "app/core/providers/composer_draft_providers.h"
#include "app/core/providers/peer_agent_providers.h"
#include "app/core/providers/presence_registry.h"
#include "app/core/providers/repository_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/typing_notifier.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/shell/desktop_selection.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/features/agent/logic/agent_local_lookups.h"
#include "app/features/agent/logic/agent_name_provider.h"
#include "app/features/agent/logic/permission_request_provider.h"
#include "app/features/chat/data/conversation_details.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/logic/slash_command_notifiers.h"
#include "app/features/chat/logic/outbound_orchestrator.h"
#include "app/features/chat/logic/send_services.h"
#include "app/features/chat/presentation/bubbles/permission_request_card.h"
#include "app/features/chat/presentation/bubbles/sender_avatar.h"
#include "app/features/chat/presentation/media/composer_attachment_tray.h"
#include "app/features/chat/logic/message_accessors.h"
#include "app/features/chat/logic/chat_wallpaper_notifier.h"
#include "app/features/chat/presentation/bubbles/message_bubble.h"
#include "app/features/chat/presentation/launcher/conversation_apps_mark.h"
#include "app/features/chat/presentation/launcher/conversation_launcher_grid.h"
#include "app/core/widgets/app_bar_actions.h"
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "app/features/chat/presentation/wallpaper/chat_wallpaper_canvas.h"
#include "app/features/chat/presentation/room/chat_transcript.h"
#include "app/features/chat/presentation/room/input_bar.h"
#include "app/features/chat/presentation/room/forward_shape_badge.h"
#include "app/features/chat/presentation/room/selection_bar.h"
#include "app/features/chat/presentation/room/selection_controller.h"
#include "app/features/chat/logic/mention_text_editing_controller.h"
#include "app/features/contacts/data/friends_repository.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/features/chat/presentation/bubbles/original_image_toggle.h"
#include "app/core/widgets/app_button.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/l10n/app_localizations.h"
#include "app/main/app_overrides.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/features/chat/logic/timeline/timeline_test_support.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <QImage>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QBuffer>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// Three pure helpers are checked against tables first, then a real ChatRoomPage is driven inside
// the timeline fixture's provider container. A page test seeds its data (cached friends, profiles,
// stored messages, drafts), calls show() to build the page and let it settle, then acts through
// widgets, providers or the fixture's scheduler. Results are read back from the page's widgets,
// from provider state, or from the envelopes and snacks that the fakes record. The overrides
// capture the fixture, so the profiles and id sets a test edits are what the page sees. Pages hang
// off one window, and resetting it lets a test start over with a fresh page.
const AppLocalizations& roomEnglish() { return lookupAppLocalizations(u"en"); }

// ---- decisions without widgets --------------------------------------------------------------------

TEST(ChatRoomParts, the_typing_line_names_who_types_and_ignores_what_does_not_count) {
    // A fixed time makes the expiry edge exact: an entry that runs until 10001 still counts, one
    // that runs until 10000 is already over.
    const qint64 now = 10'000;
    const QString chat = QStringLiteral("c");
    // Builds the key a typing entry is stored under, for example "c::ann". An empty user gives
    // "c::", which the table uses for an entry without an id.
    const auto entry = [&chat](const char* user) -> QString { return chat + QStringLiteral("::") + QString::fromLatin1(user); };
    // The flag marks an agent, which turns the wording from typing to thinking. "anon" is a member
    // with an empty name, so the text has to fall back to the unnamed form.
    const QHash<QString, ChatTypist> members{{QStringLiteral("ann"), {QStringLiteral("Ann"), false}},
                                             {QStringLiteral("bot"), {QStringLiteral("Helper"), true}},
                                             {QStringLiteral("anon"), {QString(), false}}};
    // One row of inputs. An empty expected string means that no typing line is shown.
    struct Case {
        const char* name;
        QHash<QString, qint64> entries;
        bool isGroup;
        bool agentPeer;
        bool thinking;
        QString expected;
    };
    const AppLocalizations& l10n = roomEnglish();
    // In a group, one live entry is named and two are only counted. The user's own entry, one
    // without an id, one of another chat and an expired one are all left out before that choice.
    // In a direct chat with an agent the entries do not matter: only the thinking flag brings up a
    // line, as the last two rows show.
    const Case cases[] = {
        {"group, one person", {{entry("ann"), now + 1}}, true, false, false, l10n.chatTypingNamedTyping(QStringLiteral("Ann"))},
        {"group, one agent", {{entry("bot"), now + 1}}, true, false, false, l10n.chatTypingNamedThinking(QStringLiteral("Helper"))},
        {"group, a member without a name", {{entry("anon"), now + 1}}, true, false, false, l10n.chatTypingSomeone()},
        {"group, two", {{entry("ann"), now + 1}, {entry("bot"), now + 1}}, true, false, false, l10n.chatTypingCount(2)},
        {"group, the user's own entry and an empty id", {{entry("me"), now + 1}, {entry(""), now + 1}}, true, false, false, {}},
        {"group, expired at now", {{entry("ann"), now}}, true, false, false, {}},
        {"group, another chat", {{QStringLiteral("d::ann"), now + 1}}, true, false, false, {}},
        {"group, nobody", {}, true, false, false, {}},
        {"direct person typing", {{entry("ann"), now + 1}}, false, false, false, l10n.chatPeerTyping()},
        {"direct person expired", {{entry("ann"), now - 1}}, false, false, false, {}},
        {"agent typing but not thinking", {{entry("bot"), now + 1}}, false, true, false, {}},
        {"agent thinking", {}, false, true, true, l10n.chatPeerThinking()},
    };
    for (const Case& c : cases) {
        ChatTypingInputs inputs;
        inputs.entries = c.entries;
        inputs.chatId = chat;
        inputs.selfId = QStringLiteral("me");
        inputs.nowMs = now;
        inputs.isGroup = c.isGroup;
        inputs.peerIsAgent = c.agentPeer;
        inputs.agentThinking = c.thinking;
        // QHash::value() hands back a default typist for an id that is not in the table, so the
        // lookup needs no check for strangers.
        inputs.typistOf = [&members](const QString& id) { return members.value(id); };
        EXPECT_EQ(chatTypingText(l10n, inputs), c.expected) << c.name;
    }
}

// Joining must give the same result when repeated, because a link can be opened twice: "my notes"
// and "hello" become "my notes\nhello", and merging "hello" into that again changes nothing.
TEST(ChatRoomParts, a_route_draft_joins_the_unsent_text_instead_of_replacing_it) {
    struct Case {
        const char* name;
        QString stored;
        // No value and an empty string are separate inputs, and both must leave the stored text as
        // it is.
        std::optional<QString> route;
        QString expected;
    };
    const Case cases[] = {
        {"nothing stored", {}, QStringLiteral("hello"), QStringLiteral("hello")},
        {"unsent text first", QStringLiteral("my notes"), QStringLiteral("hello"), QStringLiteral("my notes\nhello")},
        {"the same text", QStringLiteral("hello"), QStringLiteral("hello"), QStringLiteral("hello")},
        {"opened again with the same link", QStringLiteral("my notes\nhello"), QStringLiteral("hello"),
         QStringLiteral("my notes\nhello")},
        {"no route draft", QStringLiteral("my notes"), std::nullopt, QStringLiteral("my notes")},
        {"an empty route draft", QStringLiteral("my notes"), QString(), QStringLiteral("my notes")},
    };
    for (const Case& c : cases) EXPECT_EQ(mergeRouteDraft(c.stored, c.route), c.expected) << c.name;
}

// The arguments are whether the peer is an agent, its presence, and whether it was paired
// recently.
TEST(ChatRoomParts, an_agent_peer_is_reached_once_online_and_waited_for_after_pairing) {
    // Both values stand for a presence that has been received, in contrast to Presence::unknown(),
    // which is the state before any report.
    const Presence online{true, std::nullopt, true};
    const Presence offline{false, 1000, true};
    // The agent question is settled first: a chat with a person is ready even while the presence
    // is unknown.
    EXPECT_EQ(agentReachOf(false, Presence::unknown(), false), AgentReach::ready) << "not an agent chat";
    EXPECT_EQ(agentReachOf(true, Presence::unknown(), false), AgentReach::connecting) << "no presence yet";
    EXPECT_EQ(agentReachOf(true, online, false), AgentReach::ready);
    // The same offline presence gives two answers, and only the pairing flag differs: waiting for
    // a new agent, offline for one paired longer ago.
    EXPECT_EQ(agentReachOf(true, offline, true), AgentReach::connecting) << "recently paired";
    EXPECT_EQ(agentReachOf(true, offline, false), AgentReach::offline);
}

// ---- the page -------------------------------------------------------------------------------------

/// Answers every upload at once with an address of its own.
class RoomPageUploader final : public MediaUploader {
public:
    // Finishes without awaiting anything and ignores the bytes and the progress callback, so a
    // send is not held up by the upload.
    QCoro::Task<MediaFragment> uploadMedia(QByteArray, QString kind, QString name, QString mime, Progress) override {
        co_return uploaded(kind, name, mime);
    }
    QCoro::Task<MediaFragment> uploadMediaFile(QString, QString kind, QString name, QString mime, Progress) override {
        co_return uploaded(kind, name, mime);
    }

private:
    // Copies kind, name and mime into the result, so a test can recognise a file in the sent
    // message by its name, as the staged picture test does with "shot.png".
    static MediaFragment uploaded(const QString& kind, const QString& name, const QString& mime) {
        MediaFragment media;
        media.kind = kind;
        media.name = name;
        media.mime = mime;
        // The address depends on the name alone, so two uploads of the same name share one.
        media.url = QStringLiteral("https://files.example/") + name;
        return media;
    }
};

// The peer's user id, which addresses the chat and keys the friend list, the profile and the
// presence.
const QString kPeer = QStringLiteral("usr_b");
// The same peer's agent id, a separate key used for permission requests, agent names and local
// program lookups. A profile's agentId links the two.
const QString kPeerAgent = QStringLiteral("agt_b");

/// A room over the chat "cnv_a" of the timeline fixture, with the peer's profile, a friend list
/// from the local cache and recording snacks.
class ChatRoomPageTest : public test::TimelineTest {
protected:
    // Replaces whatever would need a service or a connection with local answers. The lambdas that
    // capture the fixture read its members when the provider is computed, so data must be in place
    // before the page asks for it.
    void addOverrides(std::vector<Override>& overrides) override {
        // The kit brings a snack service of its own. It is skipped here so that the recording one
        // added next is the only override for that provider.
        for (Override& kit : widgetKitOverrides())
            if (kit.target() != &appSnackServiceProvider) overrides.push_back(std::move(kit));
        overrides.push_back(appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)));
        overrides.push_back(stickerCatalogProvider.overrideWithValue(std::shared_ptr<StickerCatalog>(stickers)));
        // The chat list runs on the test scheduler, so its timing follows the clock that the tests
        // advance by hand.
        overrides.push_back(chatListProvider.overrideWith([this](Ref& ref) {
            ChatListNotifier::Deps deps;
            deps.scheduler = scheduler;
            return std::make_unique<ChatListNotifier>(ref, std::move(deps));
        }));
        // No service: the friend list is what the local cache holds.
        overrides.push_back(friendsRepositoryProvider.overrideWithValue(std::shared_ptr<FriendsRepository>()));
        // Only ids put into the profiles map resolve. Any other id fails with an exception, which
        // is how a user whose profile cannot be loaded looks to the page.
        overrides.push_back(userProfileProvider.overrideWith([this](Ref, QString id) -> QCoro::Task<UserProfile> {
            if (!profiles.contains(id)) throw AppException(QStringLiteral("unknown user"));
            co_return profiles.value(id);
        }));
        // The peer's agent has a name of its own, so a card showing "Scribe" proves that the
        // lookup used the request's agent id.
        overrides.push_back(agentNameProvider.overrideWith([](Ref, QString id) -> QCoro::Task<QString> {
            co_return id == kPeerAgent ? QStringLiteral("Scribe") : QStringLiteral("Stranger");
        }));
        // Whatever the chat id, the conversation has the same three members. The group test's
        // "(3)" comes from this list.
        overrides.push_back(conversationDetailsProvider.overrideWith([](Ref, QString id) -> QCoro::Task<ConversationDetails> {
            ConversationDetails details;
            details.id = id;
            for (const char* member : {"usr_me", "usr_b", "usr_c"}) {
                ConversationParticipant participant;
                participant.userId = QString::fromLatin1(member);
                details.participants.append(participant);
            }
            // Index 2 is "usr_c", the last id in the list above. A change to that order has to be
            // followed here, because the typing test expects "Cee" for that user.
            details.participants[2].groupNickname = QStringLiteral("Cee");
            co_return details;
        }));
        // A group's room shows its announcement banner; these groups have none.
        overrides.push_back(groupAnnouncementsProvider.overrideWith(
            [](Ref, QString) -> QCoro::Task<QList<GroupAnnouncement>> { co_return QList<GroupAnnouncement>(); }));
        overrides.push_back(mediaUploaderProvider.overrideWithValue(std::shared_ptr<MediaUploader>(std::make_shared<RoomPageUploader>())));
        // Presence stays local: no connection is opened to subscribe.
        overrides.push_back(presenceRegistryProvider.overrideWith([this](Ref&) {
            return std::make_shared<PresenceRegistry>(scheduler, [](const Envelope&) {});
        }));
        // A gone account is simulated by membership in a set, independently of the friend list, so
        // tests can combine the two.
        overrides.push_back(userGoneProvider.overrideWith([this](Ref&, const QString& id) { return goneUsers.contains(id); }));
        // The set is consulted when the provider is computed. A test that changes it afterwards
        // has to invalidate the provider for that agent, or an earlier answer may remain.
        overrides.push_back(agentLocalLookupsProvider.overrideWith([this](Ref&, const QString& agentId) {
            AgentLocalLookups lookups;
            lookups.programMissing = programMissing.contains(agentId);
            return lookups;
        }));
        // No service to list an agent's Glimlet apps or a group's agents: the more button's mark
        // shows no apps.
        overrides.push_back(agentGlimletProvider.overrideWith(
            [](Ref, QString) -> QCoro::Task<QList<GlimletApp>> { co_return QList<GlimletApp>(); }));
        overrides.push_back(agentGroupSettingsProvider.overrideWith(
            [](Ref, QString) -> QCoro::Task<QList<OwnerAgentSettings>> { co_return QList<OwnerAgentSettings>(); }));
        // No service to ask for the peer's keys: the header's lock stays hidden.
        overrides.push_back(chatEncryptionStatusProvider.overrideWith(
            [](Ref, ChatEncryptionKey) -> QCoro::Task<ChatEncryptionStatus> { co_return ChatEncryptionStatus::hidden; }));
        // Starts without any wallpaper and keeps pictures below the fixture's own directory, so
        // nothing is carried over between tests.
        overrides.push_back(chatWallpaperProvider.overrideWith([this](Ref& ref) {
            return std::make_unique<ChatWallpaperNotifier>(ref, WallpaperMap{}, dir.path() + QStringLiteral("/wallpapers"),
                                                           nullptr);
        }));
    }

    // The base fixture is prepared first. Reduced motion is switched on before a page exists, so
    // snapshots and visibility checks need not wait for animations.
    void SetUp() override {
        test::TimelineTest::SetUp();
        motion::setReducedMotion(true);
        UserProfile peer;
        // Only the peer gets a profile by default. Tests that need an agent change its type and
        // agentId before they call show().
        peer.id = kPeer;
        peer.nickname = QStringLiteral("Bea");
        profiles.insert(kPeer, peer);
    }

    // The window goes first, because its page was built on the container and must not outlive it.
    // The motion setting is reached through a free function rather than the fixture, so it is put
    // back for the tests that follow.
    void TearDown() override {
        window.reset();
        motion::setReducedMotion(false);
        test::TimelineTest::TearDown();
    }

    // Replaces the whole cached list rather than adding to it: befriend({}) leaves no friends at
    // all. Call it before show(), since the page judges the peer's standing from this list.
    void befriend(const QStringList& ids) {
        QList<Friendship> friends;
        // The nickname is simply the id, so a title that reads "Bea" cannot have come from the
        // cached friend entry.
        for (const QString& id : ids) friends.append(Friendship{.id = id, .nickname = id});
        std::shared_ptr<FriendsCacheRepository> cache = *container->read(friendsCacheRepositoryProvider);
        // A failed assertion leaves only this helper, not the calling test, which then carries on
        // with the old list.
        ASSERT_TRUE(cache);
        run(cache->replaceAll(friends));
    }

    // Arguments for a one-to-one chat. Passing the user's own id makes it a chat with oneself, and
    // passing no value makes a chat whose recipient is not known.
    static ChatRoomArgs direct(std::optional<QString> peer = kPeer) {
        ChatRoomArgs args;
        args.sessionId = test::kChat;
        args.name = QStringLiteral("Bea");
        args.peerId = std::move(peer);
        return args;
    }

    // Creates the window on the first call and reuses it until it is reset. A second call without
    // a reset adds another page below the first, so tests that want a fresh room reset the window
    // before calling again.
    ChatRoomPage& show(ChatRoomArgs args) {
        if (!window) {
            window = test::makeKitCanvas();
            column = new QVBoxLayout(window.get());
            column->setContentsMargins(0, 0, 0, 0);
            window->resize(720, 640);
            window->show();
        }
        // The layout hands the page to the window, which then owns it. The member only points to
        // the newest page.
        page = new ChatRoomPage(*container, std::move(args));
        column->addWidget(page);
        // Settling and drawing alternate twice: results that arrive are laid out by the frames,
        // and work started by that layout gets a turn as well before the test looks.
        settle();
        test::frames(4);
        settle();
        test::frames(2);
        return *page;
    }

    MessageNotifier& timeline() { return container->read(messageProvider(test::kChat)); }
    // The recorded messages in the order they were shown, without their type.
    QStringList snackTexts() const {
        QStringList texts;
        for (const auto& s : snacks->snacks) texts << s.message;
        return texts;
    }
    // Filters the uplink's record by event name and keeps the order of sending. The record grows
    // through the whole test, so counts are totals unless it is cleared.
    QList<Envelope> sentOf(const QString& event) const {
        QList<Envelope> sent;
        for (const Envelope& e : uplink->sent)
            if (e.event == event) sent << e;
        return sent;
    }
    // Sets the whole composer text rather than adding to it, so typing a word is written as "h",
    // "he", "hel". No key events are involved.
    void type(const QString& text) {
        page->composerText().setText(text);
        test::frames(1);
    }
    // Gives null both when no overlay is open and when the top one holds something other than a
    // dialog, so callers assert on it before use.
    DialogFrame* dialog() {
        OverlayRoute* top = OverlayStack::of(page)->top();
        return top ? qobject_cast<DialogFrame*>(top->content()) : nullptr;
    }

    // Shared with the provider override, which lets the tests read what the page has shown.
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::shared_ptr<fakes::FakeStickerCatalog> stickers = std::make_shared<fakes::FakeStickerCatalog>();
    QHash<QString, UserProfile> profiles;
    QSet<QString> goneUsers;
    /// Agent ids of local agents whose program this computer does not find.
    QSet<QString> programMissing;
    // Owns the layout and the pages as Qt children. After a reset the two raw pointers below
    // dangle until show() sets them again.
    std::unique_ptr<QWidget> window;
    QVBoxLayout* column = nullptr;
    ChatRoomPage* page = nullptr;
};

// The user is absent from the friend list here, which for anyone else would bring up the banner.
// The self chat has to be recognised before that check counts.
TEST_F(ChatRoomPageTest, a_chat_with_oneself_is_notes_with_a_hint_and_never_a_gone_peer) {
    befriend({});
    ChatRoomPage& room = show(direct(test::kMe));
    EXPECT_TRUE(room.isSelfChat());
    EXPECT_EQ(room.header()->title(), roomEnglish().chatSelfChatTitle());
    EXPECT_EQ(room.header()->statusKind(), ChatRoomHeader::StatusKind::none);
    EXPECT_FALSE(room.peerGone()) << "the user is not their own friend, yet not gone";
    EXPECT_EQ(room.standingBanner(), nullptr);
    ASSERT_NE(room.selfChatHint(), nullptr);
    EXPECT_TRUE(room.selfChatHint()->isVisible());
    EXPECT_TRUE(room.inputBar()->isVisible());
    test::saveSnapshot(*window, QStringLiteral("room_self_chat"));

    // The note arrives as a received frame from the user's own id, the way a note from another
    // device would. The hint belongs to an empty chat and must go with the first message.
    run(timeline().onReceive(test::chatFrame("message.send", test::textBody("n1", "a note"), test::kMe, 5000)));
    test::frames(2);
    EXPECT_FALSE(room.selfChatHint()->isVisible());
}

// Each row builds its own room from a friend list, an account state and the agent flag. The last
// two rows show that a deleted account outranks the missing friendship and that the agent flag
// picks the wording.
TEST_F(ChatRoomPageTest, a_peer_missing_from_the_friend_list_shows_the_banner_of_its_kind) {
    struct Case {
        const char* name;
        bool isAgent;
        bool accountGone;
        bool befriended;
        // No value means that the peer is in good standing: no banner, and the composer stays.
        std::optional<PeerGone> expected;
    };
    const Case cases[] = {
        {"still a friend", false, false, true, std::nullopt},
        {"no longer a friend", false, false, false, PeerGone::notFriend},
        {"account deleted", false, true, false, PeerGone::account},
        {"agent deleted", true, true, false, PeerGone::agent},
    };
    for (const Case& c : cases) {
        // A list with somebody else in it makes the peer the one who is missing.
        befriend(c.befriended ? QStringList{kPeer} : QStringList{QStringLiteral("usr_other")});
        goneUsers = c.accountGone ? QSet<QString>{kPeer} : QSet<QString>{};
        ChatRoomArgs args = direct();
        args.isAgent = c.isAgent;
        ChatRoomPage& room = show(args);
        EXPECT_EQ(room.peerGone(), c.expected) << c.name;
        if (c.expected) {
            ASSERT_NE(room.standingBanner(), nullptr) << c.name;
            EXPECT_EQ(room.standingBanner()->text(), peerGoneText(roomEnglish(), *c.expected)) << c.name;
            // The composer gives way to a strip that names the reason, so the user is not left
            // with an input that cannot send.
            EXPECT_FALSE(room.inputBar()->isVisible()) << c.name;
            ASSERT_NE(room.unavailableStrip(), nullptr) << c.name;
            EXPECT_EQ(room.unavailableStrip()->reason(), ComposerUnavailableReason::cannotSend) << c.name;
            // The row name becomes part of the file name with its spaces replaced, as in
            // "room_peer_gone_no_longer_a_friend".
            if (!c.isAgent) test::saveSnapshot(*window, QStringLiteral("room_peer_gone_") + QString::fromLatin1(c.name).replace(' ', '_'));
        } else {
            EXPECT_EQ(room.standingBanner(), nullptr) << c.name;
            EXPECT_TRUE(room.inputBar()->isVisible()) << c.name;
        }
        // The page goes before its data is reset. Invalidating the friend list then makes the next
        // row read the cache that befriend() has replaced, instead of keeping this row's list.
        window.reset();
        container->invalidate(friendsProvider);
    }
}

TEST_F(ChatRoomPageTest, the_header_shows_the_friend_name_then_typing_over_presence) {
    befriend({kPeer});
    ChatRoomPage& room = show(direct());
    EXPECT_EQ(room.header()->title(), QStringLiteral("Bea"));
    // The frame is stamped with the scheduler's time, because expiry is measured on that clock and
    // not on the real one.
    Envelope typing = test::chatFrame("typing.update", {{"is_typing", true}}, kPeer, scheduler->clock().nowMs());
    container->read(typingStatusProvider).apply(typing);
    test::frames(2);
    EXPECT_EQ(room.header()->statusKind(), ChatRoomHeader::StatusKind::typing);
    EXPECT_EQ(room.header()->statusLabel()->text(), roomEnglish().chatPeerTyping());
    test::saveSnapshot(*window, QStringLiteral("room_direct_typing"));
    // An entry is dropped by a sweep that may run a little after its lifetime ends, so the clock
    // moves past the lifetime, the slack and one more millisecond.
    scheduler->advance(std::chrono::milliseconds(TypingNotifier::ttlMs + TypingNotifier::sweepSlackMs + 1));
    test::frames(2);
    EXPECT_NE(room.header()->statusKind(), ChatRoomHeader::StatusKind::typing) << "the entry expired";
}

// Two rooms exist for a moment and share one active chat value. The departing room may clear it
// only while it still names its own chat, otherwise "cnv_other" would be lost.
TEST_F(ChatRoomPageTest, closing_a_chat_and_opening_another_at_once_leaves_the_new_one_active) {
    befriend({kPeer});
    show(direct());
    EXPECT_EQ(*container->read(activeChatProvider), test::kChat);
    // The shell replaces the page in one handler: the new one is built before the old one goes.
    ChatRoomArgs other = direct();
    other.sessionId = QStringLiteral("cnv_other");
    ChatRoomPage* old = page;
    page = new ChatRoomPage(*container, other);
    column->addWidget(page);
    // The deletion waits for the event loop, so the old room's destructor runs during the frames
    // below, after the new room has registered itself.
    old->deleteLater();
    test::frames(3);
    settle();
    EXPECT_EQ(*container->read(activeChatProvider), QStringLiteral("cnv_other"));
    // Deleted directly, so its effect can be read on the next line. The fixture's pointer is not
    // used again after this.
    delete page;
    EXPECT_EQ(*container->read(activeChatProvider), std::nullopt) << "the last room leaves no chat active";
}

TEST_F(ChatRoomPageTest, a_route_draft_keeps_the_stored_unsent_text_and_never_sends) {
    befriend({kPeer});
    // Stored before the page exists, as text left over from an earlier visit would be.
    container->set(chatComposerTextDraftProvider(test::kChat), QStringLiteral("half a thought"));
    ChatRoomArgs args = direct();
    args.draft = QStringLiteral("from a link");
    ChatRoomPage& room = show(args);
    EXPECT_EQ(room.composerText().text(), QStringLiteral("half a thought\nfrom a link"));
    // The merged text is also written back to the draft provider, so it survives the page.
    EXPECT_EQ(*container->read(chatComposerTextDraftProvider(test::kChat)), QStringLiteral("half a thought\nfrom a link"));
    EXPECT_TRUE(sentOf(QStringLiteral("message.send")).isEmpty()) << "a draft never sends by itself";

    // A link to a chat that is already open reaches the existing page. Its draft goes below the
    // text that is there, under the same joining rule.
    room.reopen(QStringLiteral("second link"), std::nullopt);
    EXPECT_EQ(room.composerText().text(), QStringLiteral("half a thought\nfrom a link\nsecond link"));
    window.reset();

    // The provider still holds the merged text from the first room. Without clearing it, the fresh
    // room would join the link's draft to that.
    container->set(chatComposerTextDraftProvider(test::kChat), QString());
    ChatRoomPage& fresh = show(args);
    EXPECT_EQ(fresh.composerText().text(), QStringLiteral("from a link")) << "without stored text the draft is the text";
}

TEST_F(ChatRoomPageTest, a_failing_history_deletion_says_why_and_keeps_the_chat) {
    // The peer has to be missing from the list, because the delete button used here sits on the
    // banner for a peer who is gone.
    befriend({QStringLiteral("usr_other")});
    store({test::storedText(QStringLiteral("m1"), 1000)});
    // The pointer is kept so that the check at the end can compare it: the selection must be the
    // very same object, not an equal one.
    auto selection = std::make_shared<const ChatSelection>(ChatSelection{.sessionId = test::kChat, .name = QStringLiteral("Bea"), .peerId = kPeer});
    container->set(selectedChatProvider, selection);
    ChatRoomPage& room = show(direct());
    // Asserted rather than expected, since the banner is dereferenced right after.
    ASSERT_EQ(room.peerGone(), PeerGone::notFriend);
    ASSERT_NE(room.standingBanner()->actionButton(), nullptr);
    QTest::mouseClick(room.standingBanner()->actionButton(), Qt::LeftButton);
    test::frames(2);
    ASSERT_NE(dialog(), nullptr);
    // Closed only now, once the page has loaded and the dialog is open, so that the deletion
    // itself is the step that fails.
    test::closeNow(*db);
    // The second button carries out the deletion, as the test of the successful case confirms.
    QTest::mouseClick(dialog()->actions()->buttons()[1], Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !snacks->snacks.isEmpty(); }));
    EXPECT_EQ(snacks->snacks.last().type, AppSnackType::error);
    // The text of the error is left open. What matters is that a failure does not announce
    // success.
    EXPECT_NE(snacks->snacks.last().message, roomEnglish().chatHistoryCleared());
    EXPECT_EQ(*container->read(selectedChatProvider), selection) << "the chat stays selected";
    EXPECT_FALSE(container->read(chatListProvider).state().hiddenIds.contains(test::kChat)) << "and listed";
}

// The counterpart of the failing case: the same clicks with a working database empty the timeline,
// drop the selection and report success.
TEST_F(ChatRoomPageTest, deleting_the_history_of_a_gone_peer_closes_the_chat) {
    befriend({QStringLiteral("usr_other")});
    store({test::storedText(QStringLiteral("m1"), 1000)});
    container->set(selectedChatProvider, std::make_shared<const ChatSelection>(
                                             ChatSelection{.sessionId = test::kChat, .name = QStringLiteral("Bea"), .peerId = kPeer}));
    ChatRoomPage& room = show(direct());
    ASSERT_NE(room.standingBanner(), nullptr);
    QTest::mouseClick(room.standingBanner()->actionButton(), Qt::LeftButton);
    test::frames(2);
    ASSERT_NE(dialog(), nullptr);
    QTest::mouseClick(dialog()->actions()->buttons()[1], Qt::LeftButton);
    // The deletion runs asynchronously, so the test waits for the selection to become null before
    // it looks at the timeline and the snacks.
    ASSERT_TRUE(test::waitUntil([&] { return *container->read(selectedChatProvider) == nullptr; })) << "the chat closes";
    EXPECT_TRUE(timeline().state().items.isEmpty());
    EXPECT_TRUE(snackTexts().contains(roomEnglish().chatHistoryCleared()));
}

TEST_F(ChatRoomPageTest, only_the_peer_agents_permission_requests_show_as_cards) {
    befriend({kPeer});
    // Changed before show(), because the page learns from the profile which agent id belongs to
    // this peer.
    profiles[kPeer].type = QStringLiteral("agent");
    profiles[kPeer].agentId = kPeerAgent;
    const auto request = [](const char* id, const QString& agent, const QString& chat) {
        PermissionRequest r;
        r.requestId = QString::fromLatin1(id);
        r.agentId = agent;
        r.chatId = chat;
        r.operation = QStringLiteral("write");
        r.label = QStringLiteral("Write notes.md");
        return r;
    };
    // Each of the two unwanted requests differs from "own" in one field only, the agent or the
    // chat, so a filter that ignored either field would let one through.
    container->set(permissionRequestProvider,
                   QList<PermissionRequest>{request("own", kPeerAgent, test::kChat), request("other-agent", QStringLiteral("agt_x"), test::kChat),
                                            request("other-chat", kPeerAgent, QStringLiteral("cnv_z"))});
    ChatRoomArgs args = direct();
    args.isAgent = true;
    ChatRoomPage& room = show(args);
    QStringList shown;
    for (PermissionRequestCard* card : room.permissionCards()) shown << card->request().requestId;
    EXPECT_EQ(shown, QStringList{QStringLiteral("own")});
    // The agent's name is looked up asynchronously, so the card may exist before its title is
    // complete. value(0) gives null for an empty list, which guards the indexing after it.
    ASSERT_TRUE(test::waitUntil([&] { return room.permissionCards().value(0) && room.permissionCards()[0]->titleText().contains("Scribe"); }))
        << "named by the request's agent";
    test::saveSnapshot(*window, QStringLiteral("room_permission_card"));
}

// The server reports the agent online in both rounds. With its program missing, that report must
// not win: the header keeps the quieter lastSeen style and says that the agent was not detected.
TEST_F(ChatRoomPageTest, a_local_agent_without_its_program_is_not_shown_online) {
    befriend({kPeer});
    profiles[kPeer].type = QStringLiteral("agent");
    profiles[kPeer].agentId = kPeerAgent;
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "program missing" : "program found");
        if (missing) programMissing.insert(kPeerAgent);
        // Drops the answer from the previous round, in which the program was still found.
        container->invalidate(agentLocalLookupsProvider(kPeerAgent));
        ChatRoomArgs args = direct();
        args.isAgent = true;
        ChatRoomPage& room = show(args);
        // Applied after the page is built, as a server update would reach an open room.
        container->read(presenceProvider(kPeer)).applyFromServer(Presence{true, std::nullopt, true});
        ASSERT_TRUE(test::waitUntil([&] { return room.header()->statusLabel()->isVisible(); }));
        EXPECT_EQ(room.header()->statusKind(), missing ? ChatRoomHeader::StatusKind::lastSeen : ChatRoomHeader::StatusKind::online);
        EXPECT_EQ(room.header()->statusLabel()->text(),
                  missing ? roomEnglish().localAgentsStatusNotDetected() : roomEnglish().historySyncOnline());
        if (missing) test::saveSnapshot(*window, QStringLiteral("room_local_agent_program_missing"));
        window.reset();
    }
}

TEST_F(ChatRoomPageTest, a_group_shows_its_member_count_and_who_types) {
    // Two senders, so the snapshot shows a group conversation rather than a single voice.
    store({test::storedText(QStringLiteral("g1"), 1000, kPeer, QStringLiteral("Shall we meet on Friday?")),
           test::storedText(QStringLiteral("g2"), 2000, QStringLiteral("usr_c"), QStringLiteral("Friday works for me"))});
    ChatRoomArgs args;
    args.sessionId = test::kChat;
    args.name = QStringLiteral("Weekend trip");
    args.isGroup = true;
    ChatRoomPage& room = show(args);
    // The count comes from the conversation details, which load asynchronously, so the label is
    // waited for.
    ASSERT_TRUE(test::waitUntil([&] { return room.header()->countLabel()->isVisible(); }));
    EXPECT_EQ(room.header()->title(), QStringLiteral("Weekend trip"));
    // The two leading spaces belong to the label's text and set it apart from the title.
    EXPECT_EQ(room.header()->countLabel()->text(), QStringLiteral("  (3)"));
    const qint64 now = scheduler->clock().nowMs();
    TypingNotifier& typing = container->read(typingStatusProvider);
    typing.apply(test::chatFrame("typing.update", {{"is_typing", true}}, QStringLiteral("usr_c"), now, QStringLiteral("group")));
    test::frames(2);
    EXPECT_EQ(room.header()->statusLabel()->text(), roomEnglish().chatTypingNamedTyping(QStringLiteral("Cee")))
        << "the group nickname names the typist";
    // Stamped with the same time as the first entry, so both are alive together and the line
    // changes from a name to a count.
    typing.apply(test::chatFrame("typing.update", {{"is_typing", true}}, kPeer, now, QStringLiteral("group")));
    test::frames(2);
    EXPECT_EQ(room.header()->statusLabel()->text(), roomEnglish().chatTypingCount(2));
    test::saveSnapshot(*window, QStringLiteral("room_group_typing"));
}

TEST_F(ChatRoomPageTest, holding_a_members_avatar_in_a_group_mentions_them_in_the_composer) {
    store({test::storedText(QStringLiteral("g1"), 1000, kPeer, QStringLiteral("Who brings the tent?"))});
    ChatRoomArgs args;
    args.sessionId = test::kChat;
    args.name = QStringLiteral("Weekend trip");
    args.isGroup = true;
    ChatRoomPage& room = show(args);
    // Deliberately without a space after the comma: the mention has to add one, which the "Me, "
    // check further down relies on.
    type(QStringLiteral("Me,"));
    SenderAvatar* avatar = nullptr;
    // Looks for a visible avatar that already carries the sender's name. Its row may take some
    // frames to appear, hence the wait.
    ASSERT_TRUE(test::waitUntil([&] {
        for (SenderAvatar* shown : room.findChildren<SenderAvatar*>())
            if (shown->isVisible() && shown->shownName() == QStringLiteral("Bea")) avatar = shown;
        return avatar != nullptr;
    }));
    QTest::mousePress(avatar, Qt::LeftButton, {}, QPoint(10, 10));
    // The hold is measured on the scheduler's clock, so the press lasts exactly the long-press
    // time without any real waiting.
    scheduler->advance(SenderAvatar::kLongPress);
    QTest::mouseRelease(avatar, Qt::LeftButton, {}, QPoint(10, 10));
    test::frames(2);
    const QList<MentionRun> runs = room.composerText().runs();
    ASSERT_EQ(runs.size(), 1) << room.composerText().text().toStdString();
    EXPECT_EQ(runs[0].userId, kPeer) << "a mention needs the sender's id, not only the name";
    EXPECT_EQ(runs[0].display, QStringLiteral("Bea"));
    // The run starts at index 4, behind the three typed characters and the added space.
    EXPECT_EQ(room.composerText().text().left(runs[0].start), QStringLiteral("Me, ")) << "after the typed text";
    // Builds the body that a send would use, to show that the mention survives as data and not
    // only as coloured text.
    const std::optional<ComposerMessageBody> body = composerMessageBody(room.composerText());
    ASSERT_TRUE(body);
    EXPECT_EQ(body->mentions, (QList<MentionFragment>{{.userId = kPeer, .display = QStringLiteral("Bea")}}))
        << "and the message sent mentions them";
}

TEST_F(ChatRoomPageTest, a_composer_with_staged_files_in_light_and_dark) {
    befriend({kPeer});
    store({test::storedText(QStringLiteral("m1"), 1000, kPeer, QStringLiteral("Can you send the photos?"))});
    QTemporaryDir files;
    QList<PickedFileHandle> staged;
    // One real picture and one text file, so the tray has to show both an image tile and a plain
    // file tile.
    for (const char* name : {"beach.png", "notes.txt"}) {
        const QString path = files.filePath(QString::fromLatin1(name));
        if (path.endsWith(QStringLiteral(".png"))) {
            QImage image(64, 48, QImage::Format_ARGB32);
            image.fill(0xFF4A90C2);
            ASSERT_TRUE(image.save(path));
        } else {
            // The file object ends with this block and so writes its contents out before the page
            // gets to see the path.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("notes");
        }
        staged.append({path, QString::fromLatin1(name)});
    }
    for (const bool dark : {false, true}) {
        // The theme is set before the room is built, so every widget starts out in the right
        // colours.
        ThemeContext::instance().setTheme(dark ? AppTheme::desktopDarkTheme() : AppTheme::desktopLightTheme());
        // Staged anew in each round, before the page exists, which also shows that a stored
        // attachment draft is picked up on opening.
        container->set(chatComposerAttachmentDraftProvider(test::kChat), staged);
        ChatRoomPage& room = show(direct());
        type(QStringLiteral("Here they are"));
        test::frames(3);
        ASSERT_NE(room.inputBar()->tray(), nullptr);
        EXPECT_EQ(room.inputBar()->tray()->tiles().size(), 2);
        test::saveSnapshot(*window, dark ? QStringLiteral("room_staged_dark") : QStringLiteral("room_staged_light"));
        window.reset();
    }
    // The theme context is a single shared instance, so the light theme is put back for later
    // tests.
    ThemeContext::instance().setTheme(AppTheme::desktopLightTheme());
}

// ---- sending --------------------------------------------------------------------------------------

TEST_F(ChatRoomPageTest, the_composer_sends_text_links_and_nothing_for_blank_text) {
    befriend({kPeer});
    ChatRoomPage& room = show(direct());
    // Spaces and a line break only. Nothing may be sent, and the text must stay, since a refused
    // send must not cost the user what is in the field.
    type(QStringLiteral("   \n  "));
    room.sendMessage();
    settle();
    EXPECT_TRUE(sentOf(QStringLiteral("message.send")).isEmpty());
    EXPECT_EQ(room.composerText().text(), QStringLiteral("   \n  ")) << "blank text stays";

    // The surrounding spaces are trimmed on sending: the timeline below shows "plain words".
    type(QStringLiteral("  plain words  "));
    room.sendMessage();
    settle();
    // A closed local port: the preview fetch fails at once and the message goes without a card.
    type(QStringLiteral("see http://127.0.0.1:9/a"));
    room.sendMessage();
    // Checked before any waiting: the composer empties at once, even though the message with the
    // link may still be held up by its preview.
    EXPECT_TRUE(room.composerText().text().isEmpty());
    // Counts both messages together, because the record already contains the plain one.
    ASSERT_TRUE(test::waitUntil([&] { return sentOf(QStringLiteral("message.send")).size() == 2; }));
    const QList<Envelope> sent = sentOf(QStringLiteral("message.send"));
    QStringList texts;
    // Read from the timeline rather than from the envelopes, which also shows that the user's own
    // messages are listed in the order they were sent.
    for (const Message& m : timeline().state().items)
        if (m.senderId == test::kMe) texts << textOf(m);
    EXPECT_EQ(texts, (QStringList{QStringLiteral("plain words"), QStringLiteral("see http://127.0.0.1:9/a")}));
    for (const Envelope& e : sent) EXPECT_EQ(e.to->id, kPeer);
}

TEST_F(ChatRoomPageTest, staged_files_go_with_the_caption_and_reset_originals) {
    befriend({kPeer});
    ChatRoomPage& room = show(direct());
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("shot.png"));
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(0);
    ASSERT_TRUE(image.save(path));
    // Set while the page is open, so the tray has to appear in response to the provider's change.
    container->set(chatComposerAttachmentDraftProvider(test::kChat), QList<PickedFileHandle>{{path, QStringLiteral("shot.png")}});
    test::frames(2);
    ASSERT_NE(room.inputBar()->tray(), nullptr);
    ASSERT_NE(room.inputBar()->tray()->imageToggle(), nullptr);
    QTest::mouseClick(room.inputBar()->tray()->imageToggle(), Qt::LeftButton);
    test::frames(1);
    ASSERT_TRUE(room.sendOriginal()) << "the composer's Original toggle";
    type(QStringLiteral("for you"));
    room.sendMessage();
    test::frames(2);
    // The staged list is emptied when the send starts, not when the upload ends, so a second send
    // cannot take the same files again.
    EXPECT_TRUE(container->read(chatComposerAttachmentDraftProvider(test::kChat))->isEmpty()) << "the staged list is taken";
    EXPECT_TRUE(room.composerText().text().isEmpty()) << "the caption went with the files";
    // The Original choice holds for one message only and must not carry over to the next pictures.
    EXPECT_FALSE(room.sendOriginal());
    // Both flags are reset for every message, so the condition holds only if one message contains
    // the caption and the picture. Two separate messages would not pass.
    ASSERT_TRUE(test::waitUntil([&] {
        for (const Message& m : timeline().state().items) {
            bool caption = false;
            bool picture = false;
            for (const Fragment& f : m.fragments) {
                if (const TextFragment* t = f.as<TextFragment>()) caption = caption || t->text == QStringLiteral("for you");
                if (const MediaFragment* media = f.as<MediaFragment>()) picture = picture || media->name == QStringLiteral("shot.png");
            }
            if (m.senderId == test::kMe && caption && picture) return true;
        }
        return false;
    })) << "the picture goes out with its caption";
}

TEST_F(ChatRoomPageTest, dropped_files_stage_at_once_and_a_dropped_folder_once_packed) {
    befriend({kPeer});
    ChatRoomPage& room = show(direct());
    QTemporaryDir drop;
    QList<QUrl> urls;
    // Each file object closes at the end of its round, so the contents are on disk before the
    // drop.
    for (const char* name : {"a.txt", "b.txt"}) {
        QFile file(drop.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("content");
        urls << QUrl::fromLocalFile(file.fileName());
    }
    ASSERT_TRUE(QDir(drop.path()).mkpath(QStringLiteral("folder")));
    QFile inner(drop.filePath(QStringLiteral("folder/inner.txt")));
    ASSERT_TRUE(inner.open(QIODevice::WriteOnly));
    inner.write("inside");
    // Closed by hand because this object lives until the end of the test, and the packed folder
    // should contain the written bytes.
    inner.close();
    urls << QUrl::fromLocalFile(drop.filePath(QStringLiteral("folder")));

    // Sends the enter event straight to the page. The event only points to the mime data, so the
    // data must outlive the call, which is why it is passed by reference.
    const auto dragOver = [&room](QMimeData& mime) {
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&room, &enter);
    };
    // Carries text but no addresses, so from the page's point of view there is no file in it.
    QMimeData empty;
    empty.setUrls({});
    empty.setText(QStringLiteral("only text"));
    QMimeData files;
    files.setUrls(urls);
    dragOver(files);
    EXPECT_TRUE(room.isDragOver());
    test::saveSnapshot(*window, QStringLiteral("room_drop_overlay"));
    QDropEvent nothing(QPointF(100, 100), Qt::CopyAction, &empty, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&room, &nothing);
    EXPECT_FALSE(room.isDragOver()) << "dropping nothing only hides the overlay";
    EXPECT_TRUE(container->read(chatComposerAttachmentDraftProvider(test::kChat))->isEmpty());

    // The previous drop ended the drag, so a new one has to enter before the real drop.
    dragOver(files);
    QDropEvent dropped(QPointF(100, 100), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&room, &dropped);
    const auto stagedNames = [this] {
        QStringList names;
        for (const PickedFileHandle& file : *container->read(chatComposerAttachmentDraftProvider(test::kChat))) names << file.name;
        return names;
    };
    // Only the first two names are compared, so the check also holds if the folder has been packed
    // by then.
    EXPECT_EQ(stagedNames().mid(0, 2), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}))
        << "the files at once, before the folder's archive";
    ASSERT_TRUE(test::waitUntil([&] { return stagedNames().size() == 3; })) << "the folder once packed";
    // The archive's name begins with the folder's. The ending is left open here.
    EXPECT_TRUE(stagedNames().last().startsWith(QStringLiteral("folder"))) << stagedNames().join(',').toStdString();
}

// On the scheduler's clock "h" is reported at 0 ms, "he" follows at the same instant and "hel" at
// 2999 ms without a report, and "hell" at 3000 ms is reported again. Exactly three seconds are
// therefore enough.
TEST_F(ChatRoomPageTest, typing_reports_go_at_most_every_three_seconds_and_need_a_recipient) {
    befriend({kPeer});
    ChatRoomPage& room = show(direct());
    type(QStringLiteral("h"));
    type(QStringLiteral("he"));
    scheduler->advance(2999ms);
    type(QStringLiteral("hel"));
    ASSERT_EQ(sentOf(QStringLiteral("typing.update")).size(), 1);
    scheduler->advance(1ms);
    type(QStringLiteral("hell"));
    const QList<Envelope> reports = sentOf(QStringLiteral("typing.update"));
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(reports[0].to->id, kPeer);
    EXPECT_EQ(reports[0].to->type, QStringLiteral("direct"));
    EXPECT_EQ(reports[0].chatId, test::kChat);
    EXPECT_EQ(reports[1].emittedAt - reports[0].emittedAt, 3000);
    EXPECT_EQ(reports[0].payload.get(), Json({{"is_typing", true}}));
    // Each report gets a trace id of its own, although the contents are the same.
    EXPECT_NE(reports[0].traceId, reports[1].traceId);
    type(QStringLiteral("   "));
    // Moves well past the three seconds, so the blank text is the only thing left that can hold
    // the next report back.
    scheduler->advance(5s);
    type(QStringLiteral("  "));
    EXPECT_EQ(sentOf(QStringLiteral("typing.update")).size(), 2) << "blank text reports nothing";
    // The third report, since more than three seconds have passed. After the send, "a" is typed at
    // the same instant and still gives a fourth, because sending restarts the interval.
    type(QStringLiteral("on my way"));
    room.sendMessage();
    type(QStringLiteral("a"));
    EXPECT_EQ(sentOf(QStringLiteral("typing.update")).size(), 4)
        << "the message ended the peer's typing line, so typing right after it is announced again";
    window.reset();
    // The first room's reports are cleared away so that the emptiness check below concerns only
    // the room without a peer.
    uplink->sent.clear();

    ChatRoomPage& noPeer = show(direct(std::nullopt));
    type(QStringLiteral("hello"));
    EXPECT_TRUE(sentOf(QStringLiteral("typing.update")).isEmpty());
    // Typing without a recipient is passed over silently, but an attempt to send has to tell the
    // user why nothing goes out.
    noPeer.sendMessage();
    EXPECT_TRUE(snackTexts().contains(roomEnglish().chatPeerInfoMissing()));
}

TEST_F(ChatRoomPageTest, stop_goes_as_plain_text_and_is_remembered_as_a_command) {
    befriend({kPeer});
    ChatRoomPage& room = show(direct());
    // Sends the command without passing through the composer's text. It must still end up as an
    // ordinary message in the timeline and in the list of recent commands.
    room.sendStop();
    settle();
    QStringList texts;
    for (const Message& m : timeline().state().items) texts << textOf(m);
    EXPECT_EQ(texts, QStringList{QStringLiteral("/stop")});
    const QList<SlashRecent> recents = container->read(slashRecentsProvider).state();
    EXPECT_TRUE(std::any_of(recents.begin(), recents.end(), [](const SlashRecent& r) { return r.cmd == QStringLiteral("/stop"); }));
}

TEST_F(ChatRoomPageTest, selecting_swaps_the_composer_for_the_bar_and_escape_ends_it_only_then) {
    befriend({kPeer});
    store({test::storedText(QStringLiteral("m1"), 1000), test::storedText(QStringLiteral("m2"), 2000)});
    ChatRoomPage& room = show(direct());
    ASSERT_NE(room.transcript(), nullptr);
    // Entering selection already selects the message it starts from, so toggling the second one
    // makes two.
    room.selection()->enterSelection(QStringLiteral("m1"));
    room.selection()->toggleSelected(QStringLiteral("m2"));
    test::frames(2);
    ASSERT_NE(room.selectionBar(), nullptr);
    EXPECT_EQ(room.selectionBar()->state().count, 2);
    EXPECT_FALSE(room.inputBar()->isVisible());
    // The badge fades in; show it as it settles.
    for (ForwardShapeBadge* badge : window->findChildren<ForwardShapeBadge*>())
        if (badge->switcher()->transition()) badge->switcher()->transition()->setCurrentTime(ForwardShapeBadge::kFadeMs);
    test::saveSnapshot(*window, QStringLiteral("room_selection"));
    // The key goes to the selection's own focus node, because that is where Escape is listened for
    // while selecting.
    QTest::keyClick(room.selection()->focusNode(), Qt::Key_Escape);
    test::frames(2);
    EXPECT_FALSE(room.selection()->active());
    EXPECT_EQ(room.selectionBar(), nullptr);
    EXPECT_TRUE(room.inputBar()->isVisible());
    // A false result means the key was not used, so another handler can still act on it.
    EXPECT_FALSE(room.selection()->handleEscape()) << "outside selection Escape is left to others";
}

TEST_F(ChatRoomPageTest, the_wallpaper_lies_behind_the_transcript_and_own_bubbles_take_its_colour) {
    befriend({kPeer});
    store({test::storedText(QStringLiteral("m1"), 1000, test::kMe, QStringLiteral("Shall we go?")),
           test::storedText(QStringLiteral("m2"), 2000)});
    ChatRoomPage& room = show(direct());
    ASSERT_NE(room.transcript(), nullptr);
    auto* canvas = room.findChild<ChatWallpaperCanvas*>(QStringLiteral("chatWallpaper"));
    ASSERT_NE(canvas, nullptr);
    EXPECT_FALSE(canvas->showsPicture());

    QImage picture(64, 40, QImage::Format_RGB32);
    // One solid colour lets a single pixel prove that the picture is drawn, however it is scaled
    // or cropped.
    picture.fill(QColor(0x1E, 0x88, 0xE5));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // PNG is lossless, so the colour compared further down is exactly the one filled in here.
    picture.save(&buffer, "PNG");
    run(container->read(chatWallpaperProvider).setWallpaper(test::kChat, bytes, QStringLiteral("sky.png")));
    test::frames(2);
    EXPECT_TRUE(canvas->showsPicture());
    // Behind the rows, over the whole transcript area.
    QWidget* area = room.transcript()->parentWidget();
    EXPECT_EQ(canvas->parentWidget(), area);
    EXPECT_EQ(canvas->geometry(), area->rect());
    // Qt keeps sibling widgets in stacking order, so the first direct child is the one painted
    // beneath the others.
    EXPECT_EQ(area->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).first(), canvas) << "lowest layer";
    // The picture shows through the transcript's empty space.
    const QImage shown = window->grab().toImage();
    // The point near the area's upper left corner is mapped into window coordinates, since the
    // grabbed image covers the whole window.
    EXPECT_EQ(shown.pixelColor(area->mapTo(window.get(), QPoint(20, 20))), QColor(0x1E, 0x88, 0xE5));
    const WallpaperEntry& entry = *container->read(chatWallpaperProvider).state().find(test::kChat);
    // Without a palette in effect the bubble would keep the theme's colour, and the comparison
    // below would prove nothing.
    ASSERT_TRUE(entry.paletteInEffect());
    Message own;
    own.chatId = test::kChat;
    // The fill must equal the light container colour derived from the picture, as the test runs
    // under the light theme.
    EXPECT_EQ(textBubbleLook(*container, own, true).fill.rgba(), entry.derived.light.container);
    test::saveSnapshot(*window, QStringLiteral("room_wallpaper"));
}

TEST_F(ChatRoomPageTest, the_more_button_opens_the_launcher_under_it_and_its_mark_shows_it_open) {
    befriend({kPeer});
    ChatRoomPage& room = show(direct());
    AppBarActionIcon* more = room.header()->moreButton();
    auto* mark = more->findChild<ConversationAppsMark*>();
    ASSERT_NE(mark, nullptr);
    EXPECT_TRUE(mark->isVisibleTo(more));
    // The mark sits centred on the button's round face, where the clicks below land.
    EXPECT_EQ(QRectF(QRect(mark->mapTo(more, QPoint(0, 0)), mark->size())).center(), QPointF(22, 22));
    QTest::mouseClick(more, Qt::LeftButton, {}, QPoint(22, 22));
    settle();
    test::frames(2);
    ASSERT_NE(window->findChild<ConversationLauncherGrid*>(), nullptr);
    EXPECT_TRUE(mark->isOpen());
    // The box hangs 8 under the button, its right edge under the button's but 16 clear of the window's.
    QWidget* box = window->findChild<QWidget*>(QStringLiteral("conversationLauncherBox"));
    ASSERT_NE(box, nullptr);
    // Built from width and height because QRect's bottomRight() lies one pixel inside the real
    // edge.
    const QPoint buttonCorner = more->mapTo(window.get(), QPoint(more->width(), more->height()));
    // The box is larger than the visible card by 32 on each side, so that margin is taken off
    // before positions are compared.
    const QRect card = box->geometry().adjusted(32, 32, -32, -32);
    // In a window 720 wide the card may reach 704 at most. A button ending at 712 would give 704,
    // one ending at 690 would give 690.
    EXPECT_EQ(card.x() + card.width(), std::min(buttonCorner.x(), window->width() - 16));
    EXPECT_EQ(card.y(), buttonCorner.y() + 8);
    // Sent to the top overlay, which has to close itself and, with that, put the button's mark
    // back to its closed state.
    QTest::keyClick(OverlayStack::of(page)->top(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(OverlayStack::of(page)->top(), nullptr);
    EXPECT_FALSE(mark->isOpen());

    // The launcher is opened and closed once per look, so each snapshot shows a box built under
    // that look. The scoped object gives the previous look back at the end of the round.
    for (const test::KitLook& look : {test::kKitLooks[0], test::kKitLooks[3]}) {
        test::ScopedKitLook scoped(look);
        QTest::mouseClick(more, Qt::LeftButton, {}, QPoint(22, 22));
        settle();
        test::frames(2);
        test::saveSnapshot(*window, QStringLiteral("room_launcher_open_%1").arg(QLatin1String(look.suffix)));
        QTest::keyClick(OverlayStack::of(page)->top(), Qt::Key_Escape);
        settle();
    }
}

// Without a peer there is no one whose apps the launcher could offer, so the button must neither
// carry the mark nor leave an empty overlay behind when clicked.
TEST_F(ChatRoomPageTest, the_more_button_of_a_chat_without_a_peer_has_no_mark_and_opens_nothing) {
    befriend({});
    ChatRoomPage& room = show(direct(std::nullopt));
    AppBarActionIcon* more = room.header()->moreButton();
    EXPECT_EQ(more->child(), nullptr) << "the plain glyph, no apps mark";
    QTest::mouseClick(more, Qt::LeftButton, {}, QPoint(22, 22));
    settle();
    EXPECT_EQ(OverlayStack::of(page)->top(), nullptr);
}

}  // namespace
}  // namespace ostrel
