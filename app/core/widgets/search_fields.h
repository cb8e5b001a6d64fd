#pragma once

// The two search fields of the desktop client and the focus fill they sit in; the column that a
// tab's list page (chats, contacts, moments) is built on: the search field above the list, the
// refresh flash over both, and the rail's double tap that takes the list to its top.
#include "app/core/theme/app_palette.h"
#include "app/framework/state/provider_subscription.h"

#include <QMargins>
#include <QWidget>
#include <functional>

class QAbstractButton;
class QHBoxLayout;
class QLineEdit;
class QVBoxLayout;

namespace ostrel {

class EditableTextValue;
class ProviderContainer;
class VirtualList;

namespace motion {
class Tween;
}

/// A rounded box whose fill brightens and whose border appears while anything inside it has
/// keyboard focus (150 ms, ease-in-out). It takes no focus itself. Colours are palette roles, so
/// the box follows the theme: by default the muted fill when idle, the input fill when focused.
class InputFocusFill : public QWidget {
    Q_OBJECT

public:
    InputFocusFill(qreal borderRadius, const QMargins& padding, QWidget* parent = nullptr);

    void setFillRoles(QColor AppPalette::*idle, QColor AppPalette::*focused);
    /// The row the content goes into, inside the padding.
    QHBoxLayout* row() const { return m_row; }
    bool isFocused() const { return m_focused; }
    /// The focus transition, for tests to step.
    motion::Tween& focusTween() const { return *m_focus; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void syncFocus(QWidget* focusWidget);

    qreal m_radius;
    QHBoxLayout* m_row;
    QColor AppPalette::*m_idleRole = &AppPalette::surfaceMuted;
    QColor AppPalette::*m_focusedRole = &AppPalette::inputFill;
    bool m_focused = false;
    motion::Tween* m_focus;
};

/// The search field of the desktop columns: an icon, a one-line field and an optional clear
/// button. Backspace and Delete are handled by the field itself even when it is empty, so a list
/// around it never takes them for its own delete shortcut; an Enter that commits an input method's
/// composition is kept from every shortcut around it.
class DesktopSearchField : public QWidget {
    Q_OBJECT

public:
    DesktopSearchField(const QString& hint, int iconCodePoint, bool showClear = false, QWidget* parent = nullptr);

    /// The text the field edits (its controller and its focus target).
    QLineEdit* lineEdit() const { return m_edit; }
    EditableTextValue* textValue() const { return m_value; }
    /// The clear button, present while `showClear` is set.
    QAbstractButton* clearButton() const { return m_clear; }
    void setShowClear(bool showClear);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* m_edit;
    EditableTextValue* m_value;
    QAbstractButton* m_clear;
};

/// The search field of a page's top bar: a search icon and a one-line field, 16 clear of the
/// bar's right edge. An Enter that commits an input method's composition does not submit.
class AppBarSearchField : public QWidget {
    Q_OBJECT

public:
    using TextCallback = std::function<void(const QString&)>;

    AppBarSearchField(const QString& hint, TextCallback onChanged, bool autofocus = false,
                      TextCallback onSubmitted = nullptr, QWidget* parent = nullptr);

    QLineEdit* lineEdit() const { return m_edit; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* m_edit;
    bool m_autofocus;
};

/// The column built into `page`: `layout` holds the search bar and takes the page's body next.
struct SearchListColumn {
    QVBoxLayout* layout;
    DesktopSearchField* search;
};

/// Fills `page` with a surface-coloured column under a refresh flash, whose first row is a search
/// field showing `hint` and `iconCodePoint`; the field's editor is named `searchName`.
SearchListColumn buildSearchListColumn(QWidget* page, ProviderContainer& container, const QString& hint,
                                       int iconCodePoint, const QString& searchName);

/// Scrolls `list` back to its top each time the rail's tab `tabKey` is tapped twice while the list is
/// on screen; the first count read is the one found, not a tap.
[[nodiscard]] ProviderSubscription scrollToTopOnTabDoubleTap(ProviderContainer& container, const QString& tabKey,
                                                             VirtualList* list);

}  // namespace ostrel
