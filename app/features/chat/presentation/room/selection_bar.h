#pragma once

// The bar that stands in for the composer while messages are multi-selected: cancel (whose label
// counts the selection and shows how a forward of it would travel), forward and delete.
#include "app/features/chat/logic/forwarding.h"

#include <QAbstractButton>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QLabel;

namespace ostrel {

class AppButton;
class ForwardShapeBadge;

/// What the bar shows: the number of selected messages, the attachments a forward would carry
/// and the forward's shape.
struct SelectionBarState {
    int count = 0;
    int carryableCount = 0;
    BatchForwardShape shape = BatchForwardShape::single;
    bool operator==(const SelectionBarState&) const = default;
};

/// The pieces of the cancel label around the inline badge: `before` and `after` (empty when the
/// text ends at the badge); `hasBadge` is false when the label is plain text.
struct SelectionCancelLabel {
    QString before;
    QString after;
    bool hasBadge = false;
};

/// The cancel label of `state` in the active language.
SelectionCancelLabel selectionCancelLabel(const SelectionBarState& state);
/// What a screen reader says for the badge of `shape`; empty for single messages.
QString forwardShapeLabel(BatchForwardShape shape, int carryableCount);

/// A text button with its 24 px icon before the label, at least 64 × 44, in primary text colour
/// (tertiary when disabled).
class SelectionBarAction final : public QAbstractButton {
    Q_OBJECT
public:
    SelectionBarAction(int iconCodePoint, const QString& label, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int m_icon;
    bool m_hovered = false;
};

class SelectionBar final : public QWidget {
    Q_OBJECT
public:
    using Callback = std::function<void()>;

    SelectionBar(SelectionBarState state, Callback onCancel, Callback onForward, Callback onDelete,
                 QWidget* parent = nullptr);

    const SelectionBarState& state() const { return m_state; }
    void setState(const SelectionBarState& state);

    AppButton* cancelButton() const { return m_cancel; }
    SelectionBarAction* forwardButton() const { return m_forward; }
    SelectionBarAction* deleteButton() const { return m_delete; }
    /// The cancel label's pieces as shown; the badge is null while the label is plain text.
    QLabel* cancelBefore() const { return m_before; }
    QLabel* cancelAfter() const { return m_after; }
    ForwardShapeBadge* badge() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void render();
    void applyTheme();

    SelectionBarState m_state;
    Callback m_onForward;
    Callback m_onDelete;
    AppButton* m_cancel;
    QWidget* m_cancelContent;
    QLabel* m_before;
    QLabel* m_after;
    ForwardShapeBadge* m_badge = nullptr;
    QWidget* m_badgeSlot;
    SelectionBarAction* m_forward;
    SelectionBarAction* m_delete;
};

}  // namespace ostrel
