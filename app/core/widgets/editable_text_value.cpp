/*
 * Presents a QLineEdit or a QPlainTextEdit as one value of text, selection and composing range,
 * and keeps it in step with a bound controller. Field signals and the input-method filter both
 * lead to notify(), which drops repeats, passes the value to the controller and writes back what
 * the controller made of it. Changes that start in the controller come the other way, through
 * setValue(). m_writing marks a write in progress so that the two directions do not echo each
 * other.
 */
#include "app/core/widgets/editable_text_value.h"

#include "app/features/chat/logic/mention_text_editing_controller.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <algorithm>

namespace ostrel {

// One of `line` and `plain` is null, and the accessors choose their branch by that.
EditableTextValue::EditableTextValue(QWidget* field, QLineEdit* line, QPlainTextEdit* plain)
    : QObject(field), m_field(field), m_line(line), m_plain(plain) {
    field->installEventFilter(this);
    m_last = value();
}

EditableTextValue::EditableTextValue(QLineEdit* field) : EditableTextValue(field, field, nullptr) {
    connect(field, &QLineEdit::textChanged, this, &EditableTextValue::notify);
    connect(field, &QLineEdit::cursorPositionChanged, this, &EditableTextValue::notify);
    connect(field, &QLineEdit::selectionChanged, this, &EditableTextValue::notify);
}

EditableTextValue::EditableTextValue(QPlainTextEdit* field) : EditableTextValue(field, nullptr, field) {
    connect(field, &QPlainTextEdit::textChanged, this, &EditableTextValue::notify);
    connect(field, &QPlainTextEdit::cursorPositionChanged, this, &EditableTextValue::notify);
    connect(field, &QPlainTextEdit::selectionChanged, this, &EditableTextValue::notify);
}

EditableTextValue* EditableTextValue::of(QLineEdit* field) {
    // The wrapper is a child of its field, so it is found here and dies with the field. Two
    // wrappers would both filter input-method events, and the one that consumed an event would
    // hide it from the other.
    if (auto* existing = field->findChild<EditableTextValue*>(QString(), Qt::FindDirectChildrenOnly)) return existing;
    return new EditableTextValue(field);
}

EditableTextValue* EditableTextValue::of(QPlainTextEdit* field) {
    if (auto* existing = field->findChild<EditableTextValue*>(QString(), Qt::FindDirectChildrenOnly)) return existing;
    return new EditableTextValue(field);
}

QString EditableTextValue::committedText() const { return m_line ? m_line->text() : m_plain->toPlainText(); }

int EditableTextValue::caret() const { return m_line ? m_line->cursorPosition() : m_plain->textCursor().position(); }

int EditableTextValue::anchor() const {
    if (m_plain) return m_plain->textCursor().anchor();
    if (!m_line->hasSelectedText()) return m_line->cursorPosition();
    // QLineEdit reports a selection's start and length but not its direction. The anchor is the
    // end away from the cursor: with 2 to 5 selected and the cursor at 2, it is 5.
    const int start = m_line->selectionStart();
    const int end = start + m_line->selectionLength();
    return m_line->cursorPosition() == start ? end : start;
}

ComposerTextValue EditableTextValue::value() const {
    const QString text = committedText();
    const int at = caret();
    if (m_preedit.isEmpty()) return {text, anchor(), at, -1, -1};
    // The preedit is drawn at the caret; the value holds it in place, marked as composing.
    const int caretInText = at + m_preeditCaret;
    // With "helo", the caret at 3 and preedit "xy" with its own caret at 2, the text is "helxyo",
    // the caret 5 and the composing range 3 to 5.
    return {text.left(at) + m_preedit + text.mid(at), caretInText, caretInText, at,
            at + static_cast<int>(m_preedit.size())};
}

void EditableTextValue::setValue(const ComposerTextValue& value) {
    const int length = static_cast<int>(value.text.size());
    // A negative extent means the end of the text, and a negative base collapses the selection
    // onto the extent. For five characters, -1 and -1 put the caret at 5, and 2 and 9 select 2 to
    // 5.
    const int extent = value.selectionExtent < 0 ? length : std::min(value.selectionExtent, length);
    const int base = value.selectionBase < 0 ? extent : std::min(value.selectionBase, length);
    const bool wasWriting = m_writing;
    m_writing = true;
    if (m_line) {
        // Setting equal text again would needlessly reset the undo history.
        if (m_line->text() != value.text) m_line->setText(value.text);
        // A negative length keeps a backward selection: base 5 and extent 2 give -3, which leaves
        // the cursor at 2.
        m_line->setSelection(base, extent - base);
    } else {
        if (m_plain->toPlainText() != value.text) m_plain->setPlainText(value.text);
        QTextCursor cursor(m_plain->document());
        cursor.setPosition(base);
        cursor.setPosition(extent, QTextCursor::KeepAnchor);
        m_plain->setTextCursor(cursor);
    }
    m_writing = wasWriting;
    notify();
}

void EditableTextValue::commitComposition() {
    if (m_preedit.isEmpty()) return;
    if (QInputMethod* method = QGuiApplication::inputMethod()) method->commit();
    if (m_preedit.isEmpty()) return;
    // The input method did not end the composition, so the field gets a commit made here. Its
    // preedit is empty, so eventFilter() clears m_preedit as well.
    QInputMethodEvent commit;
    commit.setCommitString(m_preedit);
    QCoreApplication::sendEvent(m_field, &commit);
}

void EditableTextValue::bind(MentionTextEditingController& controller) {
    m_controller = &controller;
    connect(&controller, &MentionTextEditingController::changed, this, [this] {
        if (m_writing || !m_controller) return;
        // The input method owns the text while it composes; program writes wait for its end
        // (writeAfterComposing), so nothing is lost by not writing now.
        if (isComposing()) return;
        if (m_controller->value() != value()) setValue(m_controller->value());
    });
    // On binding, the controller's value wins over what the field held.
    if (controller.value() != value()) setValue(controller.value());
}

void EditableTextValue::notify() {
    const ComposerTextValue current = value();
    // One edit can fire the text, cursor and selection signals; those that find nothing new stop
    // here.
    if (current == m_last) return;
    m_last = current;
    if (m_controller && !m_writing) {
        m_writing = true;
        m_controller->setValue(current);
        m_writing = false;
        // The controller may have reshaped the edit (a touched mention goes as a whole).
        if (!isComposing() && m_controller->value() != current) {
            setValue(m_controller->value());
            // The write has already reported the reshaped value through the field's signals, so
            // the outdated one is not emitted.
            return;
        }
    }
    Q_EMIT changed(m_last);
}

bool EditableTextValue::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_field || event->type() != QEvent::InputMethod) return QObject::eventFilter(watched, event);
    auto* input = static_cast<QInputMethodEvent*>(event);
    // Let the widget apply the event first, so the committed text and caret are current when the
    // new value is reported.
    static_cast<QObject*>(m_field)->event(event);
    m_preedit = input->preeditString();
    // Without a cursor attribute the caret sits at the end of the preedit.
    m_preeditCaret = static_cast<int>(m_preedit.size());
    for (const QInputMethodEvent::Attribute& attribute : input->attributes()) {
        if (attribute.type == QInputMethodEvent::Cursor)
            m_preeditCaret = std::clamp(attribute.start, 0, static_cast<int>(m_preedit.size()));
    }
    notify();
    // The field has already handled the event; letting it through would insert committed text
    // twice.
    return true;
}

}  // namespace ostrel
