// The chat room's transcript: what each row is, where the time pills go, and how the view keeps
// the reader's place over a long stored timeline: opening at the bottom, new messages below while
// older ones are read, older pages, the first unread message, and jumps with their flash.
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/composer_draft_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/locate_ring.h"
#include "app/core/widgets/markdown/markdown_view.h"
#include "app/core/text/system_message_line.h"
#include "app/features/chat/presentation/bubbles/bubble_text_body.h"
#include "app/features/chat/presentation/bubbles/message_bubble.h"
#include "app/features/chat/presentation/bubbles/permission_result_bubble.h"
#include "app/features/chat/presentation/bubbles/system_rows.h"
#include "app/features/chat/presentation/floating_cues.h"
#include "app/features/chat/presentation/highlighted_code_text.h"
#include "app/features/chat/presentation/media/attachment_caption.h"
#include "app/features/chat/presentation/room/chat_transcript.h"
#include "app/features/chat/presentation/room/row_spec.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/virtual_list.h"
#include "app/l10n/app_localizations.h"
#include "app/main/app_overrides.h"
#include "tests/features/chat/logic/timeline/timeline_test_support.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/ui_helpers.h"

#include <QDateTime>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

Message rowSpecMessage(const QString& sender, std::optional<Json> metadata = std::nullopt,
                       QList<Fragment> fragments = {TextFragment{QStringLiteral("hi")}}) {
    Message message;
    message.id = QStringLiteral("m1");
    message.chatId = QStringLiteral("c");
    message.senderId = sender;
    message.fragments = std::move(fragments);
    if (metadata) message.metadata = JsonValue(std::move(*metadata));
    return message;
}

MediaFragment rowSpecImage(const char* url) {
    MediaFragment media;
    media.kind = QStringLiteral("image");
    media.url = QString::fromLatin1(url);
    return media;
}

/// An image restored from an archive: no address, its copy in the downloads folder.
MediaFragment rowSpecRestoredImage() {
    MediaFragment media = rowSpecImage("");
    media.localPath = QStringLiteral("/home/u/Downloads/Ostrel/photo.png");
    return media;
}

TEST(RowSpec, classifies_each_row_first_match_wins) {
    const Json synced = {{"from_history_sync", true}};
    const Json syncedJoin = {{"from_history_sync", true}, {"kind", "member_joined"}};
    struct Case {
        const char* name;
        Message message;
        bool isGroup;
        bool isMine;
        std::optional<QString> peer;
        RowKind kind;
    };
    const std::optional<QString> p = QStringLiteral("p");
    const Case cases[] = {
        {"unsupported encryption, even in a group", rowSpecMessage("q", Json{{"kind", "encrypted_unsupported"}}), true,
         false, std::nullopt, RowKind::systemNotice},
        {"undelivered encryption", rowSpecMessage("p", Json{{"kind", "encrypted_undelivered"}}), false, false, p,
         RowKind::systemNotice},
        {"permission result", rowSpecMessage("p", Json{{"kind", "permission_result"}}), false, false, p,
         RowKind::permissionResult},
        {"recall notice", rowSpecMessage("me", Json{{"kind", "recall_notice"}}), false, true, p, RowKind::recallNotice},
        {"group event, even from history sync", rowSpecMessage("p", syncedJoin), false, false, p, RowKind::systemEvent},
        {"unknown kind", rowSpecMessage("p", Json{{"kind", "poll_closed"}}), false, false, p,
         RowKind::systemUnsupported},
        {"non-string kind is no kind", rowSpecMessage("p", Json{{"kind", 3}}), false, false, p, RowKind::message},
        {"synced images without urls", rowSpecMessage("p", synced, {rowSpecImage(""), rowSpecImage("")}), false, false,
         p, RowKind::mediaPlaceholder},
        {"synced images, one with a url", rowSpecMessage("p", synced, {rowSpecImage(""), rowSpecImage("/m/a")}), false,
         false, p, RowKind::message},
        {"synced image restored with its local copy", rowSpecMessage("p", synced, {rowSpecRestoredImage()}), false,
         false, p, RowKind::message},
        {"synced text only", rowSpecMessage("p", synced), false, false, p, RowKind::message},
        {"a third sender in a direct chat", rowSpecMessage("q"), false, false, p, RowKind::injectedSystem},
        {"a third sender in a group", rowSpecMessage("q"), true, false, p, RowKind::message},
        {"no peer id", rowSpecMessage("q"), false, false, QString(), RowKind::message},
        {"own message", rowSpecMessage("me"), false, true, p, RowKind::message},
        {"the peer's message", rowSpecMessage("p"), false, false, p, RowKind::message},
    };
    for (const Case& c : cases)
        EXPECT_EQ(computeRowSpec(c.message, c.isGroup, c.isMine, c.peer), c.kind) << c.name;
}

TEST(RowSpec, an_own_message_is_keyed_by_its_client_id_until_acknowledged) {
    Message sending = rowSpecMessage("me");
    sending.id.clear();
    sending.clientMsgId = QStringLiteral("c-42");
    EXPECT_EQ(msgRowKeyId(sending), "cm-c-42");
    EXPECT_EQ(ChatTranscript::listKeyOf(msgRowKeyId(sending)), "msg-cm-c-42");
    const Message acknowledged = sending.copyWith({.id = QStringLiteral("m-77")});
    EXPECT_EQ(ChatTranscript::listKeyOf(msgRowKeyId(acknowledged)), "msg-m-77");
    sending.clientMsgId.reset();
    EXPECT_EQ(msgRowKeyId(sending), "cm-");
}

TEST(RowSpec, time_pills_every_fifth_row_and_at_a_new_day) {
    const qint64 noon = QDateTime(QDate(2026, 3, 10), QTime(12, 0)).toMSecsSinceEpoch();
    QList<Message> items;
    for (int i = 0; i < 12; ++i) items << test::storedText(QString::number(i), noon + i * 60'000);
    items << test::storedText(QStringLiteral("next-day"), noon + 24 * 3600'000);
    QList<int> pills;
    for (int i = 0; i < items.size(); ++i)
        if (rowShowsTimestamp(items, i)) pills << i;
    EXPECT_EQ(pills, (QList<int>{0, 5, 10, 12}));
}

/// A shown transcript over a stored timeline of 500 messages of one to five lines, one minute
/// apart, every fourth from the user.
class TranscriptTest : public test::TimelineTest {
protected:
    static constexpr int kStored = 500;
    static constexpr qint64 kStart = 1'780'000'000'000;

    void addOverrides(std::vector<Override>& overrides) override {
        for (Override& kit : widgetKitOverrides())
            if (kit.target() != &appSnackServiceProvider) overrides.push_back(std::move(kit));
        overrides.push_back(appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)));
        overrides.push_back(chatListProvider.overrideWith([this](Ref& ref) {
            ChatListNotifier::Deps deps;
            deps.scheduler = scheduler;
            return std::make_unique<ChatListNotifier>(ref, deps);
        }));
    }

    static QString idAt(int i) { return QStringLiteral("m%1").arg(i, 4, 10, QLatin1Char('0')); }
    static qint64 timeAt(int i) { return kStart + qint64(i) * 60'000; }

    void storeHistory(int count = kStored) {
        QList<Message> all;
        for (int i = 0; i < count; ++i) {
            const QString sender = i % 4 == 0 ? test::kMe : QStringLiteral("usr_b");
            all << test::storedText(idAt(i), timeAt(i), sender,
                                    QStringList(i % 5 + 1, QStringLiteral("line %1").arg(i)).join(QLatin1Char('\n')));
        }
        store(all);
    }

    ChatTranscript& show(ChatTranscriptOptions options = {}) {
        MessageNotifier& timeline = open();
        (void)timeline;
        mount(std::move(options));
        test::frames(4);
        return *transcript;
    }

    /// The transcript in a shown window at once, whether or not the chat's first page has come
    /// from the database yet; no frame has passed.
    ChatTranscript& mount(ChatTranscriptOptions options = {}) {
        options.sessionId = test::kChat;
        options.peerId = QStringLiteral("usr_b");
        options.hideAvatars = true;
        window = std::make_unique<QWidget>();
        window->resize(700, 600);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        transcript = new ChatTranscript(*container, std::move(options));
        layout->addWidget(transcript);
        window->show();
        return *transcript;
    }

    void TearDown() override {
        window.reset();
        test::TimelineTest::TearDown();
    }

    VirtualList& list() { return *transcript->list(); }
    MessageNotifier& timeline() { return container->read(messageProvider(test::kChat)); }
    void scrollTo(qreal offset) {
        list().jumpTo(offset);
        test::frames(3);
    }
    /// A row on screen now, and its top.
    std::pair<QString, int> visibleRow() {
        for (const VirtualList::BuiltRow& row : list().builtRows())
            if (row.geometry.top() >= 0 && row.geometry.bottom() < list().viewportHeight()) return {row.key, row.geometry.top()};
        return {};
    }
    int topOf(const QString& key) {
        for (const VirtualList::BuiltRow& row : list().builtRows())
            if (row.key == key) return row.geometry.top();
        return INT_MIN;
    }
    void receive(const QString& id, qint64 at, const QString& sender = QStringLiteral("usr_b")) {
        run(timeline().onReceive(test::chatFrame("message.send", test::textBody(id, QStringLiteral("new %1\nsecond line\nthird line").arg(id)), sender, at)));
        test::frames(3);
    }
    /// Finishes every scroll animation.
    void settleAnimation() {
        if (QVariantAnimation* animation = list().scrollAnimation(); animation && animation->state() == QAbstractAnimation::Running)
            animation->setCurrentTime(animation->duration());
        test::frames(3);
    }

    /// Lets the floating cues finish fading.
    void finishFades() {
        for (motion::OpacityMotion* fade : transcript->findChildren<motion::OpacityMotion*>())
            if (fade->tween().isAnimating()) fade->tween().animation().setCurrentTime(fade->tween().animation().duration());
        test::frames(1);
    }

    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::unique_ptr<QWidget> window;
    ChatTranscript* transcript = nullptr;
};

TEST_F(TranscriptTest, opens_at_the_bottom_and_new_messages_below_move_nothing_while_reading) {
    storeHistory();
    ChatTranscript& view = show();
    EXPECT_TRUE(view.isFollowing());
    EXPECT_DOUBLE_EQ(list().offset(), list().maxExtent());
    const int newestTop = topOf(ChatTranscript::listKeyOf(idAt(kStored - 1)));
    ASSERT_NE(newestTop, INT_MIN);
    EXPECT_LT(newestTop, list().viewportHeight()) << "the newest row is on screen";
    EXPECT_EQ(view.newMessagesPill(), nullptr);
    EXPECT_EQ(view.scrollToBottomButton(), nullptr);
    test::saveSnapshot(*window, QStringLiteral("transcript_bottom"));

    // Away from the bottom with nothing new: the jump button, no pill.
    scrollTo(list().maxExtent() - 1500);
    EXPECT_FALSE(view.isFollowing());
    EXPECT_EQ(view.newMessagesPill(), nullptr);
    ASSERT_NE(view.scrollToBottomButton(), nullptr);

    const auto [key, top] = visibleRow();
    ASSERT_FALSE(key.isEmpty());
    receive(QStringLiteral("n1"), timeAt(kStored));
    receive(QStringLiteral("n2"), timeAt(kStored + 1));
    receive(QStringLiteral("mine"), timeAt(kStored + 2), test::kMe);
    receive(QStringLiteral("n3"), timeAt(kStored + 3));
    EXPECT_EQ(topOf(key), top) << "what is read stays put";
    EXPECT_EQ(view.newMessageCount(), 3) << "own messages do not count";
    ASSERT_NE(view.newMessagesPill(), nullptr);
    EXPECT_EQ(view.newMessagesPill()->count(), 3);
    EXPECT_EQ(view.scrollToBottomButton(), nullptr);
    finishFades();
    EXPECT_TRUE(view.newMessagesPill()->isVisible());
    test::saveSnapshot(*window, QStringLiteral("transcript_pill"));

    // Scroll down until the second one shows: the first two count as seen, the third is below.
    const QString n2Key = ChatTranscript::listKeyOf(QStringLiteral("n2"));
    scrollTo(list().maxExtent() - 700);
    for (int step = 0; step < 100; ++step) {
        const int n2Top = topOf(n2Key);
        if (n2Top != INT_MIN && n2Top < list().viewportHeight()) break;
        scrollTo(list().offset() + 10);
    }
    EXPECT_FALSE(view.isFollowing());
    EXPECT_EQ(view.newMessageCount(), 1);
    ASSERT_NE(view.newMessagesPill(), nullptr);
    EXPECT_EQ(view.newMessagesPill()->count(), 1);

    QTest::mouseClick(view.newMessagesPill(), Qt::LeftButton);
    test::frames(2);
    settleAnimation();
    EXPECT_TRUE(view.isFollowing());
    EXPECT_EQ(view.newMessageCount(), 0);
    EXPECT_EQ(view.newMessagesPill(), nullptr);
    EXPECT_EQ(view.scrollToBottomButton(), nullptr);
    EXPECT_NEAR(list().offset(), list().maxExtent(), 1.0);

    // Following: a new message shows at the bottom edge.
    receive(QStringLiteral("n4"), timeAt(kStored + 4));
    const QWidget* newest = view.rowWidget(QStringLiteral("n4"));
    ASSERT_NE(newest, nullptr);
    EXPECT_NEAR(newest->geometry().bottom() + 1, list().viewportHeight() - ChatTranscript::kBottomSpace, 1);
}

TEST_F(TranscriptTest, the_scroll_bar_shows_only_once_the_rows_do_not_fit) {
    ChatTranscript& view = show();
    const QScrollBar* bar = list().verticalScrollBar();
    EXPECT_FALSE(bar->isVisible()) << "an empty chat";
    receive(QStringLiteral("n1"), timeAt(0));
    receive(QStringLiteral("n2"), timeAt(1));
    EXPECT_FALSE(bar->isVisible()) << "two messages fit";
    for (int i = 2; i < 30; ++i) receive(QStringLiteral("n%1").arg(i), timeAt(i));
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(view.isFollowing());
    test::saveSnapshot(*window, QStringLiteral("transcript_scroll_bar"));
}

TEST_F(TranscriptTest, just_above_the_follow_distance_an_arrival_still_moves_nothing) {
    // Opened and left without any change in between: the newest row at opening closes the history.
    storeHistory();
    ChatTranscript& view = show();
    scrollTo(list().maxExtent() - ChatTranscript::kFollowDistance - 30);
    ASSERT_FALSE(view.isFollowing());
    const auto [key, top] = visibleRow();
    ASSERT_FALSE(key.isEmpty());
    receive(QStringLiteral("n1"), timeAt(kStored));
    EXPECT_EQ(topOf(key), top);
    EXPECT_EQ(view.newMessageCount(), 1);
}

TEST_F(TranscriptTest, an_older_page_loads_within_400_px_of_the_top) {
    storeHistory();
    ChatTranscript& view = show();
    ASSERT_EQ(view.items().size(), 50);
    scrollTo(list().minExtent() + 600);
    EXPECT_EQ(timeline().state().items.size(), 50) << "not yet";
    const auto [key, top] = visibleRow();
    scrollTo(list().minExtent() + 350);
    settle();
    test::frames(3);
    EXPECT_EQ(view.items().size(), 100);
    EXPECT_FALSE(view.isLoadingOlder());
    EXPECT_GT(list().offset() - list().minExtent(), 400) << "the page went above what is read";
    Q_UNUSED(key);
    Q_UNUSED(top);
}

TEST_F(TranscriptTest, scrolling_to_the_top_right_after_opening_always_loads_the_next_older_page) {
    storeHistory();
    // When the reader reaches the top: in the turn the first page lands (before the list has laid
    // it out), and just after its first layout. (Before it lands there is no top: the page opens
    // at its bottom.)
    enum class When { asFirstPageLands, afterFirstLayout };
    for (const When when : {When::asFirstPageLands, When::afterFirstLayout}) {
        SCOPED_TRACE(int(when));
        window.reset();
        start();
        MessageNotifier& notifier = timeline();
        ASSERT_FALSE(notifier.state().seeded);
        ChatTranscript& view = mount();
        bool atTop = false;
        const auto toTop = [&] {
            atTop = true;
            list().jumpTo(list().minExtent());
        };
        std::optional<ProviderSubscription> landing;
        if (when == When::asFirstPageLands) {
            landing = container->listen(messageProvider(test::kChat), [&](auto&& n) {
                if (!atTop && !n.state().items.isEmpty()) toTop();
            });
        }
        for (int round = 0; round < 50 && !atTop; ++round) {
            settle();
            test::frames(1);
            if (when == When::afterFirstLayout && !view.items().isEmpty()) {
                test::frames(1);
                toTop();
            }
        }
        ASSERT_TRUE(atTop);
        for (int round = 0; round < 50 && timeline().state().items.size() < 100; ++round) {
            settle();
            test::frames(2);
        }
        settle();
        test::frames(3);
        EXPECT_GE(view.items().size(), 100) << "the next older page came in";
        EXPECT_FALSE(view.isLoadingOlder());
        landing.reset();
    }
}

TEST_F(TranscriptTest, at_the_top_after_an_older_page_could_not_be_read_a_wheel_turned_up_asks_again) {
    storeHistory();
    ChatTranscript& view = show();
    ASSERT_EQ(view.items().size(), 50);
    // The read of the older page fails while the reader reaches the top and rests there.
    setMessagesReadable(false);
    list().jumpTo(list().minExtent());
    // Until the rows at the top are measured and the offset rests.
    int still = 0;
    for (int round = 0; round < 300 && still < 10; ++round) {
        const qreal before = list().offset();
        test::frames(1);
        still = list().offset() == before && !view.isLoadingOlder() ? still + 1 : 0;
    }
    setMessagesReadable(true);
    ASSERT_FALSE(view.isLoadingOlder());
    settle();
    test::frames(3);
    ASSERT_EQ(view.items().size(), 50);
    ASSERT_LE(list().offset(), list().minExtent() + ChatTranscript::kLoadOlderDistance);

    // Resting at the top, the wheel moves no offset: it alone can ask.
    QWheelEvent wheel(QPointF(100, 100), list().viewport()->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list().viewport(), &wheel);
    for (int round = 0; round < 20 && view.items().size() < 100; ++round) {
        settle();
        test::frames(2);
    }
    EXPECT_EQ(view.items().size(), 100) << "the older page came in";
}

TEST_F(TranscriptTest, a_loaded_message_not_built_is_found_parked_and_flashed_for_950_ms) {
    storeHistory();
    ChatTranscript& view = show();
    const QString target = idAt(kStored - 45);
    ASSERT_EQ(view.rowWidget(target), nullptr) << "loaded but not built";

    run(view.scrollToOriginal(target));
    settleAnimation();
    const QWidget* row = view.rowWidget(target);
    ASSERT_NE(row, nullptr);
    const int free = list().viewportHeight() - row->height();
    EXPECT_NEAR(row->geometry().top(), ChatTranscript::kShortRowAlignment * free, 2) << "a short row at 0.7";
    EXPECT_EQ(view.highlightedRow(), target);
    const int token = view.flashToken();
    auto* ring = static_cast<DesktopMessageBubble*>(view.rowContent(target))->locateTarget();
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isPlaying());
    EXPECT_TRUE(snacks->snacks.isEmpty());

    scheduler->advance(949ms);
    EXPECT_EQ(view.highlightedRow(), target);
    // A second tap replays the flash.
    run(view.scrollToOriginal(target));
    EXPECT_EQ(view.flashToken(), token + 1);
    scheduler->advance(949ms);
    EXPECT_EQ(view.highlightedRow(), target) << "the timer started over";
    scheduler->advance(1ms);
    EXPECT_EQ(view.highlightedRow(), std::nullopt);
}

TEST_F(TranscriptTest, a_message_beyond_six_older_pages_is_too_far_back) {
    storeHistory();
    ChatTranscript& view = show();
    run(view.scrollToOriginal(idAt(10)));
    EXPECT_EQ(view.items().size(), 350) << "six pages and no more";
    ASSERT_EQ(snacks->snacks.size(), 1);
    EXPECT_EQ(snacks->snacks.first().message, "The original message is too far back to locate right now");

    run(view.scrollToOriginal(idAt(160)));
    settleAnimation();
    EXPECT_NE(view.rowWidget(idAt(160)), nullptr) << "within reach once loaded";
    EXPECT_EQ(snacks->snacks.size(), 1);
}

TEST_F(TranscriptTest, a_row_taller_than_the_view_is_parked_at_its_top) {
    QList<Message> all;
    for (int i = 0; i < 120; ++i)
        all << test::storedText(idAt(i), timeAt(i), QStringLiteral("usr_b"),
                                i == 90 ? QStringList(80, QStringLiteral("tall")).join(QLatin1Char('\n')) : QStringLiteral("short"));
    store(all);
    ChatTranscript& view = show();
    run(view.scrollToOriginal(idAt(90)));
    settleAnimation();
    const QWidget* row = view.rowWidget(idAt(90));
    ASSERT_NE(row, nullptr);
    ASSERT_GT(row->height(), list().viewportHeight());
    EXPECT_NEAR(row->geometry().top(), 0, 2);
}

QCoro::Task<std::optional<qint64>> transcriptWatermark(std::optional<qint64> at) { co_return at; }

TEST_F(TranscriptTest, the_unread_divider_marks_the_first_unread_only_when_it_is_off_screen) {
    storeHistory();
    {
        ChatTranscript& view = show();
        // The last two are unread and on screen.
        run(view.locateFirstUnreadOnEntry(transcriptWatermark(timeAt(kStored - 3))));
        EXPECT_EQ(view.firstUnreadRow(), std::nullopt);
        EXPECT_TRUE(view.isFollowing());
    }
    window.reset();
    {
        ChatTranscript& view = show();
        const QString first = idAt(kStored - 30);  // the first after the watermark, from usr_b
        run(view.locateFirstUnreadOnEntry(transcriptWatermark(timeAt(kStored - 31))));
        test::frames(3);
        EXPECT_EQ(view.firstUnreadRow(), first);
        const QWidget* row = view.rowWidget(first);
        ASSERT_NE(row, nullptr);
        EXPECT_NEAR(row->geometry().top(), 0, 2) << "parked at the top";
        test::saveSnapshot(*window, QStringLiteral("transcript_unread_divider"));
        // Runs once per transcript.
        run(view.locateFirstUnreadOnEntry(transcriptWatermark(timeAt(0))));
        EXPECT_EQ(view.firstUnreadRow(), first);
    }
    window.reset();
    {
        // Opened on a message: that message is shown and nothing is marked.
        const QString shown = idAt(kStored - 40);
        ChatTranscript& view = show({.initialMessageId = shown});
        view.scheduleJumpToInitial(shown);
        run(view.locateFirstUnreadOnEntry(transcriptWatermark(timeAt(kStored - 31))));
        for (int i = 0; i < 100 && view.highlightedRow() != shown; ++i) test::frames(1);
        EXPECT_EQ(view.highlightedRow(), shown);
        EXPECT_NE(view.rowWidget(shown), nullptr);
        EXPECT_EQ(view.firstUnreadRow(), std::nullopt);
    }
}

TEST_F(TranscriptTest, an_unread_start_beyond_six_pages_marks_the_oldest_loaded_unread) {
    storeHistory();
    ChatTranscript& view = show();
    run(view.locateFirstUnreadOnEntry(transcriptWatermark(timeAt(0) - 1)));
    test::frames(3);
    // Six pages reach back to m0150; landing up there may load one more by scrolling.
    EXPECT_GE(view.items().size(), 350);
    EXPECT_EQ(view.firstUnreadRow(), idAt(kStored - 350)) << "the oldest unread loaded by the search";
}

TEST_F(TranscriptTest, a_failed_own_message_without_a_client_id_keeps_a_delete_action) {
    Message stuck = test::storedText(QStringLiteral("m-stuck"), timeAt(0), test::kMe, QStringLiteral("stuck"));
    store({stuck});
    ChatTranscript& view = show();
    ASSERT_EQ(view.items().size(), 1);
    // The timeline marks the stored message failed, as a send that never got its client id back.
    EXPECT_NE(view.rowContent(QStringLiteral("m-stuck")), nullptr);
    ChatTranscript::RowSpec rowPlan = view.rowSpecAt(0);
    rowPlan.message.localStatus = LocalStatus::failed;
    rowPlan.message.clientMsgId.reset();
    auto* bubble = static_cast<DesktopMessageBubble*>(view.buildRowWidget(rowPlan, window.get()));
    EXPECT_TRUE(bubble->offersFailedActions());
    delete bubble;
}

TEST_F(TranscriptTest, an_own_row_changes_its_key_when_the_send_is_acknowledged) {
    storeHistory(10);
    ChatTranscript& view = show();
    timeline().trackPendingSend(Message::draft(test::kChat, test::kMe, QStringLiteral("c-1"), timeAt(10),
                                               {TextFragment{QStringLiteral("sending")}}),
                                QStringLiteral("tr-1"), uplink);
    test::frames(3);
    EXPECT_NE(list().rowWidget(QStringLiteral("msg-cm-c-1")), nullptr);

    Envelope ack = test::chatFrame("message.ack", {{"message_id", "m-acked"}});
    ack.traceId = QStringLiteral("tr-1");
    run(timeline().onAck(ack));
    test::frames(3);
    EXPECT_EQ(list().rowWidget(QStringLiteral("msg-cm-c-1")), nullptr);
    ASSERT_NE(view.rowWidget(QStringLiteral("m-acked")), nullptr);
    EXPECT_TRUE(view.isFollowing());
    EXPECT_EQ(view.newMessageCount(), 0);
}

/// The messages stored before the view opens: a history above the new ones, or none.
class TranscriptLandingTest : public TranscriptTest, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(History, TranscriptLandingTest, ::testing::Values(20, 0));

TEST_P(TranscriptLandingTest, messages_landing_in_one_turn_all_reach_the_rows_with_the_newest_at_the_bottom) {
    // Whether or not the chat had messages before, the new rows are built a few a frame, never a
    // view's worth in one frame.
    const int history = GetParam();
    storeHistory(history);
    ChatTranscript& view = show();
    // The new rows built, counted at every layout from the landing on.
    QList<int> builtAtLayout;
    const QMetaObject::Connection counting = QObject::connect(&list(), &VirtualList::laidOut, [&] {
        int built = 0;
        for (const VirtualList::BuiltRow& row : list().builtRows()) built += row.key.startsWith(QStringLiteral("msg-n"));
        builtAtLayout << built;
    });
    // A catch-up changes the timeline many times within one frame, a stored batch at once and
    // single messages; the rows take it at most once a frame, and what they end with is the
    // whole timeline.
    const auto arrival = [&](int i) {
        const QString id = QStringLiteral("n%1").arg(i);
        return test::chatFrame("message.send", test::textBody(id, QStringLiteral("new %1").arg(i)), QStringLiteral("usr_b"),
                               timeAt(history + i));
    };
    QList<Envelope> batch;
    for (int i = 0; i < 30; ++i) batch << arrival(i);
    std::vector<QCoro::Task<void>> arrivals;
    arrivals.push_back(timeline().onReceiveBatch(std::move(batch)));
    for (int i = 30; i < 60; ++i) arrivals.push_back(timeline().onReceive(arrival(i)));
    for (QCoro::Task<void>& landing : arrivals) run(std::move(landing));
    test::frames(3);

    ASSERT_EQ(timeline().state().items.size(), history + 60);
    EXPECT_EQ(view.items(), timeline().state().items);
    EXPECT_TRUE(view.isFollowing());
    EXPECT_EQ(view.newMessageCount(), 0);
    const QWidget* newest = view.rowWidget(QStringLiteral("n59"));
    ASSERT_NE(newest, nullptr);
    EXPECT_NEAR(newest->geometry().bottom() + 1, list().viewportHeight() - ChatTranscript::kBottomSpace, 1);

    // The newest rows came first, a few a frame; the rest of the view fills over the next frames
    // with the newest row held on the bottom edge, and ends with every row in view built, one
    // under the other.
    ASSERT_TRUE(test::waitUntil([&] {
        test::frames(1);
        const QWidget* row = view.rowWidget(QStringLiteral("n59"));
        EXPECT_TRUE(row && std::abs(row->geometry().bottom() + 1 - (list().viewportHeight() - ChatTranscript::kBottomSpace)) <= 1);
        return list().pacedRowsWaiting() == 0;
    }));
    test::frames(3);
    QObject::disconnect(counting);
    const QList<VirtualList::BuiltRow> rows = list().builtRows();
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_LE(rows.first().geometry.top(), 0) << "rows fill the view from its top edge";
    for (qsizetype i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].index, rows[i - 1].index + 1) << qPrintable(rows[i].key);
        EXPECT_EQ(rows[i].geometry.top(), rows[i - 1].geometry.bottom() + 1) << qPrintable(rows[i].key);
        EXPECT_EQ(rows[i].geometry.height(), list().rowWidget(rows[i].key)->height());
    }
    EXPECT_NEAR(view.rowWidget(QStringLiteral("n59"))->geometry().bottom() + 1,
                list().viewportHeight() - ChatTranscript::kBottomSpace, 1);
    // The first layout after the landing built a few of the new rows, not the view's worth, which
    // came over several layouts. How few depends on the clock (a frame's share, plus rows whose
    // content was kept, plus another share when building one row outlasts a frame on a busy
    // machine), so the bound is half the view's rows: a layout that built them all is the fault.
    EXPECT_GT(builtAtLayout.last(), 3 * ChatTranscript::kNewRowsPerFrame) << "the view holds more than three frames' share";
    const auto firstBuilt = std::find_if(builtAtLayout.cbegin(), builtAtLayout.cend(), [](int built) { return built > 0; });
    ASSERT_NE(firstBuilt, builtAtLayout.cend());
    EXPECT_LE(*firstBuilt, builtAtLayout.last() / 2);
    int growing = 0;
    for (qsizetype i = 1; i < builtAtLayout.size(); ++i) growing += builtAtLayout[i] > builtAtLayout[i - 1];
    EXPECT_GE(growing, 3);
}

TEST_F(TranscriptTest, each_row_kind_becomes_its_widget) {
    store({test::storedText(QStringLiteral("m-one"), timeAt(0))});
    ChatTranscript& view = show();
    ChatTranscript::RowSpec rowPlan = view.rowSpecAt(0);
    const auto build = [&](RowKind kind, std::optional<Json> metadata, bool isMine = false) {
        rowPlan.kind = kind;
        rowPlan.isMine = isMine;
        rowPlan.message.metadata = metadata ? std::optional<JsonValue>(JsonValue(*metadata)) : std::nullopt;
        return std::unique_ptr<QWidget>(view.buildRowWidget(rowPlan, nullptr));
    };
    EXPECT_TRUE(dynamic_cast<DesktopMessageBubble*>(build(RowKind::message, std::nullopt).get()));
    EXPECT_TRUE(dynamic_cast<SystemLinePill*>(
        build(RowKind::permissionResult, Json{{"kind", "permission_result"}, {"decision", "allow"}}).get()));
    EXPECT_TRUE(dynamic_cast<MediaPlaceholderBubble*>(build(RowKind::mediaPlaceholder, Json{{"from_history_sync", true}}).get()));
    EXPECT_TRUE(dynamic_cast<SystemLinePill*>(build(RowKind::systemNotice, Json{{"kind", "encrypted_unsupported"}}).get()));
    EXPECT_TRUE(dynamic_cast<SystemLinePill*>(build(RowKind::recallNotice, Json{{"kind", "recall_notice"}}, true).get()));
    const Json unknown{{"kind", "poll_closed"}, {"text", "The poll closed"}};
    const std::unique_ptr<QWidget> unsupported = build(RowKind::systemUnsupported, unknown);
    auto* pill = dynamic_cast<SystemLinePill*>(unsupported.get());
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->shownText(), splitLeadingStatusGlyph(resolveSystemText(unknown)).text);
}

TEST_F(TranscriptTest, in_selection_mode_a_click_on_a_row_toggles_it) {
    storeHistory(20);
    ChatTranscript& view = show();
    bool selecting = true;
    QSet<QString> selected{idAt(19)};
    QStringList toggled;
    view.setSelectionHook({.active = [&] { return selecting; },
                           .isSelected = [&](const QString& key) { return selected.contains(key); },
                           .toggle = [&](const QString& key) { toggled << key; }});
    QWidget* row = view.rowWidget(idAt(18));
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() / 2));
    EXPECT_EQ(toggled, QStringList{idAt(18)});
    test::saveSnapshot(*window, QStringLiteral("transcript_selection"));

    selecting = false;
    view.selectionChanged();
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(toggled.size(), 1) << "outside selection mode a click is the row's own";
}

TEST_F(TranscriptTest, text_selected_in_a_bubble_is_text_selected_in_the_chat) {
    store({test::storedText(QStringLiteral("m-text"), timeAt(0), QStringLiteral("usr_b"), QStringLiteral("hello world"))});
    ChatTranscript& view = show();
    auto* bubble = dynamic_cast<DesktopMessageBubble*>(view.rowContent(QStringLiteral("m-text")));
    ASSERT_NE(bubble, nullptr);
    ASSERT_NE(bubble->textBody(), nullptr);
    MarkdownTextBlock* text = bubble->textBody()->plain();
    ASSERT_NE(text, nullptr);
    const QPoint end(text->width() - 1, 8);
    QTest::mousePress(text, Qt::LeftButton, {}, QPoint(0, 8));
    QMouseEvent drag(QEvent::MouseMove, QPointF(end), QPointF(text->mapToGlobal(end)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(text, &drag);
    QTest::mouseRelease(text, Qt::LeftButton, {}, end);
    EXPECT_TRUE(*container->read(chatTextSelectionActiveProvider(test::kChat)));

    QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(2, 8));
    EXPECT_FALSE(*container->read(chatTextSelectionActiveProvider(test::kChat))) << "a click ends the selection";
}

TEST_F(TranscriptTest, a_long_caption_keeps_its_last_lines_in_its_row) {
    // The list sizes a row by its height at the list's width before the row is laid out; at 700
    // the captions wrap at the row's 0.85 cap, narrower than their own 760.
    const QStringList captions = {
        QStringLiteral("The view from the ridge on Sunday morning, before the clouds came in ").repeated(5),
        QString::fromUtf8("照片是上周末在湖边拍的，天气很好，大家玩得很开心。").repeated(5)};
    QList<Message> captioned;
    for (int i = 0; i < captions.size(); ++i) {
        Message message = test::storedText(idAt(i), timeAt(i), i == 0 ? QStringLiteral("usr_b") : test::kMe, captions[i]);
        MediaFragment picture;
        picture.kind = QStringLiteral("image");
        picture.name = QStringLiteral("ridge.png");
        picture.url = QStringLiteral("/media/ridge.png");
        message.fragments.prepend(picture);
        captioned << message;
    }
    store(captioned);
    for (const bool dark : {false, true}) {
        ThemeContext::instance().setTheme(dark ? AppTheme::desktopDarkTheme() : AppTheme::desktopLightTheme());
        show();
        // Narrowing the window after a wide one measures the rows again at a smaller cap.
        for (const int width : {1100, 640}) {
            window->resize(width, 900);
            test::frames(4);
        }
        const QList<AttachmentCaptionBubble*> shown = transcript->findChildren<AttachmentCaptionBubble*>();
        ASSERT_FALSE(shown.isEmpty());
        for (AttachmentCaptionBubble* caption : shown)
            EXPECT_GE(caption->height(), caption->heightForWidth(caption->width())) << "a caption is cut";
        test::saveSnapshot(*window, QStringLiteral("transcript_long_captions_") + QLatin1String(dark ? "dark" : "light"));
        window.reset();
    }
    ThemeContext::instance().setTheme(AppTheme::desktopLightTheme());
}

TEST_F(TranscriptTest, a_long_markdown_message_is_laid_out_as_far_as_it_shows_and_kept_while_scrolled_away) {
    // The newest message is 120 lines of code and a table of 100 rows: a costly text, which a
    // bubble still shows whole.
    QString text = QStringLiteral("The listing:\n\n```cpp\n");
    for (int i = 0; i < 120; ++i) text += QStringLiteral("auto value_%1 = compute(%1);\n").arg(i);
    text += QStringLiteral("```\n\n| # | name |\n|---|---|\n");
    for (int i = 0; i < 100; ++i) text += QStringLiteral("| %1 | row **%1** |\n").arg(i);
    ASSERT_GE(text.size(), ChatTranscript::kCostlyTextLength);
    ASSERT_LE(text.size(), kBubbleTextShownLength);
    QList<Message> history;
    for (int i = 0; i < 40; ++i) history << test::storedText(idAt(i), timeAt(i), QStringLiteral("usr_b"), QStringLiteral("short %1").arg(i));
    const QString longId = idAt(40);
    history << test::storedText(longId, timeAt(40), QStringLiteral("usr_b"), text);
    store(history);
    show();
    auto* bubble = qobject_cast<DesktopMessageBubble*>(transcript->rowContent(longId));
    ASSERT_NE(bubble, nullptr);
    auto* code = bubble->findChild<HighlightedCodeText*>();
    auto* table = bubble->findChild<MarkdownTableView*>();
    ASSERT_NE(code, nullptr);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(code->lineCount(), 120);
    EXPECT_LT(code->linesLaidOut(), 60) << "the code is measured without laying its lines out, and it is off screen";
    ASSERT_TRUE(test::waitUntil([&] { return table->complete(); }));
    EXPECT_EQ(table->rowCount(), 101);
    QWidget* row = transcript->rowWidget(longId);
    ASSERT_NE(row, nullptr);
    // The table's growth climbs the nested layouts one turn each before the list hears of it.
    EXPECT_TRUE(test::waitUntil([&] { return row->height() == row->heightForWidth(list().viewport()->width()); }))
        << "the row grew with its table";
    EXPECT_NEAR(list().offset(), list().maxExtent(), 1.0) << "and the view stayed at the bottom";

    // Scrolled into the middle of the code: only what shows is laid out.
    const int before = code->linesLaidOut();
    const int codeMiddle = code->mapTo(row, QPoint(0, code->height() / 2)).y();
    scrollTo(list().offset() - (row->height() - codeMiddle) + list().viewport()->height() / 2);
    EXPECT_LT(code->linesLaidOut() - before, 60);
    EXPECT_TRUE(test::waitUntil([&] { return code->visibleRegion().boundingRect().height() > 0; }));

    // Away and back: the same content comes back, not a new build of it.
    const QPointer<DesktopMessageBubble> built = bubble;
    scrollTo(list().minExtent());
    ASSERT_EQ(transcript->rowWidget(longId), nullptr);
    for (int i = 0; i < 60 && list().offset() < list().maxExtent() - 1; ++i) scrollTo(list().offset() + 600);
    ASSERT_NE(transcript->rowWidget(longId), nullptr);
    EXPECT_TRUE(built);
    EXPECT_EQ(transcript->rowContent(longId), built.data());
    test::saveSnapshot(*window, QStringLiteral("transcript_long_markdown"));
}

TEST_F(TranscriptTest, rows_a_scroll_brings_are_built_between_frames_and_rows_gone_far_are_let_go) {
    storeHistory();
    show();
    const qsizetype opened = timeline().state().items.size();
    const auto bubbles = [this] { return transcript->findChildren<DesktopMessageBubble*>(); };
    const auto builtMessages = [this] {
        int count = 0;
        for (const VirtualList::BuiltRow& row : list().builtRows()) count += row.key.startsWith(QStringLiteral("msg-"));
        return count;
    };
    // The view rests at the bottom, so the rows above the built ones are the next.
    ASSERT_TRUE(test::waitUntil([&] { return bubbles().size() >= builtMessages() + ChatTranscript::kAheadRows; }));
    QSet<QObject*> ready;
    for (DesktopMessageBubble* bubble : bubbles()) ready.insert(bubble);

    scrollTo(list().offset() - 300);
    for (const VirtualList::BuiltRow& row : list().builtRows()) {
        if (!row.key.startsWith(QStringLiteral("msg-"))) continue;
        EXPECT_TRUE(ready.contains(transcript->rowContent(row.key.mid(4)))) << qPrintable(row.key) << " was built in the frame";
    }

    // Far up and past older pages: what is kept stays near the built rows, it does not pile up.
    // Contents are kept for rows within twice the rows built ahead on either side of the built
    // ones, and a few costly ones besides; the built rows are counted as they are when the view
    // has settled, which on a busy machine is some turns after the last step.
    for (int i = 0; i < 40; ++i) scrollTo(list().offset() - 300);
    const auto bound = [&] { return builtMessages() + 4 * ChatTranscript::kAheadRows + int(ChatTranscript::kKeptContents); };
    EXPECT_TRUE(test::waitUntil([&] { return bubbles().size() <= bound(); })) << bubbles().size() << " bubbles for " << bound();
    // The pages asked for on the way are read on the database's worker: they land some turns later.
    EXPECT_TRUE(test::waitUntil([&] { return timeline().state().items.size() > opened; }))
        << "older pages came in on the way";
}

TEST_F(TranscriptTest, looks_in_light_and_dark_in_english_and_chinese) {
    storeHistory(120);
    struct Look {
        bool dark;
        const char* locale;
        const char* name;
    };
    int arrival = 200;
    for (const Look look : {Look{false, "en", "light_en"}, Look{true, "en", "dark_en"}, Look{false, "zh", "light_zh"},
                            Look{true, "zh", "dark_zh"}}) {
        ThemeContext::instance().setTheme(look.dark ? AppTheme::desktopDarkTheme() : AppTheme::desktopLightTheme());
        setActiveLocale(QLocale(QString::fromLatin1(look.locale)));
        ChatTranscript& view = show();
        run(view.locateFirstUnreadOnEntry(transcriptWatermark(timeAt(120 - 12))));
        test::frames(3);
        receive(QStringLiteral("new-") + QString::fromLatin1(look.name), timeAt(arrival++));
        EXPECT_EQ(view.newMessageCount(), 1);
        finishFades();
        test::saveSnapshot(*window, QStringLiteral("transcript_") + QString::fromLatin1(look.name));
        window.reset();
    }
    ThemeContext::instance().setTheme(AppTheme::desktopLightTheme());
    setActiveLocale(QLocale(QLocale::English));
}

}  // namespace
}  // namespace ostrel
