// Text fields as the composer's text value: preedit reporting, the binding to the mention
// controller, deferred program writes, and the search field's Enter and Backspace rules.
#include "app/core/widgets/editable_text_value.h"
#include "app/core/widgets/ime_enter_guard.h"
#include "app/core/widgets/search_fields.h"
#include "app/features/chat/logic/composer_write_guard.h"
#include "app/features/chat/logic/mention_text_editing_controller.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/widgets/motion.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QAbstractButton>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// The tests feed key presses and hand-made input method events to real Qt fields and compare what
// the fields, the bound controller and the surrounding page see. A preedit event opens a
// composition, and a commit string or an Enter ends it. While it is open, program writes wait and
// Enter belongs to the input method. Most checks therefore send a preedit first and look at the
// state both before and after the commit. Key tests need an active window with the field focused.
void sendImePreedit(QWidget* field, const QString& preedit) {
    QInputMethodEvent event(preedit, {});
    QCoreApplication::sendEvent(field, &event);
}

// The event has an empty preedit, so sending it both ends the composition and inserts the text in
// place of what was being composed.
void sendImeCommit(QWidget* field, const QString& text) {
    QInputMethodEvent event;
    event.setCommitString(text);
    QCoreApplication::sendEvent(field, &event);
}

/// A list page around a search field: it counts its Enter and delete shortcuts and every key
/// that bubbles up to it from the field.
class SearchPage : public QWidget {
public:
    SearchPage() {
        auto* layout = new QVBoxLayout(this);
        field = new DesktopSearchField(QStringLiteral("Search"), 0xF013D, false, this);
        layout->addWidget(field);
        // A QShortcut works for the whole window by default, so it can fire while focus is in the
        // field. That makes the counter a real test of whether the field held the key back. Only
        // Key_Return is bound; the keypad's Key_Enter is a different key.
        auto* enter = new QShortcut(QKeySequence(Qt::Key_Return), this);
        QObject::connect(enter, &QShortcut::activated, [this] { ++enterShortcuts; });
        // Both delete keys add to one counter, as the tests only ask whether it stays at zero.
        for (Qt::Key key : {Qt::Key_Backspace, Qt::Key_Delete}) {
            auto* remove = new QShortcut(QKeySequence(key), this);
            QObject::connect(remove, &QShortcut::activated, [this] { ++deleteShortcuts; });
        }
        resize(320, 60);
        // The window is activated before focus is set, because a field gets keyboard focus only in
        // an active window.
        test::showActive(*this);
        field->lineEdit()->setFocus();
    }

    DesktopSearchField* field;
    int enterShortcuts = 0;
    int deleteShortcuts = 0;
    int keysSeen = 0;

protected:
    // Qt passes a key the field ignores on to its parent, which is how it gets here. Accepting it
    // ends the trip, so each such key is counted once.
    void keyPressEvent(QKeyEvent* event) override {
        ++keysSeen;
        event->accept();
    }
};

TEST(EditableTextValueTest, preedit_is_reported_in_place_as_the_composing_range) {
    QLineEdit line;
    QPlainTextEdit plain;
    struct Case {
        QWidget* field;
        EditableTextValue* value;
    };
    const Case cases[] = {{&line, EditableTextValue::of(&line)}, {&plain, EditableTextValue::of(&plain)}};
    line.setText(QStringLiteral("ab"));
    line.setCursorPosition(1);
    plain.setPlainText(QStringLiteral("ab"));
    QTextCursor cursor = plain.textCursor();
    cursor.setPosition(1);
    plain.setTextCursor(cursor);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field->metaObject()->className());
        EXPECT_EQ(c.value->value(), ComposerTextValue::collapsed(QStringLiteral("ab"), 1));
        ComposerTextValue reported;
        QObject::connect(c.value, &EditableTextValue::changed, c.value,
                         [&reported](const ComposerTextValue& value) { reported = value; });
        sendImePreedit(c.field, QStringLiteral("ni"));
        // With the caret at 1 in "ab", the preedit "ni" goes in between to give "anib". The caret
        // sits after it at 1 + 2 = 3, and the composing range runs from 1 up to, but not
        // including, 3.
        const ComposerTextValue composing{QStringLiteral("anib"), 3, 3, 1, 3};
        EXPECT_EQ(c.value->value(), composing);
        EXPECT_EQ(reported, composing);

        sendImeCommit(c.field, QStringLiteral("你"));
        // The commit replaces the two preedit letters with one character, so the caret moves back
        // from 3 to 2 and the composing range is gone.
        EXPECT_EQ(reported, ComposerTextValue::collapsed(QStringLiteral("a你b"), 2));
        EXPECT_FALSE(c.value->isComposing());
    }
}

TEST(EditableTextValueTest, bound_controller_follows_typing_and_program_writes_wait_for_the_composition) {
    QLineEdit field;
    ASSERT_TRUE(test::showActive(field));
    MentionTextEditingController controller(QStringLiteral("draft "));
    EditableTextValue* value = EditableTextValue::of(&field);
    // Binding pushes the controller's text into the field at once. After that edits flow both
    // ways: typing reaches the controller, and controller writes reach the field.
    value->bind(controller);
    EXPECT_EQ(field.text(), QStringLiteral("draft "));

    field.setFocus();
    QTest::keyClicks(&field, QStringLiteral("x"));
    EXPECT_EQ(controller.text(), QStringLiteral("draft x"));

    sendImePreedit(&field, QStringLiteral("zh"));
    EXPECT_TRUE(controller.value().isComposing());
    EXPECT_EQ(controller.text(), QStringLiteral("draft xzh"));

    // The clock is never advanced in this test, so it is the commit, not elapsed time, that lets
    // the waiting write run.
    FakeScheduler scheduler;
    bool written = false;
    writeAfterComposing(controller, scheduler, [&] {
        written = true;
        // The position is read when the write runs, not when it is queued. During the composition
        // "draft xzh" has 9 characters, but after the commit "draft x中" has 8, so a position taken
        // early would point past the end.
        controller.insertMention(static_cast<int>(controller.text().size()), QStringLiteral("Mei"), QStringLiteral("u1"));
    });
    EXPECT_FALSE(written);
    sendImeCommit(&field, QStringLiteral("中"));
    EXPECT_TRUE(written);
    // The mention the program inserted reaches the field, caret after it.
    EXPECT_EQ(field.text(), QStringLiteral("draft x中@Mei "));
    EXPECT_EQ(field.cursorPosition(), field.text().size());
    EXPECT_EQ(controller.runs().size(), 1);

    // Deleting into the mention removes it whole, in the field too.
    QTest::keyClick(&field, Qt::Key_Backspace);
    // The mention is followed by a space. The first Backspace takes that space, and this one
    // touches the mention and takes all of "@Mei" with its run.
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(field.text(), QStringLiteral("draft x中"));
    EXPECT_TRUE(controller.runs().isEmpty());
}

TEST(ImeEnterGuardTest, only_enter_while_composing_is_a_commit_enter) {
    const ComposerTextValue composing{QStringLiteral("ni"), 2, 2, 0, 2};
    const ComposerTextValue plain = ComposerTextValue::collapsed(QStringLiteral("ni"), 2);
    struct Case {
        QEvent::Type type;
        int key;
        ComposerTextValue value;
        bool expected;
    };
    // Qt sends ShortcutOverride ahead of the key press to ask whether the focused widget wants the
    // key before any shortcut, so it has to count as well. A release does not count, even during a
    // composition, nor does another key such as Space.
    const Case cases[] = {
        {QEvent::KeyPress, Qt::Key_Return, composing, true},
        {QEvent::KeyPress, Qt::Key_Enter, composing, true},
        {QEvent::ShortcutOverride, Qt::Key_Return, composing, true},
        {QEvent::KeyRelease, Qt::Key_Return, composing, false},
        {QEvent::KeyPress, Qt::Key_Return, plain, false},
        {QEvent::KeyPress, Qt::Key_Space, composing, false},
    };
    for (const Case& c : cases) {
        const QKeyEvent event(c.type, c.key, Qt::NoModifier);
        EXPECT_EQ(isImeCommitEnter(event, c.value), c.expected) << c.type << " " << c.key;
    }
}

TEST(DesktopSearchFieldTest, enter_during_composition_commits_and_reaches_no_shortcut) {
    SearchPage page;
    QLineEdit* edit = page.field->lineEdit();
    sendImePreedit(edit, QStringLiteral("ni"));
    ASSERT_TRUE(page.field->textValue()->isComposing());

    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(page.enterShortcuts, 0);
    EXPECT_EQ(page.keysSeen, 0);
    // QLineEdit::text() leaves out preedit text, so reading "ni" here proves that Enter turned it
    // into real content.
    EXPECT_EQ(edit->text(), QStringLiteral("ni"));
    EXPECT_FALSE(page.field->textValue()->isComposing());

    // With the composition over, the same key is an ordinary Enter again and reaches the page's
    // shortcut.
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(page.enterShortcuts, 1);
}

TEST(DesktopSearchFieldTest, delete_keys_stay_in_the_field_even_when_it_is_empty) {
    struct Case {
        const char* name;
        Qt::Key key;
        QString text;
        int cursor;
        QString expected;
    };
    const Case cases[] = {
        {"backspace in an empty field", Qt::Key_Backspace, QString(), 0, QString()},
        {"delete in an empty field", Qt::Key_Delete, QString(), 0, QString()},
        {"backspace deletes backwards", Qt::Key_Backspace, QStringLiteral("abc"), 2, QStringLiteral("ac")},
        {"delete deletes forwards", Qt::Key_Delete, QStringLiteral("abc"), 1, QStringLiteral("ac")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new page, so the counters start at zero.
        SearchPage page;
        QLineEdit* edit = page.field->lineEdit();
        edit->setText(c.text);
        edit->setCursorPosition(c.cursor);
        // With "abc", Backspace at 2 and Delete at 1 both remove the "b", from opposite sides. In
        // an empty field there is nothing to remove, yet the key must still not reach the page.
        QTest::keyClick(edit, c.key);
        EXPECT_EQ(edit->text(), c.expected);
        EXPECT_EQ(page.deleteShortcuts, 0);
        EXPECT_EQ(page.keysSeen, 0);
    }
}

TEST(DesktopSearchFieldTest, focus_fills_the_box_and_clear_empties_the_field) {
    SearchPage page;
    auto* other = new QLineEdit(&page);
    page.layout()->addWidget(other);
    // A child added to a page that is already visible is not shown at once, and a hidden widget
    // cannot take the focus that the test moves to it.
    other->show();
    auto* fill = page.field->findChild<InputFocusFill*>();
    ASSERT_NE(fill, nullptr);
    page.field->lineEdit()->setFocus();
    EXPECT_TRUE(fill->isFocused());
    // The tween's target changes as soon as focus does, so the check need not wait for the
    // animation to run.
    EXPECT_EQ(fill->focusTween().target().toReal(), 1.0);
    other->setFocus();
    EXPECT_FALSE(fill->isFocused());
    EXPECT_EQ(fill->focusTween().target().toReal(), 0.0);

    page.field->lineEdit()->setText(QStringLiteral("query"));
    // Text alone does not bring up the clear button; it also needs setShowClear.
    EXPECT_FALSE(page.field->clearButton()->isVisible());
    page.field->setShowClear(true);
    ASSERT_TRUE(page.field->clearButton()->isVisible());
    QTest::mouseClick(page.field->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(page.field->lineEdit()->text().isEmpty());
}

TEST(AppBarSearchFieldTest, reports_changes_and_submits) {
    QStringList changes;
    QString submitted;
    AppBarSearchField field(
        QStringLiteral("Search"), [&](const QString& text) { changes << text; }, true,
        [&](const QString& text) { submitted = text; });
    ASSERT_TRUE(test::showActive(field));
    // No setFocus call is made: the field takes focus by itself when its window becomes active.
    EXPECT_TRUE(field.lineEdit()->hasFocus());
    QTest::keyClicks(field.lineEdit(), QStringLiteral("ab"));
    sendImePreedit(field.lineEdit(), QStringLiteral("c"));
    QTest::keyClick(field.lineEdit(), Qt::Key_Return);
    // The first Enter only commits the preedit "c", and the second one submits. "abc" was already
    // reported while it was being composed, so the commit adds no second entry to the changes.
    EXPECT_TRUE(submitted.isEmpty());
    QTest::keyClick(field.lineEdit(), Qt::Key_Return);
    EXPECT_EQ(changes, (QStringList{QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("abc")}));
    EXPECT_EQ(submitted, QStringLiteral("abc"));
}

TEST(SearchFieldGalleryTest, gallery_idle_focused_and_filled_fields) {
    for (const test::KitLook& look : test::kKitLooks) {
        test::ScopedKitLook scoped(look);
        const AppLocalizations& texts = activeAppLocalizations();
        auto canvas = test::makeKitCanvas();
        auto* column = new QVBoxLayout(canvas.get());
        auto* idle = new DesktopSearchField(texts.commonMore(), 0xF013D);
        auto* focused = new DesktopSearchField(texts.commonMore(), 0xF013D, true);
        focused->lineEdit()->setText(texts.commonRetry());
        auto* composing = new DesktopSearchField(texts.commonMore(), 0xF013D);
        auto* bar = new AppBarSearchField(texts.commonMore(), nullptr);
        for (QWidget* widget : {static_cast<QWidget*>(idle), static_cast<QWidget*>(focused),
                                static_cast<QWidget*>(composing), static_cast<QWidget*>(bar)})
            column->addWidget(widget);
        canvas->setFixedWidth(320);
        test::showAtNaturalSize(*canvas);
        test::showActive(*canvas);
        sendImePreedit(composing->lineEdit(), QStringLiteral("zhong"));
        focused->lineEdit()->setFocus();
        // The focus animation is moved to its 150 ms point by hand, so the picture does not depend
        // on how fast the test runs.
        focused->findChild<InputFocusFill*>()->focusTween().animation().setCurrentTime(150);
        EXPECT_FALSE(
            test::saveSnapshot(*canvas, QStringLiteral("search_fields_%1").arg(QLatin1String(look.suffix))).isEmpty());
    }
}

}  // namespace
}  // namespace ostrel
