// The cards a message carries around its text: the quoted reply, the link preview, the Glimlet
// card and the contact card, built against fake profiles and a loopback picture server.
#include "app/core/providers/chat_list_notifier.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/image_cache_provider.h"
#include "app/core/shell/deep_links.h"
#include "app/core/widgets/elided_label.h"
#include "app/core/widgets/glimlet/glimlet_favicon.h"
#include "app/core/widgets/ink_surface.h"
#include "app/core/widgets/markdown/link_opening.h"
#include "app/core/widgets/theme_follow.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/chat/presentation/bubbles/annex_cards/annex_card_parts.h"
#include "app/features/chat/presentation/bubbles/annex_cards/glimlet_card_block.h"
#include "app/features/chat/presentation/bubbles/annex_cards/link_preview_card.h"
#include "app/features/chat/presentation/bubbles/annex_cards/reply_quote_block.h"
#include "app/features/chat/presentation/bubbles/annex_cards/user_card_block.h"
#include "app/features/chat/presentation/conversation_search_page.h"
#include "app/framework/widgets/image_cache.h"
#include "app/framework/widgets/motion.h"
#include "tests/features/chat/presentation/media_bubble_window.h"

#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

/// Records the addresses handed to the desktop.
class RecordingUrlOpener final : public SystemUrlOpener {
public:
    // Returning true reports the address as opened, so the caller sees a success although no
    // browser starts.
    bool openUrl(const QUrl& url) override {
        opened.push_back(url);
        return true;
    }
    QList<QUrl> opened;
};

ConversationParticipant memberOf(const QString& userId, const QString& groupNickname) {
    ConversationParticipant participant;
    participant.userId = userId;
    participant.groupNickname = groupNickname;
    return participant;
}

/// A window with a quiet chat list, one group "g1" whose members carry group nicknames, profiles
/// for "u1" (Ann), "u2" (Bo) and the agent "usr_agent1" (Helper), and a recording URL opener.
struct CardsWindow : test::MediaBubbleWindow {
    // The base class is built before this member, yet the overrides handed to it use opener. That
    // works because they capture this and read the member when the provider is first asked, which
    // must therefore not happen inside the base constructor.
    std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
    CardsWindow()
        : test::MediaBubbleWindow({
              chatListProvider.overrideWith([this](Ref& ref) {
                  ChatListNotifier::Deps deps;
                  deps.scheduler = scheduler;
                  return std::make_unique<ChatListNotifier>(ref, deps);
              }),
              conversationDetailsProvider.overrideWith([](Ref, QString id) -> QCoro::Task<ConversationDetails> {
                  // The same group is returned for whatever id is asked. The nickname of "u1" is
                  // blank on purpose, to test that spaces do not count as a name. The lambda takes
                  // its arguments by value, so they live in the coroutine's own frame.
                  ConversationDetails details;
                  details.id = id;
                  details.type = QStringLiteral("group");
                  details.participants = {memberOf("u1", "   "), memberOf("u2", "Bo in the group")};
                  co_return details;
              }),
              systemUrlOpenerProvider.overrideWith([this](Ref&) -> std::shared_ptr<SystemUrlOpener> { return opener; }),
          }) {
        profiles.insert("u1", UserProfile{.id = "u1", .nickname = "Ann"});
        profiles.insert("u2", UserProfile{.id = "u2", .nickname = "Bo"});
        profiles.insert("usr_agent1", UserProfile{.id = "usr_agent1", .nickname = "Helper", .type = "agent"});
        // Just "u1" has a friend remark, so a name found for "u2" has to come from the group or
        // the profile.
        container.set(friendListValueProvider, std::optional<QList<Friendship>>(QList<Friendship>{remarkFor("u1")}));
        // Puts the direct chat "d1" with "u1" into the chat list; the remark case of the reply
        // test depends on it.
        container.read(chatListProvider).ensureChatPresent(QStringLiteral("d1"), false, "Ann", "u1");
    }
    static Friendship remarkFor(const QString& id) {
        Friendship friendship;
        friendship.id = id;
        friendship.remark = QStringLiteral("Annie (school)");
        return friendship;
    }
};

// An empty string leaves the field unset, which is how the cases express a reply without a sender
// or a nickname. Both pointers are dereferenced, so neither may be null. The id "m1" matches no
// message loaded here, so without fragments the preview has nothing to show.
ReplyRef replyTo(const char* senderId, const char* nickname, QList<Fragment> fragments = {}) {
    ReplyRef reply;
    reply.replyToMsgId = QStringLiteral("m1");
    if (*senderId) reply.senderId = QString::fromUtf8(senderId);
    if (*nickname) reply.senderNickName = QString::fromUtf8(nickname);
    reply.fragments = std::move(fragments);
    return reply;
}

// Presses the centre and then lets two frames pass, so that work a handler puts off until the next
// frame is done before the caller checks.
void click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    test::frames(2);
}

TEST(ReplyQuoteBlock, the_name_comes_from_the_group_the_friend_remark_the_profile_or_the_reply) {
    CardsWindow env;
    struct Case {
        const char* name;
        const char* chatId;
        ReplyRef reply;
        const char* expected;
    };
    // An empty chat id stands for the composer. In "g1" the blank nickname of "u1" is skipped and
    // the quote goes on to the profile name "Ann", not to the remark; the remark shows in the
    // direct chat "d1". The reply's own nickname is the last resort, so "Old nick" loses to the
    // profile, while "Nick" is used for "u9", who has none.
    const Case cases[] = {
        {"composer: the profile name", "", replyTo("u1", "Old nick"), "Ann"},
        {"group nickname of spaces only", "g1", replyTo("u1", "Old nick"), "Ann"},
        {"group nickname", "g1", replyTo("u2", ""), "Bo in the group"},
        {"direct chat: the friend's remark", "d1", replyTo("u1", ""), "Annie (school)"},
        {"no sender id: the reply's nickname", "g1", replyTo("", "Nick"), "Nick"},
        {"unknown sender: the reply's nickname", "g1", replyTo("u9", "Nick"), "Nick"},
        {"nothing known: no name", "", replyTo("", ""), ""},
    };
    for (const Case& c : cases) {
        auto* block = env.add(new ReplyQuoteBlock(env.container, c.reply, {}, {}, QString::fromUtf8(c.chatId)));
        // The result is ignored because the check below repeats the comparison and prints both
        // names if the wait runs out.
        test::waitUntil([&] { return block->shownName() == QString::fromUtf8(c.expected); }, 2s);
        EXPECT_EQ(block->shownName(), QString::fromUtf8(c.expected)) << c.name;
        // The first character is 0 for an empty string, so a case without a name expects the label
        // to be hidden, not merely blank.
        EXPECT_EQ(block->findChild<ElidedLabel*>(QStringLiteral("replyQuoteName"))->isVisible(), *c.expected != 0)
            << c.name;
        EXPECT_EQ(block->shownPreview(), QStringLiteral("[Empty]")) << c.name << ": quoted message neither carried nor loaded";
    }
}

TEST(ConversationSenderName, the_group_nickname_then_the_friend_remark_then_the_profile_name) {
    CardsWindow env;
    // Unlike the quote block, this provider uses the friend remark in a group as well: "u1" in
    // "g1" has a blank nickname and becomes "Annie (school)", not "Ann".
    const struct {
        const char* chatId;
        const char* userId;
        const char* expected;
    } cases[] = {
        {"d1", "u1", "Annie (school)"},
        {"g1", "u1", "Annie (school)"},
        {"g1", "u2", "Bo in the group"},
    };
    for (const auto& c : cases) {
        const auto key = qMakePair(QString::fromUtf8(c.chatId), QString::fromUtf8(c.userId));
        // The group details arrive from a coroutine, so the first reads may still give another
        // name; the provider is read afresh on each pass until the expected one appears.
        test::waitUntil([&] { return *env.container.read(conversationSenderNameProvider(key)) == QString::fromUtf8(c.expected); },
                        2s);
        EXPECT_EQ(*env.container.read(conversationSenderNameProvider(key)), QString::fromUtf8(c.expected))
            << c.chatId << " " << c.userId;
    }
}

TEST(ReplyQuoteBlock, in_the_composer_it_never_watches_a_timeline_or_a_group) {
    CardsWindow env;
    bool closed = false;
    // No chat id is passed, which makes this the composer's form of the block, and the third
    // argument is the close handler.
    auto* block = env.add(new ReplyQuoteBlock(env.container, replyTo("u2", "Bo"), [&] { closed = true; }));
    // Builds the block's content at once; without it the absences checked below could just mean
    // that nothing had been rendered yet.
    block->renderNow();
    // Asks with exists() because a read would itself create the provider and spoil the check.
    EXPECT_FALSE(env.container.exists(messageProvider(QString())));
    EXPECT_FALSE(env.container.exists(replyGroupNicknameProvider(qMakePair(QString(), QStringLiteral("u2")))));
    EXPECT_FALSE(env.container.exists(conversationDetailsProvider(QString())));
    EXPECT_EQ(block->shownPreview(), QStringLiteral("[Empty]")) << "nothing quoted and nothing looked up";

    click(block->findChild<AnnexCloseControl*>(QStringLiteral("replyQuoteClose")));
    EXPECT_TRUE(closed);
}

TEST(ReplyQuoteBlock, a_clickable_block_taps_and_tints_under_the_pointer) {
    CardsWindow env;
    int taps = 0;
    // The empty third argument means no close control, and the fourth is the tap handler. The
    // quoted text has a run of spaces and a line break, and both must shrink to single spaces in
    // the preview.
    auto* block = env.add(new ReplyQuoteBlock(env.container, replyTo("u1", "", {TextFragment{"see   you\nlater"}}), {},
                                              [&] { ++taps; }, QStringLiteral("g1")));
    block->renderNow();
    EXPECT_EQ(block->shownPreview(), QStringLiteral("see you later")) << "the preview is one line";
    // Taken before the hover, as the colour to compare with; the test asks for a change and not
    // for a certain colour.
    const QColor rest = block->frame()->fillColor();
    // The hover state is set directly, so the result does not depend on where the real pointer is.
    block->frame()->setHovered(true);
    EXPECT_NE(block->frame()->fillColor(), rest);
    click(block->frame());
    EXPECT_EQ(taps, 1);
}

// Title and description are long enough to overflow two lines in a card 300 wide, so the line
// limits are really put to the test. An empty address leaves imageUrl unset, which is not the same
// as an empty picture address.
LinkPreviewFragment previewOf(const QString& imageUrl) {
    LinkPreviewFragment preview;
    preview.url = QStringLiteral("https://news.example.com/story?id=7");
    preview.title = QStringLiteral("A long headline that certainly needs more than one line in a card this narrow "
                                   "and goes on for a third line too");
    preview.description = QStringLiteral("The description also runs long enough to wrap onto several lines when "
                                         "the card is only a few hundred pixels wide, and then some more");
    if (!imageUrl.isEmpty()) preview.imageUrl = imageUrl;
    return preview;
}

TEST(LinkPreviewCard, a_draft_shows_one_title_line_and_no_description_the_transcript_two_of_each) {
    CardsWindow env;
    bool dismissed = false;
    auto* transcript = env.add(new LinkPreviewCard(env.container, previewOf({})));
    // Passing a dismiss handler is what turns the card into a draft; both cards get the same
    // preview.
    auto* draft = env.add(new LinkPreviewCard(env.container, previewOf({}), [&] { dismissed = true; }));
    // A fixed width keeps the line counts below independent of the window's size.
    transcript->setFixedWidth(300);
    draft->setFixedWidth(300);
    test::frames(2);

    EXPECT_EQ(transcript->titleText()->linesAt(transcript->titleText()->width()).size(), 2);
    ASSERT_NE(transcript->descriptionText(), nullptr);
    EXPECT_EQ(transcript->descriptionText()->linesAt(transcript->descriptionText()->width()).size(), 2);
    // At 200 the text needs more than its two lines, so the last one must end in an ellipsis
    // (U+2026).
    EXPECT_TRUE(transcript->descriptionText()->linesAt(200).last().endsWith(QChar(0x2026)));
    EXPECT_EQ(transcript->hostLabel()->text(), QStringLiteral("news.example.com"));
    EXPECT_EQ(transcript->thumb(), nullptr) << "no picture without an image address";

    EXPECT_EQ(draft->titleText()->linesAt(draft->titleText()->width()).size(), 1);
    EXPECT_EQ(draft->descriptionText(), nullptr);
    EXPECT_EQ(draft->surface()->response(), nullptr) << "a draft preview has no tap";
    // Found by object name; the null check comes first because the next lines use the pointer.
    auto* dismiss = draft->findChild<AnnexCloseControl*>(QStringLiteral("linkPreviewDismiss"));
    ASSERT_NE(dismiss, nullptr);
    EXPECT_EQ(dismiss->accessibleName(), QStringLiteral("Dismiss link preview"));
    click(dismiss);
    EXPECT_TRUE(dismissed);

    // The tap goes through the overridden opener, so the recorded address shows that the whole
    // link is passed on, query included.
    click(transcript->surface()->response());
    ASSERT_EQ(env.opener->opened.size(), 1);
    EXPECT_EQ(env.opener->opened.front(), QUrl(QStringLiteral("https://news.example.com/story?id=7")));
}

TEST(LinkPreviewCard, the_picture_comes_through_the_image_cache_and_a_failure_shows_the_error_tile) {
    CardsWindow env;
    // Just this path is served; "/gone.png" is left out, so its request fails and leads to the
    // error tile.
    env.pictures.insert("/thumb.png", test::pictureBytes({200, 120}));
    auto* shown = env.add(new LinkPreviewCard(env.container, previewOf(env.origin + QStringLiteral("/thumb.png"))));
    auto* broken = env.add(new LinkPreviewCard(env.container, previewOf(env.origin + QStringLiteral("/gone.png"))));
    // Waits for both end states at once, since the two requests may finish in either order.
    ASSERT_TRUE(test::waitUntil([&] {
        return shown->thumb()->state() == LinkPreviewThumb::State::shown &&
               broken->thumb()->state() == LinkPreviewThumb::State::failed;
    }));
    // The thumbnail is 56 logical pixels, turned into device pixels: a ratio of 1.5 gives 84.
    const int side = int(std::lround(56 * shown->thumb()->devicePixelRatioF()));
    // The lookup has to name the same address, size and fit as the card's own request; a different
    // side would miss the entry even with the picture loaded.
    const auto cached = (*env.container.read(imageCacheProvider))
                            ->cached(ImageRequest{env.origin + QStringLiteral("/thumb.png"), side,
                                                  ImageRequest::Fit::cover});
    ASSERT_TRUE(cached.has_value()) << "kept in the picture cache at the thumbnail's size";
    // Cover fit scales the shorter side to the target and lets the longer one run over: 200 x 120
    // at a side of 56 becomes about 93 x 56.
    EXPECT_EQ(std::min(cached->width(), cached->height()), side);
}

TEST(GlimletCardBlock, the_host_line_shows_only_under_a_name_of_its_own) {
    CardsWindow env;
    // The loopback address stands in for a Glimlet host, so the icon request stays on this machine.
    const QString host = QStringLiteral("127.0.0.1");
    // The origin carries the server's port, while the shown host is the bare address.
    const QString url = env.origin + QStringLiteral("/board");
    struct Case {
        const char* name;
        std::optional<QString> previewText;
        QString shownName;
        bool hostLine;
    };
    const Case cases[] = {
        {"no preview text: named like its host", std::nullopt, host, false},
        {"preview text equal to the host", QStringLiteral(" 127.0.0.1 "), host, false},
        {"a title of its own", QStringLiteral("  Team board "), QStringLiteral("Team board"), true},
    };
    for (const Case& c : cases) {
        auto* card = env.add(new GlimletCardBlock(env.container, url, c.previewText));
        card->renderNow();
        EXPECT_EQ(card->shownName(), c.shownName) << c.name;
        EXPECT_EQ(card->showsHost(), c.hostLine) << c.name;
        // The icon is looked for at the root of the site, not below "/board".
        EXPECT_EQ(card->favicon()->source(), env.origin + QStringLiteral("/favicon.ico")) << c.name;
    }
    // A new card for the tap; none of the earlier ones was clicked, so a single recorded address
    // is expected.
    auto* card = env.add(new GlimletCardBlock(env.container, url));
    click(card->surface()->response());
    ASSERT_EQ(env.opener->opened.size(), 1);
    EXPECT_EQ(env.opener->opened.front(), QUrl(url));
}

TEST(UserCardBlock, names_the_user_or_shows_the_id_and_opens_the_profile_link) {
    CardsWindow env;
    // No profile exists for this id, so the card has to go on showing the id itself.
    auto* unknown = env.add(new UserCardBlock(env.container, QStringLiteral("usr_nobody42")));
    auto* agent = env.add(new UserCardBlock(env.container, QStringLiteral("usr_agent1")));
    // The profile arrives later than the card, so the name is waited for; the badge checked next
    // comes from the same profile's type.
    ASSERT_TRUE(test::waitUntil([&] { return agent->shownName() == QStringLiteral("Helper"); }, 2s));
    EXPECT_TRUE(agent->showsAgentBadge());
    EXPECT_EQ(unknown->shownName(), QStringLiteral("usr_nobody42"));
    EXPECT_FALSE(unknown->showsAgentBadge());

    // A spy records signals from its creation on, so it has to be connected before the click.
    QSignalSpy links(&InAppDeepLinks::instance(), &InAppDeepLinks::linkEmitted);
    click(agent->surface()->response());
    // The link may be emitted after the click has returned. The size check below reports a wait
    // that ran out and also catches a link sent twice.
    test::waitUntil([&] { return links.size() > 0; }, 2s);
    ASSERT_EQ(links.size(), 1);
    // The first front() is the first emission, the second its first argument.
    EXPECT_EQ(links.front().front().toUrl(), QUrl(QStringLiteral("ostrel://u/usr_agent1")));
}

TEST(AnnexCardsLook, gallery_every_card_in_light_and_dark_english_and_chinese) {
    // Pictures show at once rather than halfway through their fade-in.
    motion::setReducedMotion(true);
    for (const bool dark : {false, true}) {
        for (const char* locale : {"en", "zh"}) {
            // Declared before the window, so the cards are built in this look and are destroyed
            // before it ends.
            test::LookScope look(dark, locale);
            CardsWindow env;
            env.pictures.insert("/thumb.png", test::pictureBytes({200, 120}));
            auto* page = new QWidget;
            // Paints the page in the colour of an incoming bubble, the background these cards have
            // in a chat.
            fillWithPaletteRole(page, &AppPalette::bubbleIncoming);
            page->setAutoFillBackground(true);
            auto* column = new QVBoxLayout(page);
            column->setContentsMargins(16, 16, 16, 16);
            column->setSpacing(12);
            // Comparing two const char* would compare addresses, so one side is wrapped to compare
            // the text.
            const bool zh = QByteArray(locale) == "zh";
            column->addWidget(new ReplyQuoteBlock(
                env.container, replyTo("u2", "", {TextFragment{zh ? "明天下午三点在会议室见" : "See you at three tomorrow"}}),
                {}, [] {}, QStringLiteral("g1")));
            // The close handler and the missing chat id make this the composer's form, with the
            // name taken from the reply and the preview left empty.
            column->addWidget(new ReplyQuoteBlock(env.container, replyTo("", "Nick"), [] {}));
            LinkPreviewFragment preview = previewOf(env.origin + QStringLiteral("/thumb.png"));
            if (zh) {
                preview.title = QStringLiteral("一个很长的新闻标题，在这么窄的卡片里肯定需要不止一行才能显示完整");
                preview.description = QStringLiteral("描述同样很长，在只有几百像素宽的卡片里会换成好几行，然后还有更多内容");
            }
            column->addWidget(new LinkPreviewCard(env.container, preview));
            // The same preview as a draft, so both forms can be compared in one picture.
            column->addWidget(new LinkPreviewCard(env.container, preview, [] {}));
            column->addWidget(new LinkPreviewCard(env.container, previewOf(env.origin + QStringLiteral("/gone.png"))));
            // Must be served before the next card is built, since that card asks for the icon.
            env.pictures.insert("/favicon.ico", test::pictureBytes({32, 32}));
            column->addWidget(new GlimletCardBlock(env.container, env.origin + QStringLiteral("/"),
                                                   zh ? QStringLiteral("每日摘要") : QStringLiteral("Daily digest")));
            column->addWidget(new UserCardBlock(env.container, QStringLiteral("usr_agent1")));
            column->addWidget(new UserCardBlock(env.container, QStringLiteral("u1")));
            page->setFixedWidth(360);
            // The window takes ownership of the page here, and with it of the cards inside.
            env.add(page);
            // The card for "/gone.png" ends as failed, so the wait is for thumbnails that are no
            // longer loading, not for shown ones. A picture taken earlier could catch a
            // placeholder.
            test::waitUntil([&] {
                const auto thumbs = page->findChildren<LinkPreviewThumb*>();
                return std::all_of(thumbs.begin(), thumbs.end(),
                                   [](auto* t) { return t->state() != LinkPreviewThumb::State::loading; });
            });
            test::frames(3);
            test::saveSnapshot(*page, QStringLiteral("annex_cards_%1_%2").arg(dark ? "dark" : "light", locale));
        }
    }
    // The setting applies to the whole process, so leaving it on would carry over into tests that
    // run later.
    motion::setReducedMotion(false);
}

}  // namespace
}  // namespace ostrel
