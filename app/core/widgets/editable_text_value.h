#pragma once

// What an editable Qt text widget holds, as the composer's text value: the text with any
// uncommitted input-method text in place, the selection, and the range still being composed. The
// chat composer's controller, the Enter guard and the deferred composer writes read this one type.
#include "app/features/chat/logic/composer_text_value.h"

#include <QObject>
#include <QPointer>

class QLineEdit;
class QPlainTextEdit;

namespace ostrel {

class MentionTextEditingController;

/// Watches one QLineEdit or QPlainTextEdit. Qt keeps the input method's preedit out of the
/// widget's text, so the watcher intercepts input-method events to know it. `changed()` follows
/// every edit, caret move and preedit update. The watcher lives as a child of its widget.
class EditableTextValue : public QObject {
    Q_OBJECT

public:
    explicit EditableTextValue(QLineEdit* field);
    explicit EditableTextValue(QPlainTextEdit* field);

    /// The watcher of `field`, made on first use.
    static EditableTextValue* of(QLineEdit* field);
    static EditableTextValue* of(QPlainTextEdit* field);

    ComposerTextValue value() const;
    bool isComposing() const { return !m_preedit.isEmpty(); }
    QString preedit() const { return m_preedit; }

    /// Writes `value`'s text and selection into the widget. A composing range is the input
    /// method's to set and is not written.
    void setValue(const ComposerTextValue& value);

    /// Ends the composition with its text as typed: asks the platform's input method to commit
    /// and, when none answers at once, commits the preedit itself.
    void commitComposition();

    /// Two-way binding: every edit goes through `controller.setValue()`, and a change the program
    /// makes on the controller (an inserted mention, a restored draft) is written back while no
    /// composition is open. The binding ends with either side.
    void bind(MentionTextEditingController& controller);

Q_SIGNALS:
    void changed(const ComposerTextValue& value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    EditableTextValue(QWidget* field, QLineEdit* line, QPlainTextEdit* plain);
    void notify();
    QString committedText() const;
    int caret() const;
    int anchor() const;

    QWidget* m_field;
    QLineEdit* m_line;
    QPlainTextEdit* m_plain;
    QString m_preedit;
    int m_preeditCaret = 0;
    ComposerTextValue m_last;
    QPointer<MentionTextEditingController> m_controller;
    bool m_writing = false;
};

}  // namespace ostrel
