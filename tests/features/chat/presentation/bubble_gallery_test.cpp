// Screenshots of every kind of transcript row, own and peer, in light and dark and in Chinese, for a
// person to look at (test-output/bubble_gallery_*.png).
#include "app/core/db/reaction_repository.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/repository_providers.h"
#include "app/core/models/ask_marker.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/features/agent/data/agent_repository.h"
#include "app/features/chat/logic/agent_ask_answers.h"
#include "app/features/chat/logic/chat_wallpaper_notifier.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/chat/presentation/bubbles/permission_request_card.h"
#include "app/features/chat/presentation/bubbles/permission_result_bubble.h"
#include "app/features/chat/logic/recall_notice_row.h"
#include "app/features/chat/presentation/bubbles/image_bubble.h"
#include "app/features/chat/presentation/bubbles/message_bubble.h"
#include "app/features/chat/presentation/bubbles/system_rows.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "tests/core/network/ws/ws_test_fakes.h"
#include "tests/features/chat/presentation/media_bubble_window.h"
#include "tests/support/fakes/fake_feature_services.h"

#include <QScrollArea>
#include <ctime>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// Draws chat rows into an off-screen-sized page and either saves a picture of it or compares it
// with a golden. A test sets the look, builds a GalleryWindow, waits for the profiles it needs
// and, for the message sections, delivers the reactions before the rows exist. galleryPage then
// lets a callback fill a column, waits for the image bubbles, and fits the window to the height
// the rows need. The reactions find their rows by message id, so the ids addGalleryReactions names
// and the order in which addGalleryRows hands ids out must stay in step.
const QString kGalleryChat = QStringLiteral("cnv_gallery");
// GalleryWindow gives a wallpaper to this chat alone, so a row has to carry this id to be drawn
// over one, while rows in kGalleryChat stay on the plain canvas.
const QString kGalleryWallpaperChat = QStringLiteral("cnv_gallery_wall");

// Filled by position in galleryTexts, so a field added or moved here has to move in both of its
// return statements. The strings are adjacent and of one type, so a swap would compile without
// complaint.
struct GalleryTexts {
    // Kept beside the texts because addGalleryRows picks further strings by it, such as the link
    // card's title and the wording of the asks.
    bool chinese = false;
    QString plain;
    QString markdown;
    // Ends in a blank in both languages, since a mention fragment follows it directly in the same
    // message.
    QString mention;
    QString encrypted;
    // Used twice: as the text above the attachment set, and as the quoted text inside the reply
    // rows.
    QString caption;
    QString system;
};

GalleryTexts galleryTexts(bool chinese) {
    if (chinese) {
        return {true,
                QString::fromUtf8("今天下午三点开会，别忘了带上周的报告。"),
                QString::fromUtf8("**构建结果**\n\n| 目标 | 耗时 |\n|---|---|\n| App | 12 秒 |\n| 测试 | 30 秒 |\n\n```cpp\nint main() { return 0; }\n```"),
                QString::fromUtf8("请看一下这个问题 "),
                QString::fromUtf8("这条消息是端到端加密的"),
                QString::fromUtf8("这是附件的说明"),
                QString::fromUtf8("\u2705 任务已完成")};
    }
    return {false,
            QStringLiteral("Meeting at three this afternoon, bring last week's report."),
            QStringLiteral("**Build results**\n\n| Target | Time |\n|---|---|\n| App | 12 s |\n| Tests | 30 s |\n\n"
                           "```cpp\nint main() { return 0; }\n```\nSee https://example.com/build for the log."),
            QStringLiteral("Could you take a look, "),
            QStringLiteral("This message is end-to-end encrypted"),
            QStringLiteral("The files from Tuesday"),
            QString::fromUtf8("\u2705 Task finished")};
}

// The two sender ids match the profiles GalleryWindow inserts, and "usr_me" is also the signed-in
// user there. Callers that need another chat, another sender or metadata overwrite those fields on
// the returned message.
Message galleryMessage(const QString& id, QList<Fragment> fragments, bool mine) {
    Message message;
    message.id = id;
    message.chatId = kGalleryChat;
    message.senderId = mine ? QStringLiteral("usr_me") : QStringLiteral("usr_ann");
    message.senderDisplayName = mine ? QStringLiteral("Me") : QStringLiteral("Ann");
    // A fixed time, shared by the messages built here, keeps the drawn rows from changing between
    // runs. The reactions are stamped from one second later.
    message.emittedAt = 1'700'000'000'000;
    message.fragments = std::move(fragments);
    return message;
}

// The URL is the window's origin, "/media/" and the name. For pictures the name must be one that
// GalleryWindow registers, since galleryPage waits until image bubbles show their picture.
MediaFragment galleryMedia(const QString& origin, const char* kind, const char* name, qint64 size) {
    MediaFragment media;
    media.kind = QString::fromLatin1(kind);
    media.url = origin + QStringLiteral("/media/") + QString::fromLatin1(name);
    media.name = QString::fromLatin1(name);
    media.size = size;
    // Any image gets the same stated size, 320 by 200, even a.png and b.png, whose bytes are 200
    // by 200. Other kinds keep the default size.
    if (media.kind == QLatin1String("image")) {
        media.width = 320;
        media.height = 200;
    }
    if (media.kind == QLatin1String("audio")) media.duration = 7000;
    return media;
}

// Both the light and the dark colour are filled in, because the same entry serves the looks of
// either theme.
WallpaperEntry galleryWallpaper() {
    WallpaperEntry entry;
    entry.image = QStringLiteral("w.png");
    entry.follow = true;
    entry.derived.light.container = 0xFFDCE8F5;
    entry.derived.dark.container = 0xFF24364A;
    return entry;
}

const QString kGalleryAgentChat = QStringLiteral("cnv_gallery_agent");

// The overrides capture `this` while the base class is still being constructed. That works because
// the lambdas read `agents` and `scheduler` when a provider is first read, not when the override
// is made, so nothing may read those providers before the constructor's body runs.
struct GalleryWindow : test::MediaBubbleWindow {
    // Initialised after the base class, as C++ orders it, and shared with the container so that
    // the constructor can still add names to it.
    std::shared_ptr<fakes::FakeAgentRepository> agents = std::make_shared<fakes::FakeAgentRepository>();
    GalleryWindow()
        : test::MediaBubbleWindow({agentRepositoryProvider.overrideWith(
                                       [this](Ref&) -> std::shared_ptr<AgentRepository> { return agents; }),
                                   agentAskResolutionProvider.overrideWith([](Ref&, const QString&) {
                                       // Holds the answer for one ask id and ignores the argument
                                       // it is called with. Of the three asks in the cards
                                       // section, "ask-answered" is thus the one found in the map.
                                       return AgentAskAnswers{{QStringLiteral("ask-answered"), QStringLiteral("allow")}};
                                   }),
                                   chatWallpaperProvider.overrideWith([](Ref& ref) {
                                       // The notifier starts from a map that already holds the
                                       // wallpaper, so no loading has to finish before the rows
                                       // are built.
                                       return std::make_unique<ChatWallpaperNotifier>(
                                           ref, WallpaperMap().with(kGalleryWallpaperChat, galleryWallpaper()),
                                           QString(), nullptr);
                                   }),
                                   chatListProvider.overrideWith([this](Ref& ref) {
                                       // The scheduler is the one dependency set; the others keep
                                       // their defaults. The chat the gallery needs is put in by
                                       // the test through ensureChatPresent.
                                       ChatListNotifier::Deps deps;
                                       deps.scheduler = scheduler;
                                       return std::make_unique<ChatListNotifier>(ref, deps);
                                   })}) {
        profiles.insert(QStringLiteral("usr_ann"), UserProfile{.id = "usr_ann", .nickname = "Ann"});
        profiles.insert(QStringLiteral("usr_me"), UserProfile{.id = "usr_me", .nickname = "Me"});
        // The owner is the user signed in below, which makes the direct chat one with the user's
        // own agent.
        profiles.insert(QStringLiteral("usr_agent"), UserProfile{.id = "usr_agent", .nickname = "Scout", .type = "agent",
                                                                 .ownerId = "usr_me"});
        agents->agentNames.insert(QStringLiteral("usr_agent"), QStringLiteral("Scout"));
        // Keyed by path without the origin, matching what galleryMedia appends to it. A new image
        // row needs its bytes added here as well.
        pictures.insert("/media/photo.png", test::pictureBytes(QSize(320, 200)));
        pictures.insert("/media/a.png", test::pictureBytes(QSize(200, 200)));
        pictures.insert("/media/b.png", test::pictureBytes(QSize(200, 200)));
        container.set(currentUserIdProvider, QStringLiteral("usr_me"));
    }
};

// Peer and own go through the same branch of addGalleryRows and differ by the `mine` flag, apart
// from the failed row, which the own section adds.
enum class GallerySection { peer, own, cards, system };

/// Reactions to a few rows of a message section (the plain text, the Markdown, the picture and the
/// attachment set), as the connection brings them.
void addGalleryReactions(GalleryWindow& env) {
    // Reads the timeline of kGalleryChat, the chat galleryMessage assigns by default. The
    // wallpaper row lies in another chat and gets no reactions.
    MessageNotifier& timeline = env.container.read(messageProvider(kGalleryChat));
    // Waits for the timeline's first load to end, so that the reactions below arrive on a settled
    // state.
    runTask(timeline.whenSeeded());
    struct Reaction {
        const char* target;
        const char* emoji;
        const char* from;
    };
    qint64 at = 1'700'000'001'000;
    // The ids follow the numbering of a message section: g1 is the plain text, g2 the Markdown, g6
    // the photo and g9 the caption with its attachments. On g1 one emoji comes from two people,
    // the user among them, and a second emoji from a third person, so that row covers both a
    // shared and a single reaction.
    for (const Reaction& r : {Reaction{"g1", "👍", "usr_ann"}, Reaction{"g1", "👍", "usr_me"}, Reaction{"g1", "🎉", "usr_bo"},
                              Reaction{"g2", "❤️", "usr_ann"}, Reaction{"g6", "👍", "usr_ann"},
                              Reaction{"g9", "🎉", "usr_me"}, Reaction{"g9", "🎉", "usr_ann"}}) {
        const Json payload{{"target_message_id", r.target}, {"emoji", r.emoji}, {"removed", false}};
        // The time is raised before use, so the seven reactions carry 1'700'000'001'001 to
        // 1'700'000'001'007 and no two of them tie.
        const Json envelope{{"chat_id", kGalleryChat},
                            {"emitted_at", ++at},
                            {"chat_type", "group"},
                            {"to", {{"id", kGalleryChat}, {"type", "group"}}},
                            {"sender", {{"id", r.from}, {"type", "user"}}}};
        // Runs the task to its end before the next frame is built, so the reactions are taken in
        // the order of the list.
        runTask(timeline.onReaction(test::frame(QStringLiteral("message.reaction"), payload, envelope)));
    }
}

/// The agent's ask `id` sent `ageMs` ago, in the direct chat with the user's own agent.
Message galleryAsk(GalleryWindow& env, const QString& id, qint64 ageMs, bool chinese) {
    const QString title = chinese ? QString::fromUtf8("要清理构建目录吗？") : QStringLiteral("Clean the build folder?");
    // The marker goes last, after the title, the command and the explanation, as a paragraph of
    // its own in the same text fragment. It carries the ask's id and a span of 90 seconds. Counted
    // from the sending time, an ask of 20'000 ms still has 70 seconds to run, and one of 200'000
    // ms is 110 seconds past.
    const QString text = title + QStringLiteral("\n\n1. rm -rf build\n\n") +
                         (chinese ? QString::fromUtf8("会删除所有构建产物。") : QStringLiteral("Every build output goes.")) +
                         QStringLiteral("\n\n") + buildAskMarker(id, AskKind::permission, std::nullopt, std::chrono::seconds(90));
    Message message = galleryMessage(id, {TextFragment{text}}, false);
    message.chatId = kGalleryAgentChat;
    message.senderId = QStringLiteral("usr_agent");
    // Unlike the other rows, an ask is dated from the scheduler's clock, because its age has to be
    // right relative to the time the window runs on.
    message.emittedAt = env.scheduler->nowMs() - ageMs;
    return message;
}

/// Fills `column` with the rows of one section: every message kind for the peer or for the user,
/// or the system rows.
void addGalleryRows(GalleryWindow& env, QVBoxLayout* column, const GalleryTexts& texts, GallerySection section) {
    // The rows are created without a parent. Adding them to the column hands them to the page that
    // owns the layout, so nothing here deletes them.
    const auto add = [&](QWidget* row) { column->addWidget(row); };
    // Numbering restarts with each call and the counter is raised before use, so the first row is
    // g1. A row inserted before g9 in a message section shifts the later ids and moves the
    // reactions onto the wrong rows.
    int next = 0;
    const auto id = [&] { return QStringLiteral("g%1").arg(++next); };
    if (section == GallerySection::cards) {
        const bool chinese = texts.chinese;
        const QString link = QStringLiteral("https://news.example.com/launch");
        // Two rows per side, a reply and a link card, take g1 to g4. The asks bring ids of their
        // own, so the permission result further down is g5.
        for (const bool mine : {false, true}) {
            Message reply = galleryMessage(id(), {TextFragment{texts.plain}}, mine);
            // The quoted message is g0, an id the counter never gives out, so the quote has to be
            // drawn from the sender and fragments carried in the reference itself.
            reply.replyTo = ReplyRef{.replyToMsgId = QStringLiteral("g0"), .senderId = QStringLiteral("usr_ann"),
                                     .senderNickName = QStringLiteral("Ann"), .fragments = {TextFragment{texts.caption}}};
            add(new DesktopMessageBubble(env.container, {.message = reply, .isMine = mine}));
            Message preview = galleryMessage(id(), {TextFragment{link}}, mine);
            LinkPreviewFragment card;
            card.url = link;
            card.title = chinese ? QString::fromUtf8("发布说明") : QStringLiteral("Launch notes");
            card.description = chinese ? QString::fromUtf8("这次发布的所有变化。") : QStringLiteral("Everything that changed in this release.");
            card.siteName = QStringLiteral("news.example.com");
            // The card is a second fragment behind the text that holds the same link, so one
            // message contains both the typed address and its preview.
            preview.fragments.append(card);
            add(new DesktopMessageBubble(env.container, {.message = preview, .isMine = mine}));
        }
        add(new DesktopMessageBubble(env.container, {.message = galleryAsk(env, QStringLiteral("ask-live"), 20'000, chinese)}));
        // At 30 seconds this ask is well within its 90, so what sets it apart from the live one is
        // the stored answer and not its age.
        add(new DesktopMessageBubble(env.container,
                                     {.message = galleryAsk(env, QStringLiteral("ask-answered"), 30'000, chinese)}));
        add(new DesktopMessageBubble(env.container,
                                     {.message = galleryAsk(env, QStringLiteral("ask-expired"), 200'000, chinese)}));
        // Not a chat message but a request handed straight to its card. It expires 45 seconds
        // ahead on the scheduler's clock, so the card is drawn while still open.
        PermissionRequest request{.requestId = QStringLiteral("prq_1"),
                                  .agentId = QStringLiteral("usr_agent"),
                                  .chatId = kGalleryAgentChat,
                                  .operation = QStringLiteral("friend.add"),
                                  .label = QStringLiteral("Ann Lee (@ann)"),
                                  .hint = chinese ? QString::fromUtf8("你们在设计聚会上认识。") : QStringLiteral("You met at the design meetup."),
                                  .expiresAt = env.scheduler->nowMs() + 45'000};
        add(new PermissionRequestCard(env.container, request));
        // Carries no fragments: the outcome and the operation are in the metadata set on the next
        // line.
        Message result = galleryMessage(id(), {}, false);
        result.metadata = JsonValue(Json{{"kind", "permission_result"}, {"outcome", "allow_once"}, {"operation", "friend.add"}});
        add(makePermissionResultBubble(env.container, result));
        return;
    }
    if (section != GallerySection::system) {
        const bool mine = section == GallerySection::own;
        // The lambda assigns the message itself, so whatever a caller put into options.message is
        // lost. Rows that need metadata, another chat or a send status are therefore built by hand
        // below.
        const auto bubble = [&](QList<Fragment> fragments, DesktopMessageBubbleOptions options = {}) {
            options.message = galleryMessage(id(), std::move(fragments), mine);
            if (!options.message.metadata && options.message.chatId.isEmpty()) options.message.chatId = kGalleryChat;
            options.isMine = mine;
            options.isGroup = true;
            add(new DesktopMessageBubble(env.container, std::move(options)));
        };
        // One row asks for its timestamp; the others leave the option at its default.
        DesktopMessageBubbleOptions first;
        first.showTimestamp = true;
        bubble({TextFragment{texts.plain}}, first);
        bubble({TextFragment{texts.markdown}});
        // Three fragments in one line of text: words, a mention and an emoji. The blanks at the
        // end of the first and the start of the last keep the name apart from its neighbours.
        bubble({TextFragment{texts.mention}, MentionFragment{QStringLiteral("usr_bo"), QStringLiteral("Bo")},
                TextFragment{QStringLiteral(" \U0001F436")}});
        {
            // Built by hand because the encryption mark sits in the message's metadata, which the
            // `bubble` lambda would replace together with the message.
            DesktopMessageBubbleOptions encrypted;
            encrypted.message = galleryMessage(id(), {TextFragment{texts.encrypted}}, mine);
            encrypted.message.metadata = JsonValue(Json{{"e2ee_encrypted", true}});
            encrypted.isMine = mine;
            encrypted.isGroup = true;
            add(new DesktopMessageBubble(env.container, std::move(encrypted)));
        }
        bubble({TextFragment{QStringLiteral("[vask:spark.hi]")}});
        bubble({galleryMedia(env.origin, "image", "photo.png", 40960)});
        bubble({galleryMedia(env.origin, "file", "report.pdf", 2'400'000)});
        bubble({galleryMedia(env.origin, "audio", "voice.m4a", 12000)});
        // The mixed case: a caption, two pictures and a file in a single message, which is g9 and
        // carries two reactions.
        bubble({TextFragment{texts.caption}, galleryMedia(env.origin, "image", "a.png", 1000),
                galleryMedia(env.origin, "image", "b.png", 1000), galleryMedia(env.origin, "file", "notes.txt", 900)});
        {
            // The same words as g1 under another chat id, so the wallpaper is what differs between
            // the two rows, apart from g1's timestamp and reactions.
            DesktopMessageBubbleOptions wall;
            wall.message = galleryMessage(id(), {TextFragment{texts.plain}}, mine);
            wall.message.chatId = kGalleryWallpaperChat;
            wall.isMine = mine;
            wall.isGroup = true;
            add(new DesktopMessageBubble(env.container, std::move(wall)));
        }
        // A failed send exists for the user's own messages alone. It takes g11 here, so the
        // placeholder that follows is g12 in the own section and g11 in the peer's.
        if (mine) {
            DesktopMessageBubbleOptions failed;
            failed.message = galleryMessage(id(), {TextFragment{texts.plain}}, true);
            failed.message.localStatus = LocalStatus::failed;
            failed.message.clientMsgId = QStringLiteral("cm-f");
            failed.isMine = true;
            // An empty handler is enough, since nothing presses the row while it is photographed.
            failed.onDeleteFailed = [] {};
            failed.failedReason = FailedSendReason::notDelivered;
            add(new DesktopMessageBubble(env.container, std::move(failed)));
        }
        Message placeholder = galleryMessage(id(), {galleryMedia(env.origin, "video", "clip.mp4", 3'500'000)}, mine);
        add(new MediaPlaceholderBubble(env.container, placeholder, mine));
        return;
    }

    Message system = galleryMessage(id(), {TextFragment{texts.system}}, false);
    add(makeSystemMessageBubble(env.container, system));
    // An event row without any fragments: its kind and the member's name come from the metadata.
    Message joined = galleryMessage(id(), {}, false);
    joined.metadata = JsonValue(Json{{"kind", "member_joined"}, {"member_name", "Ann"}});
    add(makeSystemEventBubble(env.container, joined));
    add(makeSystemNoticeBubble(env.container, QStringLiteral("encrypted_undelivered")));
    add(makeRecallNoticeRow(env.container,
                            buildRecallNoticeRow(kGalleryChat, 1000, QStringLiteral("r1"), env.scheduler->nowMs(),
                                                 QStringLiteral("usr_me"), QStringLiteral("oops")),
                            [](const Message&) {}));
    // A placeholder for a message with no fragments at all, the counterpart of the video
    // placeholder in the message sections.
    add(new MediaPlaceholderBubble(env.container, galleryMessage(id(), {}, false), false));
}

/// A page in the chat canvas's colour, `width` wide, in `env`'s window, holding the rows `fill` puts
/// into its column, as tall as they need and drawn once its pictures are in.
QWidget* galleryPage(GalleryWindow& env, int width, const std::function<void(QVBoxLayout*)>& fill) {
    auto* page = new QWidget;
    // A plain child widget does not paint its palette's window colour by itself; without this the
    // canvas colour set below would not appear.
    page->setAutoFillBackground(true);
    QPalette canvas = page->palette();
    // The colour is read once, here, so the wanted look has to be in force before the page is
    // built.
    canvas.setColor(QPalette::Window, ThemeContext::instance().palette().chatCanvas);
    page->setPalette(canvas);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    fill(column);
    page->setFixedWidth(width);
    // The page gets the window's whole height: margins around it would squeeze the rows
    // below the heights they asked for.
    env.column->setContentsMargins(0, 0, 0, 0);
    env.add(page);
    // Collected after `fill` has run, when the bubbles exist. On a page without pictures the list
    // is empty, all_of is true at once and there is no wait.
    const auto images = page->findChildren<ImageBubble*>();
    test::waitUntil([&] {
        return std::all_of(images.cbegin(), images.cend(),
                           [](ImageBubble* image) { return image->shown() == ImageBubble::Shown::picture; });
    }, 5s);
    // Rows wrap, so the page is as tall as its rows need at this width.
    const int height = page->layout()->totalHeightForWidth(width);
    // Window and page are given the same size, so a grab of the page contains the rows without a
    // scroll area or a stretched remainder.
    env.window->resize(width, height);
    page->resize(width, height);
    test::frames(3);
    return page;
}

// Three looks times four sections give twelve pictures, named like bubble_gallery_light_zh_own.
// There are no expectations in the body; judging the result is left to whoever looks at the files.
TEST(BubbleGallery, gallery_every_row_kind_in_light_dark_and_chinese) {
    struct Look {
        const char* name;
        bool dark;
        const char* locale;
    };
    for (const Look look : {Look{"light", false, "en"}, Look{"dark", true, "en"}, Look{"light_zh", false, "zh_CN"}}) {
        // Outlives the four windows built inside it, so a window is both created and destroyed
        // under the look it was drawn in.
        test::LookScope scope(look.dark, look.locale);
        for (const auto& [section, sectionName] : {std::pair{GallerySection::peer, "peer"},
                                                   std::pair{GallerySection::own, "own"},
                                                   std::pair{GallerySection::cards, "cards"},
                                                   std::pair{GallerySection::system, "system"}}) {
        // A window per section keeps the message ids apart, since the sections all count from g1
        // in the same chat.
        GalleryWindow env;
        env.container.read(chatListProvider)
            .ensureChatPresent(kGalleryAgentChat, true, QStringLiteral("Scout"), QStringLiteral("usr_agent"));
        (void)env.container.read(userProfileProvider(QStringLiteral("usr_agent")));
        // The profile is awaited before the rows are built, so the agent's rows are not drawn from
        // a profile still loading.
        test::waitUntil([&] { return env.container.read(userProfileProvider(QStringLiteral("usr_agent"))).hasValue(); }, 5s);
        // Left out for the cards and the system rows: they reuse g1 and g2 for other messages in
        // the same chat, which would then show the reactions.
        if (section == GallerySection::peer || section == GallerySection::own) addGalleryReactions(env);
        const GalleryTexts texts = galleryTexts(QString::fromLatin1(look.locale).startsWith(QLatin1String("zh")));
        // A plain copy for the lambda below, as not every compiler lets a lambda capture a
        // structured binding.
        const GallerySection shown = section;
        QWidget* page = galleryPage(env, 800, [&](QVBoxLayout* column) { addGalleryRows(env, column, texts, shown); });
        test::saveSnapshot(
            *page, QStringLiteral("bubble_gallery_%1_%2").arg(QString::fromLatin1(look.name), QString::fromLatin1(sectionName)));
        }
    }
}

// The gallery's windows sign a user in with a database of their own: the reactions one stores are
// seen by no later window, in this run or the next.
TEST(BubbleGallery, what_a_window_stores_stays_with_it) {
    // Returns -1 when there is no repository, so a missing store cannot pass for an empty one in
    // the comparison with 0.
    const auto storedReactions = [](GalleryWindow& env) {
        runTask(env.container.read(messageProvider(kGalleryChat)).whenSeeded());
        const std::shared_ptr<ReactionRepository> stored = *env.container.read(reactionRepositoryProvider);
        return stored ? runTask(stored->forChat(kGalleryChat)).size() : qsizetype(-1);
    };
    {
        GalleryWindow first;
        addGalleryReactions(first);
        // Seven entries, no two alike in target, emoji and sender. It is asserted first because an
        // empty second window would prove nothing if the first had stored nothing.
        ASSERT_EQ(storedReactions(first), 7);
    }
    // Opened after the block above has destroyed the first window, so the two never live side by
    // side.
    GalleryWindow later;
    EXPECT_EQ(storedReactions(later), 0);
}

/// Local time is UTC for one scope, so that the times drawn read alike on every machine.
struct UtcForGoldens {
    // Kept apart from the value because qgetenv returns an empty array both for an unset variable
    // and for an empty one, and the destructor has to restore the right one of the two.
    const bool wasSet = qEnvironmentVariableIsSet("TZ");
    // Read by the member initialiser, which runs before the constructor's body overwrites the
    // variable.
    const QByteArray saved = qgetenv("TZ");
    UtcForGoldens() {
        qputenv("TZ", "UTC");
        // The C library caches the zone, so it has to be told to read TZ again after the change,
        // and once more when the old value is put back.
        tzset();
    }
    ~UtcForGoldens() {
        if (wasSet)
            qputenv("TZ", saved);
        else
            qunsetenv("TZ");
        tzset();
    }
};

// The rows a chat is mostly made of, the peer's text with its avatar and the user's own, held
// against goldens in both themes. OSTREL_WRITE_GOLDEN=1 rewrites them.
TEST(BubbleRows, a_text_of_the_peer_and_one_of_the_user_match_their_goldens_in_light_and_dark) {
    // Declared before the windows, so the zone is restored after the last of them is gone.
    const UtcForGoldens utc;
    for (const auto& [dark, name] : {std::pair{false, "light"}, std::pair{true, "dark"}}) {
        test::LookScope scope(dark, "en");
        GalleryWindow env;
        // The peer's avatar from the profile, not the placeholder drawn while it loads.
        (void)env.container.read(userProfileProvider(QStringLiteral("usr_ann")));
        ASSERT_TRUE(test::waitUntil(
            [&] { return env.container.read(userProfileProvider(QStringLiteral("usr_ann"))).hasValue(); }, 5s));
        QWidget* page = galleryPage(env, 480, [&](QVBoxLayout* column) {
            for (const bool mine : {false, true}) {
                DesktopMessageBubbleOptions options;
                // A chat and messages of their own: none of the gallery's reactions reach them.
                options.message = galleryMessage(mine ? QStringLiteral("golden_own") : QStringLiteral("golden_peer"),
                                                 {TextFragment{galleryTexts(false).plain}}, mine);
                options.message.chatId = QStringLiteral("cnv_golden_rows");
                // Sender and side follow from the same flag, so the first row is Ann's and the
                // second the user's own.
                options.isMine = mine;
                options.isGroup = true;
                column->addWidget(new DesktopMessageBubble(env.container, std::move(options)));
            }
        });
        test::expectMatchesGolden(
            page->grab().toImage(),
            QStringLiteral(OSTREL_TESTS_DIR "/features/chat/presentation/golden/bubble_rows_%1.png").arg(QLatin1String(name)),
            test::kPageGoldenSlack);
    }
}

}  // namespace
}  // namespace ostrel
