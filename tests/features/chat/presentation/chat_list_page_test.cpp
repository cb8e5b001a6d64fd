// The chat list column against a real chat list over a per-user database on fake time: what rows
// show, Shift and Ctrl selection, the list's keys, bulk delete, the row menu, search with hidden
// chats, paging, scrolling to the top, mark-all-read, one row per incoming message, and what it
// all looks like.
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/composer_draft_providers.h"
#include "app/core/providers/message_repository_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/ui_state_notifiers.h"
#include "app/core/providers/user_block_prefs_notifier.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/shell/desktop_selection.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/desktop_row_ink.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/core/widgets/search_fields.h"
#include "app/features/chat/logic/pending_asks.h"
#include "app/features/chat/presentation/chat_list_links.h"
#include "app/features/chat/presentation/chat_list_page.h"
#include "app/features/chat/presentation/chat_list_parts.h"
#include "app/features/chat/presentation/chat_search_rows.h"
#include "app/features/chat/presentation/chat_list_tile.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/framework/widgets/virtual_list.h"
#include "app/main/app_overrides.h"
#include "tests/core/providers/chat_list/chat_list_test_support.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/accessible_texts.h"
#include "tests/support/fakes/fake_shell_services.h"

#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTest>
#include <QVariantAnimation>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Drives a chat list page with mouse and key events and reads the outcome from its rows, the
// container's providers and recording fakes. open() stores the cached rows, builds the container,
// waits for the list to hydrate and then shows the page. An incoming message takes two steps,
// store() for the repository and onIncomingMessage for the list, and frames() afterwards lets the
// rows catch up. The page refers to the container, so page and window must go before the container
// does.
constexpr qint64 kMinuteMs = 60 * 1000;

// The scheduler, the row cache, the preferences, the repository and the server fakes come from
// ChatListTest. This class adds the container, the window and the page, and swaps in fakes for
// snacks, menus and routing that a test can inspect.
class ChatListPageTest : public ChatListTest {
protected:
    void SetUp() override {
        ChatListTest::SetUp();
        // Set for the whole process and taken back in TearDown, so tests that run later in the
        // same binary are not affected.
        motion::setReducedMotion(true);
    }
    void TearDown() override {
        // The window owns the page, so the pointer is dropped rather than deleted. The window goes
        // next and the container after it, because the page's widgets hold a reference to the
        // container.
        page = nullptr;
        window.reset();
        container.reset();
        motion::setReducedMotion(false);
        ChatListTest::TearDown();
    }

    // Read from the fake clock, so rows and expectations built from it agree however long a test
    // takes.
    qint64 now() const { return scheduler->clock().nowMs(); }

    /// `count` direct chats "cnv_00" ... one minute apart, newest first.
    QList<Chat> rows(int count) const {
        QList<Chat> chats;
        for (int i = 0; i < count; ++i) {
            const QString id = QStringLiteral("cnv_%1").arg(i, 2, 10, QLatin1Char('0'));
            // Row 0 is one minute old, row 1 two minutes, and so on, which puts cnv_00 first. Its
            // peer is usr_0, without padding, while the chat id is padded to two digits.
            Chat chat = chatRow(id, now() - (i + 1) * kMinuteMs, QStringLiteral("usr_%1").arg(i));
            chat.lastMessagePreview = QStringLiteral("message ") + id;
            chats.append(chat);
        }
        return chats;
    }

    /// A chat list started from `cached` rows, and the page over it in a window of `size`.
    void open(const QList<Chat>& cached, std::vector<Override> extra = {}, QSize size = {360, 640}) {
        // Written before the container exists, so that the notifier finds the rows when it
        // hydrates. An empty list skips the write and leaves the cache as it is.
        if (!cached.isEmpty()) run(cache->replaceAll(cached));
        std::vector<Override> overrides = widgetKitOverrides();
        // The kit already overrides these two providers. Its entries are removed so that the fakes
        // pushed below are the single override for each.
        std::erase_if(overrides, [](const Override& o) {
            return o.target() == &appSnackServiceProvider || o.target() == &contextMenuServiceProvider;
        });
        overrides.push_back(chatListProvider.overrideWith(
            [this](Ref& ref) { return std::make_unique<ChatListNotifier>(ref, deps()); }));
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        overrides.push_back(appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)));
        overrides.push_back(contextMenuServiceProvider.overrideWithValue(std::shared_ptr<ContextMenuService>(menus)));
        overrides.push_back(appRouterProvider.overrideWithValue(std::shared_ptr<AppRouter>(router)));
        overrides.push_back(blockedUserIdsProvider.overrideWithValue({}));
        // The repository is owned by the fixture, so the shared pointer gets a deleter that does
        // nothing; a normal one would delete an object it does not own.
        overrides.push_back(chatMessageRepositoryProvider.overrideWithValue(
            std::shared_ptr<ChatMessageRepository>(&repo, [](ChatMessageRepository*) {})));
        for (Override& o : extra) overrides.push_back(std::move(o));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        // Rows are still being read until hydrating ends. A page built earlier would make the
        // first checks depend on timing.
        ASSERT_TRUE(spinUntil([this] { return !list().hydrating(); }));
        // Wide enough for a click to open the chat beside the list. The selection test lowers it
        // to 500, where a click pushes a route instead.
        container->set(shellWindowWidthProvider, 1000.0);
        window = makeKitCanvas();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        page = new ui::ChatListPage(*container);
        layout->addWidget(page);
        window->resize(size);
        showActive(*window);
        frames(3);
    }

    /// Saves the window in every look, with a page built afresh in that look (texts are read when
    /// a page is built); `prepare` brings each new page into the state to show. Leaves a new page
    /// in the default look.
    void photograph(const QString& name, const std::function<void()>& prepare = {}) {
        for (const KitLook& look : kKitLooks) {
            // Put in force before the page is replaced, since a page takes its texts from the look
            // it is built in.
            ScopedKitLook scoped(look);
            replacePage();
            if (prepare) prepare();
            frames(3);
            saveSnapshot(*window, name + QLatin1Char('_') + QLatin1String(look.suffix));
        }
        // Tiles and fields looked up before this call belong to deleted pages; fetch them again
        // afterwards. Text typed into the search field is gone as well.
        replacePage();
    }
    void replacePage() {
        // Deleting a widget also takes it out of its layout, so the new page occupies the free
        // place alone.
        delete page;
        page = new ui::ChatListPage(*container);
        window->layout()->addWidget(page);
        frames(3);
    }

    ChatListNotifier& list() { return container->read(chatListProvider); }
    // Null when the row is not built, for example when it is scrolled away or filtered out, and
    // also when the row of that key is not a chat tile.
    ChatListTile* tile(const QString& chatId) { return qobject_cast<ChatListTile*>(page->list()->rowWidget(chatId)); }
    void click(const QString& chatId, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        ChatListTile* row = tile(chatId);
        ASSERT_NE(row, nullptr) << chatId.toStdString();
        // The ink child receives the click rather than the tile, and without a position QTest aims
        // at its centre.
        QTest::mouseClick(row->findChild<DesktopRowInk*>(), Qt::LeftButton, modifiers);
        frames(2);
    }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Keys go to whatever has the focus, so a test has to click a row or focus the field
        // first. This is how the same shortcut is tried in both places.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
        frames(2);
    }
    QSet<QString> selection() { return *container->read(selectedChatsProvider); }
    QString openChat() {
        // With no chat open the reference is empty and the result is an empty string, which the
        // tests compare against.
        const ChatSelectionRef open = *container->read(selectedChatProvider);
        return open ? open->sessionId : QString();
    }

    // The fakes outlive the container, so what they recorded stays readable and carries over when
    // a test opens a second page. Such a test has to clear them itself.
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::shared_ptr<fakes::FakeContextMenuService> menus = std::make_shared<fakes::FakeContextMenuService>();
    std::shared_ptr<fakes::FakeAppRouter> router = std::make_shared<fakes::FakeAppRouter>();
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<QWidget> window;
    // Owned by the window once it is in the layout. A test that deletes the page or resets the
    // window must set this to null or to the new page.
    ui::ChatListPage* page = nullptr;
};

TEST_F(ChatListPageTest, rows_show_marks_badges_and_the_preview_marker_of_their_chat) {
    QList<Chat> chats = rows(6);
    chats[0].unreadCount = 4;
    chats[1].unreadCount = 2;
    // Both times are cleared, since the row's time text is expected to be empty when neither the
    // last message nor the update gives one.
    chats[4].lastMessageEmittedAt = 0;
    chats[4].updatedAt = 0;
    // The sets are keyed by user id and have to be in place before open(), where the list reads
    // them.
    prefs->sets.insert(QStringLiteral("chat_pinned_ids:usr_me"), {QStringLiteral("cnv_03")});
    prefs->sets.insert(QStringLiteral("chat_muted_ids:usr_me"), {QStringLiteral("cnv_01")});
    chats[5].peer->type = QStringLiteral("agent");
    const char* names[] = {"Ada Lovelace", "周末徒步小组", "Grace Hopper", "产品讨论", "Linus", "Build agent"};
    for (int i = 0; i < 6; ++i) chats[i].title = QString::fromUtf8(names[i]);
    chats[0].lastMessagePreview = QStringLiteral("The notes are ready, shall I send them over tonight?");
    chats[1].lastMessagePreview = QString::fromUtf8("明天早上八点在车站集合");
    chats[3].lastMessagePreview = QString::fromUtf8("新版本的截图已经上传");
    // Due a minute ahead on the fake clock, so the ask is still pending whenever the row is drawn.
    const PendingAsk ask{QStringLiteral("ask_1"), PendingAskKind::agentAsk, QStringLiteral("cnv_05"), now() + 60000};
    open(chats, [&] {
        std::vector<Override> extra;
        extra.push_back(pendingAsksProvider.overrideWithValue({ask}));
        return extra;
    }());
    // A message that mentions the user arrives in cnv_02.
    const qint64 mentionAt = now() - 3 * kMinuteMs;
    // The mention is dated three minutes back, exactly the time cnv_02 already has, so the row
    // gains its marker without changing place.
    store({textMessage(QStringLiteral("msg_m"), QStringLiteral("cnv_02"), QStringLiteral("usr_2"), mentionAt)});
    run(list().onIncomingMessage(QStringLiteral("cnv_02"), mentionAt, QStringLiteral("@Me look at this"),
                                 QStringLiteral("usr_2"), {MentionFragment{QStringLiteral("usr_me"), QStringLiteral("Me")}}));
    // The blanks at the ends and the line break are there to be normalised: the row is expected to
    // read "see you" on one line.
    container->set(chatComposerTextDraftProvider(QStringLiteral("cnv_04")), QStringLiteral(" see\nyou "));
    // cnv_05 has a draft as well as a pending ask, so the check below shows that the ask takes
    // precedence over the draft.
    container->set(chatComposerTextDraftProvider(QStringLiteral("cnv_05")), QStringLiteral("unsent"));
    frames(2);

    // cnv_03 is four minutes old and would be fourth by time alone.
    EXPECT_EQ(page->listedChatIds().front(), QStringLiteral("cnv_03")) << "pinned first";
    EXPECT_TRUE(tile("cnv_03")->showsPinIcon());
    EXPECT_EQ(tile("cnv_00")->unreadMark(), QStringLiteral("4"));
    EXPECT_EQ(tile("cnv_01")->unreadMark(), QStringLiteral("•")) << "a muted chat shows a plain dot";
    EXPECT_TRUE(tile("cnv_01")->showsMutedIcon());
    EXPECT_EQ(tile("cnv_02")->previewContent().marker, ChatPreviewMarker::mention);
    EXPECT_EQ(tile("cnv_04")->previewContent().text, QStringLiteral("see you"));
    EXPECT_EQ(tile("cnv_04")->timeText(), QString()) << "no message time and no update time";
    EXPECT_EQ(tile("cnv_05")->previewContent().marker, ChatPreviewMarker::pendingAsk);
    // cnv_00 is one minute old. The expected text is made in local time, as the row makes it, so
    // the check holds in any zone.
    EXPECT_EQ(tile("cnv_00")->timeText(), QDateTime::fromMSecsSinceEpoch(now() - kMinuteMs).toString("HH:mm"));

    EXPECT_EQ(tile("cnv_04")->previewContent().marker, ChatPreviewMarker::draft);
    // One row is selected so that the pictures also show the selected look.
    container->set(selectedChatsProvider, QSet<QString>{"cnv_00"});
    photograph(QStringLiteral("chat_list_rows"));

    // The open chat's draft is in its composer, not in the list.
    openChatSession(*container, QStringLiteral("cnv_04"), QStringLiteral("x"), false, false);
    frames(2);
    EXPECT_EQ(tile("cnv_04")->previewContent().marker, ChatPreviewMarker::none);
    EXPECT_TRUE(tile("cnv_04")->highlighted());
}

// The rows of the list, with an unread count, a muted chat and an agent, held against goldens in
// both themes. A day old, every row reads "Yesterday" whatever the machine's time zone.
// OSTREL_WRITE_GOLDEN=1 rewrites them.
TEST_F(ChatListPageTest, rows_match_their_goldens_in_light_and_dark) {
    QList<Chat> chats = rows(3);
    const char* names[] = {"Ada Lovelace", "Grace Hopper", "Build agent"};
    for (int i = 0; i < 3; ++i) {
        chats[i].title = QString::fromUtf8(names[i]);
        // A full day is taken off, which leaves the rows 24 hours and one to three minutes old and
        // keeps their order.
        chats[i].lastMessageEmittedAt -= 24 * 60 * kMinuteMs;
        // Kept equal to the message time, so neither of the two dates can make a row look recent.
        chats[i].updatedAt = chats[i].lastMessageEmittedAt;
    }
    chats[0].unreadCount = 3;
    chats[0].lastMessagePreview = QStringLiteral("The notes are ready, shall I send them over tonight?");
    chats[2].peer->type = QStringLiteral("agent");
    prefs->sets.insert(QStringLiteral("chat_muted_ids:usr_me"), {QStringLiteral("cnv_01")});
    open(chats, {}, QSize(320, 280));
    // The first two looks are the ones with goldens, and each writes or reads a file named after
    // its suffix.
    for (const KitLook& look : {kKitLooks[0], kKitLooks[1]}) {
        ScopedKitLook scoped(look);
        replacePage();
        // Asserted before the comparison, so a wrong date fails with a readable text instead of a
        // difference in pixels.
        ASSERT_EQ(tile(QStringLiteral("cnv_00"))->timeText(), activeAppLocalizations().relativeYesterday());
        expectMatchesGolden(window->grab().toImage(),
                            QStringLiteral(OSTREL_TESTS_DIR "/features/chat/presentation/golden/chat_list_rows_%1.png")
                                .arg(QLatin1String(look.suffix)),
                            kPageGoldenSlack);
    }
    replacePage();
}

/// Notes whether the list had rows when the page was first painted.
class FirstPaintRows final : public QObject {
public:
    // Installed on the application, because the first paint may go to a child of the page and not
    // to the page itself. It therefore sees the events of any widget and has to sort out the
    // page's own.
    explicit FirstPaintRows(ui::ChatListPage& page) : m_page(page) { qApp->installEventFilter(this); }
    ~FirstPaintRows() override { qApp->removeEventFilter(this); }
    // Empty until a paint is seen, which keeps "painted with no rows" apart from "never painted".
    std::optional<qsizetype> rowsAtFirstPaint;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The first condition makes it record once; later paints, when the rows are there, leave
        // the value alone.
        if (!rowsAtFirstPaint && event->type() == QEvent::Paint && watched->isWidgetType() &&
            (watched == &m_page || m_page.isAncestorOf(static_cast<QWidget*>(watched))))
            rowsAtFirstPaint = m_page.list()->builtRows().size();
        // False lets the event go on to its receiver, so watching does not alter what is painted.
        return false;
    }

private:
    ui::ChatListPage& m_page;
};

TEST_F(ChatListPageTest, a_new_page_paints_first_without_rows_and_a_hidden_one_gets_them_all_the_same) {
    open(rows(9), {}, {360, 900});
    // At a height of 900 the nine rows fit, so the count of built rows can stand for the complete
    // list below.
    ASSERT_EQ(page->list()->builtRows().size(), 9);

    // Over a list already loaded, as at a start: the page's first frame, then its rows.
    delete page;
    page = new ui::ChatListPage(*container);
    // Set up before the page enters the window, since a paint could come as soon as it does.
    FirstPaintRows watch(*page);
    window->layout()->addWidget(page);
    EXPECT_TRUE(spinUntil([&] { return page->list()->builtRows().size() == 9; }));
    // Checked before the value is used: rows that arrived without any paint would leave nothing
    // recorded.
    ASSERT_TRUE(watch.rowsAtFirstPaint.has_value());
    EXPECT_EQ(*watch.rowsAtFirstPaint, 0);

    // A page that is never painted is not held back for good.
    ui::ChatListPage hidden(*container);
    // It gets a size but is never shown, so no paint can release its rows and they have to come by
    // another way.
    hidden.resize(360, 640);
    EXPECT_TRUE(spinUntil([&] { return !hidden.list()->builtRows().isEmpty(); }));
}

TEST_F(ChatListPageTest, a_screen_reader_reads_each_rows_name_preview_and_time) {
    QList<Chat> chats = rows(3);
    chats[0].title = QStringLiteral("Ada Lovelace");
    chats[0].lastMessagePreview = QStringLiteral("The notes are ready, shall I send them over tonight?");
    open(chats);
    container->set(chatComposerTextDraftProvider(QStringLiteral("cnv_01")), QStringLiteral("unsent words"));
    frames(2);

    // Collected once, after the draft has reached its row, and searched by the checks that follow.
    const QStringList heard = test::accessibleTexts(page);
    // Returns an assertion result instead of a bool, so a failure prints the text looked for and
    // everything that was heard.
    const auto reads = [&heard](const QString& text) {
        return test::readsAloud(heard, text) ? ::testing::AssertionSuccess()
                                             : ::testing::AssertionFailure()
                                                   << text.toStdString() << " not in "
                                                   << heard.join(QStringLiteral(" | ")).toStdString();
    };
    EXPECT_TRUE(reads(QStringLiteral("Ada Lovelace")));
    EXPECT_TRUE(reads(chats[0].lastMessagePreview)) << "the whole preview, not the cut one";
    for (const char* id : {"cnv_00", "cnv_01", "cnv_02"}) {
        EXPECT_TRUE(reads(tile(QString::fromLatin1(id))->nameText())) << id;
        EXPECT_TRUE(reads(tile(QString::fromLatin1(id))->timeText())) << id;
    }
    const ChatPreviewContent draft = tile(QStringLiteral("cnv_01"))->previewContent();
    ASSERT_EQ(draft.marker, ChatPreviewMarker::draft);
    // The marker and the draft are joined into one string, so reading them as two separate texts
    // would not satisfy the check.
    EXPECT_TRUE(reads(draft.markerText + QStringLiteral("unsent words"))) << "the draft mark is read with its text";
}

TEST_F(ChatListPageTest, shift_and_ctrl_clicks_select_without_opening_and_a_plain_click_opens) {
    open(rows(6));
    click(QStringLiteral("cnv_01"), Qt::ShiftModifier);
    EXPECT_EQ(selection(), QSet<QString>{"cnv_01"}) << "no anchor: the row starts the selection";
    // The first click made cnv_01 the anchor, so this one selects from there to cnv_03 and takes
    // in cnv_02 between them.
    click(QStringLiteral("cnv_03"), Qt::ShiftModifier);
    EXPECT_EQ(selection(), (QSet<QString>{"cnv_01", "cnv_02", "cnv_03"}));
    // Ctrl adds one row without touching the rest, skips cnv_04, and moves the anchor to the
    // clicked row.
    click(QStringLiteral("cnv_05"), Qt::ControlModifier);
    EXPECT_EQ(selection(), (QSet<QString>{"cnv_01", "cnv_02", "cnv_03", "cnv_05"}));
    EXPECT_EQ(*container->read(chatSelectionAnchorProvider), QStringLiteral("cnv_05"));
    EXPECT_TRUE(tile("cnv_05")->focusLook());
    EXPECT_EQ(openChat(), QString()) << "selecting opens nothing";

    // An anchor that left the list spans nothing.
    container->set(chatSelectionAnchorProvider, std::optional<QString>(QStringLiteral("cnv_gone")));
    // The range has no start in the list, so the selection stays as it was, cnv_00 included
    // neither as a start nor as an end. The row still takes the keyboard focus.
    click(QStringLiteral("cnv_00"), Qt::ShiftModifier);
    EXPECT_EQ(selection(), (QSet<QString>{"cnv_01", "cnv_02", "cnv_03", "cnv_05"}));
    EXPECT_EQ(*container->read(focusedChatRowProvider), QStringLiteral("cnv_00"));

    container->set(selectedChatsProvider, QSet<QString>{"cnv_02"});
    click(QStringLiteral("cnv_02"), Qt::ControlModifier);
    EXPECT_TRUE(selection().isEmpty()) << "toggling the last selected row leaves none";

    container->set(selectedChatsProvider, QSet<QString>{"cnv_02", "cnv_03"});
    // A plain click drops the two selected rows and opens the chat it hit.
    click(QStringLiteral("cnv_04"));
    EXPECT_TRUE(selection().isEmpty());
    EXPECT_EQ(openChat(), QStringLiteral("cnv_04"));
    EXPECT_EQ(QApplication::focusWidget(), page->list()) << "a click puts the keys into the list";

    // The page reads the width at the time of the click, so changing the provider is enough and
    // the window itself is not resized.
    container->set(shellWindowWidthProvider, 500.0);
    click(QStringLiteral("cnv_01"));
    ASSERT_EQ(router->pushed.size(), 1) << "a narrow window pushes the chat";
    EXPECT_TRUE(router->pushed.front().startsWith(QStringLiteral("/chat/cnv_01")));
}

TEST_F(ChatListPageTest, the_list_keys_select_all_clear_and_bulk_delete_the_selection) {
    open(rows(4));
    EXPECT_EQ(*container->read(chatSearchFocusProvider), page->searchField()->lineEdit())
        << "the shell's Ctrl+F finds the field";
    // Opens a chat and also puts the keyboard focus into the list, which the following press()
    // depends on.
    click(QStringLiteral("cnv_01"));
    ASSERT_EQ(openChat(), QStringLiteral("cnv_01"));
    press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(selection(), (QSet<QString>{"cnv_00", "cnv_01", "cnv_02", "cnv_03"}));
    EXPECT_EQ(openChat(), QString()) << "select all closes the open chat";
    // The anchor goes to the first row, so a later Shift click would extend from the top.
    EXPECT_EQ(*container->read(chatSelectionAnchorProvider), QStringLiteral("cnv_00"));
    // Escape clears the selection together with the anchor and the focused row, unlike the bulk
    // delete, which keeps the anchor.
    press(Qt::Key_Escape);
    EXPECT_TRUE(selection().isEmpty());
    EXPECT_EQ(*container->read(chatSelectionAnchorProvider), std::nullopt);
    EXPECT_EQ(*container->read(focusedChatRowProvider), std::nullopt);

    // In the search field Ctrl+A is the field's own.
    QLineEdit* field = page->searchField()->lineEdit();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("cnv"));
    // The focus is in the field now, so the same shortcut selects the typed text and leaves the
    // chats alone.
    press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(field->selectedText(), QStringLiteral("cnv"));
    EXPECT_TRUE(selection().isEmpty());

    delete page;
    page = nullptr;
    // The provider itself still exists, but what it refers to is gone with the page, so a reader
    // must test it for null.
    EXPECT_TRUE(container->read(chatSearchFocusProvider)->isNull()) << "a page that goes takes its field along";
}

TEST_F(ChatListPageTest, bulk_delete_hides_the_selection_and_closes_the_open_chat_only_when_selected) {
    struct Case {
        const char* name;
        const char* openChatId;
        bool closed;
    } cases[] = {{"open chat among them", "cnv_01", true}, {"open chat not selected", "cnv_03", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Torn down in the fixture's order, page and window before the container, because open()
        // builds new ones for the second case.
        page = nullptr;
        window.reset();
        container.reset();
        // The first case hides cnv_01 and cnv_02. Without clearing the local sets and the remote
        // ones, the second case would start with those rows missing.
        prefs->sets.clear();
        hiddenSync->remote.clear();
        pinnedSync->remote.clear();
        snacks->snacks.clear();
        open(rows(4));
        // The plain click opens the chat and gives the list the focus; the Ctrl clicks after it
        // select without changing what is open. In the first case cnv_01 is both open and
        // selected, in the second cnv_03 is open and not selected.
        click(QString::fromLatin1(c.openChatId));
        click(QStringLiteral("cnv_01"), Qt::ControlModifier);
        click(QStringLiteral("cnv_02"), Qt::ControlModifier);
        // Sent to the list, where the first click put the focus.
        press(Qt::Key_Delete);
        EXPECT_TRUE(list().state().hiddenIds.contains(QStringLiteral("cnv_01")));
        EXPECT_TRUE(list().state().hiddenIds.contains(QStringLiteral("cnv_02")));
        EXPECT_EQ(page->listedChatIds(), (QStringList{"cnv_00", "cnv_03"}));
        EXPECT_EQ(openChat().isEmpty(), c.closed);
        EXPECT_TRUE(selection().isEmpty());
        EXPECT_EQ(*container->read(focusedChatRowProvider), std::nullopt);
        EXPECT_EQ(*container->read(chatSelectionAnchorProvider), QStringLiteral("cnv_02")) << "the anchor stays";
        ASSERT_EQ(snacks->snacks.size(), 1);
        EXPECT_EQ(snacks->snacks.front().message, QStringLiteral("2 chats deleted"));
        // Lets the work started by the deletion finish before the next case replaces the
        // container.
        settle();
    }
}

TEST_F(ChatListPageTest, the_row_menu_offers_the_bulk_delete_for_a_selected_row_and_acts_on_its_chat) {
    open(rows(3));
    // Reads the menu shown last, with a dash in place of a divider so that the grouping is part of
    // the comparison.
    const auto labels = [this] {
        QStringList shown;
        for (const ContextMenuItem& item : menus->lastItems) shown << (item.divider ? QStringLiteral("—") : item.label);
        return shown;
    };
    page->openRowMenu(QStringLiteral("cnv_01"), {10, 10});
    frames(1);
    EXPECT_EQ(labels(), (QStringList{"Pin", "Mute", "View details", "Copy name", "Export chats", "—", "Delete chat"}));

    container->set(selectedChatsProvider, QSet<QString>{"cnv_01", "cnv_02"});
    // cnv_01 belongs to a selection of two, so the entry for both comes first, set off by a
    // divider, and the ordinary entries follow.
    page->openRowMenu(QStringLiteral("cnv_01"), {10, 10});
    frames(1);
    EXPECT_EQ(labels().mid(0, 3), (QStringList{"Delete 2 selected chats", "—", "Pin"}));
    // Although two rows are selected, Pin acts on the row whose menu was opened.
    ASSERT_TRUE(menus->choose(QStringLiteral("Pin")));
    frames(2);
    // cnv_00 is newer, so cnv_01 can be first only because it is pinned.
    EXPECT_EQ(page->listedChatIds().front(), QStringLiteral("cnv_01"));
    page->openRowMenu(QStringLiteral("cnv_01"), {10, 10});
    EXPECT_TRUE(labels().contains(QStringLiteral("Unpin")));

    // cnv_00 is outside the selection, so its own delete entry is used and the two selected chats
    // stay.
    page->openRowMenu(QStringLiteral("cnv_00"), {10, 10});
    ASSERT_TRUE(menus->choose(QStringLiteral("Delete chat")));
    frames(2);
    EXPECT_TRUE(list().state().hiddenIds.contains(QStringLiteral("cnv_00")));
    ASSERT_FALSE(snacks->snacks.isEmpty());
    EXPECT_EQ(snacks->snacks.back().message, QStringLiteral("Chat deleted"));
    settle();
}

TEST_F(ChatListPageTest, a_hidden_chat_found_by_search_is_marked_deleted_then_unhidden_and_opened) {
    QList<Chat> chats = rows(3);
    chats[2].title = QStringLiteral("Hidden Harbour");
    prefs->sets.insert(QStringLiteral("chat_hidden_ids:usr_me"), {QStringLiteral("cnv_02")});
    // The same word as in the hidden chat's title, in a visible chat's message, so one query
    // yields both kinds of hit.
    store({textMessage(QStringLiteral("msg_1"), QStringLiteral("cnv_00"), QStringLiteral("usr_0"), now() - 5 * kMinuteMs,
                       QStringLiteral("meet at the harbour gate"))});
    open(chats);
    EXPECT_FALSE(page->listedChatIds().contains(QStringLiteral("cnv_02")));

    // Two blanks remain in the field and the next text is typed after them, so the query check
    // also covers trimming.
    QTest::keyClicks(page->searchField()->lineEdit(), QStringLiteral("  "));
    frames(2);
    EXPECT_EQ(page->body(), ui::ChatListPage::Body::list) << "spaces only keep the normal list";

    QTest::keyClicks(page->searchField()->lineEdit(), QStringLiteral("HARBOUR"));
    // Message hits arrive later than the chats filtered by name, so waiting for the message row
    // means both are there.
    ASSERT_TRUE(waitUntil([this] { return page->list()->rowWidget(QStringLiteral("search-text-msg_1")) != nullptr; }));
    // Blanks are trimmed and capitals lowered: "  HARBOUR" becomes "harbour".
    EXPECT_EQ(page->query(), QStringLiteral("harbour"));
    // The message hit has its own key and is not counted among the listed chats.
    EXPECT_EQ(page->listedChatIds(), QStringList{"cnv_02"});
    ASSERT_NE(tile("cnv_02"), nullptr);
    EXPECT_TRUE(tile("cnv_02")->showsDeletedMark());
    // A new page starts with an empty field, so the query has to be typed again for each look.
    photograph(QStringLiteral("chat_list_search"), [this] {
        QTest::keyClicks(page->searchField()->lineEdit(), QStringLiteral("harbour"));
        waitUntil([this] { return page->list()->rowWidget(QStringLiteral("search-text-msg_1")) != nullptr; });
    });
    // photograph() left a fresh page behind, so the search is repeated once more before the rows
    // are clicked.
    QTest::keyClicks(page->searchField()->lineEdit(), QStringLiteral("harbour"));
    ASSERT_TRUE(waitUntil([this] { return page->list()->rowWidget(QStringLiteral("search-text-msg_1")) != nullptr; }));

    // Opening the hidden chat also takes it off the hidden set, so it is back in the normal list.
    click(QStringLiteral("cnv_02"));
    EXPECT_FALSE(list().state().hiddenIds.contains(QStringLiteral("cnv_02")));
    EXPECT_EQ(openChat(), QStringLiteral("cnv_02"));

    // The search rows are still on screen after a chat was opened. This hit opens cnv_00 at the
    // message that was found, not just the chat.
    QTest::mouseClick(page->list()->rowWidget(QStringLiteral("search-text-msg_1"))->findChild<DesktopRowInk*>(),
                      Qt::LeftButton);
    const ChatSelectionRef hit = *container->read(selectedChatProvider);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->sessionId, QStringLiteral("cnv_00"));
    EXPECT_EQ(hit->initialMessageId, QStringLiteral("msg_1"));
    settle();
}

TEST_F(ChatListPageTest, a_message_hit_is_titled_with_the_remark_its_chat_row_shows) {
    QList<Chat> chats = rows(2);
    chats[0].title.clear();  // a direct chat: named after its peer, "nick usr_0"
    store({textMessage(QStringLiteral("msg_1"), QStringLiteral("cnv_00"), QStringLiteral("usr_0"), now() - 5 * kMinuteMs,
                       QStringLiteral("meet at the harbour gate"))});
    // The nickname equals the peer's own, so a title of "Boss" can have come from nowhere but the
    // remark.
    Friendship boss{.id = QStringLiteral("usr_0"), .nickname = QStringLiteral("nick usr_0"), .remark = QStringLiteral("Boss")};
    std::vector<Override> friends;
    friends.push_back(friendListValueProvider.overrideWith(
        [boss](Ref&) { return std::optional<QList<Friendship>>(QList<Friendship>{boss}); }));
    open(chats, std::move(friends));
    ASSERT_NE(tile(QStringLiteral("cnv_00")), nullptr);
    EXPECT_EQ(tile(QStringLiteral("cnv_00"))->displayName(), QStringLiteral("Boss"));

    QTest::keyClicks(page->searchField()->lineEdit(), QStringLiteral("harbour"));
    ASSERT_TRUE(waitUntil([this] { return page->list()->rowWidget(QStringLiteral("search-text-msg_1")) != nullptr; }));
    // The row widget is a wrapper, and the search row with its data lies inside it.
    auto* hit = page->list()->rowWidget(QStringLiteral("search-text-msg_1"))->findChild<ChatSearchMessageRow*>();
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->data().title, QStringLiteral("Boss"));
    settle();
}

TEST_F(ChatListPageTest, scrolling_within_200_px_of_the_end_loads_the_next_page_and_a_tab_double_tap_goes_back_up) {
    // The empty key is the request without a cursor; its answer names "page_2" as the cursor for
    // the next one.
    chats->pages.insert(QString(), ChatListPage{rows(40), QStringLiteral("page_2")});
    open({});
    // With nothing cached the forty rows come from the server fake, and the load also gives the
    // list its next cursor.
    run(list().load());
    frames(3);
    ASSERT_EQ(page->listedChatIds().size(), 40);
    VirtualList& view = *page->list();
    // Drops the request made by the first load, so the checks below count further pages alone.
    chats->requests.clear();
    // Walk down first, short of the end but near enough to build the footer, so every row is
    // measured and the end stays where it is.
    for (qreal y = 0; y < view.maxExtent() - 260; y += 300) {
        view.jumpTo(y);
        frames(2);
    }
    // 260 px from the end is outside the 200 px that trigger a load, yet close enough for the
    // footer to be built.
    view.jumpTo(view.maxExtent() - 260);
    frames(2);
    ASSERT_NE(view.rowWidget(QStringLiteral("chat-list-footer")), nullptr);
    // The end is kept to prove later that it has not moved, because the two jumps differ by no
    // more than 2 px around the limit.
    const qreal end = view.maxExtent();
    ASSERT_GT(end, 1000);
    ASSERT_TRUE(chats->requests.isEmpty());
    // One pixel too far away, 201 px from the end: no request.
    view.jumpTo(end - ui::ChatListPage::kLoadMoreExtent - 1);
    frames(2);
    EXPECT_TRUE(chats->requests.isEmpty());
    ASSERT_EQ(view.maxExtent(), end);
    // One pixel inside, 199 px from the end: exactly one request, for the cursor of the first
    // page.
    view.jumpTo(end - ui::ChatListPage::kLoadMoreExtent + 1);
    frames(2);
    ASSERT_EQ(chats->requests.size(), 1);
    EXPECT_EQ(chats->requests.front().first, QStringLiteral("page_2"));

    container->read(tabDoubleTapProvider).request(QStringLiteral("/chat"));
    frames(1);
    ASSERT_NE(view.scrollAnimation(), nullptr);
    // Sets the animation straight to its end, so the test does not wait for it in real time.
    view.scrollAnimation()->setCurrentTime(view.scrollAnimation()->duration());
    frames(2);
    EXPECT_EQ(view.offset(), 0);
}

TEST_F(ChatListPageTest, an_incoming_message_moves_its_chat_up_and_renders_only_that_row) {
    open(rows(8));
    // The counts are taken before the message, so rows drawn again can be told from those that
    // merely moved.
    QHash<QString, int> before;
    for (const QString& id : page->listedChatIds())
        if (ChatListTile* row = tile(id)) before.insert(id, row->renderCount());
    // One of the eight rows may lie outside the window and have no tile, and such rows are left
    // out of the comparison.
    ASSERT_GE(before.size(), 7);
    ChatListTile* moved = tile(QStringLiteral("cnv_05"));

    store({textMessage(QStringLiteral("msg_new"), QStringLiteral("cnv_05"), QStringLiteral("usr_5"), now())});
    run(list().onIncomingMessage(QStringLiteral("cnv_05"), now(), QStringLiteral("fresh news"), QStringLiteral("usr_5")));
    frames(3);

    EXPECT_EQ(page->listedChatIds().front(), QStringLiteral("cnv_05"));
    EXPECT_EQ(tile(QStringLiteral("cnv_05")), moved) << "the row keeps its widget";
    EXPECT_EQ(moved->unreadMark(), QStringLiteral("1"));
    int rerendered = 0;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        ChatListTile* row = tile(it.key());
        // A row can lose its widget when the order changes, so a missing one is passed over.
        if (row && row->renderCount() != it.value()) ++rerendered;
    }
    EXPECT_EQ(rerendered, 1);
    // Together with the total of one, this shows that the chat with the message was rendered once
    // and the rows it passed not at all.
    EXPECT_EQ(moved->renderCount(), before.value(QStringLiteral("cnv_05")) + 1);
    settle();
}

TEST_F(ChatListPageTest, messages_landing_in_quick_succession_leave_the_rows_in_order_with_their_counts_and_previews) {
    open(rows(8));
    // Forty messages, five for each chat in a scrambled order, a second apart, with no frame in
    // between: the rows take the list at most once a frame and end with its final state.
    for (int n = 0; n < 40; ++n) {
        // Three and eight share no factor, so eight messages in a row reach eight different chats:
        // 0, 3, 6, 1, 4, 7, 2, 5. Forty messages make five such rounds.
        const int chat = (n * 3) % 8;
        const QString chatId = QStringLiteral("cnv_%1").arg(chat, 2, 10, QLatin1Char('0'));
        const QString sender = QStringLiteral("usr_%1").arg(chat);
        // Each message is a second newer than the one before, so the order of arrival is also the
        // order by time.
        const qint64 at = now() + n * 1000;
        store({textMessage(QStringLiteral("msg_%1").arg(n), chatId, sender, at)});
        run(list().onIncomingMessage(chatId, at, QStringLiteral("news %1").arg(n), sender));
    }
    frames(3);

    // Newest first: the last messages were n = 39 down to 32, in chats 5, 2, 7, 4, 1, 6, 3, 0.
    const QStringList expected = {"cnv_05", "cnv_02", "cnv_07", "cnv_04", "cnv_01", "cnv_06", "cnv_03", "cnv_00"};
    EXPECT_EQ(page->listedChatIds(), expected);
    QList<VirtualList::BuiltRow> built = page->list()->builtRows();
    // Sorted by index first, so the comparison does not lean on the order in which the list
    // returns its built rows.
    std::sort(built.begin(), built.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    QStringList shown;
    for (const VirtualList::BuiltRow& row : built) {
        // Leaves out rows that are not chats, such as the footer.
        if (row.key.startsWith(QStringLiteral("cnv_"))) shown.append(row.key);
    }
    EXPECT_EQ(shown, expected) << "the rows on screen in the list's order";
    for (qsizetype i = 0; i < expected.size(); ++i) {
        ChatListTile* row = tile(expected[i]);
        ASSERT_NE(row, nullptr) << expected[i].toStdString();
        EXPECT_EQ(row->unreadMark(), QStringLiteral("5")) << expected[i].toStdString();
        // The chat in place i got message 39 - i last: cnv_05 at the top reads "news 39" and
        // cnv_00 at the bottom "news 32".
        EXPECT_EQ(row->previewContent().text, QStringLiteral("news %1").arg(39 - i)) << expected[i].toStdString();
    }
    settle();
}

TEST_F(ChatListPageTest, a_row_moved_from_under_a_resting_pointer_loses_its_hover_fill) {
    open(rows(3));
    // Looked up anew with each call, so it follows a chat to wherever its row has moved.
    const auto ink = [this](const QString& chatId) { return tile(chatId)->findChild<DesktopRowInk*>(); };
    // The pointer goes back off every window, so later tests see no hover.
    const auto parkPointer = qScopeGuard([] { QCursor::setPos(-10000, -10000); });
    // The pointer rests on the second row and opens its chat there.
    const QPoint resting = ink(QStringLiteral("cnv_01"))->mapToGlobal(ink(QStringLiteral("cnv_01"))->rect().center());
    // The real cursor is moved, since hover depends on where the pointer is and not on a click
    // sent by the test.
    QCursor::setPos(resting);
    frames(2);
    ASSERT_TRUE(ink(QStringLiteral("cnv_01"))->hovered());
    // The click is given at the same screen point, so the pointer does not leave its place between
    // hovering and clicking.
    QTest::mouseClick(ink(QStringLiteral("cnv_01")), Qt::LeftButton, {}, ink(QStringLiteral("cnv_01"))->mapFromGlobal(resting));
    frames(2);
    ASSERT_EQ(openChat(), QStringLiteral("cnv_01"));

    // A message moves that chat to the top and the first chat slides under the still pointer.
    store({textMessage(QStringLiteral("msg_new"), QStringLiteral("cnv_01"), QStringLiteral("usr_1"), now())});
    run(list().onIncomingMessage(QStringLiteral("cnv_01"), now(), QStringLiteral("sent"), QStringLiteral("usr_1")));
    frames(3);
    ASSERT_EQ(page->listedChatIds().front(), QStringLiteral("cnv_01"));
    // The pointer has not moved, so the fill has to be worked out again from the rows' new places.
    EXPECT_FALSE(ink(QStringLiteral("cnv_01"))->hovered());
    EXPECT_TRUE(ink(QStringLiteral("cnv_00"))->hovered());

    // Opening the chat now under the pointer leaves one row highlighted.
    QTest::mouseClick(ink(QStringLiteral("cnv_00")), Qt::LeftButton, {}, ink(QStringLiteral("cnv_00"))->mapFromGlobal(resting));
    frames(2);
    ASSERT_EQ(openChat(), QStringLiteral("cnv_00"));
    // Checked on the painted highlight too, because a fill left behind there would show two rows
    // lit at once.
    EXPECT_FALSE(ink(QStringLiteral("cnv_01"))->highlight().hovered()) << "the previous chat's row shows no fill";
    EXPECT_TRUE(ink(QStringLiteral("cnv_00"))->highlight().hovered());
}

TEST_F(ChatListPageTest, the_mark_all_read_button_shows_from_three_unread_chats_and_asks_first) {
    QList<Chat> chats = rows(4);
    for (int i = 0; i < 2; ++i) chats[i].unreadCount = 1;
    open(chats);
    // A child of the window, placed outside its layout, so its own rule decides whether it is
    // visible.
    auto* sweep = new SweepUnreadButton(*container, true, window.get());
    frames(2);
    EXPECT_FALSE(sweep->isVisibleTo(window.get())) << "two unread chats are not enough";

    // A third unread chat reaches the threshold. cnv_02 had no unread count before, so the message
    // adds a chat and not just a number.
    store({textMessage(QStringLiteral("msg_u"), QStringLiteral("cnv_02"), QStringLiteral("usr_2"), now())});
    run(list().onIncomingMessage(QStringLiteral("cnv_02"), now(), QStringLiteral("one more"), QStringLiteral("usr_2")));
    frames(2);
    ASSERT_TRUE(sweep->isVisibleTo(window.get()));
    EXPECT_EQ(sweep->button()->size(), QSize(36, 36));
    for (const KitLook& look : kKitLooks) {
        ScopedKitLook scoped(look);
        auto canvas = makeKitCanvas();
        auto* row = new QHBoxLayout(canvas.get());
        // Both values of the flag are drawn side by side on a canvas of their own; the button
        // under test is not touched.
        row->addWidget(new SweepUnreadButton(*container, true));
        row->addWidget(new SweepUnreadButton(*container, false));
        showAtNaturalSize(*canvas);
        frames(2);
        saveSnapshot(*canvas, QStringLiteral("chat_list_sweep_button_%1").arg(QLatin1String(look.suffix)));
    }

    QTest::mouseClick(sweep->button(), Qt::LeftButton);
    frames(2);
    // The click opens a dialog instead of marking at once, and the dialog is the topmost route
    // over the page.
    OverlayRoute* route = OverlayStack::of(page)->top();
    ASSERT_NE(route, nullptr);
    auto* frame = qobject_cast<DialogFrame*>(route->content());
    ASSERT_NE(frame, nullptr);
    const QList<AppButton*> buttons = frame->actions()->buttons();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[1]->text(), QStringLiteral("Mark all read"));
    // The second of the two actions is the one that confirms.
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return !snacks->snacks.isEmpty(); }));
    EXPECT_EQ(snacks->snacks.back().message, QStringLiteral("All marked as read"));
    EXPECT_EQ(*container->read(unreadChatCountProvider), 0);
    settle();
}

TEST_F(ChatListPageTest, a_failed_load_offers_a_retry_only_while_no_chat_is_known) {
    // Set before anything is loaded, so the first request already fails while the list is empty.
    chats->failure = std::make_exception_ptr(ApiException(50000, QStringLiteral("service down")));
    open({});
    run(list().load());
    frames(2);
    ASSERT_EQ(page->body(), ui::ChatListPage::Body::error);
    auto* retry = page->placeholder()->findChild<AppButton*>();
    ASSERT_NE(retry, nullptr);
    // The fault is lifted before the retry, and the answer has no next cursor, so one request is
    // all that is needed.
    chats->failure = nullptr;
    chats->pages.insert(QString(), ChatListPage{rows(2), std::nullopt});
    // Forgets the failed request, so the count of one below belongs to the button.
    chats->requests.clear();
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return page->body() == ui::ChatListPage::Body::list; }));
    EXPECT_EQ(chats->requests.size(), 1);

    // With chats on screen a failed reload leaves them there.
    chats->failure = std::make_exception_ptr(ApiException(50000, QStringLiteral("service down")));
    run(list().load());
    frames(2);
    // The error is recorded in the state, but with two chats known the body stays on the list.
    EXPECT_TRUE(list().state().error.has_value());
    EXPECT_EQ(page->body(), ui::ChatListPage::Body::list);
    EXPECT_EQ(page->listedChatIds().size(), 2);
}

TEST_F(ChatListPageTest, without_chats_the_guide_shows_and_the_deleted_entry_follows_the_list) {
    open({});
    EXPECT_EQ(page->body(), ui::ChatListPage::Body::emptyGuide);
    ASSERT_NE(page->placeholder()->findChild<ChatListEmptyGuide*>(), nullptr);
    photograph(QStringLiteral("chat_list_empty"));
    // The second half needs other preferences, which are read when a list starts, so the first
    // page, window and container go first.
    page = nullptr;
    window.reset();
    container.reset();

    int opened = 0;
    // cnv_01 is in both sets: the hidden one keeps it out of the rows, the deleted one gives the
    // entry something to lead to.
    prefs->sets.insert(QStringLiteral("chat_deleted_ids:usr_me"), {QStringLiteral("cnv_01")});
    prefs->sets.insert(QStringLiteral("chat_hidden_ids:usr_me"), {QStringLiteral("cnv_01")});
    open(rows(3), [&] {
        std::vector<Override> extra;
        // Stands in for the page that would open and counts the calls, so the click can be checked
        // without building that page.
        extra.push_back(deletedChatsPageOpenerProvider.overrideWithValue([&opened](QWidget*) { ++opened; }));
        return extra;
    }());
    EXPECT_EQ(page->listedChatIds(), (QStringList{"cnv_00", "cnv_02"}));
    QWidget* entry = page->list()->rowWidget(QStringLiteral("deleted-chats-entry"));
    ASSERT_NE(entry, nullptr);
    QTest::mouseClick(entry->findChild<DesktopRowInk*>(), Qt::LeftButton);
    EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace ostrel::test
