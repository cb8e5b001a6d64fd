/*
 * Filters a text field's key events so that an Enter pressed during composition commits the
 * composed text and goes no further.
 */
#include "app/core/widgets/ime_enter_guard.h"

#include "app/core/widgets/editable_text_value.h"

#include <QKeyEvent>
#include <QWidget>

namespace ostrel {

bool isImeCommitEnter(const QKeyEvent& event, const ComposerTextValue& value) {
    if (event.type() != QEvent::KeyPress && event.type() != QEvent::ShortcutOverride) return false;
    if (event.key() != Qt::Key_Return && event.key() != Qt::Key_Enter) return false;
    return value.isComposing();
}

ImeEnterGuard::ImeEnterGuard(EditableTextValue& value) : QObject(value.parent()), m_value(&value) {
    value.parent()->installEventFilter(this);
}

bool ImeEnterGuard::eventFilter(QObject* watched, QEvent* event) {
    if (!m_value || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
        return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (!isImeCommitEnter(*key, m_value->value())) return QObject::eventFilter(watched, event);
    key->accept();
    // The ShortcutOverride is only claimed. Committing on it would end the composition early, and
    // the KeyPress that follows would pass as an ordinary Enter.
    if (event->type() == QEvent::KeyPress) m_value->commitComposition();
    return true;
}

}  // namespace ostrel
