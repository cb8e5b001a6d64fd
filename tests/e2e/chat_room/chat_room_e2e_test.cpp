// Two installations with their chat rooms open against the stand-in service over loopback: what
// one writes shows in the other's transcript and is marked read, typing shows in the other's
// header, a recalled message leaves the other's transcript, an agent's streamed reply grows and
// settles, two selected messages go to a third chat through the real picker, and the launcher's
// details and files open and close under the pointer.
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/chat_ui_state_providers.h"
#include "app/core/providers/typing_notifier.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/markdown/markdown_view.h"
#include "app/features/chat/logic/mention_text_editing_controller.h"
#include "app/features/chat/logic/recall_notice_row.h"
#include "app/core/widgets/friend_multi_picker.h"
#include "app/features/chat/logic/forward_services.h"
#include "app/features/chat/presentation/launcher/conversation_launcher_grid.h"
#include "app/features/chat/presentation/media/attach_confirm_dialog.h"
#include "app/features/chat/presentation/media/conversation_files_page.h"
#include "app/features/chat/presentation/bubbles/bubble_text_body.h"
#include "app/features/chat/presentation/bubbles/message_bubble.h"
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "app/features/chat/presentation/room/row_spec.h"
#include "app/features/chat/presentation/room/forward_shape_badge.h"
#include "app/features/chat/presentation/room/selection_bar.h"
#include "app/features/chat/presentation/room/selection_controller.h"
#include "app/features/contacts/presentation/contact_picker_page.h"
#include "app/core/widgets/app_bar_actions.h"
#include "app/core/widgets/app_button.h"
#include "app/features/chat/presentation/room/chat_transcript.h"
#include "app/core/widgets/ink_response.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/framework/widgets/virtual_list.h"
#include "app/l10n/app_localizations.h"
#include "app/main/app_overrides.h"
#include "service/accounts/dev_accounts.h"
#include "service/realtime/realtime_hub.h"
#include "service/social/friendship_store.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/e2e/timeline/timeline_device.h"
#include "tests/support/ui_helpers.h"

#include <QLabel>
#include <QPointer>
#include <QPaintEvent>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

/// Remembers, for every widget, the size it last painted at: a row that shows what arrived has
/// painted its content at the content's present size.
class PaintProbe final : public QObject {
public:
    // Installed on the application object, the filter sees the events of every widget on the GUI
    // thread, so windows need no registration. Paints from before the probe was built are not
    // known to it.
    PaintProbe() { QCoreApplication::instance()->installEventFilter(this); }
    ~PaintProbe() override { QCoreApplication::instance()->removeEventFilter(this); }
    // False for a widget that has not painted since the probe was built, and for one resized after
    // its last paint: painted at 300x40 and now 300x60 fails until it paints again.
    bool paintedAsIs(const QWidget* widget) const {
        const auto painted = m_painted.constFind(widget);
        return painted != m_painted.cend() && *painted == widget->size();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The size is noted before the widget's own paint handler runs, and a later paint replaces
        // the earlier size, so the table holds the latest one.
        if (event->type() == QEvent::Paint && watched->isWidgetType())
            m_painted.insert(watched, static_cast<QWidget*>(watched)->size());
        // Returning true would swallow the event, and the widget under test would not paint at
        // all.
        return false;
    }

private:
    // The pointers serve only as lookup keys and are not dereferenced.
    QHash<const QObject*, QSize> m_painted;
};

/// One device's window with the chat's room.
struct RoomWindow {
    // The initialiser runs before the constructor body, so the canvas is there when the layout is
    // attached to it.
    std::unique_ptr<QWidget> window = makeKitCanvas();
    ChatRoomPage* page = nullptr;

    RoomWindow(ProviderContainer& container, ChatRoomArgs args) {
        // Building the layout on the window installs it there, and adding the page makes the
        // window its parent. The window therefore owns the page, and the page pointer is valid
        // just as long as the window.
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        page = new ChatRoomPage(container, std::move(args));
        layout->addWidget(page);
        // A fixed size keeps row widths and snapshots comparable from run to run.
        window->resize(760, 620);
        window->show();
    }
};

class ChatRoomE2e : public ::testing::Test {
protected:
    void SetUp() override {
        // The setting is shared by the whole process, so TearDown switches it back. With it on,
        // the tests need not sit through transitions; the launcher test turns it off for its own
        // steps.
        motion::setReducedMotion(true);
        fixture = std::make_unique<ServiceFixture>();
        service::createDevUser(fixture->service(), QStringLiteral("Ada"), QStringLiteral("usr_a"));
        service::createDevUser(fixture->service(), QStringLiteral("Bo"), QStringLiteral("usr_b"));
        service::makeFriends(fixture->service(), QStringLiteral("usr_a"), QStringLiteral("usr_b"));
        a = std::make_unique<TimelineDevice>(*fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a"));
        b = std::make_unique<TimelineDevice>(*fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b"));
        a->extraOverrides = widgetKitOverrides();
        // Only A forwards in these tests, so only A gets the desktop confirm dialog, which the
        // forwarding test looks for by type. The dialog is built on the container that reads the
        // provider.
        a->extraOverrides.push_back(forwardConfirmDialogProvider.overrideWith(
            [](Ref& ref) { return makeDesktopForwardConfirmDialog(ref.container()); }));
        b->extraOverrides = widgetKitOverrides();
        // One chat id serves both devices. The users, their friendship, the overrides and this
        // chat are all in place before either device starts.
        chat = fixture->service().realtime().ensureDirectChat(a->userId, b->userId);
        a->start();
        b->start();
        // Test bodies begin with both devices connected. If this fails, GoogleTest skips the test
        // body but still runs TearDown.
        ASSERT_TRUE(waitUntil(*fixture, [&] { return a->connected() && b->connected(); }));
    }
    void TearDown() override {
        // Rooms go first because each page was built on its device's container, and the devices go
        // before the fixture they were given by reference. The fixture itself is released with the
        // test object, after this method.
        roomB.reset();
        roomA.reset();
        b.reset();
        a.reset();
        motion::setReducedMotion(false);
    }

    // Both rooms share the session id, while the name and peer describe the other side as seen
    // from the viewing device: A's room is given Bo and usr_b, B's room Ada and usr_a.
    ChatRoomArgs argsFor(const QString& peer, const QString& name) const {
        ChatRoomArgs args;
        args.sessionId = chat;
        args.name = name;
        args.peerId = peer;
        return args;
    }
    void openRooms() {
        roomA = std::make_unique<RoomWindow>(*a->container, argsFor(b->userId, QStringLiteral("Bo")));
        roomB = std::make_unique<RoomWindow>(*b->container, argsFor(a->userId, QStringLiteral("Ada")));
        // The page may exist before its transcript does, so the wait ends only when both
        // transcripts can be used. Tests dereference transcript() right after this call.
        ASSERT_TRUE(waitUntil(*fixture, [&] { return roomA->page->transcript() && roomB->page->transcript(); }));
    }
    /// Types into a room's composer and sends, as Enter does.
    void write(RoomWindow& room, const QString& text) {
        // Goes through the page's own composer and send path, so the local row, its
        // acknowledgement and the delivery are all exercised. setText replaces whatever the
        // composer held.
        room.page->composerText().setText(text);
        room.page->sendMessage();
    }
    // Finds a message this device wrote by its text. Rows with an empty id are passed over, so a
    // result has an id that can be looked up on the other device. The pointer leads into the
    // timeline's own items, so callers copy the id at once and do not keep the pointer across a
    // wait. With equal texts the first match wins.
    const Message* ownMessage(TimelineDevice& device, const QString& text) {
        for (const Message& m : device.timeline(chat).state().items)
            if (m.senderId == device.userId && !m.id.isEmpty() && textOfFirst(m) == text) return &m;
        return nullptr;
    }
    // Takes the first text fragment and ignores later ones. A message with none, such as one
    // carrying only a file, gives an empty string.
    static QString textOfFirst(const Message& m) {
        for (const Fragment& f : m.fragments)
            if (const TextFragment* t = f.as<TextFragment>()) return t->text;
        return {};
    }

    // Declared first so that it is destroyed last: members fall in reverse order, and the devices
    // and rooms depend on it.
    std::unique_ptr<ServiceFixture> fixture;
    std::unique_ptr<TimelineDevice> a;
    std::unique_ptr<TimelineDevice> b;
    std::unique_ptr<RoomWindow> roomA;
    std::unique_ptr<RoomWindow> roomB;
    QString chat;
};

TEST_F(ChatRoomE2e, a_message_reaches_the_open_room_typing_shows_and_a_recall_leaves_it) {
    openRooms();
    const AppLocalizations& l10n = activeAppLocalizations();
    // Opening the room has made this chat the active one in A's container.
    EXPECT_EQ(*a->container->read(activeChatProvider), chat);

    write(*roomA, QStringLiteral("Hello Bo"));
    ASSERT_TRUE(waitUntil(*fixture, [&] { return ownMessage(*a, QStringLiteral("Hello Bo")) != nullptr; }));
    // The id is copied because the items can change while later waits let events through.
    const QString id = ownMessage(*a, QStringLiteral("Hello Bo"))->id;
    ASSERT_TRUE(waitUntil(*fixture, [&] { return roomB->page->transcript()->rowWidget(id) != nullptr; }))
        << "B's open room shows it";
    const int readsBefore = int(b->sent(QStringLiteral("message.read")).size());
    (void)readsBefore;

    // B's composer reports typing; A's header says so until the entry expires.
    roomB->page->composerText().setText(QStringLiteral("Hi A"));
    ASSERT_TRUE(waitUntil(*fixture, [&] { return roomA->page->header()->statusLabel()->text() == l10n.chatPeerTyping(); }));
    // Taken before B sends, while A's header still shows the typing text.
    saveSnapshot(*roomA->window, QStringLiteral("room_e2e_direct_typing"));
    roomB->page->sendMessage();
    ASSERT_TRUE(waitUntil(*fixture, [&] { return ownMessage(*b, QStringLiteral("Hi A")) != nullptr; }));
    // The id read from B's own timeline is looked up in A's transcript, so the row found there is
    // this very message and not just one with the same text.
    const QString reply = ownMessage(*b, QStringLiteral("Hi A"))->id;
    ASSERT_TRUE(waitUntil(*fixture, [&] { return roomA->page->transcript()->rowWidget(reply) != nullptr; }));
    saveSnapshot(*roomB->window, QStringLiteral("room_e2e_direct"));

    // A recalls its message: it leaves B's transcript.
    EXPECT_EQ(runTask(a->timeline(chat).sendRecall(id)), RecallOutcome::ok);
    // The timeline is checked before the widget, so a failure tells whether the recall did not
    // reach B's state or reached it without the transcript following.
    ASSERT_TRUE(waitUntil(*fixture, [&] { return b->timeline(chat).state().itemById(id) == nullptr; }));
    ASSERT_TRUE(waitUntil(*fixture, [&] { return roomB->page->transcript()->rowWidget(id) == nullptr; }));
}

TEST_F(ChatRoomE2e, what_arrives_in_an_open_room_is_laid_out_and_painted_without_any_input) {
    // Nothing here clicks, moves or types into either window: the arrivals alone must reach the
    // screen. Own sends are acknowledged among them (rows change keys), and one is a long
    // Markdown message.
    openRooms();
    // Built after the rooms open but before the first message, so the paints of every arriving row
    // are recorded.
    PaintProbe probe;
    QString longCode = QStringLiteral("```cpp\n");
    // arg() replaces both places of %1 at once, so 3 gives "int v3 = f(3);". Eighty such lines and
    // a table of forty rows meet a window only 620 high, which tests a tall row as well as short
    // ones.
    for (int i = 0; i < 80; ++i) longCode += QStringLiteral("int v%1 = f(%1);\n").arg(i);
    longCode += QStringLiteral("```\n\n| # | name |\n|---|---|\n");
    for (int i = 0; i < 40; ++i) longCode += QStringLiteral("| %1 | r%1 |\n").arg(i);
    const QStringList texts{QStringLiteral("first of a burst"), QStringLiteral("**second**, in Markdown\n- a\n- b"),
                            longCode, QStringLiteral("the last one, short")};
    // The references stay valid because room A is kept open for the whole test. Rows are another
    // matter and are looked up again in each poll.
    ChatTranscript& transcript = *roomA->page->transcript();
    VirtualList& list = *transcript.list();
    for (const QString& text : texts) {
        // Each arrives with A's own reply in flight, whose row changes its key when acknowledged.
        write(*roomB, text);
        // Twelve characters are enough to tell the replies apart: the first one reads "reply to
        // first of a b".
        write(*roomA, QStringLiteral("reply to ") + text.left(12));
        // Cut to forty characters so that a failure on the long message does not print all of it.
        const std::string shown = text.left(40).toStdString();
        QString id;
        ASSERT_TRUE(waitUntil(*fixture, [&] {
            // Both sides are trimmed because the long text ends in a newline, and the match should
            // not hang on whether sending keeps it. The sender check leaves out A's replies. The
            // id is captured by reference, so it is filled in for the steps after the wait.
            for (const Message& m : a->timeline(chat).state().items)
                if (m.senderId == b->userId && textOfFirst(m).trimmed() == text.trimmed()) id = m.id;
            return !id.isEmpty();
        })) << shown;
        // Laid out: built, measured for the list's width, and placed where the rows end.
        ASSERT_TRUE(waitUntil(*fixture, [&] {
            // The row is looked up afresh in every poll, as it is null until built. Equality with
            // heightForWidth at the viewport's width shows that the height was measured for the
            // present width and is not left from an earlier one.
            QWidget* row = transcript.rowWidget(id);
            return row && row->isVisible() && row->height() > 0 &&
                   row->height() == row->heightForWidth(list.viewport()->width());
        })) << shown << ": the row is built and measured";
        // And painted at that size, with its text.
        QWidget* content = transcript.rowContent(id);
        ASSERT_NE(content, nullptr);
        // The row widget wraps the content, and only the bubble inside it has a text body. The
        // cast also shows that the message became an ordinary bubble and not some other kind of
        // row.
        auto* bubble = qobject_cast<DesktopMessageBubble*>(content);
        ASSERT_NE(bubble, nullptr) << shown;
        ASSERT_NE(bubble->textBody(), nullptr) << shown;
        // Waits for a paint at the current size, so a body that painted early and then grew does
        // not pass. This is an EXPECT, so the remaining texts are still tried after a failure.
        EXPECT_TRUE(waitUntil(*fixture, [&] { return probe.paintedAsIs(bubble->textBody()); })) << shown << ": painted";
    }
    // All of it is in; the view follows the newest row, which sits on screen above the bottom space.
    ASSERT_TRUE(waitUntil(*fixture, [&] { return a->timeline(chat).state().items.size() == 2 * texts.size(); }));
    ASSERT_TRUE(waitUntil(*fixture, [&] {
        // The last built row is the end spacer, so the newest message is the one before it, and
        // fewer than two rows means no message is built yet. QRect::bottom() is top + height - 1,
        // hence the + 1: in a viewport 500 high with a bottom space of 20, the newest row must
        // have bottom() 479.
        const QList<VirtualList::BuiltRow> rows = list.builtRows();
        if (rows.size() < 2) return false;
        const VirtualList::BuiltRow& newest = rows[rows.size() - 2];
        return newest.key == ChatTranscript::listKeyOf(msgRowKeyId(a->timeline(chat).state().items.last())) &&
               newest.geometry.bottom() + 1 == list.viewportHeight() - ChatTranscript::kBottomSpace;
    })) << "the newest row rests at the bottom";
    EXPECT_TRUE(transcript.isFollowing());
    // The list may build rows beyond the viewport's edge, and Qt sends those no paint, so only
    // rows that meet the viewport are checked. The end spacer is left out because it shows no
    // message.
    for (const VirtualList::BuiltRow& row : list.builtRows())
        if (row.geometry.intersects(list.viewport()->rect()) && row.key != QStringLiteral("chat-transcript-end"))
            EXPECT_TRUE(probe.paintedAsIs(list.rowWidget(row.key))) << row.key.toStdString() << " is painted as laid out";
    saveSnapshot(*roomA->window, QStringLiteral("room_e2e_arrivals_without_input"));
}

TEST_F(ChatRoomE2e, opening_the_room_marks_what_arrived_read) {
    ASSERT_TRUE(waitUntil(*fixture, [&] { return a->timeline(chat).state().seeded; }));
    // Only A's room is opened, not both through openRooms(), so that B receives the message with
    // no room to read it in.
    roomA = std::make_unique<RoomWindow>(*a->container, argsFor(b->userId, QStringLiteral("Bo")));
    ASSERT_TRUE(waitUntil(*fixture, [&] { return roomA->page->transcript(); }));
    write(*roomA, QStringLiteral("Are you there?"));
    ASSERT_TRUE(waitUntil(*fixture, [&] { return ownMessage(*a, QStringLiteral("Are you there?")) != nullptr; }));
    // The message must have reached B before the next check. Otherwise "no read sent" would hold
    // merely because nothing had arrived.
    ASSERT_TRUE(waitUntil(*fixture, [&] { return !b->timeline(chat).state().items.isEmpty(); }));
    EXPECT_TRUE(b->sent(QStringLiteral("message.read")).isEmpty());
    ASSERT_TRUE(waitUntil(*fixture, [&] { return b->container->read(chatListProvider).state().hasRow(chat); }))
        << "the chat list knows the chat";
    roomB = std::make_unique<RoomWindow>(*b->container, argsFor(a->userId, QStringLiteral("Ada")));
    // The only change since the empty check above is that B's room was opened, so the read frame
    // is owed to the room and not to the arrival.
    ASSERT_TRUE(waitUntil(*fixture, [&] { return !b->sent(QStringLiteral("message.read")).isEmpty(); }))
        << "B's room marks the chat read once its timeline is there";
    EXPECT_EQ(b->sent(QStringLiteral("message.read")).last().chatId, chat);
}

TEST_F(ChatRoomE2e, an_agent_reply_grows_in_the_open_room_and_settles_as_markdown) {
    service::createDevAgent(fixture->service(), b->userId, QStringLiteral("Helper"), QStringLiteral("usr_h"));
    service::makeFriends(fixture->service(), b->userId, QStringLiteral("usr_h"));
    const QString agentChat = fixture->service().realtime().ensureDirectChat(b->userId, QStringLiteral("usr_h"));
    // The agent is a bare realtime device with no room of its own. The test writes its frames by
    // hand and so decides when each piece of the reply goes out.
    RealtimeDevice agent(*fixture, QStringLiteral("usr_h"), QStringLiteral("dev-h"));
    agent.start();
    ASSERT_TRUE(waitUntil(*fixture, [&] { return agent.ws().isConnected(); }));
    ChatRoomArgs args;
    args.sessionId = agentChat;
    args.name = QStringLiteral("Helper");
    args.isAgent = true;
    args.peerId = QStringLiteral("usr_h");
    roomB = std::make_unique<RoomWindow>(*b->container, args);
    ASSERT_TRUE(waitUntil(*fixture, [&] { return roomB->page->transcript(); }));

    // Wraps a payload in the envelope these frames share and moves the clock on afterwards. The
    // trace id is made of the event and the time, so without the step two message.add frames could
    // carry the same one: sent at 1000 and 1010 they are t-message.add-1000 and
    // t-message.add-1010.
    const auto send = [&](const char* event, Json payload) {
        const qint64 now = fixture->scheduler().nowMs();
        agent.ws().sendUplink(frame(QString::fromLatin1(event), std::move(payload),
                                    {{"trace_id", QStringLiteral("t-%1-%2").arg(QString::fromLatin1(event)).arg(now)},
                                     {"emitted_at", now},
                                     {"chat_id", agentChat},
                                     {"chat_type", "direct"},
                                     {"to", {{"id", agentChat}, {"type", "direct"}}}}));
        fixture->fakeScheduler().advance(10ms);
    };
    // Gives an empty string both while r1 is unknown and while it has no text fragment yet, so the
    // waits below need no null check.
    const auto replyText = [&]() -> QString {
        const Message* m = b->timeline(agentChat).state().itemById(QStringLiteral("r1"));
        return m ? textOfFirst(*m) : QString();
    };
    // The reply opens with no fragments at sequence 0. Each message.add then carries the next
    // sequence number and only the new piece of text, and message.done ends the stream.
    send("message.created", {{"message_id", "r1"},
                             {"streaming", {{"status", "streaming"}, {"sequence", 0}}},
                             {"message", {{"body", {{"fragments", Json::array()}}}}}});
    ASSERT_TRUE(waitUntil(*fixture, [&] { return roomB->page->transcript()->rowWidget(QStringLiteral("r1")) != nullptr; }))
        << "the streamed reply opens a row";
    // The row is already on screen at this point, so the text has to grow inside an existing row
    // and does not arrive with a new one.
    send("message.add", {{"message_id", "r1"},
                         {"streaming", {{"status", "streaming"}, {"sequence", 1}}},
                         {"fragments", Json::array({{{"kind", "text"}, {"delta", "**Plan**\n\n- pack"}}})}});
    ASSERT_TRUE(waitUntil(*fixture, [&] { return replyText() == QStringLiteral("**Plan**\n\n- pack"); }));
    // Sent only after the first piece was seen, which makes the growth visible step by step. The
    // delta starts with its own newline, so "- pack" followed by it gives two list items.
    send("message.add", {{"message_id", "r1"},
                         {"streaming", {{"status", "streaming"}, {"sequence", 2}}},
                         {"fragments", Json::array({{{"kind", "text"}, {"delta", "\n- travel"}}})}});
    ASSERT_TRUE(waitUntil(*fixture, [&] { return replyText() == QStringLiteral("**Plan**\n\n- pack\n- travel"); }))
        << "the reply grows";
    send("message.done", {{"message_id", "r1"}});
    // The text alone cannot show that the stream ended, because message.done adds none. The status
    // is what changes.
    ASSERT_TRUE(waitUntil(*fixture, [&] {
        const Message* m = b->timeline(agentChat).state().itemById(QStringLiteral("r1"));
        return m && m->streaming.status == StreamingStatus::done;
    })) << "and settles";
    // Looks at the widgets, which may follow the state a few turns later. A MarkdownTextBlock
    // among the children shows that the reply is laid out as Markdown and not as plain text.
    ASSERT_TRUE(waitUntil(*fixture, [&] {
        QWidget* content = roomB->page->transcript()->rowContent(QStringLiteral("r1"));
        return content && !content->findChildren<MarkdownTextBlock*>().isEmpty();
    })) << "shown as Markdown";
    // Lets pending layout and painting run before the picture is taken.
    frames(3);
    saveSnapshot(*roomB->window, QStringLiteral("room_e2e_agent_reply"));
}

TEST_F(ChatRoomE2e, two_selected_messages_go_to_a_third_chat_through_the_picker) {
    service::createDevUser(fixture->service(), QStringLiteral("Cy"), QStringLiteral("usr_c"));
    service::makeFriends(fixture->service(), a->userId, QStringLiteral("usr_c"));
    const QString third = fixture->service().realtime().ensureDirectChat(a->userId, QStringLiteral("usr_c"));
    // The forward needs both chats known to A: the one the messages come from and the one the
    // picker has to offer.
    ASSERT_TRUE(waitUntil(*fixture, [&] {
        const ChatListState& chats = a->container->read(chatListProvider).state();
        return chats.hasRow(chat) && chats.hasRow(third);
    }));
    openRooms();
    write(*roomA, QStringLiteral("first to pass on"));
    write(*roomA, QStringLiteral("second to pass on"));
    // Selection works by message id, so both messages need one before they can be selected.
    ASSERT_TRUE(waitUntil(*fixture, [&] {
        return ownMessage(*a, QStringLiteral("first to pass on")) && ownMessage(*a, QStringLiteral("second to pass on"));
    }));
    const QString first = ownMessage(*a, QStringLiteral("first to pass on"))->id;
    const QString second = ownMessage(*a, QStringLiteral("second to pass on"))->id;
    RoomSelectionController& selection = *roomA->page->selection();
    // Entering selection mode already selects the first message, so only the second is toggled.
    // Toggling the first as well would take it out again.
    selection.enterSelection(first);
    selection.toggleSelected(second);
    frames(2);
    ASSERT_NE(roomA->page->selectionBar(), nullptr);
    // The badge fades in; show it as it settles.
    for (ForwardShapeBadge* badge : roomA->window->findChildren<ForwardShapeBadge*>())
        if (badge->switcher()->transition()) badge->switcher()->transition()->setCurrentTime(ForwardShapeBadge::kFadeMs);
    saveSnapshot(*roomA->window, QStringLiteral("room_e2e_selection"));
    // The click on the bar's button starts the same path a user takes. Nothing is handed to the
    // picker by the test.
    QTest::mouseClick(roomA->page->selectionBar()->forwardButton(), Qt::LeftButton);

    ContactPickerPage* picker = nullptr;
    ASSERT_TRUE(waitUntil(*fixture, [&] {
        // The page can appear before its rows, so both are awaited. The pointer set here is used
        // after the wait, while the sheet is still open.
        picker = roomA->window->findChild<ContactPickerPage*>();
        return picker && picker->body()->rowFor(third);
    })) << "the real picker offers the third chat";
    QTest::mouseClick(picker->body()->rowFor(third), Qt::LeftButton);
    frames(2);
    // The confirm button may sit in the footer or in the bar, and the footer one is taken when
    // there is one. The casts give both branches of the conditional the same type.
    QAbstractButton* confirm = picker->footerConfirm() ? static_cast<QAbstractButton*>(picker->footerConfirm())
                                                       : static_cast<QAbstractButton*>(picker->barConfirm());
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(waitUntil(*fixture, [&] {
        // The click sits inside the poll because the dialog comes up some turns after the picker
        // is confirmed, and the visibility check skips it before it shows and after it hides. The
        // wait itself ends on the selection alone.
        if (auto* dialog = roomA->window->findChild<DesktopAttachConfirmDialog*>(); dialog && dialog->isVisible())
            QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
        return !selection.active();
    })) << "a dispatched forward ends the selection";
    // Two messages go as one merged transcript file.
    ASSERT_TRUE(waitUntil(*fixture, [&] {
        // Looks in A's own timeline of the third chat for a media fragment whose name ends in .md.
        // Requiring the sent status matters, because A's local copy can be listed before the
        // service has taken it. The name is optional, and a file without one simply does not
        // match.
        for (const Message& m : a->timeline(third).state().items)
            for (const Fragment& f : m.fragments)
                if (const MediaFragment* file = f.as<MediaFragment>();
                    file && file->name.value_or(QString()).endsWith(QStringLiteral(".md")) && m.localStatus == LocalStatus::sent)
                    return true;
        return false;
    })) << "the merged messages arrive in the third chat";
    EXPECT_TRUE(a->timeline(chat).state().itemById(first)) << "forwarding keeps the originals";
}

TEST_F(ChatRoomE2e, the_launchers_details_and_files_open_and_close_under_a_resting_pointer) {
    // As a user does it, with the transitions on: the pointer presses "more", then a tile, and
    // rests there while the popover fades out. No details page is installed in this build, so the
    // popover goes with nothing over it; the files sheet then opens and closes.
    openRooms();
    // Switched on only after the rooms are open, so that just the popover and the sheet are
    // animated.
    motion::setReducedMotion(false);
    QWidget& window = *roomA->window;
    // Gives the grid only once its route has no transition left, and null while it is missing or
    // still moving. A click sent earlier could fall on a tile that is not yet in its final place.
    const auto settled = [&window] {
        auto* grid = window.findChild<ConversationLauncherGrid*>();
        OverlayRoute* route = grid ? OverlayRoute::of(grid) : nullptr;
        return route && !route->transition() ? grid : nullptr;
    };
    // The press has to land on the ink inside the entry, not on the entry's outer widget. Null
    // means the grid does not offer the action, which the caller asserts on.
    const auto tileOf = [](ConversationLauncherGrid* grid, ConversationLauncherAction action) -> QWidget* {
        for (const ConversationLauncherGrid::Entry& entry : grid->entries())
            if (entry.action == action) return entry.widget->findChild<InkResponse*>();
        return nullptr;
    };
    // Each round waits until the old grid is gone, so the next search cannot find the popover that
    // is fading out.
    for (const ConversationLauncherAction action : {ConversationLauncherAction::profile, ConversationLauncherAction::files}) {
        clickAsUser(roomA->page->header()->moreButton());
        ASSERT_TRUE(waitUntil([&] { return settled() != nullptr; })) << int(action);
        // A QPointer turns null when its object is deleted, so the wait at the end of the round
        // proves that the grid was destroyed and not merely hidden.
        QPointer<ConversationLauncherGrid> grid = settled();
        QWidget* tile = tileOf(grid, action);
        ASSERT_NE(tile, nullptr) << int(action);
        clickAsUser(tile);
        ASSERT_TRUE(waitUntil([&] { return grid.isNull(); })) << int(action);
    }
    QPointer<ConversationFilesPage> files;
    ASSERT_TRUE(waitUntil([&] { return (files = window.findChild<ConversationFilesPage*>()) != nullptr; }));
    // Closes the sheet through its route, as it is the route that owns the way out. The page is
    // deleted some turns later, which the next wait observes.
    OverlayRoute::of(files)->close();
    EXPECT_TRUE(waitUntil([&] { return files.isNull(); }));
    // Two more frames give a popover the chance to come back, which the next line rules out.
    frames(2);
    EXPECT_EQ(window.findChild<ConversationLauncherGrid*>(), nullptr);
    motion::setReducedMotion(true);
}

TEST_F(ChatRoomE2e, gallery_the_room_in_light_and_dark_in_english_and_chinese) {
    struct Look {
        bool dark;
        const char* locale;
        const char* name;
    };
    // Room A stays open through all four looks and serves only to write. Room B is built anew for
    // each look.
    roomA = std::make_unique<RoomWindow>(*a->container, argsFor(b->userId, QStringLiteral("Bo")));
    ASSERT_TRUE(waitUntil(*fixture, [&] { return roomA->page->transcript(); }));
    write(*roomA, QStringLiteral("Here are the notes from today."));
    write(*roomA, QStringLiteral("**Agenda**\n- budget\n- travel"));
    // Both messages are in B's timeline before its first room is built, so every snapshot shows
    // the same two.
    ASSERT_TRUE(waitUntil(*fixture, [&] { return b->timeline(chat).state().items.size() == 2; }));
    for (const Look look : {Look{false, "en", "light_en"}, Look{true, "en", "dark_en"}, Look{false, "zh", "light_zh"},
                            Look{true, "zh", "dark_zh"}}) {
        // Theme and language are set before the room is built, so the room comes up in them and is
        // not switched while open.
        ThemeContext::instance().setTheme(look.dark ? AppTheme::desktopDarkTheme() : AppTheme::desktopLightTheme());
        setActiveLocale(QLocale(QString::fromLatin1(look.locale)));
        roomB = std::make_unique<RoomWindow>(*b->container, argsFor(a->userId, QStringLiteral("Ada")));
        ASSERT_TRUE(waitUntil(*fixture, [&] { return roomB->page->transcript() && roomB->page->transcript()->list()->builtRows().size() >= 2; }));
        // Only "zh" begins with z, so the first letter is enough to pick the draft. The text is
        // read as UTF-8 because the Chinese literal is not Latin-1.
        roomB->page->composerText().setText(QString::fromUtf8(look.locale[0] == 'z' ? "好的，我看一下" : "Thanks, looking now"));
        frames(3);
        saveSnapshot(*roomB->window, QStringLiteral("room_e2e_") + QString::fromLatin1(look.name));
        // Closed before the next look is set, so no room of B's has to follow the change.
        roomB.reset();
    }
    // Both settings are shared by the process, and the loop ends in dark Chinese, so they are put
    // back for the tests that follow.
    ThemeContext::instance().setTheme(AppTheme::desktopLightTheme());
    setActiveLocale(QLocale(QLocale::English));
}

}  // namespace
}  // namespace ostrel::test
