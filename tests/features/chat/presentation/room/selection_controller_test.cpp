// The chat room's multi-selection over a real timeline: the zip notice once per crossing of ten
// attachments, Escape only while selecting, deleting with its confirmation and snack, forwarding
// with the chat's facts, and the transcript's text-selection flag.
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/composer_draft_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/dialog_frame.h"
#include "app/features/chat/logic/send_services.h"
#include "app/features/chat/presentation/room/selection_controller.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/l10n/app_localizations.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/features/chat/logic/timeline/timeline_test_support.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

namespace ostrel::test {
namespace {

/// The room page stand-in: records the keys that reach it past the selection.
class SelectionTestPage final : public QWidget {
public:
    using QWidget::QWidget;
    // Keys in order of arrival. The list stays empty when the selection consumes the key itself.
    QList<int> keysReached;

protected:
    // The base handler is not called: it would ignore the event and send it on to the parent,
    // whereas here the key's journey ends at the page.
    void keyPressEvent(QKeyEvent* event) override { keysReached << event->key(); }
};

// Adds the images to a stored text message, numbering them so that no two share a name or URL:
// ("m-5", 2000, 5) gets m-5-0.png to m-5-4.png.
Message messageWithImages(const QString& id, qint64 at, int images) {
    Message m = storedText(id, at);
    for (int i = 0; i < images; ++i) {
        MediaFragment media;
        media.kind = QStringLiteral("image");
        media.url = QStringLiteral("/files/%1-%2.png").arg(id).arg(i);
        media.name = QStringLiteral("%1-%2.png").arg(id).arg(i);
        m.fragments.append(media);
    }
    return m;
}

// Puts a real RoomSelectionController over a stored timeline and a shown page. Snacks and stickers
// are fakes, and forwarding is replaced by a function that records its arguments, so tests drive
// the controller and then read the timeline, the snacks, the open dialog or the recorded forward.
class SelectionControllerTest : public TimelineTest {
protected:
    void addOverrides(std::vector<Override>& overrides) override {
        // The provider and the fixture share one fake, which is how snackTexts() sees what the
        // controller showed.
        overrides.push_back(appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)));
        overrides.push_back(stickerCatalogProvider.overrideWithValue(std::shared_ptr<StickerCatalog>(stickers)));
        // Deleting moves the chat list's last message; a list without the service keeps it local.
        overrides.push_back(chatListProvider.overrideWith([this](Ref& ref) {
            ChatListNotifier::Deps deps;
            deps.scheduler = scheduler;
            return std::make_unique<ChatListNotifier>(ref, std::move(deps));
        }));
    }
    void SetUp() override {
        TimelineTest::SetUp();
        motion::setReducedMotion(true);
        // The image counts are chosen around the limit of ten: 6 + 5 = 11 crosses it, while 6 + 2
        // = 8 and 5 + 2 = 7 do not. The times rise in list order, so this is also the timeline
        // order the tests expect.
        store({messageWithImages("m-6", 1000, 6), messageWithImages("m-5", 2000, 5), messageWithImages("m-2", 3000, 2),
               storedText("t-1", 4000), storedText("t-2", 5000), storedText("t-3", 6000)});
        open();
        window = makeKitCanvas();
        auto* layout = new QVBoxLayout(window.get());
        page = new SelectionTestPage(window.get());
        page->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(page);
        window->resize(480, 360);
        // Focus checks need an active window, since QApplication::focusWidget() is null without
        // one. A fatal failure in SetUp also keeps the test body from running.
        ASSERT_TRUE(showActive(*window));
        // The chat is passed as a function that reads the fixture's field, so a test can assign
        // another chat after the controller has been built.
        selection = new RoomSelectionController(*container, kChat, page, [this] { return chat; },
                                                [this](PageContext, ProviderContainer*, QList<Message> messages,
                                                       ForwardMessagesOptions options) -> QCoro::Task<bool> {
                                                    // Records the call and reports success but leaves
                                                    // onDispatched alone, so a test can look at the
                                                    // selection before and after it calls that itself.
                                                    forwarded = messages;
                                                    forwardOptions = options;
                                                    co_return true;
                                                });
        // Lets a test show that a key or call altered nothing, by comparing the count before and
        // after.
        QObject::connect(selection, &RoomSelectionController::changed, [this] { ++changes; });
    }
    void TearDown() override {
        // The window goes first, so the page is gone before the base fixture takes down what the
        // page was built on.
        window.reset();
        motion::setReducedMotion(false);
        TimelineTest::TearDown();
    }

    QStringList snackTexts() const {
        QStringList texts;
        for (const auto& s : snacks->snacks) texts << s.message;
        return texts;
    }
    // Reads the provider's state on each call, so a result taken after a deletion shows the
    // timeline as it is then.
    QStringList timelineIds() {
        QStringList ids;
        for (const Message& m : container->read(messageProvider(kChat)).state().items) ids << m.id;
        return ids;
    }
    // The dialog on top of the page's overlay stack, or null when the stack is empty or its top
    // holds something other than a DialogFrame.
    DialogFrame* dialog() {
        OverlayRoute* top = OverlayStack::of(page)->top();
        return top ? qobject_cast<DialogFrame*>(top->content()) : nullptr;
    }
    // Needs an open dialog, as dialog() is dereferenced unchecked; callers assert it first. The
    // separator keeps the texts of neighbouring labels from running together into a false match.
    QString dialogText() {
        QStringList texts;
        for (QLabel* label : dialog()->findChildren<QLabel*>()) texts << label->text();
        return texts.join(QLatin1Char('|'));
    }
    // Waits for the dialog, clicks button 1 to confirm or button 0 to decline, then lets the
    // asynchronous work and the following frames finish. The assertion inside leaves only this
    // helper, not the calling test.
    void answerDialog(bool confirm) {
        frames(2);
        ASSERT_TRUE(dialog());
        QTest::mouseClick(dialog()->actions()->buttons()[confirm ? 1 : 0], Qt::LeftButton);
        settle();
        frames(2);
    }
    QStringList idsOf(const QList<Message>& messages) {
        QStringList ids;
        for (const Message& m : messages) ids << m.id;
        return ids;
    }

    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::shared_ptr<fakes::FakeStickerCatalog> stickers = std::make_shared<fakes::FakeStickerCatalog>();
    std::unique_ptr<QWidget> window;
    // A plain pointer: the page is a child of the window and is destroyed with it in TearDown.
    SelectionTestPage* page = nullptr;
    RoomSelectionController* selection = nullptr;
    // The facts handed to the controller: name, peer id and whether it is a group. The forwarding
    // test replaces them for each case.
    RoomSelectionChat chat{QStringLiteral("Bea"), QStringLiteral("usr_b"), false};
    QList<Message> forwarded;
    std::optional<ForwardMessagesOptions> forwardOptions;
    int changes = 0;
    const AppLocalizations& texts = lookupAppLocalizations(u"en");
};

TEST_F(SelectionControllerTest, the_zip_notice_shows_once_per_crossing_of_ten_attachments) {
    // The argument is the limit of ten, not the number selected, so the same text is expected at
    // 11 attachments and in every later crossing.
    const QString notice = texts.chatForwardZipNotice(10);
    selection->enterSelection("m-6");
    selection->toggleSelected("m-5");  // 6 + 5 crosses 10
    EXPECT_EQ(snackTexts(), QStringList{notice});
    // Two messages with 6 + 5 = 11 attachments, and the shape has moved to zipped.
    EXPECT_EQ(selection->barState(), (SelectionBarState{2, 11, BatchForwardShape::zipped}));

    selection->toggleSelected("m-5");  // back to 6: re-armed
    selection->toggleSelected("m-5");
    EXPECT_EQ(snackTexts(), (QStringList{notice, notice}));
    // The total goes from 11 to 13 without having dropped to ten or below, so no second crossing
    // takes place.
    selection->toggleSelected("m-2");  // still over: not again
    EXPECT_EQ(snackTexts().size(), 2);

    selection->toggleSelected("m-2");  // 11 is still over ten: stays shown
    selection->toggleSelected("m-2");
    EXPECT_EQ(snackTexts().size(), 2);

    selection->exitSelection();  // a new selection starts armed
    // Leaving at 13 must not carry the shown state over: 5 alone is under the limit, and adding 6
    // makes 11 and brings the third notice.
    selection->enterSelection("m-5");
    selection->toggleSelected("m-6");
    EXPECT_EQ(snackTexts().size(), 3);
    // m-5 was picked first here, so this order can only come from the timeline, not from the
    // picking.
    EXPECT_EQ(idsOf(selection->selectedMessages()), (QStringList{"m-6", "m-5"})) << "in timeline order";
}

TEST_F(SelectionControllerTest, escape_ends_selection_and_is_left_to_the_page_otherwise) {
    selection->enterSelection("t-1");
    // Gives the selection's focus node time to take the focus before it is checked.
    frames(2);
    ASSERT_TRUE(selection->active());
    EXPECT_EQ(QApplication::focusWidget(), selection->focusNode());
    EXPECT_EQ(selection->focusNode()->objectName(), "chat-selection-mode");
    // Tests the Tab bit alone, so the node may still accept focus from code or by other means.
    EXPECT_EQ(selection->focusNode()->focusPolicy() & Qt::TabFocus, 0) << "skipped by Tab";

    // Sent to whatever holds the focus, as a real key press would be, and not to a widget picked
    // by the test.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(selection->active());
    EXPECT_TRUE(selection->selectedKeys().isEmpty());
    // Escape was used up by ending the selection; had it also reached the page, one press would
    // act twice.
    EXPECT_TRUE(page->keysReached.isEmpty());

    // Outside selection mode the key goes on to the page, and nothing changes.
    const int before = changes;
    // The selection has ended, so the node is focused by hand. The key then starts at the same
    // place as before and has to travel up to the page.
    selection->focusNode()->setFocus();
    QTest::keyClick(selection->focusNode(), Qt::Key_Escape);
    EXPECT_EQ(page->keysReached, QList<int>{Qt::Key_Escape});
    EXPECT_EQ(changes, before);
    // The return value tells the caller whether Escape was used; with no selection active it is
    // not.
    EXPECT_FALSE(selection->handleEscape());
}

TEST_F(SelectionControllerTest, deleting_the_selection_confirms_and_counts_in_the_snack) {
    struct Case {
        QStringList keys;
        const char* snack;
    };
    // Both cases work on the same timeline, so the second starts without t-1. Of the six stored
    // messages 1 + 3 are deleted, which leaves the two checked after the loop.
    for (const Case& c : {Case{{"t-1"}, "Deleted 1 message"}, Case{{"t-2", "t-3", "m-2"}, "Deleted 3 messages"}}) {
        // The snacks of the previous case would otherwise still be in the list compared below.
        snacks->snacks.clear();
        selection->enterSelection(c.keys.first());
        for (qsizetype i = 1; i < c.keys.size(); ++i) selection->toggleSelected(c.keys[i]);

        // Declining leaves everything as it was.
        selection->deleteSelected();
        frames(2);
        ASSERT_TRUE(dialog());
        EXPECT_TRUE(dialogText().contains(texts.chatDeleteMessagesConfirm(c.keys.size())));
        answerDialog(false);
        EXPECT_TRUE(selection->active());
        // Keys stay in picking order, unlike selectedMessages(): m-2 is the oldest of the second
        // case but was picked last and is still last.
        EXPECT_EQ(selection->selectedKeys(), c.keys);

        // Declining kept the selection, so the same call can ask again without picking the
        // messages anew.
        selection->deleteSelected();
        answerDialog(true);
        EXPECT_FALSE(selection->active());
        EXPECT_EQ(snackTexts(), QStringList{QString::fromUtf8(c.snack)});
        for (const QString& key : c.keys) EXPECT_FALSE(timelineIds().contains(key)) << key.toStdString();
    }
    EXPECT_EQ(timelineIds(), (QStringList{"m-6", "m-5"}));
}

TEST_F(SelectionControllerTest, deleting_one_message_confirms_without_a_snack) {
    // Called without entering selection mode: the message is named by its key and nothing needs to
    // be selected.
    selection->deleteSingle("t-2");
    frames(2);
    ASSERT_TRUE(dialog());
    EXPECT_TRUE(dialogText().contains(texts.chatDeleteMessageConfirm()));
    answerDialog(false);
    EXPECT_TRUE(timelineIds().contains("t-2"));

    selection->deleteSingle("t-2");
    answerDialog(true);
    EXPECT_FALSE(timelineIds().contains("t-2"));
    EXPECT_TRUE(snackTexts().isEmpty());
}

TEST_F(SelectionControllerTest, forwarding_passes_the_chat_and_ends_selection_once_dispatched) {
    struct Case {
        RoomSelectionChat chat;
        bool selfChat;
    };
    // A chat counts as the self chat only when the peer is the user and it is not a group. The
    // last case has kMe as its peer but is a group, so the expected answer is false.
    for (const Case& c : {Case{{"Bea", "usr_b", false}, false},
                          Case{{"Me", kMe, false}, true},
                          Case{{"Hikers", {}, true}, false},
                          Case{{"Odd group", kMe, true}, false}}) {
        chat = c.chat;
        // Cleared so that the assertion below proves this case's forward ran, not the one before
        // it.
        forwardOptions.reset();
        selection->enterSelection("t-3");
        // Picked newest first, t-3 and then t-1, so the expected t-1, t-3 shows that forwarding
        // follows the timeline.
        selection->toggleSelected("t-1");
        selection->forwardSelected();
        settle();
        ASSERT_TRUE(forwardOptions) << c.chat.name.toStdString();
        EXPECT_EQ(idsOf(forwarded), (QStringList{"t-1", "t-3"}));
        EXPECT_EQ(forwardOptions->isSelfChat, c.selfChat) << c.chat.name.toStdString();
        EXPECT_EQ(forwardOptions->isGroup, c.chat.isGroup);
        EXPECT_EQ(forwardOptions->sessionName, c.chat.name);
        EXPECT_EQ(forwardOptions->peerId, c.chat.peerId);
        // The picker was not left yet: selection holds until the forward is dispatched.
        EXPECT_TRUE(selection->active());
        forwardOptions->onDispatched();
        EXPECT_FALSE(selection->active());
    }
}

TEST_F(SelectionControllerTest, selected_transcript_text_sets_the_chat_flag_unless_blank) {
    struct Case {
        std::optional<QString> text;
        bool active;
    };
    // Each false case follows a true one, so the flag has to be actively cleared; a flag that was
    // merely never set would not pass. No value stands for no selected text.
    for (const Case& c : {Case{QStringLiteral("see you"), true}, Case{QStringLiteral(" \n\t "), false},
                          Case{QStringLiteral("x"), true}, Case{std::nullopt, false}}) {
        selection->onTextSelectionChanged(c.text);
        EXPECT_EQ(*container->read(chatTextSelectionActiveProvider(kChat)), c.active) << c.text.value_or("<none>").toStdString();
    }
}

}  // namespace
}  // namespace ostrel::test
