// The chat room's composer: what a send carries, the key order (picker, paste, Enter with Shift
// and during an input method's composition), Ctrl+V with an image and with text, "Paste image"
// with nothing to stage, a paste held back until a composition ends, the stop button while the
// agent thinks, the height handle, the staged files and the folder compression of the chat's
// drafts, the emoji and sticker picker with the collected stickers' menu, and screenshots.
#include "app/core/shell/desktop_layout_prefs.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/anchored_card.h"
#include "app/core/widgets/context_menu_view.h"
#include "app/core/widgets/emoji_picker.h"
#include "app/core/widgets/resize_handles.h"
#include "app/core/widgets/sticker_widgets.h"
#include "app/core/widgets/status_marks.h"
#include "app/features/chat/logic/agent_thinking.h"
#include "app/features/chat/logic/pending_asks.h"
#include "app/features/chat/presentation/composer_glyphs.h"
#include "app/features/chat/presentation/media/composer_attachment_tray.h"
#include "app/features/chat/presentation/room/input_bar.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/stickers/sticker_stores.h"
#include "app/features/chat/logic/composer_layout_notifier.h"
#include "app/framework/state/state_provider.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/chat/presentation/composer_window.h"
#include "tests/support/fakes/fake_shell_services.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QToolButton>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <array>
#include <tuple>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Drives a real DesktopInputBar in a shown window and checks what it does through its callbacks,
// the providers it reads and writes, and the text controller it shares. The DesktopInputBar tests
// build an InputBarWindow, change its state through apply() or a provider, send Qt events to the
// field and let frames pass before they assert. The two providers here are the tests' switches:
// the fixture's overrides watch them, so setting one in the container reaches the bar like a
// change of the app's own. Counters and lists in the fixture record what the bar asked the room to
// do.
const StateProvider<bool> inputBarTestAgentThinking{QStringLiteral("inputBarTestAgentThinking"), [](Ref&) { return false; }};
const StateProvider<QList<PendingAsk>> inputBarTestAsks{QStringLiteral("inputBarTestAsks"),
                                                        [](Ref&) { return QList<PendingAsk>{}; }};

/// A window holding the bar of chat "c1", with recording snacks and menus.
struct InputBarWindow {
    // Declared first so that it is destroyed last: the preferences file lies in this directory and
    // must not outlive it.
    QTemporaryDir dir;
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::shared_ptr<fakes::FakeContextMenuService> menus = std::make_shared<fakes::FakeContextMenuService>();
    // Must stay above the preferences, which are built from a reference to it.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(dir.filePath(QStringLiteral("preferences.json")), *scheduler);
    // Must follow the snacks, menus, scheduler and preferences, because the initializer reads all
    // four through `this` while the members are still being built.
    ProviderContainer container{[this] {
        std::vector<Override> overrides = widgetKitOverrides();
        // The kit brings its own overrides for snacks and menus. They are taken out before the
        // recording ones go in, so that each of the two targets has a single override.
        std::erase_if(overrides, [](const Override& o) {
            return o.target() == &appSnackServiceProvider || o.target() == &contextMenuServiceProvider;
        });
        overrides.push_back(appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)));
        overrides.push_back(contextMenuServiceProvider.overrideWithValue(std::shared_ptr<ContextMenuService>(menus)));
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        overrides.push_back(preferencesStoreProvider.overrideWithValue(preferences));
        // The chat id is ignored, so the switch makes the agent of any chat think. Which chat the
        // bar asks about is decided by thinkingChatId in the state.
        overrides.push_back(agentThinkingProvider.overrideWith(
            [](Ref& ref, const QString&) { return *ref.watch(inputBarTestAgentThinking); }));
        overrides.push_back(pendingAsksProvider.overrideWith([](Ref& ref) { return *ref.watch(inputBarTestAsks); }));
        return overrides;
    }()};
    // Lent to the bar by reference, so it has to outlive the window. Tests write to it directly to
    // set text or a selection without key events.
    MentionTextEditingController text;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // Not owned here: adding it to the window's layout makes it a child of the window, and it goes
    // with it.
    DesktopInputBar* bar = nullptr;

    int sends = 0;
    int stops = 0;
    int manages = 0;
    int filePicks = 0;
    QStringList stickers;
    QStringList collectedSent;
    QStringList collected;
    QList<bool> originals;
    // The answer onPasteImage gives. True means an image was staged; false makes Ctrl+V fall back
    // to the clipboard's text and makes the menu's "Paste image" show a snack.
    bool pasteStagesImage = false;
    int pasteAsks = 0;
    // Empty unless a test sets it; the callback then returns false and the key goes on to the
    // bar's own handling.
    std::function<bool(QKeyEvent*)> pickerKeys;
    // The state the bar was last given, plus any edits since. Changing a field has no effect on
    // the bar until apply() is called.
    DesktopInputBarState state;

    // Sets up the process-wide motion setting and the current user before the bar exists, then
    // hands the bar its callbacks and first state before the window is shown. A test therefore
    // starts with a laid-out, active window for chat "c1" and no callback counted.
    explicit InputBarWindow(QSize size = {640, 220}) {
        motion::setReducedMotion(true);
        setCurrentUserId(container, QStringLiteral("me"));
        DesktopInputBarCallbacks callbacks;
        callbacks.onSend = [this] { ++sends; };
        callbacks.onStop = [this] { ++stops; };
        callbacks.onSendOriginalChanged = [this](bool value) { originals.append(value); };
        callbacks.onManageStickers = [this] { ++manages; };
        callbacks.onPickFile = [this] { ++filePicks; };
        callbacks.screenshotHotkeyLabel = []() -> QCoro::Task<QString> { co_return QString::fromUtf8("⌃⇧A"); };
        callbacks.onSendSticker = [this](const QString& pack, const QString& id) { stickers.append(pack + '.' + id); };
        callbacks.onSendCollectedSticker = [this](const QString& file) { collectedSent.append(file); };
        callbacks.collectedStickers = [this] { return collected; };
        callbacks.onPickerNavKey = [this](QKeyEvent* event) { return pickerKeys && pickerKeys(event); };
        callbacks.onPasteImage = [this]() -> QCoro::Task<bool> {
            ++pasteAsks;
            co_return pasteStagesImage;
        };
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The stretch takes the free space above, so the bar sits at the bottom edge and a taller
        // composer grows upwards.
        layout->addStretch(1);
        bar = new DesktopInputBar(container, text, std::move(callbacks));
        layout->addWidget(bar);
        state.chatId = QStringLiteral("c1");
        state.hintText = activeAppLocalizations().chatComposerSendTo(QStringLiteral("Ann"));
        apply();
        QPalette colours = window->palette();
        colours.setColor(QPalette::Window, ThemeContext::instance().palette().desktopPane);
        window->setPalette(colours);
        window->setAutoFillBackground(true);
        window->resize(size);
        window->show();
        // A widget has keyboard focus only in the active window, and the emoji test checks that
        // focus comes back to the field.
        QApplication::setActiveWindow(window.get());
        test::frames(3);
    }
    // The window goes first by hand. Left to the members' order, the lists, pickerKeys and the
    // state would be gone before the bar whose callbacks reach into them. Reduced motion is
    // process-wide and is switched back for the tests that follow.
    ~InputBarWindow() {
        window.reset();
        motion::setReducedMotion(false);
    }

    void apply() { bar->setState(state); }
    // Replaces the whole draft of the chat rather than adding to it, so an empty list clears the
    // tray.
    void stage(QList<PickedFileHandle> files) {
        container.set(chatComposerAttachmentDraftProvider(state.chatId), std::move(files));
        test::frames(2);
    }
    QList<PickedFileHandle> staged() { return *container.read(chatComposerAttachmentDraftProvider(state.chatId)); }
    // A value puts the chat into folder compression; nullopt ends it.
    void setZip(std::optional<ComposerZipProgress> zip) {
        container.set(chatComposerZipProgressProvider(state.chatId), std::move(zip));
        test::frames(2);
    }
    QPlainTextEdit* field() const { return bar->field(); }
    void type(const QString& keys) {
        QTest::keyClicks(field(), keys);
        test::frames(2);
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(field(), key, modifiers);
        test::frames(2);
    }
    // Sends composing text with no commit string, which opens or updates a composition and leaves
    // it open. Key clicks alone can't do this.
    void preedit(const QString& composing) {
        QInputMethodEvent event(composing, {});
        QCoreApplication::sendEvent(field(), &event);
        test::frames(1);
    }
    // The event has a commit string and an empty preedit, so it replaces the composing text and
    // ends the composition in one step.
    void commit(const QString& committed) {
        QInputMethodEvent event;
        event.setCommitString(committed);
        QCoreApplication::sendEvent(field(), &event);
        test::frames(2);
    }
    // Enough for the stop button only when the state also has thinkingChatId and canStop set and
    // the composer is empty.
    void setThinking(bool thinking) {
        container.set(inputBarTestAgentThinking, thinking);
        test::frames(2);
    }
    /// Runs the trailing slot's scale-and-fade to its end.
    void settleTrailing() {
        QVariantAnimation& animation = bar->trailingSwitch().animation();
        // Jumps to the last frame instead of waiting in real time. With no animation running this
        // is skipped, so the call does no harm at rest.
        if (animation.state() == QAbstractAnimation::Running) animation.setCurrentTime(animation.duration());
        test::frames(1);
    }
};

TEST(ComposerMessageBody, blank_text_sends_nothing_and_a_blank_tail_after_a_mention_is_dropped) {
    // Spaces, a line break and a tab together still count as blank, and the result is no body at
    // all rather than an empty one.
    MentionTextEditingController blank(QStringLiteral("  \n\t "));
    EXPECT_FALSE(composerMessageBody(blank).has_value());

    MentionTextEditingController plain(QStringLiteral("  hello there \n"));
    const std::optional<ComposerMessageBody> plainBody = composerMessageBody(plain);
    ASSERT_TRUE(plainBody.has_value());
    EXPECT_EQ(plainBody->text, QStringLiteral("hello there"));
    EXPECT_FALSE(plainBody->hasMentions());

    // insertMention leaves "@Ann " with the caret after the space: the space is a text fragment
    // of its own, which must not travel.
    MentionTextEditingController mentionOnly;
    mentionOnly.insertMention(0, QStringLiteral("Ann"), QStringLiteral("u1"));
    const std::optional<ComposerMessageBody> onlyBody = composerMessageBody(mentionOnly);
    ASSERT_TRUE(onlyBody.has_value());
    // One fragment for "@Ann ": the mention itself. A second one would be the blank tail.
    ASSERT_EQ(onlyBody->fragments.size(), 1);
    EXPECT_NE(onlyBody->fragments[0].as<MentionFragment>(), nullptr);
    EXPECT_EQ(onlyBody->mentions.size(), 1);

    MentionTextEditingController inText(QStringLiteral("hi "));
    inText.insertMention(3, QStringLiteral("Bob"), QStringLiteral("u2"));
    // Inserting at 3 gives "hi @Bob ", 8 characters. Adding the 7 of "see you" puts the caret at
    // 15, the end of the text.
    inText.setValue(ComposerTextValue::collapsed(inText.text() + QStringLiteral("see you"), int(inText.text().size()) + 7));
    const std::optional<ComposerMessageBody> inTextBody = composerMessageBody(inText);
    ASSERT_TRUE(inTextBody.has_value());
    ASSERT_EQ(inTextBody->fragments.size(), 3);
    const TextFragment* tail = inTextBody->fragments[2].as<TextFragment>();
    ASSERT_NE(tail, nullptr);
    // The space after the mention stays when words follow it. Only a tail that is blank throughout
    // is dropped; trimming this one would glue "see you" to the name.
    EXPECT_EQ(tail->text, QStringLiteral(" see you"));
}

TEST(DesktopInputBar, enter_sends_only_composed_text_and_shift_enter_breaks_the_line) {
    InputBarWindow w;
    w.press(Qt::Key_Return);
    EXPECT_EQ(w.sends, 0);
    EXPECT_EQ(w.text.text(), QString()) << "Enter on an empty composer inserts no newline";

    w.type(QStringLiteral("   "));
    // Key_Enter is the keypad's key and Key_Return the main one; both have to go through the same
    // send check.
    w.press(Qt::Key_Enter);
    EXPECT_EQ(w.sends, 0);
    EXPECT_EQ(w.text.text(), QStringLiteral("   ")) << "spaces stay where they are";

    // Set through the controller, so the frames below give the field time to take it over before a
    // key arrives.
    w.text.setText(QStringLiteral("hello"));
    test::frames(2);
    w.press(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(w.sends, 0);
    EXPECT_EQ(w.text.text(), QStringLiteral("hello\n"));

    w.press(Qt::Key_Return);
    EXPECT_EQ(w.sends, 1);
    EXPECT_EQ(w.text.text(), QStringLiteral("hello\n")) << "the room clears the text, not the bar";

    // Held keys repeat: Enter neither sends again nor breaks lines, Ctrl+V does not paste natively.
    w.text.setText({});
    QGuiApplication::clipboard()->setText(QStringLiteral("clip"));
    for (const auto& [key, modifiers, glyph] : {std::tuple{Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")},
                                                std::tuple{Qt::Key_V, Qt::ControlModifier, QStringLiteral("v")}}) {
        // Built by hand because QTest::keyClick has no way to mark a key press as auto-repeat.
        QKeyEvent held(QEvent::KeyPress, key, modifiers, glyph, /*autorep=*/true);
        QCoreApplication::sendEvent(w.field(), &held);
    }
    // A paste finishes later than its key press, so a few frames pass before the test concludes
    // that nothing was inserted.
    test::frames(3);
    EXPECT_EQ(w.sends, 1);
    EXPECT_EQ(w.pasteAsks, 0);
    EXPECT_EQ(w.text.text(), QString());

    // An open picker takes Enter for its selection.
    w.pickerKeys = [](QKeyEvent* event) { return event->key() == Qt::Key_Return; };
    w.press(Qt::Key_Return);
    EXPECT_EQ(w.sends, 1);
}

// The first Enter belongs to the input method: "a" plus the composing "ni" becomes "ani". Only the
// next one, with no composition open, is a send.
TEST(DesktopInputBar, enter_during_a_composition_commits_it_and_sends_nothing) {
    InputBarWindow w;
    w.type(QStringLiteral("a"));
    w.preedit(QStringLiteral("ni"));
    ASSERT_TRUE(w.bar->binding()->isComposing());
    w.press(Qt::Key_Return);
    EXPECT_EQ(w.sends, 0);
    EXPECT_FALSE(w.bar->binding()->isComposing());
    EXPECT_EQ(w.text.text(), QStringLiteral("ani")) << "committed as typed, no newline";

    w.press(Qt::Key_Return);
    EXPECT_EQ(w.sends, 1);
}

TEST(DesktopInputBar, ctrl_v_stages_an_image_or_replaces_the_selection_with_text) {
    InputBarWindow w;
    // The clipboard holds text throughout, so the first paste shows that a staged image wins over
    // text that could have been inserted.
    QGuiApplication::clipboard()->setText(QStringLiteral("world"));

    w.pasteStagesImage = true;
    w.text.setText(QStringLiteral("hello"));
    test::frames(2);
    w.press(Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(test::waitUntil([&] { return w.pasteAsks == 1; }));
    // The callback has been asked, but its answer is handled afterwards. The extra frames would
    // let a wrong text insertion show up.
    test::frames(3);
    EXPECT_EQ(w.text.text(), QStringLiteral("hello")) << "a staged image inserts no text";

    w.pasteStagesImage = false;
    // The selection from 6 to 11 covers "there". Pasting "world" over it gives "hello world" with
    // the caret at 6 + 5 = 11 and nothing selected.
    w.text.setValue(ComposerTextValue{QStringLiteral("hello there"), 6, 11});
    test::frames(2);
    w.press(Qt::Key_V, Qt::ControlModifier);
    // The bar asks for an image first and inserts text only after the answer is false, so the
    // result has to be waited for.
    ASSERT_TRUE(test::waitUntil([&] { return w.text.text() == QStringLiteral("hello world"); }));
    EXPECT_EQ(w.text.value().selectionBase, 11);
    EXPECT_EQ(w.text.value().selectionExtent, 11);
}

TEST(DesktopInputBar, a_paste_during_a_composition_lands_after_the_committed_text) {
    InputBarWindow w;
    QGuiApplication::clipboard()->setText(QStringLiteral("!"));
    w.type(QStringLiteral("ab"));
    w.preedit(QStringLiteral("ha"));
    // The image question is asked at once, even while composing. Only the text that follows from
    // its answer is held back.
    w.press(Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(test::waitUntil([&] { return w.pasteAsks == 1; }));
    test::frames(3);
    EXPECT_TRUE(w.bar->binding()->isComposing());
    EXPECT_FALSE(w.text.text().contains(QLatin1Char('!'))) << "nothing is written into a composition";

    // Ends the composition with "哈" in place of the composing "ha". The held "!" then goes in
    // after it, giving "ab哈!" and not "ab!哈".
    w.commit(QStringLiteral("哈"));
    ASSERT_TRUE(test::waitUntil([&] { return w.text.text().contains(QLatin1Char('!')); }));
    EXPECT_EQ(w.text.text(), QStringLiteral("ab哈!"));
    // The controller and the field each hold the text; checking both shows that the late paste
    // left them in step.
    EXPECT_EQ(w.field()->toPlainText(), QStringLiteral("ab哈!"));
}

TEST(DesktopInputBar, the_stop_button_shows_while_the_agent_thinks_and_typing_brings_send_back) {
    InputBarWindow w;
    // Chat and permission are set while the agent is still idle, so the next check proves that
    // these two alone don't bring up the stop button.
    w.state.thinkingChatId = QStringLiteral("c1");
    w.state.canStop = true;
    w.apply();
    EXPECT_FALSE(w.bar->showsStop()) << "an idle agent leaves the send button";

    w.setThinking(true);
    ASSERT_TRUE(w.bar->showsStop());
    EXPECT_EQ(w.bar->trailingSwitch().real(), 0.0) << "the stop button scales and fades in";
    // Moves the switch from 0 to 1, so that the stop button is fully shown before its visibility
    // is checked and it is clicked.
    w.settleTrailing();
    EXPECT_EQ(w.bar->trailingSwitch().real(), 1.0);
    auto* pulse = w.bar->findChild<ActivityPulse*>(QStringLiteral("trailing-stop"));
    ASSERT_NE(pulse, nullptr);
    EXPECT_TRUE(pulse->isVisible());
    EXPECT_TRUE(pulse->isActive());
    // The send button stays in the widget tree while stop is shown and is only hidden, so it can
    // still be found by name.
    EXPECT_FALSE(w.bar->findChild<QWidget*>(QStringLiteral("trailing-send"))->isVisible());
    QTest::mouseClick(w.bar->trailingButton(), Qt::LeftButton);
    EXPECT_EQ(w.stops, 1);

    // Text in the composer outranks stopping: the same slot turns back to send although the agent
    // still thinks.
    w.type(QStringLiteral("x"));
    EXPECT_FALSE(w.bar->showsStop());
    ComposerActionIcon* send = w.bar->trailingButton();
    EXPECT_EQ(send->objectName(), QStringLiteral("trailing-send"));
    EXPECT_TRUE(send->isEnabled());
    EXPECT_EQ(send->toolTip(), activeAppLocalizations().chatSendEnter());
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_EQ(w.sends, 1);

    // Removes the single "x". With the composer empty and the agent still thinking, stop returns
    // without any new state.
    w.press(Qt::Key_Backspace);
    EXPECT_TRUE(w.bar->showsStop());

    // Without the room's permission to stop there is only the (disabled) send button.
    w.state.canStop = false;
    w.apply();
    EXPECT_FALSE(w.bar->showsStop());
    // The composer is empty and no file is staged, so the send button shows but can't be used.
    EXPECT_FALSE(w.bar->trailingButton()->isEnabled());
}

// The thinking switch stays off throughout, so a Stop seen here comes from the open ask alone. It
// takes an ask of kind agentAsk whose chat matches thinkingChatId; either one missing leaves send
// in place.
TEST(DesktopInputBar, stop_stays_on_offer_while_the_agent_waits_for_an_answer_on_its_card) {
    InputBarWindow w;
    w.state.thinkingChatId = QStringLiteral("c1");
    w.state.canStop = true;
    w.apply();
    struct Case {
        const char* name;
        PendingAsk ask;
        bool stop;
    };
    const Case cases[] = {
        {"a card of this chat's agent", {QStringLiteral("k1"), PendingAskKind::agentAsk, QStringLiteral("c1"), 1}, true},
        {"a card in another chat", {QStringLiteral("k2"), PendingAskKind::agentAsk, QStringLiteral("c2"), 1}, false},
        {"a permission request", {QStringLiteral("p1"), PendingAskKind::permission, QStringLiteral("c1"), 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the whole list, so each case is judged with exactly one ask open.
        w.container.set(inputBarTestAsks, QList<PendingAsk>{c.ask});
        test::frames(2);
        EXPECT_EQ(w.bar->showsStop(), c.stop);
    }
    // Answered: the card leaves the open asks, and with it the Stop.
    w.container.set(inputBarTestAsks, QList<PendingAsk>{cases[0].ask});
    test::frames(2);
    ASSERT_TRUE(w.bar->showsStop());
    w.container.set(inputBarTestAsks, QList<PendingAsk>{});
    test::frames(2);
    EXPECT_FALSE(w.bar->showsStop());
}

TEST(InputBarHeightDrag, drags_save_a_height_or_give_back_the_natural_one) {
    struct Case {
        std::optional<double> saved;
        double measured;
        QList<double> moves;
        std::optional<double> expected;
        const char* what;
    };
    // Moves are steps that add up, positive ones downwards and shrinking. From 120, steps of 30
    // and 50 give 40, under 48, so no height is saved. From a natural 56, a step of -5 gives 61,
    // still under 64 and not saved; a further -10 gives 71, which is.
    const std::array<Case, 6> cases{{
        {120, 56, {30, 50}, std::nullopt, "dragged down below 48"},
        {120, 56, {30, 30}, 60, "a saved height may shrink under 64 (the store clamps it)"},
        {std::nullopt, 56, {-5}, std::nullopt, "a natural composer stays natural under 64"},
        {std::nullopt, 56, {-5, -10}, 71, "and saves once the drag passes 64"},
        {std::nullopt, 0, {-2}, 66, "nothing measured starts from 64"},
        {200, 56, {-50, -80}, 330, "dragging up grows from the saved height"},
    }};
    for (const Case& c : cases) {
        InputBarHeightDrag drag;
        // A measured 0 in the table means that no measurement exists and is passed on as nullopt.
        drag.begin(c.saved, c.measured > 0 ? std::optional<double>(c.measured) : std::nullopt);
        std::optional<double> last;
        for (double move : c.moves) last = drag.update(move);
        // Only the result of the last step is compared; what the earlier steps returned is not
        // checked.
        EXPECT_EQ(last, c.expected) << c.what;
    }
}

TEST(DesktopInputBar, the_height_handle_saves_clamped_heights_and_resets_below_48) {
    // Taller than the default window, so that the composer has room to reach its maximum height.
    InputBarWindow w({640, 520});
    DesktopInputBarHeight& height = w.container.read(desktopInputBarHeightProvider);
    HorizontalResizeHandle* handle = w.bar->heightHandle();
    // Drags the handle by dy, negative being up. It moves 3 pixels first and then to the full
    // distance, so the handle sees a movement in two steps and not one leap.
    const auto drag = [&](int dy) {
        const QPoint from = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(handle, from + QPoint(0, dy > 0 ? 3 : -3));
        QTest::mouseMove(handle, from + QPoint(0, dy));
        QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, from + QPoint(0, dy));
        test::frames(3);
    };

    // Taken with an empty field before any drag, for comparison once the saved height is gone.
    const int natural = w.bar->composerBox()->height();
    // 400 pixels up is more than the maximum allows, so the stored height and the box both stop at
    // kMax.
    drag(-400);
    ASSERT_TRUE(height.state().has_value());
    EXPECT_EQ(*height.state(), DesktopInputBarHeight::kMax);
    EXPECT_EQ(w.bar->composerBox()->height(), int(DesktopInputBarHeight::kMax));

    drag(200);
    ASSERT_TRUE(height.state().has_value());
    EXPECT_EQ(*height.state(), 103);
    w.text.setText(QStringLiteral("one\ntwo\nthree\nfour\nfive"));
    test::frames(2);
    EXPECT_EQ(w.bar->composerBox()->height(), 103) << "a saved height holds whatever the text";
    EXPECT_FALSE(test::saveSnapshot(*w.window, QStringLiteral("input_bar_saved_height")).isEmpty());
    // The natural height depends on the text, so the five lines have to go before the box can be
    // compared with the height of the empty composer.
    w.text.setText({});
    test::frames(2);

    // 60 pixels down from 103 passes below 48, which is the reset and not a very small saved
    // height.
    drag(60);
    EXPECT_FALSE(height.state().has_value()) << "below 48 the composer takes its natural height";
    EXPECT_EQ(w.bar->composerBox()->height(), natural);
    // The reset removes the stored key as well; a leftover value would bring the old height back
    // when the preferences are next read.
    EXPECT_FALSE(w.preferences->contains(DesktopInputBarHeight::key));
}

TEST(DesktopInputBar, the_action_row_follows_the_saved_layout_and_a_folder_compression_takes_the_attach_slot) {
    InputBarWindow w;
    EXPECT_NE(w.bar->actionIcon(ComposerActionId::quickPhrases), nullptr);
    EXPECT_NE(w.bar->actionIcon(ComposerActionId::emoji), nullptr);
    ComposerActionIcon* attach = w.bar->actionIcon(ComposerActionId::attach);
    ASSERT_NE(attach, nullptr);
    EXPECT_EQ(attach->objectName(), QStringLiteral("composer-icon-attach"));
    EXPECT_EQ(w.bar->actionIcon(ComposerActionId::screenshot), nullptr) << "the default layout keeps three inline";

    // One more inline place brings the screenshot action into the row beside the three of the
    // default layout.
    ComposerLayout four;
    four.inlineCount = 4;
    w.container.read(composerLayoutProvider).apply(four);
    test::frames(2);
    ASSERT_NE(w.bar->actionIcon(ComposerActionId::screenshot), nullptr);
    EXPECT_EQ(w.bar->actionIcon(ComposerActionId::screenshot)->objectName(), QStringLiteral("composer-icon-screenshot"));

    ComposerZipProgress zip;
    zip.folderName = QStringLiteral("photos");
    // One of four files gives the ring a fraction of 0.25. The batch numbers, 2 of 3, appear only
    // in the tooltip.
    zip.processed = 1;
    zip.total = 4;
    zip.batchIndex = 2;
    zip.batchCount = 3;
    zip.cancelToken = std::make_shared<ZipCancelToken>();
    w.setZip(zip);
    // Looked up again after each change, so the test doesn't depend on the bar keeping the same
    // icon widget.
    attach = w.bar->actionIcon(ComposerActionId::attach);
    ASSERT_NE(attach, nullptr);
    auto* ring = attach->findChild<ComposerZipProgressGlyph*>();
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->fraction(), 0.25);
    EXPECT_EQ(attach->toolTip(), activeAppLocalizations().chatFolderZippingMulti(QStringLiteral("photos"), 2, 3));

    // Three of four gives 0.75. The copy has to share the cancel token, because the check after
    // the click reads it from the original `zip`.
    w.setZip(zip.copyWith(3, 4));
    attach = w.bar->actionIcon(ComposerActionId::attach);
    EXPECT_EQ(attach->findChild<ComposerZipProgressGlyph*>()->fraction(), 0.75);
    // While a folder is being compressed, a click on this slot cancels the compression.
    QTest::mouseClick(attach, Qt::LeftButton);
    EXPECT_TRUE(zip.cancelToken->isCancelled());

    // Cancelling only marks the token. The plus sign and the usual tooltip come back once the
    // progress itself is cleared.
    w.setZip(std::nullopt);
    attach = w.bar->actionIcon(ComposerActionId::attach);
    EXPECT_EQ(attach->findChild<ComposerZipProgressGlyph*>(), nullptr);
    EXPECT_NE(attach->findChild<ComposerPlusGlyph*>(), nullptr);
    EXPECT_EQ(attach->toolTip(), activeAppLocalizations().chatComposerAttach());
}

TEST(DesktopInputBar, the_attach_slot_opens_the_action_menu_with_the_screenshot_hot_key) {
    InputBarWindow w({900, 600});
    QTest::mouseClick(w.bar->actionIcon(ComposerActionId::attach), Qt::LeftButton);
    // The card doesn't have to be there right after the click: the hot key label comes from a
    // coroutine, so the test waits for it.
    ASSERT_TRUE(test::waitUntil([&] {
        OverlayRoute* top = OverlayStack::of(w.bar)->top();
        return top && top->findChild<ComposerActionCard*>();
    }));
    auto* card = OverlayStack::of(w.bar)->top()->findChild<ComposerActionCard*>();
    // Quick phrases and emoji are already inline in the default layout and so are not repeated
    // here; the two ways to attach follow the screenshot.
    EXPECT_EQ(card->shownRows(), (QList<ComposerMenuRow>{ComposerActionId::screenshot, ComposerActionId::pickImage,
                                                          ComposerActionId::pickFile}));
    ASSERT_NE(card->rowOf(ComposerActionId::screenshot), nullptr);
    EXPECT_EQ(card->rowOf(ComposerActionId::screenshot)->item().shortcut, QString::fromUtf8("⌃⇧A"));
    EXPECT_EQ(card->rowOf(ComposerActionId::pickFile)->item().label, activeAppLocalizations().chatAttachPickFile());
    QTest::mouseClick(card->rowOf(ComposerActionId::pickFile), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return w.filePicks == 1; }));
    // With nothing left to pop, choosing a row has closed the menu as well as run its action.
    EXPECT_FALSE(OverlayStack::of(w.bar)->canPop());
}

TEST(DesktopInputBar, staged_files_can_be_sent_alone_and_the_last_one_removed_clears_originals) {
    InputBarWindow w;
    QTemporaryDir files;
    // Neither file is written to disk; for the tray and the draft a path and a name are enough.
    const PickedFileHandle a{files.filePath(QStringLiteral("a.txt")), QStringLiteral("a.txt")};
    const PickedFileHandle b{files.filePath(QStringLiteral("b.txt")), QStringLiteral("b.txt")};
    EXPECT_FALSE(w.bar->canSend());
    w.stage({a, b});
    ASSERT_NE(w.bar->tray(), nullptr);
    ASSERT_EQ(w.bar->tray()->tiles().size(), 2);
    EXPECT_TRUE(w.bar->canSend()) << "files go without text";
    w.press(Qt::Key_Return);
    EXPECT_EQ(w.sends, 1);

    w.state.sendOriginal = true;
    w.apply();
    w.bar->tray()->tiles().at(0)->removeButton()->click();
    test::frames(2);
    // Read from the chat's draft, which shows that the tile's button changes the stored list and
    // not just what the tray displays.
    EXPECT_EQ(w.staged(), QList<PickedFileHandle>{b});
    EXPECT_TRUE(w.originals.isEmpty()) << "a file is still staged";
    w.bar->removeStaged(5);
    EXPECT_EQ(w.staged(), QList<PickedFileHandle>{b}) << "an index outside the list does nothing";
    w.bar->tray()->tiles().at(0)->removeButton()->click();
    test::frames(2);
    EXPECT_TRUE(w.staged().isEmpty());
    // Exactly one report, made when the list became empty. The first removal, with b.txt still
    // staged, added none.
    EXPECT_EQ(w.originals, QList<bool>{false});
    EXPECT_EQ(w.bar->tray(), nullptr);
    EXPECT_FALSE(w.bar->canSend());
}

TEST(DesktopInputBar, typing_keeps_the_chats_text_draft) {
    InputBarWindow w;
    w.type(QStringLiteral("draft"));
    EXPECT_EQ(*w.container.read(chatComposerTextDraftProvider(QStringLiteral("c1"))), QStringLiteral("draft"));
    w.text.setText({});
    test::frames(2);
    // Clearing the text has to reach the draft too, or the old words would come back with it.
    EXPECT_EQ(*w.container.read(chatComposerTextDraftProvider(QStringLiteral("c1"))), QString());
}

TEST(DesktopInputBar, paste_image_from_the_field_menu_reports_an_empty_clipboard) {
    InputBarWindow w;
    const auto pasteImageFromMenu = [&] {
        // Sent to the viewport below, since a text edit's context menu events arrive there and not
        // at the outer widget.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 10), w.field()->mapToGlobal(QPoint(20, 10)));
        QCoreApplication::sendEvent(w.field()->viewport(), &event);
        test::frames(1);
        QAction* pasteImage = nullptr;
        // The menu is a window of its own, so it is searched for among the top-level widgets.
        // Hidden ones are passed over, which keeps a menu from an earlier call from being found.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(top); menu && menu->isVisible())
                if (auto* action = menu->findChild<QAction*>(QStringLiteral("chatPasteImage"))) pasteImage = action;
        if (!pasteImage) return false;
        EXPECT_EQ(pasteImage->text(), activeAppLocalizations().chatPasteImage());
        pasteImage->trigger();
        // Triggering the action by code doesn't close the menu, so it is closed here before the
        // next call opens another.
        qobject_cast<QMenu*>(pasteImage->parent())->close();
        test::frames(3);
        return true;
    };
    w.pasteStagesImage = true;
    ASSERT_TRUE(pasteImageFromMenu());
    EXPECT_EQ(w.pasteAsks, 1);
    EXPECT_TRUE(w.snacks->snacks.isEmpty());

    // Unlike Ctrl+V, this entry doesn't fall back to text: a false answer leads to one info snack.
    w.pasteStagesImage = false;
    ASSERT_TRUE(pasteImageFromMenu());
    EXPECT_EQ(w.pasteAsks, 2);
    ASSERT_EQ(w.snacks->snacks.size(), 1);
    EXPECT_EQ(w.snacks->snacks[0].message, activeAppLocalizations().chatClipboardNoImage());
    EXPECT_EQ(w.snacks->snacks[0].type, AppSnackType::info);
}

TEST(DesktopInputBar, the_emoji_picker_replaces_the_selection_and_sends_stickers) {
    InputBarWindow w({900, 640});
    QTemporaryDir files;
    QImage picture(64, 64, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    // Filled in before the picker opens, because the bar gets the collected stickers through a
    // callback.
    w.collected = {files.filePath(QStringLiteral("cat.png"))};
    ASSERT_TRUE(picture.save(w.collected[0], "PNG"));
    // The selection from 4 to 6 covers "hi", the part the emoji has to replace at the end of the
    // test.
    w.text.setValue(ComposerTextValue{QStringLiteral("say hi now"), 4, 6});
    test::frames(2);

    QTest::mouseClick(w.bar->actionIcon(ComposerActionId::emoji), Qt::LeftButton);
    test::frames(2);
    auto* route = qobject_cast<AnchoredCardRoute*>(OverlayStack::of(w.bar)->top());
    ASSERT_NE(route, nullptr);
    auto* card = route->findChild<EmojiPickerCard*>();
    ASSERT_NE(card, nullptr);
    ASSERT_EQ(card->tabCells().size(), 3) << "emoji, collected, the built-in pack";

    card->selectTab(1);
    auto* grid = qobject_cast<CollectedStickerGrid*>(card->currentBody());
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->cells().size(), 2) << "the sticker and the settings tile";
    QTest::mouseClick(grid->cells()[0], Qt::LeftButton);
    EXPECT_EQ(w.collectedSent, w.collected);
    // The same grid is used after a sticker was sent, so sending one leaves the picker open.
    QTest::mouseClick(grid->cells()[1], Qt::LeftButton);
    EXPECT_EQ(w.menus->lastItems.size(), 3) << "the settings tile opens the sort menu";

    card->selectTab(2);
    const auto stickerTiles = card->currentBody()->findChildren<HoverTile*>(QStringLiteral("stickerTile"));
    ASSERT_FALSE(stickerTiles.isEmpty());
    QTest::mouseClick(stickerTiles[0], Qt::LeftButton);
    ASSERT_EQ(w.stickers.size(), 1);
    // The fixture records a sticker as pack, dot, id, so this checks the pack without fixing which
    // sticker comes first.
    EXPECT_TRUE(w.stickers[0].startsWith(QStringLiteral("spark.")));

    // Chooses from the sort menu opened above; the recording service still holds its items after
    // the change of tab.
    ASSERT_TRUE(w.menus->choose(activeAppLocalizations().stickerManage()));
    test::frames(3);
    EXPECT_EQ(w.manages, 1);
    EXPECT_FALSE(OverlayStack::of(w.bar)->canPop()) << "managing closes the picker";

    QTest::mouseClick(w.bar->actionIcon(ComposerActionId::emoji), Qt::LeftButton);
    test::frames(2);
    route = qobject_cast<AnchoredCardRoute*>(OverlayStack::of(w.bar)->top());
    ASSERT_NE(route, nullptr);
    card = route->findChild<EmojiPickerCard*>();
    card->selectTab(0);
    const auto tiles = card->currentBody()->findChildren<HoverTile*>(QStringLiteral("emojiTile"));
    ASSERT_GT(tiles.size(), 1);
    // The tile's accessible name is the emoji itself, so the expected text needs no emoji written
    // into the test.
    const QString glyph = tiles[1]->accessibleName();
    QTest::mouseClick(tiles[1], Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return w.text.text() != QStringLiteral("say hi now"); }));
    EXPECT_EQ(w.text.text(), QStringLiteral("say ") + glyph + QStringLiteral(" now"));
    // The caret counts UTF-16 units and an emoji often takes two or more, so the glyph's size is
    // added and not 1.
    EXPECT_EQ(w.text.value().selectionBase, 4 + glyph.size());
    EXPECT_TRUE(test::waitUntil([&] { return w.field()->hasFocus(); }));
}

TEST(DesktopInputBar, the_collected_stickers_menu_sorts_and_manages) {
    InputBarWindow w;
    // Opened directly with no picker behind it, hence the null second argument. The menu has to
    // work without a card to close.
    w.bar->openCollectionMenu(QPointF(40, 40), nullptr);
    const AppLocalizations& l10n = activeAppLocalizations();
    ASSERT_EQ(w.menus->lastItems.size(), 3);
    EXPECT_EQ(w.menus->lastItems[0].label, l10n.stickerSortByAdded());
    EXPECT_TRUE(w.menus->lastItems[0].isChecked);
    EXPECT_FALSE(w.menus->lastItems[1].isChecked);
    ASSERT_TRUE(w.menus->choose(l10n.stickerSortByName()));
    // The choice goes into the shared provider and not just into the menu, so other readers of the
    // sort mode see it too.
    EXPECT_EQ(w.container.read(stickerSortModeProvider).state(), StickerSortMode::filename);

    // The menu is opened again because the check marks belong to the items shown at opening; now
    // the second one, by name, carries the mark.
    w.bar->openCollectionMenu(QPointF(40, 40), nullptr);
    EXPECT_TRUE(w.menus->lastItems[1].isChecked);
    ASSERT_TRUE(w.menus->choose(l10n.stickerManage()));
    EXPECT_EQ(w.manages, 1);
}

// Renders each state in four looks and asserts only that a snapshot was saved. It compares no
// pixels, so a change in appearance doesn't fail here.
TEST(DesktopInputBar, gallery_light_and_dark_english_and_chinese) {
    QTemporaryDir files;
    QImage picture(160, 120, QImage::Format_RGB32);
    picture.fill(QColor(0x3d, 0x8e, 0xb9));
    const QString photo = files.filePath(QStringLiteral("beach.png"));
    ASSERT_TRUE(picture.save(photo, "PNG"));
    QFile report(files.filePath(QStringLiteral("report.pdf")));
    ASSERT_TRUE(report.open(QIODevice::WriteOnly));
    report.write(QByteArray(4096, 'p'));
    report.close();

    const std::array<std::pair<const char*, bool>, 4> looks{
        {{"light_en", false}, {"dark_en", true}, {"light_zh", false}, {"dark_zh", true}}};
    for (const auto& [suffix, dark] : looks) {
        // Theme and locale have to be set before the fixture is built, because its constructor
        // reads the pane colour and the translated hint just once.
        ThemeContext::instance().setTheme(dark ? AppTheme::desktopDarkTheme() : AppTheme::desktopLightTheme());
        setActiveLocale(QLocale(QString::fromUtf8(suffix).endsWith("zh") ? QLocale::Chinese : QLocale::English));
        const QString tail = QString::fromUtf8(suffix);
        {
            InputBarWindow w;
            EXPECT_FALSE(test::saveSnapshot(*w.window, QStringLiteral("input_bar_empty_") + tail).isEmpty());
            w.text.setText(tail.endsWith("zh") ? QStringLiteral("明天下午三点开会，记得带上报告。\n第二行")
                                               : QStringLiteral("Meeting tomorrow at three, bring the report.\nSecond line"));
            test::frames(3);
            EXPECT_FALSE(test::saveSnapshot(*w.window, QStringLiteral("input_bar_text_") + tail).isEmpty());

            // The text is cleared for the later pictures too: with text in the field the trailing
            // slot would show send and not stop.
            w.text.setText({});
            w.stage({{photo, QStringLiteral("beach.png")}, {report.fileName(), QStringLiteral("report.pdf")}});
            test::frames(1);
            EXPECT_FALSE(test::saveSnapshot(*w.window, QStringLiteral("input_bar_staged_") + tail).isEmpty());

            w.stage({});
            w.state.thinkingChatId = QStringLiteral("c1");
            w.state.canStop = true;
            w.apply();
            ComposerZipProgress zip;
            zip.folderName = QStringLiteral("photos");
            zip.processed = 2;
            zip.total = 3;
            w.setZip(zip);
            w.setThinking(true);
            // Without this the picture would catch the stop button partway through its fade.
            w.settleTrailing();
            EXPECT_FALSE(test::saveSnapshot(*w.window, QStringLiteral("input_bar_stop_") + tail).isEmpty());
        }
        // Lives on the stack and becomes the parent of the strips through its layout, so they are
        // deleted with it at the end of each look.
        QWidget strips;
        auto* column = new QVBoxLayout(&strips);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        for (ComposerUnavailableReason reason : {ComposerUnavailableReason::agentConnecting,
                                                 ComposerUnavailableReason::agentOffline,
                                                 ComposerUnavailableReason::cannotSend})
            column->addWidget(new ComposerUnavailableStrip(reason));
        QPalette colours = strips.palette();
        colours.setColor(QPalette::Window, ThemeContext::instance().palette().desktopPane);
        strips.setPalette(colours);
        strips.setAutoFillBackground(true);
        strips.resize(640, 200);
        strips.show();
        test::frames(2);
        EXPECT_FALSE(test::saveSnapshot(strips, QStringLiteral("input_bar_unavailable_") + tail).isEmpty());
    }
    // Both settings are process-wide, so light and English are put back for the tests that run
    // afterwards.
    ThemeContext::instance().setTheme(AppTheme::desktopLightTheme());
    setActiveLocale(QLocale(QLocale::English));
}

}  // namespace
}  // namespace ostrel
