// The message menu: which entries a message offers (per kind, state, side and age on fake time),
// which attachment the entries act on, and what the entries do, recall outcomes included.
#include "app/core/providers/chat_ui_state_providers.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/reaction_prefs_providers.h"
#include "app/core/services/platform/folder_services.h"
#include "app/core/widgets/copy_ack.h"
#include "app/core/widgets/emoji_picker.h"
#include "app/core/widgets/sticker_widgets.h"
#include "app/features/chat/logic/chat_download_names.h"
#include "app/features/chat/logic/recall_notice_row.h"
#include "app/features/chat/presentation/bubbles/message_menu.h"
#include "app/framework/widgets/motion.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/chat/files/files_fixture.h"
#include "tests/features/chat/logic/timeline/timeline_test_support.h"
#include "tests/support/temp_roots.h"

#include "tests/core/widgets/kit_looks.h"
#include "tests/support/fakes/fake_platform_services.h"

#include <QFile>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Holds the last written text in memory and reports success for every write, so a test can read
// what an entry copied without touching the system clipboard.
class MenuClipboard final : public TextClipboard {
public:
    bool writeText(const QString& text) override {
        content = text;
        return true;
    }
    QString content;
};

// The url is built from the name, so fragments with different names also differ in url, which is
// how the download test tells which file was requested. No local path is set; a test that needs
// bytes on disk adds one itself.
MediaFragment mediaOf(const QString& kind, const QString& name) {
    MediaFragment media;
    media.kind = kind;
    media.url = QStringLiteral("https://files.example/") + name;
    media.name = name;
    return media;
}

// Joins the timeline fixture to fakes for everything the menu reaches. A test builds a message
// with message(), wraps it with contextFor(), opens the menu with menuFor() and then runs entries
// through menu->choose(). The results show up in the fakes, in the uplink or in the counters at
// the end of the class.
class MessageMenuTest : public TimelineTest {
protected:
    // Passes on menuService rather than menu, so a test can put another service there. The pointer
    // is read when this runs, so a swap has to come before the container is built.
    void addOverrides(std::vector<Override>& overrides) override {
        overrides.push_back(contextMenuServiceProvider.overrideWithValue(menuService));
        overrides.push_back(platformServiceProvider.overrideWithValue(std::shared_ptr<PlatformService>(platform)));
        overrides.push_back(appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)));
        overrides.push_back(stickerCatalogProvider.overrideWithValue(std::shared_ptr<StickerCatalog>(stickers)));
        overrides.push_back(textClipboardProvider.overrideWithValue(std::shared_ptr<TextClipboard>(clipboard)));
        overrides.push_back(downloadsProvider.overrideWith([](Ref& ref) { return std::make_unique<SettableDownloads>(ref); }));
        // The chat list gets the fixture's scheduler, so it shares the clock from which message()
        // takes its ages.
        overrides.push_back(chatListProvider.overrideWith([this](Ref& ref) {
            ChatListNotifier::Deps deps;
            deps.scheduler = scheduler;
            return std::make_unique<ChatListNotifier>(ref, std::move(deps));
        }));
    }
    void SetUp() override {
        TimelineTest::SetUp();
        // The same id that the sticker case below writes inside its [vask:...] text.
        stickers->known = {QStringLiteral("spark.thx")};
        open();
        bubble->resize(200, 60);
    }

    // The cast holds only because addOverrides makes downloadsProvider build a SettableDownloads;
    // the two have to change together.
    SettableDownloads& downloads() { return static_cast<SettableDownloads&>(container->read(downloadsProvider)); }

    // `age` is in milliseconds before the fake now, so 110000 gives a message that is exactly 110
    // s old however long the test takes. The fragments replace whatever storedText put there.
    Message message(const QString& id, qint64 age, const QString& sender, QList<Fragment> fragments) {
        Message m = storedText(id, scheduler->nowMs() - age, sender);
        m.fragments = std::move(fragments);
        return m;
    }

    // Whose side the message is on follows from its sender alone. The callbacks only record their
    // calls, and the anchor is a plain pointer to a widget the fixture owns. Without
    // `attachmentAt` the menu is given no way to ask what lies under the pointer.
    MessageMenuContext contextFor(const Message& m, std::function<std::optional<MediaFragment>(QPoint)> attachmentAt = {}) {
        MessageMenuContext context;
        context.chatId = kChat;
        context.message = m;
        context.isMine = m.senderId == kMe;
        context.flash = [this] { ++flashes; };
        context.onDelete = [this](const QString& id) { deleted << id; };
        context.onEnterSelection = [this](const QString& id) { selected << id; };
        context.attachmentAt = std::move(attachmentAt);
        context.anchor = bubble.get();
        return context;
    }

    MessageNotifier& timeline() { return container->read(messageProvider(kChat)); }

    /// The entries as the menu draws them, a separator as "|".
    QStringList menuFor(MessageMenuContext context) {
        // When no menu opens, the fake keeps its old list. Clearing it first makes an empty result
        // mean that nothing was shown this time, which the checks for failed and anchorless
        // messages need.
        menu->lastItems.clear();
        showMessageMenu(*container, std::move(context), QPoint(30, 20));
        QStringList labels;
        // Labels are read after normalization, so the expected lists hold the separators that are
        // drawn, not the raw ones the menu handed over.
        for (const ContextMenuItem& item : normalizeContextMenuItems(menu->lastItems))
            labels << (item.divider ? QStringLiteral("|") : item.label);
        return labels;
    }

    QStringList snackTexts() const {
        QStringList texts;
        for (const auto& s : snacks->snacks) texts << s.message;
        return texts;
    }

    TempRoots roots;
    std::shared_ptr<fakes::FakeContextMenuService> menu = std::make_shared<fakes::FakeContextMenuService>();
    // Starts as the same object as `menu`, and is declared after it because members are
    // initialized in declaration order. The gallery replaces this pointer, while `menu` stays the
    // typed handle for lastItems and choose().
    std::shared_ptr<ContextMenuService> menuService = menu;
    std::shared_ptr<fakes::FakePlatformService> platform = std::make_shared<fakes::FakePlatformService>();
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::shared_ptr<fakes::FakeStickerCatalog> stickers = std::make_shared<fakes::FakeStickerCatalog>();
    std::shared_ptr<MenuClipboard> clipboard = std::make_shared<MenuClipboard>();
    std::unique_ptr<QWidget> bubble = std::make_unique<QWidget>();
    // Counts the copies that were confirmed by a flash. Tests wait on it, since a copy finishes
    // some time after its entry was chosen.
    int flashes = 0;
    QStringList deleted;
    QStringList selected;
};

// Runs a table of messages through the menu and compares the drawn entries in order. Each case
// changes one thing: the kind of content, the attachment under the pointer, the state, the side or
// the age.
TEST_F(MessageMenuTest, entries_follow_the_message) {
    const QString peer = QStringLiteral("usr_b");
    const MediaFragment a = mediaOf("file", "a.pdf");
    const MediaFragment b = mediaOf("file", "b.pdf");
    const MediaFragment c = mediaOf("file", "c.pdf");
    // Used by two cases and by the download name below. The name is computed from this very
    // message, so the completed download is recognised only for it.
    Message threeFiles = message("m-files", 1000, peer, {a, b, c});

    // This message and the one without an id are the user's own and have age 0. Their menus lack
    // Recall because of their state, not because of their age.
    Message sending = message("m-sending", 0, kMe, {TextFragment{"hi"}});
    sending.localStatus = LocalStatus::sending;
    Message streaming = message("m-stream", 0, peer, {TextFragment{"partial"}});
    streaming.localStatus = LocalStatus::streaming;
    Message noId = message("", 0, kMe, {TextFragment{"hi"}});

    // A completed download of the second file, under the name the downloads feature gives it.
    const QString bName = expectedChatDownloadName(**container->read(fileArchiverProvider),
                                                   container->read(chatListProvider).state().items, b, threeFiles);
    // The record stays in place for all the cases, but only the one pointing at b.pdf matches it.
    // The caption case targets a.pdf, which has another download name, and so still offers
    // Download.
    downloads().set({DownloadItem{.fileName = bName, .localPath = QStringLiteral("/dl/b.pdf"),
                                  .status = DownloadStatus::completed}});
    // Asked from the service instead of spelled out, so the expectation follows the wording it
    // gives for the active language.
    const QString reveal = FinderService::revealLabel(activeAppLocalizations());

    // `pointed` is what attachmentAt answers for any position; empty means the pointer is on no
    // attachment, and the menu then falls back to the first one in the message.
    struct Case {
        const char* name;
        Message message;
        std::optional<MediaFragment> pointed;
        QStringList expected;
    };
    // The last two rows pin the limit for recalling: 110000 ms still offers Recall and 111000 ms
    // no longer does. Emoji is absent while a message is sending, streaming or without an id.
    // Quote is absent for a sticker and for a message without an id.
    const QList<Case> cases = {
        {"sticker", message("m-1", 1000, peer, {TextFragment{"[vask:spark.thx]"}}), {},
         {"Emoji", "|", "Forward", "Share", "Select multiple", "|", "Delete"}},
        {"text with an image", message("m-2", 1000, peer, {TextFragment{"look"}, mediaOf("image", "p.png")}), {},
         {"Emoji", "Quote", "Copy image", "|", "Forward", "Share", "Download", "Scan QR code", "Select multiple", "|",
          "Delete"}},
        {"the caption of three files targets the first", threeFiles, {},
         {"Emoji", "Quote", "Copy file", "|", "Forward", "Share", "Download", "Select multiple", "|", "Delete"}},
        {"the second of three files, already downloaded", threeFiles, b,
         {"Emoji", "Quote", "Copy file", "|", "Forward", "Share", reveal, "Select multiple", "|", "Delete"}},
        {"sending", sending, {}, {"Quote", "Copy all", "|", "Forward", "Share", "Select multiple", "|", "Delete"}},
        {"streaming", streaming, {}, {"Quote", "Copy all", "|", "Forward", "Share", "Select multiple", "|", "Delete"}},
        {"no server id", noId, {}, {"Copy all", "|", "Forward", "Share"}},
        {"a peer's message", message("m-3", 1000, peer, {TextFragment{"hi"}}), {},
         {"Emoji", "Quote", "Copy all", "|", "Forward", "Share", "Select multiple", "|", "Delete"}},
        {"own, 110 s old", message("m-4", 110000, kMe, {TextFragment{"hi"}}), {},
         {"Emoji", "Quote", "Copy all", "|", "Forward", "Share", "Select multiple", "|", "Recall", "Delete"}},
        {"own, 111 s old", message("m-5", 111000, kMe, {TextFragment{"hi"}}), {},
         {"Emoji", "Quote", "Copy all", "|", "Forward", "Share", "Select multiple", "|", "Delete"}},
    };
    for (const Case& c : cases) {
        // The callback is moved into the menu's context, so it owns a copy of the value instead of
        // referring to the loop's case.
        const std::optional<MediaFragment> pointed = c.pointed;
        EXPECT_EQ(menuFor(contextFor(c.message, [pointed](QPoint) { return pointed; })), c.expected) << c.name;
    }
    // lastItems still holds the last case, the own message of 111 s, which has no Recall entry.
    // The raw list includes dividers, and these must not be marked destructive either.
    for (const ContextMenuItem& item : menu->lastItems)
        EXPECT_EQ(item.destructive, item.label == QStringLiteral("Delete")) << item.label.toStdString();

    Message failed = message("m-6", 1000, kMe, {TextFragment{"hi"}});
    failed.localStatus = LocalStatus::failed;
    EXPECT_TRUE(menuFor(contextFor(failed)).isEmpty()) << "a failed message has its own actions";
    MessageMenuContext gone = contextFor(message("m-7", 1000, peer, {TextFragment{"hi"}}));
    // An anchor can be gone by the time the menu is asked for; then nothing may open, although the
    // message itself would have entries.
    gone.anchor = nullptr;
    EXPECT_TRUE(menuFor(gone).isEmpty());
}

// One opened menu serves several choices in turn, because the fake keeps its entries after a
// choice. The second half opens a new menu to show that the attachment under the pointer, not the
// first one, is downloaded.
TEST_F(MessageMenuTest, the_entries_act_on_the_message_and_the_pointed_attachment) {
    const Message text = message("m-1", 1000, QStringLiteral("usr_b"), {TextFragment{"words to keep"}});
    menuFor(contextFor(text));
    ASSERT_TRUE(menu->choose(QStringLiteral("Quote")));
    const std::optional<Message> draft = *container->read(chatReplyDraftProvider(kChat));
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->id, text.id);
    ASSERT_TRUE(menu->choose(QStringLiteral("Copy all")));
    // Waits for the flash rather than for the text: once the copy is confirmed, the clipboard must
    // already hold the content.
    ASSERT_TRUE(waitUntil([&] { return flashes == 1; }));
    EXPECT_EQ(clipboard->content, QStringLiteral("words to keep"));
    ASSERT_TRUE(menu->choose(QStringLiteral("Select multiple")));
    ASSERT_TRUE(menu->choose(QStringLiteral("Delete")));
    // Checked without waiting, as both entries call straight into the callbacks of the context.
    EXPECT_EQ(selected, QStringList{"m-1"});
    EXPECT_EQ(deleted, QStringList{"m-1"});

    // Downloading the second of three files fetches that file, under its own name.
    const MediaFragment b = mediaOf("file", "b.pdf");
    const Message files = message("m-2", 1000, QStringLiteral("usr_b"), {mediaOf("file", "a.pdf"), b, mediaOf("file", "c.pdf")});
    menuFor(contextFor(files, [b](QPoint) { return std::optional<MediaFragment>(b); }));
    ASSERT_TRUE(menu->choose(QStringLiteral("Download")));
    // The first snack announces the start and the second the result, so two of them mean the
    // download has ended.
    ASSERT_TRUE(waitUntil([&] { return snacks->snacks.size() == 2; }));
    ASSERT_EQ(downloads().requested.size(), 1);
    EXPECT_EQ(downloads().requested[0].first, b.url);
    const QString name = downloads().requested[0].second;
    // Only the ending is fixed here, since the downloads feature chooses the full name. The
    // success snack must then repeat exactly the name that was requested.
    EXPECT_TRUE(name.endsWith(QStringLiteral("b.pdf"))) << name.toStdString();
    EXPECT_EQ(snackTexts(), (QStringList{"Download started...", "Downloaded: " + name}));
    EXPECT_EQ(snacks->snacks[1].type, AppSnackType::success);
}

TEST_F(MessageMenuTest, copies_put_the_pointed_picture_or_file_on_the_clipboard) {
    // Writes a file below the test's temporary root and returns its path. The QFile closes when
    // the lambda returns, so the bytes are on disk before anyone reads them.
    const auto localFile = [&](const QString& name, const QByteArray& bytes) {
        const QString path = roots.path() + '/' + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    };
    MediaFragment picture = mediaOf("image", "p.png");
    // With a local copy present, the bytes that reach the clipboard are the ones written here.
    picture.localPath = localFile(QStringLiteral("p.png"), "picture bytes");
    menuFor(contextFor(message("m-1", 1000, QStringLiteral("usr_b"), {picture})));
    ASSERT_TRUE(menu->choose(QStringLiteral("Copy image")));
    ASSERT_TRUE(waitUntil([&] { return flashes == 1; }));
    EXPECT_EQ(platform->clipboardImage, QByteArray("picture bytes"));

    platform->clipboardAccepts = false;
    // Emptied so that the wait below sees the second attempt and not the bytes left by the first.
    // The fake records the image even when it refuses it.
    platform->clipboardImage.clear();
    ASSERT_TRUE(menu->choose(QStringLiteral("Copy image")));
    ASSERT_TRUE(waitUntil([&] { return !platform->clipboardImage.isEmpty(); }));
    // A wrong flash or snack could still arrive after the attempt, so two frames pass before their
    // absence is checked.
    frames(2);
    EXPECT_EQ(flashes, 1) << "a refused copy does not flash";
    EXPECT_TRUE(snacks->snacks.isEmpty()) << "and says nothing";

    platform->clipboardAccepts = true;
    MediaFragment b = mediaOf("file", "b.pdf");
    b.localPath = localFile(QStringLiteral("b.pdf"), "second");
    const Message files = message("m-2", 1000, QStringLiteral("usr_b"), {mediaOf("file", "a.pdf"), b, mediaOf("file", "c.pdf")});
    menuFor(contextFor(files, [b](QPoint) { return std::optional<MediaFragment>(b); }));
    ASSERT_TRUE(menu->choose(QStringLiteral("Copy file")));
    // The refused copy did not count, so the accepted file copy brings the total from 1 to 2.
    ASSERT_TRUE(waitUntil([&] { return flashes == 2; }));
    ASSERT_EQ(platform->clipboardFiles.size(), 1);
    EXPECT_TRUE(platform->clipboardFiles[0].endsWith(QStringLiteral("/b.pdf"))) << platform->clipboardFiles[0].toStdString();
}

TEST_F(MessageMenuTest, a_download_reports_its_failure_and_a_copy_that_arrived_meanwhile) {
    const MediaFragment file = mediaOf("file", "a.pdf");
    const Message m = message("m-1", 1000, QStringLiteral("usr_b"), {file});
    menuFor(contextFor(m));
    // The raw reason is given to the fake only; the snack must show the general wording instead of
    // "disk full".
    downloads().failWith = QStringLiteral("disk full");
    ASSERT_TRUE(menu->choose(QStringLiteral("Download")));
    ASSERT_TRUE(waitUntil([&] { return snacks->snacks.size() == 2; }));
    EXPECT_EQ(snackTexts(), (QStringList{"Download started...", "Couldn't download: Something went wrong. Please try again later."}));
    EXPECT_EQ(snacks->snacks[1].type, AppSnackType::error);

    // The menu was opened before the download completed elsewhere.
    snacks->snacks.clear();
    // The entry finds an existing copy by this name, so it has to equal the one the menu works out
    // for the same file and message.
    const QString name = expectedChatDownloadName(**container->read(fileArchiverProvider), {}, file, m);
    downloads().set({DownloadItem{.fileName = name, .localPath = QStringLiteral("/dl/a.pdf"),
                                  .status = DownloadStatus::completed}});
    // The open menu still offers Download from before. Choosing it looks at the downloads again
    // and finds the finished copy.
    ASSERT_TRUE(menu->choose(QStringLiteral("Download")));
    ASSERT_TRUE(waitUntil([&] { return !snacks->snacks.isEmpty(); }));
    EXPECT_EQ(snackTexts(), QStringList{"Already in Downloads"});
    // The one request is the failed one from above; the second choice added none.
    EXPECT_EQ(downloads().requested.size(), 1);
}

// Sends one recall per case and plays the server's reply into the timeline. Failures are told
// apart by their snack, while success is silent and shows as a notice row.
TEST_F(MessageMenuTest, each_recall_outcome_shows_its_snack) {
    // `errorCode` matters only when `connected` is true; offline there is no reply to play.
    struct Case {
        const char* name;
        bool connected;
        std::optional<QString> errorCode;  ///< nullopt: acknowledged
        QStringList snacks;
    };
    const QList<Case> cases = {
        {"acknowledged", true, std::nullopt, {}},
        {"too old", true, QStringLiteral("recall_window_expired"), {"This message is too old to recall."}},
        {"not allowed", true, QStringLiteral("not_allowed"), {"This message can't be recalled."}},
        {"too many", true, QStringLiteral("recall_rate_limited"), {"Too many recalls. Try again in a minute."}},
        {"offline", false, std::nullopt, {"Couldn't reach the server. The message was not recalled."}},
    };
    // Gives each case its own message id, m-1 to m-5, so the notice row or state left by one case
    // cannot satisfy the check of another.
    int n = 0;
    for (const Case& c : cases) {
        snacks->snacks.clear();
        uplink->connected = c.connected;
        const Message own = message(QStringLiteral("m-%1").arg(++n), 1000, kMe, {TextFragment{"oops"}});
        menuFor(contextFor(own));
        const qsizetype sentBefore = uplink->sent.size();
        ASSERT_TRUE(menu->choose(QStringLiteral("Recall"))) << c.name;
        if (c.connected) {
            ASSERT_EQ(uplink->sent.size(), sentBefore + 1) << c.name;
            // A copy of the request, kept because its trace id must go into the reply: that id is
            // how the timeline matches an error or an ack to this recall.
            const Envelope sent = uplink->sent.last();
            ASSERT_EQ(sent.event, QStringLiteral("message.recall"));
            if (c.errorCode) {
                run(timeline().onMessageError(frame(QStringLiteral("message.error"), {{"code", *c.errorCode}, {"reason", "no"}},
                                                    {{"trace_id", *sent.traceId}, {"chat_id", kChat}})));
            } else {
                run(timeline().onAck(frame(QStringLiteral("message.ack"), {{"message_id", own.id}},
                                           {{"trace_id", *sent.traceId}, {"chat_id", kChat}})));
            }
        }
        // No snack can be waited for on success, so the notice row marks the end. The two extra
        // frames give an unwanted snack the chance to appear.
        if (c.snacks.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return bool(timeline().state().itemById(recallNoticeRowId(own.id))); })) << c.name;
            frames(2);
        } else {
            ASSERT_TRUE(waitUntil([&] { return !snacks->snacks.isEmpty(); })) << c.name;
        }
        EXPECT_EQ(snackTexts(), c.snacks) << c.name;
    }
}

// Needs a real, shown window, since the picker opens inside the window of the anchor and is looked
// up among its children. The fixture's own bubble has no such window.
TEST_F(MessageMenuTest, a_picked_reaction_is_sent_and_counted) {
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    auto* shownBubble = new QLabel(QStringLiteral("hi"), window.get());
    layout->addWidget(shownBubble);
    window->resize(800, 600);
    window->show();
    frames(1);

    const Message m = message("m-1", 1000, QStringLiteral("usr_b"), {TextFragment{"hi"}});
    MessageMenuContext context = contextFor(m);
    context.anchor = shownBubble;
    menuFor(std::move(context));
    ASSERT_TRUE(menu->choose(QStringLiteral("Emoji")));
    frames(1);
    auto* picker = window->findChild<EmojiPickerCard*>();
    ASSERT_NE(picker, nullptr);
    // Taken before the click, because sending a reaction changes the counts.
    const QStringList frequent = container->read(reactionFrequencyProvider).state();
    const auto tiles = picker->currentBody()->findChildren<HoverTile*>(QStringLiteral("emojiTile"));
    // The third tile is clicked below, so there must be at least three.
    ASSERT_GT(tiles.size(), 2);
    EXPECT_EQ(tiles[0]->accessibleName(), frequent[0]) << "the frequent reactions come first";
    // Read before the click, which may close the picker along with its tiles.
    const QString chosen = tiles[2]->accessibleName();
    QTest::mouseClick(tiles[2], Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !uplink->sent.isEmpty(); }));
    EXPECT_EQ(uplink->sent.last().event, QStringLiteral("message.reaction"));
    // value() yields an empty entry when the reaction is missing, so the check fails instead of
    // reading out of range.
    EXPECT_EQ(timeline().state().reactionsByMsg.value(m.id).value(0).emoji, chosen);
    EXPECT_EQ(container->read(reactionFrequencyProvider).counts().value(chosen), 1);
}

TEST_F(MessageMenuTest, gallery) {
    // Swaps the fake for the real menu. start() has to follow, so that the container is built
    // again with this service, and open() then loads the chat in it.
    menuService = makeContextMenuService();
    start();
    open();
    // Reduced motion is a global setting that outlives the fixture, so it is switched off again at
    // the end.
    motion::setReducedMotion(true);
    // An own, recent message with text and an image brings the image entries and Recall into one
    // picture.
    const Message own = message("m-1", 1000, kMe, {TextFragment{"look"}, mediaOf("image", "p.png")});
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        auto window = makeKitCanvas();
        auto* layout = new QVBoxLayout(window.get());
        auto* shownBubble = new QLabel(QStringLiteral("look"), window.get());
        layout->addWidget(shownBubble);
        window->resize(420, 520);
        window->show();
        frames(1);
        MessageMenuContext context = contextFor(own);
        context.anchor = shownBubble;
        // Calls the menu directly, since menuFor reads its labels from the fake. A real menu is
        // placed on the screen, hence the global position.
        showMessageMenu(*container, std::move(context), window->mapToGlobal(QPoint(40, 40)));
        frames(2);
        // An empty result means no picture was saved. The suffix keeps the looks from overwriting
        // each other.
        EXPECT_FALSE(saveSnapshot(*window, QStringLiteral("message_menu_") + look.suffix).isEmpty());
    }
    motion::setReducedMotion(false);
}

}  // namespace
}  // namespace ostrel::test
