// The message bubble: what it draws for a message, which cards a text carries, how wide it gets,
// when its text is Markdown, its colours, the delayed spinner, and the clicks it answers.
#include "app/core/models/ask_marker.h"
#include "app/core/network/service_endpoints.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/composer_draft_providers.h"
#include "app/core/providers/device_prefs_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/framework/prefs/preferences.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/theme/bubble_colors.h"
#include "app/core/theme/chat_scheme_theme.h"
#include "app/core/theme/color/color_utils.h"
#include "app/core/widgets/copy_ack.h"
#include "app/core/widgets/markdown/markdown_view.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/features/chat/logic/agent_ask_answers.h"
#include "app/features/chat/logic/chat_wallpaper_notifier.h"
#include "app/features/chat/logic/message_timestamp.h"
#include "app/features/chat/presentation/bubbles/agent_ask_card.h"
#include "app/features/chat/presentation/bubbles/annex_cards/link_preview_card.h"
#include "app/features/chat/presentation/bubbles/annex_cards/reply_quote_block.h"
#include "app/features/chat/presentation/bubbles/annex_cards/user_card_block.h"
#include "app/features/chat/presentation/bubbles/bubble_annexes.h"
#include "app/features/chat/presentation/bubbles/bubble_content.h"
#include "app/features/chat/presentation/bubbles/bubble_text_body.h"
#include "app/features/chat/presentation/bubbles/delayed_sending_indicator.h"
#include "app/features/chat/presentation/bubbles/long_message_text_view.h"
#include "app/features/chat/presentation/bubbles/message_bubble.h"
#include "app/features/chat/presentation/bubbles/reaction_chips.h"
#include "app/features/chat/presentation/desktop_code_block.h"
#include "app/features/chat/presentation/highlighted_code_text.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/logic/message_accessors.h"
#include "app/features/chat/presentation/media/attachment_caption.h"
#include "app/features/chat/presentation/media/attachment_hit.h"
#include "tests/features/chat/logic/timeline/timeline_test_support.h"
#include "app/main/app_overrides.h"
#include "tests/features/chat/presentation/media_bubble_window.h"
#include "tests/support/accessible_texts.h"
#include "tests/support/fakes/fake_shell_services.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVariantAnimation>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// Messages from the builder below belong to this chat, and the tests set the chat's selection
// state under the same id.
const QString kBubbleChat = QStringLiteral("cnv_bubble");
// The id put into account links. It has to come back unchanged as the id of the user card.
const QString kLinkedUser = QStringLiteral("usr_01HZX3K4M5N6P7Q8R9S0T1V2W3");

// The picture's width and height stay unset. A test whose layout must not wait for the file sets
// them itself.
MediaFragment bubbleMediaOf(const char* kind, const char* name = "x") {
    MediaFragment media;
    media.kind = QString::fromLatin1(kind);
    media.url = QStringLiteral("/media/%1").arg(QString::fromLatin1(name));
    media.name = QString::fromLatin1(name);
    return media;
}

// The sender is someone other than the user, and the time is a fixed number of milliseconds since
// the epoch. Tests that look at days or at an ask's age replace it with a time from the fake
// clock. The id "m1" is what the callbacks report.
Message bubbleMessageOf(QList<Fragment> fragments) {
    Message message;
    message.id = QStringLiteral("m1");
    message.chatId = kBubbleChat;
    message.senderId = QStringLiteral("usr_peer");
    message.emittedAt = 1'700'000'000'000;
    message.fragments = std::move(fragments);
    return message;
}

Message bubbleTextOf(const QString& text) { return bubbleMessageOf({TextFragment{text}}); }

// Leaves the description empty; the title is what a Glimlet card takes over as its text.
LinkPreviewFragment bubblePreviewOf(const QString& url, const QString& title = QStringLiteral("Title")) {
    LinkPreviewFragment preview;
    preview.url = url;
    preview.title = title;
    return preview;
}

// A bubble shows one kind of content, chosen from the media in the message. If voice and pictures
// are mixed, whichever comes first decides and the others are dropped; a message without media of
// a known kind falls back to text.
TEST(ComputeBubbleContent, picks_one_content_per_message) {
    const MediaFragment image1 = bubbleMediaOf("image", "a.png");
    const MediaFragment image2 = bubbleMediaOf("image", "b.png");
    const MediaFragment audio = bubbleMediaOf("audio", "v.m4a");
    const MediaFragment file = bubbleMediaOf("file", "r.pdf");
    const MediaFragment video = bubbleMediaOf("video", "c.mp4");
    const MediaFragment unknown = bubbleMediaOf("location", "here");
    struct Case {
        const char* name;
        QList<Fragment> fragments;
        BubbleContentSpec expected;
    };
    // In the caption case a video, a picture and a file give one picture and two files, the video
    // first as in the message, and "  look  " is trimmed to "look". A caption of spaces counts as
    // none.
    const QList<Case> cases = {
        {"a voice clip ahead of pictures drops them", {audio, image1, image2}, AudioContentSpec{audio}},
        {"pictures ahead of a voice clip: the first picture", {image1, image2, audio}, ImageContentSpec{image1, {}}},
        {"a picture and a file make a set", {image1, file}, AttachmentsContentSpec{{image1}, {file}, {}}},
        {"videos count as files of a set, with the caption trimmed",
         {TextFragment{"  look  "}, video, image1, file},
         AttachmentsContentSpec{{image1}, {video, file}, QStringLiteral("look")}},
        {"one file with a caption", {file, TextFragment{"report"}}, FileContentSpec{file, QStringLiteral("report")}},
        {"one file without a caption", {file, TextFragment{"  "}}, FileContentSpec{file, {}}},
        {"one video is a file", {video}, FileContentSpec{video, {}}},
        {"one picture with a caption", {image1, TextFragment{"hi"}}, ImageContentSpec{image1, QStringLiteral("hi")}},
        {"no media", {TextFragment{"hello"}}, TextContentSpec{}},
        {"nothing at all", {}, TextContentSpec{}},
        {"a kind the bubble does not know", {unknown}, TextContentSpec{}},
    };
    for (const Case& c : cases) EXPECT_EQ(computeBubbleContent(bubbleMessageOf(c.fragments)), c.expected) << c.name;

    // The spaces around the token are ignored and the sticker's id is the part after the dot,
    // "hi". In the second message the fragments join to "[vask:spark.hi]!", which is more than a
    // token and so stays text.
    const BubbleContentSpec sticker = computeBubbleContent(bubbleTextOf(QStringLiteral(" [vask:spark.hi] ")));
    ASSERT_TRUE(std::holds_alternative<StickerContentSpec>(sticker));
    EXPECT_EQ(std::get<StickerContentSpec>(sticker).sticker.stickerId, QStringLiteral("hi"));
    EXPECT_TRUE(std::holds_alternative<TextContentSpec>(
        computeBubbleContent(bubbleMessageOf({TextFragment{"[vask:spark.hi]"}, TextFragment{"!"}}))))
        << "a sticker token with more text is text";
}

// Compares the two ways of drawing pixel by pixel. If paintShape or the stretched corners change
// on their own, the sizes here show a seam or a distorted corner.
TEST(BubbleBoxPaint, a_box_of_any_size_looks_as_its_shape_drawn_whole) {
    // The box is drawn from a picture of its corners with the middle stretched: every size, with
    // and without shadows and border, matches the shape drawn in one go.
    struct Case {
        QSize size;
        bool shadows;
        std::optional<QColor> border;
        QColor fill;
    };
    const QColor own(222, 242, 255);
    // A fill that is partly transparent shows overlaps: where two pieces of the stretched picture
    // covered the same pixel, it would come out darker.
    const QColor translucent(30, 120, 200, 140);
    // The sizes range from a box narrower than the others, 30 wide, through neighbouring small
    // ones, 41 and 42, to large ones, so both tight corners and a long stretched middle are
    // covered.
    for (const Case& c : {Case{{41, 41}, true, std::nullopt, own}, Case{{42, 57}, true, std::nullopt, own},
                          Case{{300, 41}, false, QColor(0, 0, 0, 40), own}, Case{{613, 218}, true, QColor(90, 90, 90), own},
                          Case{{120, 400}, false, std::nullopt, translucent}, Case{{30, 200}, true, std::nullopt, own}}) {
        BubbleBox box(c.fill, c.border, c.shadows);
        box.resize(c.size);
        QImage drawn(c.size, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::white);
        // Empty render flags leave out the widget's own background and its children, so the image
        // holds just what the box paints over the white.
        box.render(&drawn, QPoint(), QRegion(), QWidget::RenderFlags());
        QImage whole(c.size, QImage::Format_ARGB32_Premultiplied);
        whole.fill(Qt::white);
        QPainter painter(&whole);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the outline on the centres of the outermost pixels, where a
        // line one pixel wide is drawn sharp.
        BubbleBox::paintShape(painter, QRectF(QPointF(0, 0), QSizeF(c.size)).adjusted(0.5, 0.5, -0.5, -0.5), c.fill, c.border,
                              c.shadows);
        painter.end();
        int worst = 0;
        // Remembers where the largest difference is, so that a failure names the pixel to look at.
        QPoint at;
        for (int y = 0; y < c.size.height(); ++y) {
            for (int x = 0; x < c.size.width(); ++x) {
                const QRgb a = drawn.pixel(x, y);
                const QRgb b = whole.pixel(x, y);
                const int diff = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                           std::abs(qBlue(a) - qBlue(b))});
                if (diff > worst) {
                    worst = diff;
                    at = QPoint(x, y);
                }
            }
        }
        // Up to 2 of 255 levels in a channel are allowed for rounding when the pieces are blended
        // and scaled.
        EXPECT_LE(worst, 2) << c.size.width() << "x" << c.size.height() << " differs at " << at.x() << "," << at.y();
    }
}

// Decides which cards go with a text. The order of precedence is an ask card, then an account
// card, then a Glimlet card; a link preview is added unless it repeats the address a card already
// shows.
TEST(BubbleAnnexes, cards_of_a_text_follow_its_links_and_preview) {
    // Built from the configured host suffix, so the test follows the setting and does not break
    // when that changes.
    const QString glimlet = QStringLiteral("https://notes") + Env::glimletHostSuffix() + QStringLiteral("/day");
    const QString accountLink = QStringLiteral("ostrel://u/") + kLinkedUser;
    const QString ask = QStringLiteral("Run it?\n\n1. rm -rf build\n\nok?\n\n") +
                        buildAskMarker(QStringLiteral("a1"), AskKind::permission, std::nullopt, 90s);

    // The two "bare" flags say that the text is nothing but the link. A bubble can then leave the
    // text out and show the card alone.
    struct Case {
        const char* name;
        QString text;
        QList<Fragment> extra;
        bool askCards;
        std::optional<QString> userCardId;
        bool userCardBare;
        std::optional<QString> glimletUrl;
        bool glimletBare;
        std::optional<QString> glimletPreviewText;
        std::optional<QString> linkPreviewUrl;
    };
    const QList<Case> cases = {
        {"a bare account link", accountLink, {}, true, kLinkedUser, true, {}, false, {}, {}},
        {"an account link in a sentence, its preview repeats the card",
         QStringLiteral("meet ") + accountLink,
         {bubblePreviewOf(accountLink)},
         true, kLinkedUser, false, {}, false, {}, {}},
        {"an account link wins over a Glimlet address",
         accountLink + QStringLiteral(" ") + glimlet,
         {},
         true, kLinkedUser, false, {}, false, {}, {}},
        {"a bare Glimlet address, its preview becomes the card's text",
         glimlet,
         {bubblePreviewOf(glimlet, QStringLiteral("Day notes"))},
         true, {}, false, glimlet, true, QStringLiteral("Day notes"), {}},
        {"a Glimlet address among words with another site's preview",
         QStringLiteral("see ") + glimlet,
         {bubblePreviewOf(QStringLiteral("https://news.example.com/a"))},
         true, {}, false, glimlet, false, {}, QStringLiteral("https://news.example.com/a")},
        {"an ordinary link preview", QStringLiteral("https://news.example.com/a"),
         {bubblePreviewOf(QStringLiteral("https://news.example.com/a"))},
         true, {}, false, {}, false, {}, QStringLiteral("https://news.example.com/a")},
        {"an ask marker while ask cards are off is plain text", ask, {}, false, {}, false, {}, false, {}, {}},
    };
    for (const Case& c : cases) {
        Message message = bubbleTextOf(c.text);
        message.fragments.append(c.extra);
        const BubbleAnnexes annexes = BubbleAnnexes::of(message, c.text, c.askCards);
        // Of the texts in the table only the last has an ask marker, and there ask cards are
        // switched off, so no row may produce an ask card.
        EXPECT_FALSE(annexes.askCard) << c.name;
        EXPECT_EQ(annexes.userCardId, c.userCardId) << c.name;
        EXPECT_EQ(annexes.userCardBare, c.userCardBare) << c.name;
        EXPECT_EQ(annexes.glimletUrl, c.glimletUrl) << c.name;
        EXPECT_EQ(annexes.glimletBare, c.glimletBare) << c.name;
        EXPECT_EQ(annexes.glimletPreviewText, c.glimletPreviewText) << c.name;
        // The preview is optional, so its address is wrapped in an optional too; a row can then
        // expect that there is no preview.
        EXPECT_EQ(annexes.linkPreview ? std::optional(annexes.linkPreview->url) : std::nullopt, c.linkPreviewUrl)
            << c.name;
    }

    // The text holds an ask marker and an account link, and the message a preview as well, so
    // there is a rival for the ask card on each side. With ask cards on, the others must give way
    // and the text is hidden.
    Message asking = bubbleTextOf(ask + QStringLiteral("\n") + accountLink);
    asking.fragments.append(bubblePreviewOf(QStringLiteral("https://news.example.com/a")));
    const BubbleAnnexes card = BubbleAnnexes::of(asking, ask + QStringLiteral("\n") + accountLink, true);
    ASSERT_TRUE(card.askCard);
    EXPECT_EQ(card.askCard->marker.id, QStringLiteral("a1"));
    EXPECT_FALSE(card.userCardId || card.linkPreview) << "the ask card stands alone";
    EXPECT_TRUE(card.hidesText());

    // The host begins with "notes" like the real one but has another suffix. It is the end of the
    // host that counts.
    const QString lookalike = QStringLiteral("https://notes.example.org/day");
    EXPECT_FALSE(BubbleAnnexes::of(bubbleTextOf(lookalike), lookalike, true).glimletUrl)
        << "an address outside the Glimlet domain is an ordinary link";
}

// The width is the smaller of a fixed limit and 0.85 of the row: on a row of 600 that is 510, on
// one of 1200 it is 760, not 1020. A card lowers the fixed limit to its own width plus 28.
TEST(BubbleAnnexes, width_follows_the_cards_unless_a_quote_leads) {
    const QString link = QStringLiteral("https://news.example.com/a");
    const QString accountLink = QStringLiteral("ostrel://u/") + kLinkedUser;
    Message preview = bubbleTextOf(link);
    preview.fragments.append(bubblePreviewOf(link));
    // A copy of the same message with a quote added, so the quote is the one difference between
    // 448 and 760 on a row of 1200.
    Message quotedPreview = preview;
    quotedPreview.replyTo = ReplyRef{.replyToMsgId = QStringLiteral("m0")};
    struct Case {
        const char* name;
        Message message;
        int available;
        int expected;
    };
    const QList<Case> cases = {
        {"plain text on a wide row", bubbleTextOf("hello"), 1200, 760},
        {"plain text on a narrow row: 0.85 of it", bubbleTextOf("hello"), 600, 510},
        {"a user card", bubbleTextOf(accountLink), 1200, 320 + 28},
        {"a link preview", preview, 1200, 420 + 28},
        {"a link preview on a narrow row", preview, 400, 340},
        {"a quote above a link preview keeps the text width", quotedPreview, 1200, 760},
    };
    // Ask cards are off, so the width comes from the links, the preview and the quote alone.
    for (const Case& c : cases) {
        const BubbleAnnexes annexes = BubbleAnnexes::of(c.message, textOf(c.message), false);
        EXPECT_EQ(annexes.maxBubbleWidth(c.available), c.expected) << c.name;
    }
}

// Pins down a cheap check for marks, not a full parse. A slash counts at the start of a command
// but not inside "a/B", a number with a dot counts as a list even in "2024. year", and a mark on a
// later, indented line is found too.
TEST(BubbleMarkdown, which_texts_draw_as_markdown) {
    struct Case {
        const char* text;
        bool expected;
    };
    const QList<Case> cases = {
        {"a", false},          {"*", false},      {"ab", false},          {"plain words, no marks.", false},
        {"**x**", true},       {"- item", true},  {"1. x", true},         {"> q", true},
        {"a|b", true},         {"/help", true},   {"`code`", true},       {"see [it](x)", true},
        {"## Title", true},    {"a/B", false},    {"line\n  * two", true}, {"2024. year", true},
        {"go to https://example.com now", true}, {"example dot com", false},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(bubbleUsesMarkdown(bubbleTextOf(text), false, text), c.expected) << c.text;
    }

    // While a peer's reply streams in, it is drawn as Markdown even if the text so far has no
    // marks. The body then need not change its kind when the first mark arrives.
    Message streaming = bubbleTextOf(QStringLiteral("ab"));
    streaming.streaming.status = StreamingStatus::streaming;
    EXPECT_TRUE(bubbleUsesMarkdown(streaming, false, QStringLiteral("ab"))) << "a peer's streaming reply";
    EXPECT_FALSE(bubbleUsesMarkdown(streaming, true, QStringLiteral("ab"))) << "an own message never streams";
}

// Outside code the glyph is rewritten as a Markdown picture with an "emoji:" address. Inside a
// code span or a fenced block it must stay as it is, or the reader would see the picture's source
// instead of the glyph.
TEST(BubbleMarkdown, emoji_pictures_stay_out_of_code) {
    const QString dog = QString::fromUtf8("\U0001F436");
    const QString written = BubbleEmojiImages::withEmojiImages(dog + QStringLiteral(" `") + dog +
                                                               QStringLiteral("`\n```\n") + dog + QStringLiteral("\n```"));
    EXPECT_EQ(written, QStringLiteral("![%1](emoji:%1) `%1`\n```\n%1\n```").arg(dog));
    // Parses the rewritten text as well, to show that the picture syntax is understood and gives
    // an image first in the paragraph.
    const MarkdownDocument document = parseMarkdown(written);
    ASSERT_FALSE(document.blocks.isEmpty());
    ASSERT_FALSE(document.blocks.first().inlines.isEmpty());
    EXPECT_EQ(document.blocks.first().inlines.first().kind, MarkdownInline::Kind::image);
}

/// The chat's answered asks, as the test sets them.
const StateProvider<AgentAskAnswers> bubbleTestAnswersProvider{QStringLiteral("bubbleTestAnswers"),
                                                               [](Ref&) { return AgentAskAnswers(); }};

/// Keeps what is copied.
class BubbleClipboard final : public TextClipboard {
public:
    // Reports success, so the code under test takes the copy as done.
    bool writeText(const QString& text) override {
        written << text;
        return true;
    }
    // Copies are kept in order and are not replaced, so a test also notices a copy made twice.
    QStringList written;
};

/// WCAG contrast of two opaque colours: 1 for the same light, 21 for black on white.
double bubbleContrast(const QColor& a, const QColor& b) {
    // The second XYZ component is the luminance on a scale up to 100; dividing by 100 gives the 0
    // to 1 range the contrast formula needs.
    const auto luminance = [](const QColor& c) { return color::xyzFromArgb(c.rgba())[1] / 100.0; };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. White on
    // black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

/// The widget kit with a recording context menu in place of the real one.
std::vector<Override> bubbleKitOverrides(std::shared_ptr<ContextMenuService> menu) {
    // Leaves out the kit's own entry by comparing the provider's address, so the list ends up with
    // a single override for the context menu, the recording one.
    std::vector<Override> overrides;
    for (Override& kit : widgetKitOverrides())
        if (kit.target() != &contextMenuServiceProvider) overrides.push_back(std::move(kit));
    overrides.push_back(contextMenuServiceProvider.overrideWithValue(std::move(menu)));
    return overrides;
}

/// A shown window on fake time whose wallpapers and context menu the test controls. Avatars stay
/// hidden: who the senders are is not what these tests look at.
class BubbleWindowTest : public ::testing::Test {
protected:
    BubbleWindowTest() {
        window->resize(1000, 700);
        window->show();
    }
    // The bubbles were built with a reference to the container, so they go first, together with
    // their window. The container is disposed after that, while the members its overrides refer to
    // still exist.
    ~BubbleWindowTest() override {
        window.reset();
        container.dispose();
    }

    // Adds a bubble to the window's column and lets it lay out. The window owns it from then on; a
    // test may delete it earlier. Whatever the caller set for avatars is overwritten.
    DesktopMessageBubble* bubble(DesktopMessageBubbleOptions options) {
        options.hideAvatars = true;
        auto* widget = new DesktopMessageBubble(container, std::move(options));
        column->addWidget(widget);
        test::frames(2);
        return widget;
    }

    // Handed to the wallpaper notifier when its provider is first built, so a test must fill it
    // before it looks at a bubble.
    WallpaperMap wallpapers;
    // Members are initialised in the order they are declared. The scheduler, the menu, the
    // clipboard and the preferences stand above the container because its overrides take them
    // while it is being built.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<fakes::FakeContextMenuService> menu = std::make_shared<fakes::FakeContextMenuService>();
    std::shared_ptr<BubbleClipboard> clipboard = std::make_shared<BubbleClipboard>();
    QTemporaryDir dir;
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(dir.filePath(QStringLiteral("preferences.json")), *scheduler);
    ProviderContainer container{[this] {
        std::vector<Override> overrides = bubbleKitOverrides(menu);
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        overrides.push_back(preferencesStoreProvider.overrideWithValue(preferences));
        overrides.push_back(textClipboardProvider.overrideWithValue(std::shared_ptr<TextClipboard>(clipboard)));
        // Captures the fixture and not the map, so the notifier gets the wallpapers as they are
        // when it is built, not as they were when the fixture was made.
        overrides.push_back(chatWallpaperProvider.overrideWith([this](Ref& ref) {
            return std::make_unique<ChatWallpaperNotifier>(ref, wallpapers, QString(), nullptr);
        }));
        overrides.push_back(chatListProvider.overrideWith([this](Ref& ref) {
            ChatListNotifier::Deps deps;
            deps.scheduler = scheduler;
            return std::make_unique<ChatListNotifier>(ref, deps);
        }));
        // An id without an entry makes the look-up fail, as it would for a user the service does
        // not know.
        overrides.push_back(userProfileProvider.overrideWith([this](Ref, QString id) -> QCoro::Task<UserProfile> {
            if (!profiles.contains(id)) throw AppException(QStringLiteral("unknown user"));
            co_return profiles.value(id);
        }));
        // Every chat gets its answers from the one test provider. It is watched, not just read, so
        // setting new answers reaches a card that is already shown.
        overrides.push_back(agentAskResolutionProvider.overrideWith(
            [](Ref& ref, const QString&) { return *ref.watch(bubbleTestAnswersProvider); }));
        return overrides;
    }()};
    // Stands below the container, which is fine because the override reads it only when a profile
    // is asked for. Tests fill it before that.
    QHash<QString, UserProfile> profiles;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // The window is the layout's parent and deletes it, so this pointer must not be used once the
    // window is gone.
    QVBoxLayout* column = new QVBoxLayout(window.get());
};

// The light and dark containers get different colours, so a test can tell from the fill which of
// them was used.
WallpaperEntry bubbleWallpaperEntry(bool follow, bool neutral) {
    WallpaperEntry entry;
    entry.image = QStringLiteral("w.png");
    entry.follow = follow;
    entry.derived.neutral = neutral;
    entry.derived.light.container = 0xFF123456;
    entry.derived.dark.container = 0xFF654321;
    return entry;
}

// Encryption comes first and keeps its own fill and border over any wallpaper. A wallpaper
// outlines the bubbles, but it recolours only the user's own, and only if it is followed and not
// neutral.
TEST_F(BubbleWindowTest, fills_and_borders_follow_encryption_wallpaper_and_scheme) {
    const QString followed = QStringLiteral("cnv_follow");
    const QString neutral = QStringLiteral("cnv_neutral");
    const QString notFollowed = QStringLiteral("cnv_still");
    // One chat for each kind of wallpaper; kBubbleChat gets none and serves as the plain case.
    wallpapers = wallpapers.with(followed, bubbleWallpaperEntry(true, false))
                     .with(neutral, bubbleWallpaperEntry(true, true))
                     .with(notFollowed, bubbleWallpaperEntry(false, false));
    const AppPalette palette = ThemeContext::instance().palette();
    const BubbleColors colors{palette, false};
    // The encryption mark is read from the message's metadata, so it is set there and the message
    // is otherwise the same.
    const auto message = [](const QString& chat, bool encrypted) {
        Message m = bubbleTextOf(QStringLiteral("hi"));
        m.chatId = chat;
        if (encrypted) m.metadata = JsonValue(Json{{"e2ee_encrypted", true}});
        return m;
    };
    struct Case {
        const char* name;
        Message message;
        bool isMine;
        QColor fill;
        std::optional<QColor> border;
    };
    const QList<Case> cases = {
        {"own", message(kBubbleChat, false), true, colors.ownFill(), std::nullopt},
        {"peer", message(kBubbleChat, false), false, colors.peerFill(), std::nullopt},
        {"own encrypted", message(kBubbleChat, true), true, colors.encryptedOwnFill(), colors.encryptedOwnBorder()},
        {"peer encrypted", message(kBubbleChat, true), false, colors.encryptedPeerFill(), colors.encryptedPeerBorder()},
        {"own encrypted over a followed wallpaper", message(followed, true), true, colors.encryptedOwnFill(),
         colors.encryptedOwnBorder()},
        {"own over a followed wallpaper", message(followed, false), true, QColor::fromRgba(0xFF123456),
         colors.hairline()},
        {"peer over a followed wallpaper", message(followed, false), false, colors.peerFill(), colors.hairline()},
        {"own over a neutral wallpaper", message(neutral, false), true, colors.ownFill(), colors.hairline()},
        {"own over a wallpaper not followed", message(notFollowed, false), true, colors.ownFill(), colors.hairline()},
    };
    for (const Case& c : cases) {
        // The look is worked out without building a bubble, which keeps the table quick; the end
        // of the test checks that a real bubble uses it.
        const BubbleLook look = textBubbleLook(container, c.message, c.isMine);
        EXPECT_EQ(look.fill, c.fill) << c.name;
        EXPECT_EQ(look.border, c.border) << c.name;
    }

    {
        // The scope puts the light theme back at the closing brace, before the checks that follow.
        test::LookScope dark(true, "en");
        EXPECT_EQ(textBubbleLook(container, message(followed, false), true).fill, QColor::fromRgba(0xFF654321))
            << "the dark roles in dark mode";
    }
    // The peer's bubble in this chat had no border in the table above, so the hairline here comes
    // from the scheme alone.
    container.read(chatColorSchemeProvider).setPreset(QStringLiteral("azure"));
    EXPECT_EQ(textBubbleLook(container, message(kBubbleChat, false), false).border, colors.hairline())
        << "a custom colour scheme outlines every bubble";
    // The custom scheme is still set, yet the box takes the wallpaper's colour: for own bubbles a
    // followed wallpaper wins over the scheme.
    DesktopMessageBubble* shown = bubble({.message = message(followed, false), .isMine = true});
    ASSERT_NE(shown->box(), nullptr);
    EXPECT_EQ(shown->box()->fill(), QColor::fromRgba(0xFF123456));
}

TEST_F(BubbleWindowTest, a_caption_under_pictures_takes_the_chat_colour_scheme_as_file_cards_do) {
    // Builds a new caption for each check, because the test looks at the colours a caption takes
    // when it is made under the current scheme.
    const auto caption = [&](bool mine) {
        auto* body = new QLabel(QStringLiteral("Two pictures from the hike"));
        return std::make_unique<AttachmentCaptionBubble>(container, kBubbleChat, mine, QMargins(14, 10, 14, 10), 320, body);
    };
    // Taken before the scheme changes, to compare with at the end.
    const QColor warmOwn = caption(true)->fill();
    // The scheme as the application applies it: to its setting and to the theme's bubble roles.
    container.read(chatColorSchemeProvider).setPreset(QStringLiteral("azure"));
    ThemeContext::instance().setTheme(
        themeWithChatScheme(AppTheme::desktopLightTheme(), container.read(chatColorSchemeProvider).state()));
    const AppPalette palette = ThemeContext::instance().palette();
    // Without this the next check could pass merely because the warm colour and the scheme's
    // colour were the same.
    EXPECT_NE(warmOwn.rgba(), palette.bubbleOutgoing.rgba());
    EXPECT_EQ(caption(true)->fill().rgba(), palette.bubbleOutgoing.rgba());
    EXPECT_EQ(caption(true)->border().rgba(), palette.bubbleOutgoingBorder.rgba());
    EXPECT_EQ(caption(false)->fill().rgba(), palette.bubbleIncoming.rgba());
    // Puts back both the setting and the global theme. The last check then shows that the warm
    // colour returns, and later tests find the light theme.
    container.read(chatColorSchemeProvider).setPreset(ChatColorScheme::defaultId);
    ThemeContext::instance().setTheme(AppTheme::desktopLightTheme());
    EXPECT_EQ(caption(true)->fill().rgba(), warmOwn.rgba()) << "the default scheme keeps the warm caption";
}

// The delay runs on the fake clock, so the moment is exact: nothing at 1400 ms, the spinner at
// 1400 + 100 = 1500 ms. A message sent quickly therefore shows no spinner.
TEST_F(BubbleWindowTest, the_spinner_waits_one_and_a_half_seconds_of_sending) {
    Message sending = bubbleTextOf(QStringLiteral("on its way"));
    // A message on its way has no id from the service yet, only the client's own.
    sending.id.clear();
    sending.clientMsgId = QStringLiteral("cm-1");
    sending.localStatus = LocalStatus::sending;
    DesktopMessageBubble* widget = bubble({.message = sending, .isMine = true});
    ASSERT_NE(widget->footer()->sendingIndicator(), nullptr);
    scheduler->advance(1400ms);
    test::frames(1);
    EXPECT_FALSE(widget->footer()->sendingIndicator()->isRevealed());
    scheduler->advance(100ms);
    test::frames(1);
    EXPECT_TRUE(widget->footer()->sendingIndicator()->isRevealed());

    // The copies differ from the sending message in their status alone. Sent and delivered give
    // the same check, failed gives none, and a peer's message shows none whatever its status.
    Message sent = sending;
    sent.localStatus = LocalStatus::sent;
    Message delivered = sending;
    delivered.localStatus = LocalStatus::delivered;
    Message failed = sending;
    failed.localStatus = LocalStatus::failed;
    EXPECT_TRUE(bubble({.message = sent, .isMine = true})->footer()->showsCheck());
    EXPECT_TRUE(bubble({.message = delivered, .isMine = true})->footer()->showsCheck()) << "the same single check";
    EXPECT_FALSE(bubble({.message = failed, .isMine = true})->footer()->showsCheck());
    EXPECT_FALSE(bubble({.message = sent, .isMine = false})->footer()->showsCheck()) << "peers show no marks";
}

// A reader must get the words as drawn and not the Markdown source. The rows cover paragraphs,
// quotes, lists, code and tables, and each bubble must also give its footer time.
TEST_F(BubbleWindowTest, a_screen_reader_reads_the_words_of_every_kind_of_body_and_the_times) {
    // "heard" lists phrases that must be read; "notHeard" is a mark from the source that must not
    // turn up anywhere, or is empty if there is nothing to exclude.
    struct Case {
        const char* name;
        QString text;
        bool showTimestamp;
        QStringList heard;
        QString notHeard;
    };
    const Case cases[] = {
        {"plain", QStringLiteral("Are we still on for lunch?"), false, {QStringLiteral("Are we still on for lunch?")}, {}},
        {"markdown marks are not read",
         QStringLiteral("Hi **Alice**, see `make`\n\n> quoted\n\n- one\n- two"),
         false,
         {QStringLiteral("Hi Alice, see make"), QStringLiteral("quoted"), QStringLiteral("one"), QStringLiteral("two")},
         QStringLiteral("**")},
        {"code and table", QStringLiteral("```cpp\nint x = 1;\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |"), false,
         {QStringLiteral("int x = 1;"), QStringLiteral("a\tb"), QStringLiteral("1\t2")}, QStringLiteral("```")},
        {"with the day pill", QStringLiteral("later"), true, {QStringLiteral("later")}, {}},
    };
    for (const Case& c : cases) {
        Message message = bubbleTextOf(c.text);
        message.localStatus = LocalStatus::delivered;
        DesktopMessageBubble* widget = bubble({.message = message, .isMine = true, .showTimestamp = c.showTimestamp});
        const QStringList heard = test::accessibleTexts(widget);
        for (const QString& words : c.heard)
            EXPECT_TRUE(test::readsAloud(heard, words)) << c.name << ": " << words.toStdString() << " in "
                                                        << heard.join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(test::readsAloud(heard, widget->footer()->timeText())) << c.name << ": the footer time";
        // The pill is worked out with the fake clock's now, the same clock the bubble uses, so
        // that both reach the same wording for the day.
        if (c.showTimestamp)
            EXPECT_TRUE(test::readsAloud(heard, formatMessageTimestamp(message.emittedAt, scheduler->nowMs(),
                                                                       activeAppLocalizations())))
                << c.name << ": the pill";
        if (!c.notHeard.isEmpty())
            EXPECT_FALSE(heard.join(QLatin1Char(' ')).contains(c.notHeard)) << c.name;
        // Takes the bubble out of the column, so the next one is not laid out below it.
        delete widget;
    }

    // The cards a text carries: the quoted words and the link preview's title and description.
    const QString link = QStringLiteral("https://news.example.com/a");
    // One bubble carries both a quote and a preview, so a card that left out its words would show
    // up here.
    Message quoting = bubbleTextOf(QStringLiteral("about that: ") + link);
    quoting.replyTo = ReplyRef{.replyToMsgId = QStringLiteral("m0"), .senderNickName = QStringLiteral("Bo"),
                               .fragments = {TextFragment{"the plan"}}};
    LinkPreviewFragment preview = bubblePreviewOf(link, QStringLiteral("Launch moved to May"));
    preview.description = QStringLiteral("The team explains why the date changed.");
    quoting.fragments.append(preview);
    const QString heard = test::accessibleTexts(bubble({.message = quoting})).join(QStringLiteral(" | "));
    for (const char* words : {"the plan", "Launch moved to May", "The team explains why the date changed."})
        EXPECT_TRUE(heard.contains(QString::fromUtf8(words))) << words << " in " << heard.toStdString();
}

TEST_F(BubbleWindowTest, the_day_pill_counts_days_on_the_app_clock) {
    // The fake clock stands far from the machine's date: "yesterday" is the clock's yesterday.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(scheduler->nowMs(), Qt::LocalTime);
    Message message = bubbleTextOf(QStringLiteral("late"));
    // 21:05 in local time on the day before the fake clock's today. If the pill used the machine's
    // date, the message would be much more than a day old or still to come.
    message.emittedAt = QDateTime(now.date().addDays(-1), QTime(21, 5)).toMSecsSinceEpoch();
    const QStringList heard = test::accessibleTexts(bubble({.message = message, .showTimestamp = true}));
    EXPECT_TRUE(test::readsAloud(heard, activeAppLocalizations().msgYesterdayAt(QStringLiteral("21:05"))))
        << heard.join(QStringLiteral(" | ")).toStdString();
}

// The menu depends on the chat's selection state and not just on this bubble. The flag is set
// without any text being selected here, and the click must then bring up nothing at all.
TEST_F(BubbleWindowTest, a_right_click_opens_the_menu_unless_text_is_selected) {
    QStringList deleted;
    QStringList selected;
    DesktopMessageBubble* widget = bubble({.message = bubbleTextOf(QStringLiteral("hello")),
                                           .isMine = false,
                                           .onDelete = [&](QString id) { deleted << id; },
                                           .onEnterSelection = [&](QString id) { selected << id; }});
    QWidget* target = widget->textBody()->plain();
    ASSERT_NE(target, nullptr);
    // Sends the event to the text widget itself, where a real right click would land, and lets it
    // travel up to the bubble as Qt does for events a child ignores.
    const auto rightClick = [&] {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), target->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(target, &event);
        test::frames(1);
    };

    container.set(chatTextSelectionActiveProvider(kBubbleChat), true);
    rightClick();
    EXPECT_TRUE(menu->lastItems.isEmpty()) << "the right click belongs to the selection";
    container.set(chatTextSelectionActiveProvider(kBubbleChat), false);
    rightClick();
    QStringList labels;
    // Dividers have no label and would add empty strings to the comparison.
    for (const ContextMenuItem& item : menu->lastItems)
        if (!item.divider) labels << item.label;
    EXPECT_EQ(labels, (QStringList{"Emoji", "Quote", "Copy all", "Forward", "Share", "Select multiple", "Delete"}));
    EXPECT_EQ(menu->lastPosition.toPoint(), target->mapToGlobal(QPoint(5, 5)));
    // The fake menu runs the chosen item's action. Both callbacks must get the id of this message,
    // "m1".
    ASSERT_TRUE(menu->choose(QStringLiteral("Select multiple")));
    ASSERT_TRUE(menu->choose(QStringLiteral("Delete")));
    EXPECT_EQ(selected, QStringList{"m1"}) << "the row's callbacks reach the menu";
    EXPECT_EQ(deleted, QStringList{"m1"});
}

/// Drags over `text` from `from` to `to`, as a person selecting would.
void dragOverBubbleText(QWidget* text, QPoint from, QPoint to) {
    QTest::mousePress(text, Qt::LeftButton, {}, from);
    // Built by hand so that it reports a held left button: no button for the move itself, but the
    // left one among those down. That is how Qt describes a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(text->mapToGlobal(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(text, &move);
    QTest::mouseRelease(text, Qt::LeftButton, {}, to);
    test::frames(1);
}

// Selections in different bubbles exclude each other. Each body reports true when its selection
// begins and false when it ends, whether the next selection or a plain click ends it.
TEST_F(BubbleWindowTest, text_selected_in_a_body_is_reported_copied_and_replaced_by_the_next_selection) {
    // The callbacks write into these lists, one for each bubble, so both the number and the order
    // of the reports can be checked.
    QList<bool> first;
    QList<bool> second;
    DesktopMessageBubble* one =
        bubble({.message = bubbleTextOf(QStringLiteral("hello world")), .onTextSelectionChanged = [&](bool on) { first << on; }});
    Message markdownMessage = bubbleTextOf(QStringLiteral("**bold** words"));
    markdownMessage.id = QStringLiteral("m2");
    DesktopMessageBubble* two =
        bubble({.message = markdownMessage, .onTextSelectionChanged = [&](bool on) { second << on; }});
    MarkdownTextBlock* plain = one->textBody()->plain();
    ASSERT_NE(plain, nullptr);
    // On the first line: the fixture's window may make the block taller than its text.
    const int middle = 8;

    QMouseEvent hover(QEvent::MouseMove, QPointF(5, middle), QPointF(plain->mapToGlobal(QPoint(5, middle))), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(plain, &hover);
    EXPECT_EQ(plain->cursor().shape(), Qt::IBeamCursor) << "the pointer shows the text can be selected";
    // From the left edge to the last pixel of the block, which is past the end of the short text,
    // so the whole line is selected.
    dragOverBubbleText(plain, QPoint(0, middle), QPoint(plain->width() - 1, middle));
    EXPECT_EQ(one->textBody()->selectedText(), QStringLiteral("hello world"));
    EXPECT_EQ(first, QList<bool>{true});

    // What the transcript does with the report; the right click then offers the copy alone.
    container.set(chatTextSelectionActiveProvider(kBubbleChat), true);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, middle), plain->mapToGlobal(QPoint(5, middle)));
    QCoreApplication::sendEvent(plain, &event);
    test::frames(1);
    QStringList labels;
    for (const ContextMenuItem& item : menu->lastItems) labels << item.label;
    EXPECT_EQ(labels, QStringList{"Copy"});
    ASSERT_TRUE(menu->choose(QStringLiteral("Copy")));
    test::frames(1);
    EXPECT_EQ(clipboard->written, QStringList{"hello world"});

    ASSERT_TRUE(two->textBody()->rendersMarkdown());
    auto* styled = two->textBody()->findChild<MarkdownTextBlock*>();
    ASSERT_NE(styled, nullptr);
    dragOverBubbleText(styled, QPoint(0, middle), QPoint(styled->width() - 1, middle));
    // The selection gives the drawn words without the asterisks.
    EXPECT_EQ(two->textBody()->selectedText(), QStringLiteral("bold words"));
    EXPECT_EQ(second, QList<bool>{true});
    EXPECT_EQ(first, (QList<bool>{true, false})) << "one selection at a time";
    EXPECT_TRUE(one->textBody()->selectedText().isEmpty());

    // The drag above left everything selected, so this click has a selection to take away and must
    // report that once.
    QTest::mouseClick(styled, Qt::LeftButton, {}, QPoint(2, middle));
    test::frames(1);
    EXPECT_EQ(second, (QList<bool>{true, false})) << "a click without a drag ends the selection";
}

// A table draws its cells itself, so selecting, copying and finding links are tested apart from
// the ordinary text blocks.
TEST_F(BubbleWindowTest, a_table_cell_selects_and_copies_and_links_its_command) {
    QList<bool> reported;
    DesktopMessageBubble* widget =
        bubble({.message = bubbleTextOf(QStringLiteral("| what | say |\n|---|---|\n| **bold** words | run /help |\n"
                                                   "| pet \U0001F436 here | ok |")),
                .onTextSelectionChanged = [&](bool on) { reported << on; }});
    auto* table = widget->findChild<MarkdownTableView*>();
    ASSERT_NE(table, nullptr);
    // Row 0 is the header, so row 1 is the first row of content.
    const QRect words = table->cellRect(1, 0);
    // Starts and ends 2 inside the cell: the drag stays in one cell but still passes both ends of
    // its words.
    dragOverBubbleText(table, QPoint(words.left() + 2, words.center().y()), QPoint(words.right() - 2, words.center().y()));
    EXPECT_EQ(widget->textBody()->selectedText(), QStringLiteral("bold words"));
    EXPECT_EQ(reported, QList<bool>{true});
    widget->textBody()->copySelection();
    test::frames(1);
    EXPECT_EQ(clipboard->written, QStringList{"bold words"});

    // The peer's command is a link in the drawn cell too, where its words are drawn (the
    // column's widest text, ending at the cell's padding).
    const QRect say = table->cellRect(1, 1);
    // The cell says "run /help". A point near the right end lies on the command and gives its
    // link; one near the left end lies on "run" and gives none.
    EXPECT_EQ(table->hrefAt(QPoint(say.right() - 13, say.center().y())), QStringLiteral("command:/help"));
    EXPECT_TRUE(table->hrefAt(QPoint(say.left() + 12, say.center().y())).isEmpty());
    QTest::mouseClick(table, Qt::LeftButton, {}, QPoint(words.left() + 2, words.center().y()));
    test::frames(1);
    EXPECT_EQ(reported, (QList<bool>{true, false})) << "a click without a drag ends the selection";

    // The glyph the app draws as a picture keeps its place in the line and stays out of the copy.
    const QRect pet = table->cellRect(2, 0);
    dragOverBubbleText(table, QPoint(pet.left() + 2, pet.center().y()), QPoint(pet.right() - 2, pet.center().y()));
    // The spaces on both sides of the glyph stay, hence two of them between the words.
    EXPECT_EQ(widget->textBody()->selectedText(), QStringLiteral("pet  here"));
    EXPECT_FALSE(test::saveSnapshot(*widget, QStringLiteral("bubble_table_cells")).isEmpty());
    // Let go before `reported` does: the body reports a selection it takes away when it goes.
    widget->textBody()->clearSelection();
}

// The table is much narrower than the code. If the bubble took its width from the first block, the
// code would have to wrap or be cut.
TEST_F(BubbleWindowTest, a_markdown_bubble_is_as_wide_as_its_widest_block) {
    const QString code = QStringLiteral("int main(int argc, char** argv) { return argc > 1 ? 0 : 1; }");
    DesktopMessageBubble* widget = bubble({.message = bubbleTextOf(QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n\n```cpp\n") +
                                                                  code + QStringLiteral("\n```"))});
    auto* block = widget->findChild<DesktopCodeBlock*>();
    ASSERT_NE(block, nullptr);
    // The natural width can be a fraction, so it is rounded up; one pixel less would already be
    // too narrow for the line.
    EXPECT_GE(block->codeText()->width(), int(std::ceil(block->codeText()->naturalWidth())))
        << "the code keeps its one line beside a narrow table";
    EXPECT_LT(widget->box()->width(), kBubbleTextMaxWidth) << "and the bubble grows no wider than that";
}

// Guards the agreement between measuring and laying out: a height given for a width must be enough
// once the row really has that width. Each case is a body whose height depends on width in its own
// way.
TEST_F(BubbleWindowTest, a_row_given_its_height_for_width_has_room_for_its_content) {
    // The transcript's list gives each row the height it reports for the list's width, before
    // the row was ever that wide.
    Message ask = bubbleTextOf(QStringLiteral("Clean the build folder?\n\n1. rm -rf build\n\nok?\n\n") +
                               buildAskMarker(QStringLiteral("a1"), AskKind::permission, std::nullopt, 90s));
    ask.chatId = QStringLiteral("cnv_agent");
    ask.senderId = QStringLiteral("usr_agent");
    ask.emittedAt = scheduler->nowMs();
    // The ask card appears only if the chat is known as an agent's chat, the agent belongs to the
    // current user and its profile has loaded. All three are prepared here; otherwise the case
    // would measure plain text.
    container.read(chatListProvider).ensureChatPresent(ask.chatId, true, QStringLiteral("Scout"), ask.senderId);
    profiles.insert(ask.senderId, UserProfile{.id = ask.senderId, .nickname = "Scout", .type = "agent", .ownerId = "usr_me"});
    container.set(currentUserIdProvider, QStringLiteral("usr_me"));
    (void)container.read(userProfileProvider(ask.senderId));
    test::waitUntil([&] { return container.read(userProfileProvider(ask.senderId)).hasValue(); }, 5s);

    // The English caption wraps at its spaces, while the Chinese one has none and wraps between
    // characters, which takes another path in measuring.
    const QString longCaption = QStringLiteral("caption ").repeated(90);
    const QString chineseCaption = QString::fromUtf8("照片是上周末在湖边拍的，天气很好，大家玩得很开心。").repeated(8);
    // Its size known from the message, as sent pictures carry it: the row need not wait for it.
    MediaFragment picture = bubbleMediaOf("image", "a.png");
    picture.width = 800;
    picture.height = 600;

    // A group sender's name wider than the file card widens the column the card is offered.
    Message namedFile = bubbleMessageOf({bubbleMediaOf("file", "notes.txt"), TextFragment{longCaption}});
    namedFile.senderDisplayName = QStringLiteral("Maximilian Alexander Montgomery-Fitzwilliam of the Hiking Club");

    struct Case {
        const char* name;
        Message message;
        int width;
        bool group = false;
    };
    const QList<Case> cases = {
        // Narrower than 760 / 0.85: the captions' cap is the row's, not the fixed 760.
        {"an image with a long caption", bubbleMessageOf({picture, TextFragment{longCaption}}), 700},
        {"an image with a long Chinese caption", bubbleMessageOf({picture, TextFragment{chineseCaption}}), 700},
        {"a set of images with a long caption",
         bubbleMessageOf({picture, bubbleMediaOf("image", "b.png"), TextFragment{longCaption}}), 700},
        {"a set of images with a long Chinese caption",
         bubbleMessageOf({picture, bubbleMediaOf("image", "b.png"), TextFragment{chineseCaption}}), 700},
        {"a file with a long caption under a long sender name", namedFile, 1200, true},
        {"a long text wraps at the bubble's cap", bubbleTextOf(QStringLiteral("word ").repeated(120)), 1200},
        {"a long Chinese text", bubbleTextOf(QString::fromUtf8("今天下午三点开会，别忘了带上周的报告。").repeated(6)), 1200},
        {"a narrow row", bubbleTextOf(QStringLiteral("word ").repeated(40)), 420},
        {"an ask card whose answers stack in the card's width", ask, 900},
        {"a sticker, which has no height for width", bubbleTextOf(QStringLiteral("[vask:spark.hi]")), 900},
        {"a voice message", bubbleMessageOf({bubbleMediaOf("audio", "v.m4a")}), 900},
    };
    for (const Case& c : cases) {
        // The host has no layout, so nothing corrects the row's size behind the test's back. It
        // also owns the row and deletes it at the end of the pass.
        QWidget host;
        // A picture takes its size from the window it is in once it has rendered.
        host.resize(c.width, 1);
        auto* widget =
            new DesktopMessageBubble(container, {.message = c.message, .isGroup = c.group, .hideAvatars = true}, &host);
        test::frames(1);
        // Asked for while the host is still 1 high, as the list asks before the row has its real
        // size.
        const int height = widget->heightForWidth(c.width);
        EXPECT_GE(height, widget->minimumSizeHint().height()) << c.name;
        host.resize(c.width, height);
        widget->setGeometry(0, 0, c.width, height);
        host.show();
        test::frames(2);
        // Checks every visible part and not just the row, because a row can be high enough while a
        // label inside it is squeezed. Parts that answer with a negative height have no opinion
        // and are skipped.
        for (QWidget* part : widget->findChildren<QWidget*>()) {
            if (!part->isVisible() || !part->hasHeightForWidth() || part->heightForWidth(part->width()) < 0) continue;
            EXPECT_GE(part->height(), part->heightForWidth(part->width()))
                << c.name << ": " << part->metaObject()->className() << " is squeezed";
        }
        // The row's padding is taken off on both sides before the limit is worked out, the same
        // width the bubble itself has to work with.
        const int captionCap = bubbleWidthCap(c.width - 2 * DesktopMessageBubble::kRowPadding, kBubbleTextMaxWidth);
        for (AttachmentCaptionBubble* caption : widget->findChildren<AttachmentCaptionBubble*>())
            EXPECT_LE(caption->width(), captionCap) << c.name << ": the caption keeps to the row's cap";
    }
}

// Laying out a text takes longer the longer it is, so a bubble holds a bounded start and a link to
// the rest. The test checks the bound, where the cut falls, and that the sheet still has the whole
// text.
TEST_F(BubbleWindowTest, a_huge_text_lays_out_only_its_start_and_opens_whole_in_a_sheet) {
    // 200,000 characters: far over what a bubble lays out, still quick to build where it
    // laid all of them out.
    constexpr qsizetype kHuge = 200000;
    // Repeats the unit past the length and cuts to exactly 200,000. The Japanese unit has 6 UTF-16
    // units, so 33,333 of them make 199,998 and the cut falls after two more letters, not inside
    // an emoji.
    const auto sized = [](const QString& unit) { return unit.repeated(int(kHuge / unit.size()) + 1).left(kHuge); };
    const QString prose = sized(QStringLiteral("The road went on past the lake and the hills. "));
    const QString unbroken = sized(QString::fromUtf8("長い文章😀"));
    const QString markdown = sized(QStringLiteral("**Step** one of `many`, see [docs](https://example.com)\n\n"));
    // Exactly as long as the bound, the longest text that still shows without the link.
    const QString fits = prose.left(kBubbleTextShownLength);
    MediaFragment picture = bubbleMediaOf("image", "a.png");
    picture.width = 800;
    picture.height = 600;
    struct Case {
        const char* name;
        Message message;
        QString whole;
    };
    const QList<Case> cases = {
        {"plain prose", bubbleTextOf(prose), prose},
        {"one unbroken line of surrogate pairs", bubbleTextOf(unbroken), unbroken},
        {"Markdown", bubbleTextOf(markdown), markdown},
        {"a mention before the text",
         bubbleMessageOf({MentionFragment{QStringLiteral("usr_b"), QStringLiteral("Bo")}, TextFragment{QStringLiteral(" ") + prose}}),
         QStringLiteral("@Bo ") + prose},
        {"a picture's caption", bubbleMessageOf({picture, TextFragment{prose}}), prose},
        {"a text just within the bound", bubbleTextOf(fits), {}},
    };
    for (const Case& c : cases) {
        DesktopMessageBubble* widget = bubble({.message = c.message});
        // Searches the children instead of asking for the text body, so the body of a picture's
        // caption is found as well.
        auto* body = widget->findChild<BubbleTextBody*>();
        ASSERT_NE(body, nullptr) << c.name;
        const QString drawn = body->paintedText();
        // An empty "whole" marks the text that fits. It must have no link, and there is no sheet
        // to open, so the rest of the loop does not apply.
        if (c.whole.isEmpty()) {
            EXPECT_EQ(body->wholeTextLink(), nullptr) << c.name;
            EXPECT_EQ(drawn, fits) << c.name << ": a text within the bound shows whole";
            delete widget;
            continue;
        }
        // What the bubble holds, and so lays out and measures, is the start of the text only.
        qsizetype laidOut = 0;
        for (const MarkdownTextBlock* block : body->findChildren<MarkdownTextBlock*>())
            laidOut += block->document()->characterCount();
        // The 200 leave room for the link's own words and for the extra character Qt counts in
        // each document and paragraph.
        EXPECT_LE(laidOut, kBubbleTextShownLength + 200) << c.name;
        EXPECT_LE(drawn.size(), kBubbleTextShownLength) << c.name;
        // In the Markdown case 26 of the 57 characters of each unit are drawn, the rest being
        // marks and the address. A third is a floor that this still clears.
        EXPECT_GE(drawn.size(), kBubbleTextShownLength / 3) << c.name << ": Markdown draws its text without the marks";
        if (!body->rendersMarkdown()) EXPECT_TRUE(c.whole.startsWith(drawn)) << c.name;
        EXPECT_FALSE(drawn.back().isHighSurrogate()) << c.name << ": a pair of surrogates stays whole";

        MarkdownTextBlock* link = body->wholeTextLink();
        ASSERT_NE(link, nullptr) << c.name;
        EXPECT_EQ(link->plainText(), QStringLiteral("Show the whole message")) << c.name;
        // A point a little inside the link's last line. The check that follows makes sure there is
        // a link under it, so a click that misses is reported as such.
        const QPoint on(link->padding().left() + 8, link->height() - 6);
        ASSERT_FALSE(link->hrefAt(on).isEmpty()) << c.name;
        QTest::mouseClick(link, Qt::LeftButton, {}, on);
        test::frames(2);
        auto* view = window->findChild<LongMessageTextView*>();
        ASSERT_NE(view, nullptr) << c.name << ": the whole text opens in a sheet";
        EXPECT_EQ(view->wholeText(), c.whole) << c.name;
        // The sheet takes the text in slices over several turns of the event loop, and selecting
        // before it is complete would give only the part loaded so far.
        test::waitUntil([&] { return view->complete(); }, 10s);
        view->selectAll();
        EXPECT_EQ(view->selectedWholeText(), c.whole) << c.name << ": copying it gives the text as sent";
        // Closes the sheet and then deletes it, so that the search in the next pass cannot find
        // this one and compare it with another text.
        popModalResult(container, view, {});
        test::frames(2);
        delete view;
        delete widget;
    }
}

// Line breaks are put into long paragraphs so that no line gets too long to lay out. Their
// positions are returned, because a copy has to leave them out again while keeping the breaks of
// the text itself.
TEST(LongTextInPieces, breaks_long_paragraphs_only_and_can_be_read_back) {
    struct Case {
        const char* name;
        QString text;
    };
    const QList<Case> cases = {
        {"short lines stay", QStringLiteral("one\ntwo three\n\nfour")},
        {"words", QStringLiteral("word ").repeated(2000)},
        {"no space at all", QStringLiteral("x").repeated(9001)},
        {"surrogate pairs", QString::fromUtf8("😀").repeated(3000)},
        {"paragraphs of both kinds", QStringLiteral("short\n") + QStringLiteral("ab ").repeated(1500) + QStringLiteral("\nend")},
    };
    constexpr qsizetype kPiece = 1000;
    for (const Case& c : cases) {
        QList<qsizetype> breaks;
        const QString shown = longTextInPieces(c.text, kPiece, &breaks);
        // Splits at the added breaks and at the text's own alike: each line has to keep to the
        // limit, whichever kind of break ended it.
        for (const QString& line : shown.split(QLatin1Char('\n'))) {
            EXPECT_LE(line.size(), kPiece + 1) << c.name;
            // A line that began with the second half of a pair would mean that an emoji had been
            // cut in two.
            if (!line.isEmpty()) EXPECT_FALSE(line.front().isLowSurrogate()) << c.name;
        }
        QString back = shown;
        // Goes from the last break to the first. Removing a character moves what comes after it,
        // so the earlier positions stay right.
        for (qsizetype i = breaks.size() - 1; i >= 0; --i) {
            ASSERT_EQ(back.at(breaks[i]), QLatin1Char('\n')) << c.name;
            back.remove(breaks[i], 1);
        }
        EXPECT_EQ(back, c.text) << c.name;
        if (c.text.size() < kPiece) EXPECT_TRUE(breaks.isEmpty()) << c.name;
    }
    // A cut at 6 would fall after "aaaa b". The break moves back to the space, which stays at the
    // end of the first line, so no character is lost.
    EXPECT_EQ(longTextInPieces(QStringLiteral("aaaa bbbb"), 6), QStringLiteral("aaaa \nbbbb")) << "at the space";
}

// The view shows a text with breaks added but must copy it without them. Filling in slices keeps
// the window responsive, so right after construction the text is not yet complete.
TEST(LongMessageTextView, fills_over_several_turns_and_copies_the_text_as_sent) {
    const QString text = QStringLiteral("x").repeated(5000) + QStringLiteral("\nshort\n") +
                         QStringLiteral("A line of words. ").repeated(20000);
    LongMessageTextView view(text);
    EXPECT_FALSE(view.complete()) << "only the first slice goes in at once";
    // The first slice may run on by up to one piece to reach a fitting end, and the few extra
    // characters cover what the document adds.
    EXPECT_LE(view.document()->characterCount(), LongMessageTextView::kSliceLength + LongMessageTextView::kPieceLength + 2);
    test::waitUntil([&] { return view.complete(); }, 10s);
    ASSERT_TRUE(view.complete());
    // Filling slice by slice must give the same result as breaking up the whole text at once, with
    // no break too many where two slices meet.
    EXPECT_EQ(view.toPlainText(), longTextInPieces(text, LongMessageTextView::kPieceLength));
    view.selectAll();
    EXPECT_EQ(view.selectedWholeText(), text);
    QTextCursor part = view.textCursor();
    // The selection holds the last 12 x, the 7 characters of "\nshort\n" and 11 of the next line,
    // 30 in all. Less the two added breaks before it, 4990 in the view is 4988 in the text.
    part.setPosition(4990);
    part.setPosition(5020, QTextCursor::KeepAnchor);
    view.setTextCursor(part);
    // Two breaks were added before it, in the run of 5,000 x; the text's own line break stays.
    EXPECT_EQ(view.selectedWholeText(), text.mid(4988, 30));
    EXPECT_TRUE(view.selectedWholeText().contains(QStringLiteral("x\nshort")));
}

// The rules are drawn over the bubble's fill, so their contrast is measured in the finished
// picture, not taken from the palette.
TEST_F(BubbleWindowTest, table_rules_stand_out_from_the_own_fill_in_both_themes) {
    const QString table = QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |");
    for (const bool dark : {false, true}) {
        test::LookScope look(dark, "en");
        for (const bool mine : {true, false}) {
            DesktopMessageBubble* widget = bubble({.message = bubbleTextOf(table), .isMine = mine});
            auto* view = widget->findChild<MarkdownTableView*>();
            ASSERT_NE(view, nullptr);
            const QImage drawn = widget->box()->grab().toImage();
            // The left rule, just under the top one.
            const QPoint rule = view->mapTo(widget->box(), QPoint(0, 3));
            // Sampled near the left edge at half height, in the padding where no content is drawn.
            // The next check confirms that it really is the fill.
            const QColor fill = drawn.pixelColor(QPoint(6, drawn.height() / 2));
            EXPECT_EQ(fill, widget->box()->fill());
            // Own bubbles need a contrast of 1.5, while a peer's may be as faint as 1.15.
            EXPECT_GE(bubbleContrast(drawn.pixelColor(rule), fill), mine ? 1.5 : 1.15)
                << (dark ? "dark " : "light ") << (mine ? "own" : "peer");
        }
    }
}

// The file is the second attachment of the set. If the menu took the first one, it would offer to
// copy the image.
TEST_F(BubbleWindowTest, a_right_click_over_an_attachment_of_a_set_acts_on_that_attachment) {
    DesktopMessageBubble* widget = bubble(
        {.message = bubbleMessageOf({bubbleMediaOf("image", "a.png"), bubbleMediaOf("file", "notes.txt")})});
    AttachmentHitTarget* fileRow = nullptr;
    // Each attachment has a hit target that knows its medium; the loop picks the one for the file
    // by kind, so the order of the children does not matter.
    for (AttachmentHitTarget* target : widget->findChildren<AttachmentHitTarget*>())
        if (target->media().kind == QLatin1String("file")) fileRow = target;
    ASSERT_NE(fileRow, nullptr);
    // The position is given both within the row and on the screen, as in a real event.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), fileRow->mapToGlobal(QPoint(10, 10)));
    QCoreApplication::sendEvent(fileRow, &event);
    test::frames(1);
    QStringList labels;
    for (const ContextMenuItem& item : menu->lastItems) labels << item.label;
    EXPECT_TRUE(labels.contains(QStringLiteral("Copy file"))) << labels.join(", ").toStdString();
    EXPECT_FALSE(labels.contains(QStringLiteral("Copy image"))) << "not the first attachment, the one under the pointer";
}

// A failed message has its own short menu with Resend and Delete in place of the usual one. A left
// click, the badge and a right click must all lead to it.
TEST_F(BubbleWindowTest, a_failed_bubble_takes_clicks_for_its_actions) {
    Message failed = bubbleTextOf(QStringLiteral("lost"));
    failed.id.clear();
    failed.clientMsgId = QStringLiteral("cm-9");
    failed.localStatus = LocalStatus::failed;
    int removed = 0;
    int resent = 0;
    // Both callbacks are given, which is why Resend is offered; the reason decides the badge's
    // tooltip.
    DesktopMessageBubble* widget = bubble({.message = failed,
                                           .isMine = true,
                                           .onRetry = [&] { ++resent; },
                                           .onDeleteFailed = [&] { ++removed; },
                                           .failedReason = FailedSendReason::uploadFailed});
    ASSERT_NE(widget->failedBadge(), nullptr);
    EXPECT_EQ(widget->failedBadge()->toolTip(), QStringLiteral("Attachment didn't upload"));
    // Moves the animation to its start and end by hand, so the scale can be checked at 0.5 and 1.0
    // without waiting for it to run.
    widget->failedBadge()->popIn()->setCurrentTime(0);
    EXPECT_DOUBLE_EQ(widget->failedBadge()->scale(), 0.5);
    widget->failedBadge()->popIn()->setCurrentTime(BubbleFailedBadge::kPopInMs);
    EXPECT_DOUBLE_EQ(widget->failedBadge()->scale(), 1.0);

    // An invisible cover over the bubble that takes the clicks. If it were smaller than the
    // bubble, a click at the edge would reach the text below.
    QWidget* shield = widget->bubble()->findChild<QWidget*>(QStringLiteral("failedShield"));
    ASSERT_NE(shield, nullptr);
    EXPECT_EQ(shield->geometry(), widget->bubble()->rect()) << "the whole bubble answers";
    QTest::mouseClick(shield, Qt::LeftButton, {}, QPoint(10, 10));
    test::frames(1);
    QStringList labels;
    for (const ContextMenuItem& item : menu->lastItems) labels << item.label;
    EXPECT_EQ(labels, (QStringList{"Resend", "Copy all", "Delete"}));
    EXPECT_EQ(menu->lastPosition.toPoint(), shield->mapToGlobal(QPoint(10, 10)));
    EXPECT_TRUE(menu->choose(QStringLiteral("Delete")));
    EXPECT_TRUE(menu->choose(QStringLiteral("Resend")));
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(resent, 1);

    // Emptied before each further click, so that three items can only come from the menu opened by
    // that click.
    menu->lastItems.clear();
    QTest::mouseClick(widget->failedBadge(), Qt::LeftButton);
    test::frames(1);
    EXPECT_EQ(menu->lastItems.size(), 3) << "the badge opens the same actions";

    menu->lastItems.clear();
    // Uses another point than the left click did, to show that the menu opens where the pointer is
    // now.
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(12, 8), shield->mapToGlobal(QPoint(12, 8)));
    QCoreApplication::sendEvent(shield, &rightClick);
    test::frames(1);
    EXPECT_EQ(menu->lastItems.size(), 3) << "a right click keeps to the failed actions, not the message menu";
    EXPECT_EQ(menu->lastPosition.toPoint(), shield->mapToGlobal(QPoint(12, 8)));
}

// A quote goes above the text and a link preview below it, and a bare account link replaces the
// text with its card. The bubble's greatest width follows from which of these are present.
TEST_F(BubbleWindowTest, a_text_bubble_carries_its_cards_in_order_within_its_width) {
    const QString link = QStringLiteral("https://news.example.com/a");
    Message quoted = bubbleTextOf(QStringLiteral("about that: ") + link);
    quoted.replyTo = ReplyRef{.replyToMsgId = QStringLiteral("m0"), .senderNickName = QStringLiteral("Bo"),
                              .fragments = {TextFragment{"the plan"}}};
    quoted.fragments.append(bubblePreviewOf(link));
    QStringList tapped;
    DesktopMessageBubble* withQuote =
        bubble({.message = quoted, .onQuoteTap = [&](QString id) { tapped << id; }});
    // The text is not counted among the annexes, so these two are the quote and the preview, in
    // that order.
    ASSERT_EQ(withQuote->annexWidgets().size(), 2);
    auto* quote = qobject_cast<ReplyQuoteBlock*>(withQuote->annexWidgets().at(0));
    ASSERT_NE(quote, nullptr);
    EXPECT_NE(qobject_cast<LinkPreviewCard*>(withQuote->annexWidgets().at(1)), nullptr);
    EXPECT_NE(withQuote->textBody(), nullptr);
    EXPECT_LT(quote->y(), withQuote->textBody()->y()) << "the quote leads, the text follows";
    EXPECT_LT(withQuote->textBody()->y(), withQuote->annexWidgets().at(1)->y());
    // What is left of the row after the padding on both sides. It also holds for the second
    // bubble, which stands in the same column.
    const int available = withQuote->width() - 2 * DesktopMessageBubble::kRowPadding;
    EXPECT_EQ(withQuote->box()->maximumWidth(), bubbleWidthCap(available, 760)) << "a quote keeps the text width";
    // The callback gets the id of the quoted message, "m0", and not that of the message the quote
    // is in.
    QTest::mouseClick(quote, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(tapped, QStringList{"m0"});

    DesktopMessageBubble* bare = bubble({.message = bubbleTextOf(QStringLiteral("ostrel://u/") + kLinkedUser)});
    ASSERT_EQ(bare->annexWidgets().size(), 1);
    EXPECT_NE(qobject_cast<UserCardBlock*>(bare->annexWidgets().first()), nullptr);
    EXPECT_EQ(bare->textBody(), nullptr) << "a bare account link shows only its card";
    // With 10000 as the fixed limit only the row's share counts, so the smaller of that and the
    // card's 320 + 28 = 348 is expected.
    EXPECT_EQ(bare->box()->maximumWidth(), std::min(bubbleWidthCap(available, 10000), 320 + 28));
}

// An ask can be answered only by the agent's owner, so the card depends on the chat, the sender's
// profile and whose message it is. Where one of them does not fit, the same text is shown as
// ordinary text.
TEST_F(BubbleWindowTest, an_own_agents_ask_shows_its_card_and_turns_answered) {
    container.set(currentUserIdProvider, QStringLiteral("usr_me"));
    profiles.insert(QStringLiteral("usr_agent"),
                    UserProfile{.id = "usr_agent", .nickname = "Helper", .type = "agent", .ownerId = "usr_me"});
    profiles.insert(QStringLiteral("usr_other_agent"),
                    UserProfile{.id = "usr_other_agent", .nickname = "Theirs", .type = "agent", .ownerId = "usr_x"});
    ChatListNotifier& chats = container.read(chatListProvider);
    // Both chats are entered as agent chats with their agent as the other side. They differ only
    // in who owns the agent.
    chats.ensureChatPresent(QStringLiteral("cnv_agent"), true, QStringLiteral("Helper"), QStringLiteral("usr_agent"));
    chats.ensureChatPresent(QStringLiteral("cnv_other"), true, QStringLiteral("Theirs"), QStringLiteral("usr_other_agent"));
    // The first read starts the look-up. The profiles must have arrived before the checks, because
    // without a profile the owner is not known.
    for (const char* id : {"usr_agent", "usr_other_agent"}) {
        (void)container.read(userProfileProvider(QString::fromLatin1(id)));
        ASSERT_TRUE(test::waitUntil(
            [&] { return container.read(userProfileProvider(QString::fromLatin1(id))).hasValue(); }, 5s));
    }
    const QString text = QStringLiteral("Run it?\n\n1. rm -rf build\n\nok?\n\n") +
                         buildAskMarker(QStringLiteral("a1"), AskKind::permission, std::nullopt, 90s);
    const auto ask = [&](const QString& chat, const QString& sender) {
        Message message = bubbleTextOf(text);
        message.chatId = chat;
        message.senderId = sender;
        // Uses the fake clock's now in place of the builder's fixed time, so the ask is fresh when
        // its phase is checked.
        message.emittedAt = scheduler->nowMs();
        return message;
    };
    struct Case {
        const char* name;
        Message message;
        bool isMine;
        bool enabled;
    };
    const QList<Case> cases = {
        {"the user's own agent in a direct chat", ask("cnv_agent", "usr_agent"), false, true},
        {"someone else's agent", ask("cnv_other", "usr_other_agent"), false, false},
        {"a chat the list does not know", ask("cnv_unknown", "usr_agent"), false, false},
        {"the user's own message", ask("cnv_agent", "usr_agent"), true, false},
    };
    // Checks the decision by itself first; the bubbles below then show that it is followed.
    for (const Case& c : cases) EXPECT_EQ(agentAskCardEnabled(container, c.message, c.isMine), c.enabled) << c.name;

    DesktopMessageBubble* card = bubble({.message = ask("cnv_agent", "usr_agent")});
    ASSERT_NE(card->askCard(), nullptr);
    EXPECT_EQ(card->askCard()->objectName(), QStringLiteral("ask-card-a1"));
    EXPECT_EQ(card->textBody(), nullptr) << "the card stands instead of the text";
    EXPECT_EQ(card->askCard()->phase(), AgentAskCard::Phase::live);
    // The bubble is already on screen. Setting the answer must turn its card from live to answered
    // without a new bubble being made.
    container.set(bubbleTestAnswersProvider, AgentAskAnswers{{QStringLiteral("a1"), QStringLiteral("allow")}});
    test::frames(2);
    EXPECT_EQ(card->askCard()->phase(), AgentAskCard::Phase::answered);

    DesktopMessageBubble* plain = bubble({.message = ask("cnv_other", "usr_other_agent")});
    EXPECT_EQ(plain->askCard(), nullptr);
    ASSERT_NE(plain->textBody(), nullptr);
}

/// A real timeline behind the bubble, so a delete reaches the stored messages and reactions arrive
/// as they would from the connection.
class BubbleTimelineTest : public test::TimelineTest {
protected:
    // Called by the timeline fixture to complete its container. The kit's overrides come first,
    // then the chat list and the chat's details.
    void addOverrides(std::vector<Override>& overrides) override {
        for (Override& kit : bubbleKitOverrides(menu)) overrides.push_back(std::move(kit));
        // A chat list that neither loads nor syncs: there is no service behind this timeline.
        overrides.push_back(chatListProvider.overrideWith([this](Ref& ref) {
            ChatListNotifier::Deps deps;
            deps.scheduler = scheduler;
            return std::make_unique<ChatListNotifier>(ref, deps);
        }));
        // The chat's details as the service would send them: the reactors' names come through
        // the real look-up, with the peer's nickname in this chat.
        overrides.push_back(conversationDetailsProvider.overrideWith([](Ref, QString chatId) -> QCoro::Task<ConversationDetails> {
            // Two people, the user and "usr_b". The nickname "Bo" is what the reaction's label is
            // expected to show.
            ConversationDetails details;
            details.id = chatId;
            details.type = QStringLiteral("direct");
            details.participants = {ConversationParticipant{.userId = test::kMe},
                                    ConversationParticipant{.userId = QStringLiteral("usr_b"), .groupNickname = QStringLiteral("Bo")}};
            co_return details;
        }));
    }
    // Shared with the container's override, so a test reads the very menu the bubble opened.
    std::shared_ptr<fakes::FakeContextMenuService> menu = std::make_shared<fakes::FakeContextMenuService>();
};

// Deleting normally goes by the client's id for a message that was not sent. Without one, the
// message has to be found by its own id, or it would stay in the list for good.
TEST_F(BubbleTimelineTest, an_own_failed_message_without_a_client_id_can_be_deleted) {
    store({test::storedText(QStringLiteral("m-stuck"), 1000, test::kMe, QStringLiteral("stuck"))});
    MessageNotifier& timeline = open();
    ASSERT_EQ(test::idsOf(timeline.state().items), QStringList{"m-stuck"});

    // A copy is changed to look stuck, while the stored message stays as it was. The delete has to
    // find the stored one from the copy's id.
    Message stuck = timeline.state().items.first();
    stuck.clientMsgId.reset();
    stuck.localStatus = LocalStatus::failed;
    QWidget window;
    window.resize(900, 300);
    auto* widget = new DesktopMessageBubble(*container, {.message = stuck, .isMine = true, .hideAvatars = true}, &window);
    widget->resize(900, 200);
    window.show();
    test::frames(2);
    ASSERT_TRUE(widget->offersFailedActions());

    QWidget* shield = widget->bubble()->findChild<QWidget*>(QStringLiteral("failedShield"));
    ASSERT_NE(shield, nullptr);
    EXPECT_EQ(shield->geometry(), widget->bubble()->rect()) << "the whole bubble answers";
    QTest::mouseClick(shield, Qt::LeftButton, {}, QPoint(10, 10));
    test::frames(1);
    QStringList labels;
    for (const ContextMenuItem& item : menu->lastItems) labels << item.label;
    EXPECT_EQ(labels, (QStringList{"Copy all", "Delete"})) << "no resend without a way to resend";
    ASSERT_TRUE(menu->choose(QStringLiteral("Delete")));
    // The delete works through the stored messages in the background; the list is checked once
    // that has finished.
    settle();
    EXPECT_TRUE(timeline.state().items.isEmpty());
}

// Reactions go through the real timeline, and the bubbles react to its changes. The test covers
// where the pills and the footer go as pills appear and vanish, and that a reaction touches only
// its own message's bubble.
TEST_F(BubbleTimelineTest, reactions_arriving_in_the_timeline_show_their_pills) {
    store({test::storedText(QStringLiteral("m-text"), 1000, test::kMe, QStringLiteral("ok")),
           test::storedText(QStringLiteral("m-other"), 1100)});
    MessageNotifier& timeline = open();
    qint64 at = 2000;
    // Gives each frame a later time than the one before, starting at 2001, after both stored
    // messages at 1000 and 1100. All come from "usr_b".
    const auto react = [&](const char* target, const char* emoji, bool removed = false) {
        run(timeline.onReaction(test::chatFrame(
            "message.reaction", {{"target_message_id", target}, {"emoji", emoji}, {"removed", removed}},
            QStringLiteral("usr_b"), ++at)));
        test::frames(2);
    };
    // Not stored in the timeline; only its id and chat tie it to the reactions, and the bubble
    // must still show them.
    Message file = bubbleMessageOf({bubbleMediaOf("file", "r.pdf")});
    file.id = QStringLiteral("m-file");
    file.chatId = test::kChat;

    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* text = new DesktopMessageBubble(
        *container, {.message = *timeline.state().itemById(QStringLiteral("m-text")), .isMine = true, .hideAvatars = true});
    auto* media = new DesktopMessageBubble(*container, {.message = file, .isMine = false, .hideAvatars = true});
    column->addWidget(text);
    column->addWidget(media);
    column->addStretch();
    window.resize(900, 500);
    window.show();
    test::frames(2);
    // The two kinds of bubble start out differently: a text bubble has no row for pills until one
    // arrives, while a media bubble has an empty one that stays hidden.
    EXPECT_EQ(text->reactionChips(), nullptr);
    EXPECT_GE(text->box()->layout()->indexOf(text->footer()), 0) << "without pills the footer ends the column";
    ASSERT_NE(media->reactionChips(), nullptr);
    EXPECT_FALSE(media->reactionChips()->isVisible()) << "an empty row under a media bubble takes no space";

    // Kept to compare the pointer later: the same body means that the bubble was not rebuilt.
    const BubbleTextBody* body = text->textBody();
    react("m-other", "👍");
    EXPECT_EQ(text->textBody(), body) << "another message's reactions leave this bubble alone";

    react("m-text", "👍");
    ReactionChips* chips = text->reactionChips();
    ASSERT_NE(chips, nullptr);
    ASSERT_EQ(chips->chips().size(), 1);
    EXPECT_TRUE(chips->chips().first()->label().contains(QStringLiteral("Bo"))) << chips->chips().first()->label().toStdString();
    BubbleBox* box = text->box();
    // The footer is now placed by hand in the lower right corner, within the box's padding.
    // QRect::right() and bottom() are one less than the edge, hence the -1 in the checks below.
    const QMargins padding = box->layout()->contentsMargins();
    const QRect footer = text->footer()->geometry();
    EXPECT_EQ(footer.right(), box->width() - padding.right() - 1) << "the footer sits in the corner";
    EXPECT_EQ(footer.bottom(), box->height() - padding.bottom() - 1);
    // The row is nested inside the box, so its position is mapped to the box to be comparable with
    // the footer's.
    const QRect pills(chips->mapTo(box, QPoint(0, 0)), chips->size());
    // The pills stop 52 short of the footer's right edge and the footer is at most 52 wide, so the
    // two cannot overlap even when they share a line.
    EXPECT_LE(pills.right() + 52, footer.right()) << "the pills keep 52 free on their right";
    EXPECT_LE(footer.width(), 52);
    EXPECT_EQ(box->layout()->indexOf(text->footer()), -1) << "laid over the corner, out of the column";
    EXPECT_TRUE(footer.top() < pills.bottom() && pills.top() < footer.bottom()) << "side by side on one line";
    // At least 4 between the end of the text and the first pill.
    EXPECT_GE(pills.top(), text->textBody()->mapTo(box, QPoint(0, text->textBody()->height())).y() + 4);

    react("m-file", "🎉");
    ASSERT_EQ(media->reactionChips()->chips().size(), 1);
    EXPECT_GT(media->reactionChips()->height(), 0);
    // Under media the pills are outside the bubble, so both positions are mapped to the whole row
    // before the gap of 4 is measured.
    const int pillTop = media->reactionChips()->chips().first()->mapTo(media, QPoint(0, 0)).y();
    EXPECT_EQ(pillTop, media->bubble()->mapTo(media, QPoint(0, media->bubble()->height())).y() + 4)
        << "4 under a media bubble";

    // The same person and emoji as before, now marked as removed. That was the only pill, so the
    // row itself must go and not just become empty.
    react("m-text", "👍", true);
    EXPECT_EQ(text->reactionChips(), nullptr) << "the last reaction gone, the footer returns to the column";
}

}  // namespace
}  // namespace ostrel
