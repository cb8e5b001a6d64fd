// Screenshots of every kind of transcript row, own and peer, in light and dark and in Chinese, for a
// person to look at (test-output/bubble_gallery_*.png).
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/features/chat/logic/chat_wallpaper_notifier.h"
#include "app/features/chat/logic/recall_notice_row.h"
#include "app/features/chat/presentation/bubbles/image_bubble.h"
#include "app/features/chat/presentation/bubbles/message_bubble.h"
#include "app/features/chat/presentation/bubbles/system_rows.h"
#include "app/framework/json/json.h"
#include "tests/features/chat/presentation/media_bubble_window.h"

#include <QScrollArea>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

const QString kGalleryChat = QStringLiteral("cnv_gallery");
const QString kGalleryWallpaperChat = QStringLiteral("cnv_gallery_wall");

struct GalleryTexts {
    QString plain;
    QString markdown;
    QString mention;
    QString encrypted;
    QString caption;
    QString system;
};

GalleryTexts galleryTexts(bool chinese) {
    if (chinese) {
        return {QString::fromUtf8("今天下午三点开会，别忘了带上周的报告。"),
                QString::fromUtf8("**构建结果**\n\n| 目标 | 耗时 |\n|---|---|\n| App | 12 秒 |\n| 测试 | 30 秒 |\n\n```cpp\nint main() { return 0; }\n```"),
                QString::fromUtf8("请看一下这个问题 "),
                QString::fromUtf8("这条消息是端到端加密的"),
                QString::fromUtf8("这是附件的说明"),
                QString::fromUtf8("\u2705 任务已完成")};
    }
    return {QStringLiteral("Meeting at three this afternoon, bring last week's report."),
            QStringLiteral("**Build results**\n\n| Target | Time |\n|---|---|\n| App | 12 s |\n| Tests | 30 s |\n\n"
                           "```cpp\nint main() { return 0; }\n```\nSee https://example.com/build for the log."),
            QStringLiteral("Could you take a look, "),
            QStringLiteral("This message is end-to-end encrypted"),
            QStringLiteral("The files from Tuesday"),
            QString::fromUtf8("\u2705 Task finished")};
}

Message galleryMessage(const QString& id, QList<Fragment> fragments, bool mine) {
    Message message;
    message.id = id;
    message.chatId = kGalleryChat;
    message.senderId = mine ? QStringLiteral("usr_me") : QStringLiteral("usr_ann");
    message.senderDisplayName = mine ? QStringLiteral("Me") : QStringLiteral("Ann");
    message.emittedAt = 1'700'000'000'000;
    message.fragments = std::move(fragments);
    return message;
}

MediaFragment galleryMedia(const QString& origin, const char* kind, const char* name, qint64 size) {
    MediaFragment media;
    media.kind = QString::fromLatin1(kind);
    media.url = origin + QStringLiteral("/media/") + QString::fromLatin1(name);
    media.name = QString::fromLatin1(name);
    media.size = size;
    if (media.kind == QLatin1String("image")) {
        media.width = 320;
        media.height = 200;
    }
    if (media.kind == QLatin1String("audio")) media.duration = 7000;
    return media;
}

WallpaperEntry galleryWallpaper() {
    WallpaperEntry entry;
    entry.image = QStringLiteral("w.png");
    entry.follow = true;
    entry.derived.light.container = 0xFFDCE8F5;
    entry.derived.dark.container = 0xFF24364A;
    return entry;
}

struct GalleryWindow : test::MediaBubbleWindow {
    GalleryWindow()
        : test::MediaBubbleWindow({chatWallpaperProvider.overrideWith([](Ref& ref) {
                                       return std::make_unique<ChatWallpaperNotifier>(
                                           ref, WallpaperMap().with(kGalleryWallpaperChat, galleryWallpaper()),
                                           QString(), nullptr);
                                   }),
                                   chatListProvider.overrideWith([this](Ref& ref) {
                                       ChatListNotifier::Deps deps;
                                       deps.scheduler = scheduler;
                                       return std::make_unique<ChatListNotifier>(ref, deps);
                                   })}) {
        profiles.insert(QStringLiteral("usr_ann"), UserProfile{.id = "usr_ann", .nickname = "Ann"});
        profiles.insert(QStringLiteral("usr_me"), UserProfile{.id = "usr_me", .nickname = "Me"});
        pictures.insert("/media/photo.png", test::pictureBytes(QSize(320, 200)));
        pictures.insert("/media/a.png", test::pictureBytes(QSize(200, 200)));
        pictures.insert("/media/b.png", test::pictureBytes(QSize(200, 200)));
        container.set(currentUserIdProvider, QStringLiteral("usr_me"));
    }
};

enum class GallerySection { peer, own, system };

/// Fills `column` with the rows of one section: every message kind for the peer or for the user,
/// or the system rows.
void addGalleryRows(GalleryWindow& env, QVBoxLayout* column, const GalleryTexts& texts, GallerySection section) {
    const auto add = [&](QWidget* row) { column->addWidget(row); };
    int next = 0;
    const auto id = [&] { return QStringLiteral("g%1").arg(++next); };
    if (section != GallerySection::system) {
        const bool mine = section == GallerySection::own;
        const auto bubble = [&](QList<Fragment> fragments, DesktopMessageBubbleOptions options = {}) {
            options.message = galleryMessage(id(), std::move(fragments), mine);
            if (!options.message.metadata && options.message.chatId.isEmpty()) options.message.chatId = kGalleryChat;
            options.isMine = mine;
            options.isGroup = true;
            add(new DesktopMessageBubble(env.container, std::move(options)));
        };
        DesktopMessageBubbleOptions first;
        first.showTimestamp = true;
        bubble({TextFragment{texts.plain}}, first);
        bubble({TextFragment{texts.markdown}});
        bubble({TextFragment{texts.mention}, MentionFragment{QStringLiteral("usr_bo"), QStringLiteral("Bo")},
                TextFragment{QStringLiteral(" \U0001F436")}});
        {
            DesktopMessageBubbleOptions encrypted;
            encrypted.message = galleryMessage(id(), {TextFragment{texts.encrypted}}, mine);
            encrypted.message.metadata = JsonValue(Json{{"e2ee_encrypted", true}});
            encrypted.isMine = mine;
            add(new DesktopMessageBubble(env.container, std::move(encrypted)));
        }
        bubble({TextFragment{QStringLiteral("[vask:spark.hi]")}});
        bubble({galleryMedia(env.origin, "image", "photo.png", 40960)});
        bubble({galleryMedia(env.origin, "file", "report.pdf", 2'400'000)});
        bubble({galleryMedia(env.origin, "audio", "voice.m4a", 12000)});
        bubble({TextFragment{texts.caption}, galleryMedia(env.origin, "image", "a.png", 1000),
                galleryMedia(env.origin, "image", "b.png", 1000), galleryMedia(env.origin, "file", "notes.txt", 900)});
        {
            DesktopMessageBubbleOptions wall;
            wall.message = galleryMessage(id(), {TextFragment{texts.plain}}, mine);
            wall.message.chatId = kGalleryWallpaperChat;
            wall.isMine = mine;
            add(new DesktopMessageBubble(env.container, std::move(wall)));
        }
        if (mine) {
            DesktopMessageBubbleOptions failed;
            failed.message = galleryMessage(id(), {TextFragment{texts.plain}}, true);
            failed.message.localStatus = LocalStatus::failed;
            failed.message.clientMsgId = QStringLiteral("cm-f");
            failed.isMine = true;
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
    Message joined = galleryMessage(id(), {}, false);
    joined.metadata = JsonValue(Json{{"kind", "member_joined"}, {"member_name", "Ann"}});
    add(makeSystemEventBubble(env.container, joined));
    add(makeSystemNoticeBubble(env.container, QStringLiteral("encrypted_undelivered")));
    add(makeRecallNoticeRow(env.container,
                            buildRecallNoticeRow(kGalleryChat, 1000, QStringLiteral("r1"), env.scheduler->nowMs(),
                                                 QStringLiteral("usr_me"), QStringLiteral("oops")),
                            [](const Message&) {}));
    add(new MediaPlaceholderBubble(env.container, galleryMessage(id(), {}, false), false));
}

TEST(BubbleGallery, every_row_kind_in_light_dark_and_chinese) {
    struct Look {
        const char* name;
        bool dark;
        const char* locale;
    };
    for (const Look look : {Look{"light", false, "en"}, Look{"dark", true, "en"}, Look{"light_zh", false, "zh_CN"}}) {
        test::LookScope scope(look.dark, look.locale);
        for (const auto& [section, sectionName] : {std::pair{GallerySection::peer, "peer"},
                                                   std::pair{GallerySection::own, "own"},
                                                   std::pair{GallerySection::system, "system"}}) {
        GalleryWindow env;
        auto* page = new QWidget;
        page->setAutoFillBackground(true);
        QPalette canvas = page->palette();
        canvas.setColor(QPalette::Window, ThemeContext::instance().palette().chatCanvas);
        page->setPalette(canvas);
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        addGalleryRows(env, column, galleryTexts(QString::fromLatin1(look.locale).startsWith(QLatin1String("zh"))),
                       section);
        page->setFixedWidth(800);
        env.add(page);
        const auto images = page->findChildren<ImageBubble*>();
        test::waitUntil([&] {
            return std::all_of(images.cbegin(), images.cend(),
                               [](ImageBubble* image) { return image->shown() == ImageBubble::Shown::picture; });
        }, 5s);
        env.window->resize(800, page->sizeHint().height());
        page->resize(800, page->sizeHint().height());
        test::frames(3);
        const QString path = test::saveSnapshot(
            *page, QStringLiteral("bubble_gallery_%1_%2").arg(QString::fromLatin1(look.name), QString::fromLatin1(sectionName)));
        EXPECT_FALSE(path.isEmpty());
        }
    }
}

}  // namespace
}  // namespace ostrel
