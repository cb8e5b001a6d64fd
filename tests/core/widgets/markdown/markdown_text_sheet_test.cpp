// The Markdown text sheet: formatting from keys, toolbar and menu, the counter and its limit, Save
// only for a changed text, the locked viewer, failing saves, both layouts, and the highlighter's
// plain line while an input method composes.
#include "app/core/network/api_exception.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/theme/theme_context.h"
#include "app/core/network/human_error.h"
#include "app/core/widgets/app_bar_actions.h"
#include "app/core/widgets/app_button.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/markdown/editor_toolbar.h"
#include "app/core/widgets/markdown/markdown_highlight_controller.h"
#include "app/core/widgets/markdown/markdown_text_sheet.h"
#include "app/framework/async/run_task.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/main/app_overrides.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMenu>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Drives the sheet through key, mouse and input-method events in a shown window and checks text,
// caret, counter, Save state and recorded snacks. SheetWindow supplies the services and the
// window. A test puts its sheet there either as a page through asPage() or as a modal through
// pushAsModal(), with options from editing() unless the sheet is locked. Keys reach the editor
// once it has the focus, so focusField() comes before them. In the save test, time moves when the
// fake scheduler is advanced. SheetSnacks keeps message and type as one pair, so a single
// comparison covers both.
class SheetSnacks final : public AppSnackService {
public:
    void showAppSnack(QWidget*, const QString& message, AppSnackType type, std::optional<std::chrono::milliseconds>) override {
        shown.append({message, type});
    }
    QList<std::pair<QString, AppSnackType>> shown;
};

/// A shown window with the kit's services on fake time, snacks recorded.
struct SheetWindow {
    // The scheduler and the snack recorder must be declared before the container: its initializer
    // reads both through `this`, and members are built in declaration order.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<SheetSnacks> snacks = std::make_shared<SheetSnacks>();
    ProviderContainer container{[this] {
        std::vector<Override> overrides = widgetKitOverrides();
        // Takes out the kit's own snack override first, so the provider is left with one override,
        // the recorder pushed below.
        std::erase_if(overrides, [](const Override& o) { return o.target() == &appSnackServiceProvider; });
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        overrides.push_back(appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)));
        return overrides;
    }()};
    std::unique_ptr<QWidget> window = test::makeKitCanvas();
    // The window owns the layout, and later the page label through addWidget(), so these raw
    // pointers dangle once the window is reset.
    QVBoxLayout* layout = new QVBoxLayout(window.get());
    QLabel* page = new QLabel(QStringLiteral("Group"));

    SheetWindow() {
        // Reduced motion is set through a free function rather than on this object, so it outlives
        // the struct unless the destructor switches it off again.
        motion::setReducedMotion(true);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page);
        window->resize(720, 560);
        window->show();
        // A widget gets keyboard focus only inside the active window; without this the wait in
        // focusField() would time out.
        QApplication::setActiveWindow(window.get());
        test::frames(1);
    }
    ~SheetWindow() {
        // The window goes first, with the sheets it owns, while the container they were built with
        // still exists and motion is still reduced.
        window.reset();
        motion::setReducedMotion(false);
    }

    /// The sheet as a page filling the window.
    MarkdownTextSheet* asPage(MarkdownTextSheetOptions options) {
        // A box layout gives no room to a hidden widget, so the sheet gets the whole window. The
        // sheet has no parent until addWidget() hands it to the window, which then deletes it.
        page->hide();
        auto* sheet = new MarkdownTextSheet(container, std::move(options));
        layout->addWidget(sheet);
        test::frames(1);
        return sheet;
    }
};

// Options for an editable sheet whose save succeeds at once and does nothing. Without `maxLength`
// no limit is set; a test that needs another save replaces `onSave` afterwards.
MarkdownTextSheetOptions editing(QString initial, std::optional<int> maxLength = std::nullopt) {
    MarkdownTextSheetOptions options;
    options.initialText = std::move(initial);
    options.title = QStringLiteral("Announcement");
    options.maxLength = maxLength;
    options.hintText = QStringLiteral("Write something");
    options.onSave = [](QString) -> QCoro::Task<void> { co_return; };
    return options;
}

// Leaves the anchor at `start` and the caret at `end`. In "x abc y", 2 to 5 selects "abc".
void select(QTextEdit* editor, int start, int end) {
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
}

// Focus can arrive some events later, so this waits up to two seconds. A failed ASSERT leaves just
// this helper, not the calling test, which goes on with the failure recorded.
void focusField(MarkdownTextSheet* sheet) {
    sheet->editor()->setFocus();
    ASSERT_TRUE(test::waitUntil([&] { return sheet->editor()->hasFocus(); }, std::chrono::seconds(2)));
}

TEST(MarkdownTextSheet, shortcuts_format_the_selection_and_undo_brings_save_back_to_disabled) {
    SheetWindow w;
    MarkdownTextSheet* sheet = w.asPage(editing(QStringLiteral("x abc y")));
    EXPECT_FALSE(sheet->insideModal());
    ASSERT_TRUE(sheet->saveAction());
    EXPECT_FALSE(sheet->saveAction()->isEnabled());

    sheet->applyFormat(MarkdownFormat::bold);
    EXPECT_EQ(sheet->text(), QStringLiteral("x abc y")) << "no caret yet: the field never had the focus";

    focusField(sheet);
    // The bold marks go around the selection: "x abc y" becomes "x **abc** y", and the caret lands
    // at 9, right behind the closing marks (2 + 2 + 3 + 2).
    select(sheet->editor(), 2, 5);
    QTest::keyClick(sheet->editor(), Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(sheet->text(), QStringLiteral("x **abc** y"));
    EXPECT_EQ(sheet->editor()->textCursor().position(), 9);
    EXPECT_TRUE(sheet->saveAction()->isEnabled());

    // With nothing selected the link skeleton "[]()" goes in at 9 and the caret stops at 10,
    // between the brackets. Italic then puts its two asterisks there, which gives "[**]".
    QTest::keyClick(sheet->editor(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(sheet->text(), QStringLiteral("x **abc**[]() y"));
    EXPECT_EQ(sheet->editor()->textCursor().position(), 10);
    QTest::keyClick(sheet->editor(), Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(sheet->text(), QStringLiteral("x **abc**[**]() y"));

    // Three undos for three formats: a format that inserts marks on both sides of the selection
    // must still be a single undo step.
    sheet->editor()->undo();
    sheet->editor()->undo();
    sheet->editor()->undo();
    EXPECT_EQ(sheet->text(), QStringLiteral("x abc y"));
    EXPECT_FALSE(sheet->saveAction()->isEnabled()) << "back to the initial text, nothing to save";

    // Save follows a comparison with the initial text, not a flag that any edit sets, so one
    // letter typed and deleted leaves nothing to save.
    QTest::keyClicks(sheet->editor(), QStringLiteral("z"));
    EXPECT_TRUE(sheet->saveAction()->isEnabled());
    QTest::keyClick(sheet->editor(), Qt::Key_Backspace);
    EXPECT_FALSE(sheet->saveAction()->isEnabled()) << "typing and deleting back disables Save again";
}

TEST(MarkdownTextSheet, the_counter_follows_the_limit) {
    SheetWindow w;
    MarkdownTextSheet* empty = w.asPage(editing(QString(), 3000));
    EXPECT_EQ(empty->counter()->text(), QStringLiteral("0 / 3000"));
    EXPECT_EQ(empty->counter()->palette().color(QPalette::WindowText), ThemeContext::instance().palette().textSecondary);
    // Deleting the sheet also takes it out of the window's layout, so the next one has the space
    // to itself.
    delete empty;

    // Six characters against a limit of four: the limit does not cut what the sheet was opened
    // with, it just turns the counter to the danger colour.
    MarkdownTextSheet* over = w.asPage(editing(QStringLiteral("abcdef"), 4));
    EXPECT_EQ(over->counter()->text(), QStringLiteral("6 / 4"));
    EXPECT_EQ(over->counter()->palette().color(QPalette::WindowText), ThemeContext::instance().palette().danger);
    EXPECT_EQ(over->text(), QStringLiteral("abcdef")) << "an initial text over the limit is kept";
    delete over;

    MarkdownTextSheet* limited = w.asPage(editing(QString::fromUtf8("中文"), 4));
    focusField(limited);
    limited->editor()->moveCursor(QTextCursor::End);
    // The counter counts characters as a reader sees them. The thumb with its skin tone is two
    // code points and four UTF-16 units but counts as one, so 2 + 1 + 1 fills the limit of 4 with
    // "a", and "b" is dropped. Counting units would have cut the emoji.
    limited->editor()->insertPlainText(QString::fromUtf8("👍🏽ab"));
    EXPECT_EQ(limited->text(), QString::fromUtf8("中文👍🏽a")) << "pasting past the limit keeps what fits";
    EXPECT_EQ(limited->counter()->text(), QStringLiteral("4 / 4"));
}

TEST(MarkdownTextSheet, a_locked_sheet_only_shows_the_text) {
    SheetWindow w;
    // Built by hand rather than with editing(), so there is no `onSave` at all; a viewer has to
    // work without one.
    MarkdownTextSheetOptions options;
    options.mode = MarkdownTextMode::viewWithLock;
    options.initialText = QStringLiteral("Only the owner edits this.");
    options.lockHint = QStringLiteral("Only the group owner can edit");
    MarkdownTextSheet* sheet = w.asPage(options);
    EXPECT_TRUE(sheet->editor()->isReadOnly());
    EXPECT_FALSE(sheet->toolbar());
    EXPECT_FALSE(sheet->saveAction());
    EXPECT_FALSE(sheet->saveButton());
    EXPECT_FALSE(sheet->counter());
    QStringList labels;
    for (QLabel* label : sheet->findChildren<QLabel*>()) labels.append(label->text());
    EXPECT_TRUE(labels.contains(QStringLiteral("Only the group owner can edit")));
    // A read-only editor still takes focus and a selection, so the shortcut and the direct call
    // both meet the conditions under which an editable sheet would change its text.
    focusField(sheet);
    select(sheet->editor(), 0, 4);
    QTest::keyClick(sheet->editor(), Qt::Key_B, Qt::ControlModifier);
    sheet->applyFormat(MarkdownFormat::heading);
    EXPECT_EQ(sheet->text(), QStringLiteral("Only the owner edits this."));
}

TEST(MarkdownTextSheet, a_failing_save_keeps_the_text_and_says_why) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        QString expected;
    };
    const ApiException taken(40901, QStringLiteral("The name is taken"));
    // An ApiException is shown through humanError(), while another exception gives the fixed
    // "Couldn't save", so its own text ("disk") does not reach the user.
    const Case cases[] = {
        {"service error", [taken] { throw taken; }, humanError(std::make_exception_ptr(taken))},
        {"other error", [] { throw std::runtime_error("disk"); }, QStringLiteral("Couldn't save")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case also means a new recorder, so the count of one snack below
        // belongs to this case alone.
        SheetWindow w;
        int calls = 0;
        QString saved;
        MarkdownTextSheetOptions options = editing(QStringLiteral("old"));
        // The coroutine reads `fail` and the captured references through the lambda object after
        // it resumes, so the sheet must keep its `onSave` alive until the save ends. The sleep
        // makes the error come out of a resumed task instead of the first call.
        options.onSave = [&, fail = c.fail](QString text) -> QCoro::Task<void> {
            ++calls;
            saved = text;
            co_await w.scheduler->sleep(std::chrono::milliseconds(50));
            fail();
        };
        MarkdownTextSheet* sheet = w.asPage(options);
        sheet->save();
        EXPECT_EQ(calls, 0) << "nothing changed, nothing to save";
        focusField(sheet);
        sheet->editor()->moveCursor(QTextCursor::End);
        QTest::keyClicks(sheet->editor(), QStringLiteral(" new"));
        sheet->save();
        // The second call comes while the first is suspended in its sleep, so it must return
        // without calling `onSave`.
        sheet->save();
        EXPECT_EQ(calls, 1) << "one save at a time";
        EXPECT_TRUE(sheet->isSaving());
        EXPECT_TRUE(sheet->saveAction()->isLoading());
        // Advancing the fake clock by the full 50 ms ends the sleep; the wait after it lets the
        // event loop carry the exception back to the sheet.
        w.scheduler->advance(std::chrono::milliseconds(50));
        ASSERT_TRUE(test::waitUntil([&] { return !sheet->isSaving(); }, std::chrono::seconds(5)));
        EXPECT_FALSE(sheet->saveAction()->isLoading());
        EXPECT_EQ(saved, QStringLiteral("old new"));
        EXPECT_EQ(sheet->text(), QStringLiteral("old new"));
        ASSERT_EQ(w.snacks->shown.size(), 1);
        EXPECT_EQ(w.snacks->shown[0], std::make_pair(c.expected, AppSnackType::error));
    }
}

TEST(MarkdownTextSheet, a_modal_sheet_has_the_compact_toolbar_save_button_and_menu_items) {
    SheetWindow w;
    auto* sheet = new MarkdownTextSheet(w.container, editing(QStringLiteral("Hello")));
    // The returned task is kept while the modal is open and handed to runTask() after the overlay
    // is closed at the end of the test.
    auto opening = pushAsModal(w.container, w.page, sheet, QStringLiteral("Edit announcement"));
    test::frames(1);
    EXPECT_TRUE(sheet->insideModal());
    ASSERT_TRUE(sheet->toolbar());
    QStringList tooltips;
    for (EditorToolbarButton* button : sheet->toolbar()->buttons()) tooltips.append(button->toolTip());
    // Six of the page toolbar's nine actions: italic, quote and inline code are left out here but
    // remain in the context menu checked below.
    EXPECT_EQ(tooltips, (QStringList{QStringLiteral("Undo  Ctrl+Z"), QStringLiteral("Redo  Ctrl+Shift+Z"),
                                     QStringLiteral("Heading"), QStringLiteral("Bold  Ctrl+B"), QStringLiteral("List"),
                                     QStringLiteral("Link  Ctrl+K")}));
    EXPECT_FALSE(sheet->toolbar()->trailingButton());
    ASSERT_TRUE(sheet->saveButton());
    EXPECT_TRUE(sheet->saveButton()->isInactive());
    EXPECT_FALSE(sheet->saveAction());

    focusField(sheet);
    sheet->editor()->moveCursor(QTextCursor::End);
    // The caller owns the returned menu. It is not shown; its actions are read and triggered
    // directly.
    std::unique_ptr<QMenu> menu(sheet->buildContextMenu({4, 4}));
    QStringList items;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) items.append(action->text());
    }
    // The sheet's own seven items stand at the end of the menu, so whatever precedes them is not
    // compared.
    const QStringList custom = items.mid(items.size() - 7);
    EXPECT_EQ(custom, (QStringList{QStringLiteral("Heading"), QStringLiteral("Bold"), QStringLiteral("Italic"),
                                   QStringLiteral("List"), QStringLiteral("Quote"), QStringLiteral("Inline code"),
                                   QStringLiteral("Link")}));
    // The last action is Link, and with the caret at the end of "Hello" it appends "[]()". That
    // counts as a change, so the Save button becomes active.
    menu->actions().last()->trigger();
    EXPECT_EQ(sheet->text(), QStringLiteral("Hello[]()"));
    EXPECT_FALSE(sheet->saveButton()->isInactive());
    OverlayStack::of(w.page)->top()->close();
    runTask(std::move(opening));
}

TEST(MarkdownTextSheet, a_page_has_the_floating_toolbar_with_every_action) {
    SheetWindow w;
    MarkdownTextSheet* sheet = w.asPage(editing(QString()));
    ASSERT_TRUE(sheet->toolbar());
    QStringList labels;
    for (EditorToolbarButton* button : sheet->toolbar()->buttons()) labels.append(button->accessibleName());
    EXPECT_EQ(labels, (QStringList{QStringLiteral("Undo"), QStringLiteral("Redo"), QStringLiteral("Heading"),
                                   QStringLiteral("Bold"), QStringLiteral("Italic"), QStringLiteral("List"),
                                   QStringLiteral("Quote"), QStringLiteral("Inline code"), QStringLiteral("Link")}));
    ASSERT_TRUE(sheet->toolbar()->trailingButton());
    EXPECT_EQ(sheet->toolbar()->trailingButton()->accessibleName(), QStringLiteral("Hide keyboard"));
    EXPECT_TRUE(sheet->toolbar()->buttons()[3]->toolTip().isEmpty()) << "the floating bar shows no tooltips";

    focusField(sheet);
    // Button 2 is Heading. On an empty line it writes "## " and leaves the caret at 3, ready for
    // the title.
    QTest::mouseClick(sheet->toolbar()->buttons()[2], Qt::LeftButton);
    EXPECT_EQ(sheet->text(), QStringLiteral("## "));
    EXPECT_EQ(sheet->editor()->textCursor().position(), 3);
    EXPECT_TRUE(sheet->editor()->hasFocus()) << "the action gives the field its focus back";
    std::unique_ptr<QMenu> menu(sheet->buildContextMenu({4, 4}));
    // The page offers formatting in its floating toolbar, so its context menu leaves out the items
    // a modal sheet adds.
    for (QAction* action : menu->actions()) EXPECT_NE(action->text(), QStringLiteral("Bold"));
    QTest::mouseClick(sheet->toolbar()->trailingButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->editor()->hasFocus());
}

TEST(MarkdownHighlightController, a_composing_line_stays_plain_and_highlights_after) {
    SheetWindow w;
    MarkdownTextSheet* sheet = w.asPage(editing(QStringLiteral("**bold** text")));
    focusField(sheet);
    sheet->editor()->moveCursor(QTextCursor::End);
    // The block is a handle into the live document, so its layout can be read again after each
    // event below.
    const QTextBlock block = sheet->editor()->document()->firstBlock();
    EXPECT_FALSE(block.layout()->formats().isEmpty());

    // Preedit text lives in the block's layout, not in the document, so "ni" shows up in
    // preeditAreaText() while the sheet's text is still without it.
    QInputMethodEvent composing(QStringLiteral("ni"), {});
    QApplication::sendEvent(sheet->editor(), &composing);
    test::frames(2);
    EXPECT_EQ(block.layout()->preeditAreaText(), QStringLiteral("ni"));
    const QList<QTextLayout::FormatRange> composingFormats = block.layout()->formats();
    // Looks at foreground colours alone, because the layout may still hold other formats during
    // composition, such as an underline.
    EXPECT_TRUE(std::none_of(composingFormats.begin(), composingFormats.end(), [](const QTextLayout::FormatRange& range) {
        return range.format.hasProperty(QTextFormat::ForegroundBrush);
    })) << "no syntax colours while composing";

    // An event with a commit string and an empty preedit ends the composition: the character
    // enters the document and the line may be coloured again.
    QInputMethodEvent committing;
    committing.setCommitString(QString::fromUtf8("你"));
    QApplication::sendEvent(sheet->editor(), &committing);
    test::frames(2);
    EXPECT_TRUE(sheet->text().contains(QString::fromUtf8("你")));
    const QList<QTextLayout::FormatRange> after = block.layout()->formats();
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [](const QTextLayout::FormatRange& range) {
        return range.format.hasProperty(QTextFormat::ForegroundBrush);
    }));
}

// Renders the sheet in every kit look as a modal, a page and a locked viewer. Nothing is compared
// with a stored picture; a test fails here when a snapshot comes back empty.
TEST(MarkdownTextSheet, gallery) {
    const QString sample = QString::fromUtf8(
        "## Weekly sync\n**Agenda** for Monday:\n- Review the `release` branch\n> Bring questions\n"
        "See [the notes](https://example.com)\n中文：**本周**目标");
    for (const test::KitLook& look : test::kKitLooks) {
        test::ScopedKitLook scoped(look);
        {
            // Each layout has its own scope, so its window is gone before the next one opens and
            // before the look is switched back.
            SheetWindow w;
            MarkdownTextSheetOptions options = editing(sample, 3000);
            auto* sheet = new MarkdownTextSheet(w.container, options);
            auto opening = pushAsModal(w.container, w.page, sheet, QStringLiteral("Announcement"));
            test::frames(2);
            EXPECT_FALSE(test::saveSnapshot(*w.window, QStringLiteral("markdown_sheet_modal_%1").arg(look.suffix)).isEmpty());
            OverlayStack::of(w.page)->top()->close();
            runTask(std::move(opening));
        }
        {
            SheetWindow w;
            w.asPage(editing(sample, 3000));
            test::frames(1);
            EXPECT_FALSE(test::saveSnapshot(*w.window, QStringLiteral("markdown_sheet_page_%1").arg(look.suffix)).isEmpty());
        }
        {
            SheetWindow w;
            MarkdownTextSheetOptions options;
            options.mode = MarkdownTextMode::viewWithLock;
            options.initialText = sample;
            options.title = QStringLiteral("Announcement");
            options.lockHint = QStringLiteral("Only the group owner can edit");
            w.asPage(options);
            test::frames(1);
            EXPECT_FALSE(test::saveSnapshot(*w.window, QStringLiteral("markdown_sheet_locked_%1").arg(look.suffix)).isEmpty());
        }
    }
}

}  // namespace
}  // namespace ostrel
