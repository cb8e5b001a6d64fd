#pragma once

// Binds a composer's text model (MentionTextEditingController) to the text field that shows it:
// every edit goes through the model, inserted mentions are drawn from its spans, and program
// writes wait for the input method.
#include "app/features/chat/logic/composer_text_value.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <functional>
#include <optional>

class QPlainTextEdit;

namespace ostrel {

class EditableTextValue;
class MentionTextEditingController;
class Scheduler;

/// `value` with the selection (or, without one, the end of the text) replaced by `glyph`, the
/// caret right after it and nothing being composed. Positions are UTF-16 code units.
ComposerTextValue withGlyphInserted(const ComposerTextValue& value, const QString& glyph);
/// Puts `glyph` into the controller at its caret.
void insertGlyphAtCursor(MentionTextEditingController& controller, const QString& glyph);

class ComposerTextBinding : public QObject {
    Q_OBJECT
public:
    /// Binds once: a second call for the same field returns the first binding.
    static ComposerTextBinding* bind(QPlainTextEdit* field, MentionTextEditingController& controller, Scheduler& scheduler);
    /// The binding of `field`, or null.
    static ComposerTextBinding* of(QPlainTextEdit* field);

    QPlainTextEdit* field() const { return m_field; }
    MentionTextEditingController* controller() const { return m_controller; }
    EditableTextValue* value() const { return m_value; }
    bool isComposing() const;

    /// A program write (a mention, a pick, a glyph): now, or once the input method has finished.
    void writeAfterComposing(std::function<void()> write);

    /// The caret rectangle at `position` (a position of the controller's value) in the field's
    /// window; none while the field is not laid out.
    std::optional<QRect> caretRectInWindow(int position) const;

private:
    ComposerTextBinding(QPlainTextEdit* field, MentionTextEditingController& controller, Scheduler& scheduler);

    QPlainTextEdit* m_field;
    QPointer<MentionTextEditingController> m_controller;
    Scheduler& m_scheduler;
    EditableTextValue* m_value;
};

}  // namespace ostrel
