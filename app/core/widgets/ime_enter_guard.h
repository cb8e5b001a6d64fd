#pragma once

// An Enter that commits text composed by an input method belongs to the input method: it must
// never send a message, confirm a dialog or run any other shortcut around the field.
#include "app/features/chat/logic/composer_text_value.h"

#include <QObject>
#include <QPointer>

class QKeyEvent;

namespace ostrel {

class EditableTextValue;

/// Whether `event` is Enter (or keypad Enter) going down while `value` is being composed. Qt
/// announces a key going down twice, first to let the focus widget claim it from shortcuts
/// (ShortcutOverride) and then as the press itself; both count.
bool isImeCommitEnter(const QKeyEvent& event, const ComposerTextValue& value);

/// Watches the field of `value`. An Enter that isImeCommitEnter() is claimed from every shortcut
/// and kept from the widgets around the field; the field commits the composition instead. Any
/// other key passes untouched. The guard lives as a child of the field.
class ImeEnterGuard : public QObject {
    Q_OBJECT

public:
    explicit ImeEnterGuard(EditableTextValue& value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<EditableTextValue> m_value;
};

}  // namespace ostrel
