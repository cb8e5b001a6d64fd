#pragma once

// The composer's quick phrases popover: the phrases of this chat (click sends, right click
// offers insert, edit and delete, the grip reorders), an add row, and the form that adds or
// edits a phrase in a compact modal sheet.
#include "app/core/widgets/reorderable_card_grid.h"
#include "app/features/chat/logic/quick_command.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QPointF>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QLineEdit;
class QPlainTextEdit;

namespace ostrel {

class AppButton;
class ReorderGrip;

struct QuickCommandPopoverInputs {
    QWidget* context = nullptr;
    ProviderContainer* container = nullptr;
    /// The chat's conversation key; empty when the room has none.
    QString conversationKey;
    /// Where the action was clicked, in global coordinates.
    QPointF anchor;
    /// Inserts the text at the composer's caret.
    std::function<void(const QString&)> fill;
    /// Sends the text as a message of this chat.
    std::function<void(const QString&)> send;
    bool peerIsAgent = false;
};

/// Seeds the default phrases once, then opens the popover; completes when it has closed.
QCoro::Task<void> showQuickCommandPopover(QuickCommandPopoverInputs inputs);

/// The name colour of a phrase: the accent for agent phrases, the primary text otherwise.
QColor quickPhraseNameColor(QuickCommandScope scope);

class QuickCommandRow;

/// The popover's card: the visible phrases (draggable by their grips), the add row.
class QuickCommandCard : public ConsumerWidget {
    Q_OBJECT
public:
    QuickCommandCard(ProviderContainer& container, QString conversationKey, bool peerIsAgent,
                     std::function<void(const QuickCommand&)> onSend, std::function<void(const QuickCommand&)> onFill,
                     std::function<void(const std::optional<QuickCommand>&)> onEdit, QWidget* parent = nullptr);

    QList<QuickCommandRow*> rows() const { return m_rows; }
    const QList<QuickCommand>& visible() const { return m_visible; }
    QWidget* addRow() const { return m_addRow; }
    QWidget* emptyLabel() const { return m_empty; }
    /// A drag of the visible row `from` that ends at `to` (counted without the moved row).
    void applyDrag(int from, int to);
    /// The row menu of `index`'s phrase at a global position.
    void showRowMenu(int index, QPointF globalPosition);
    /// As tall as the whole list; the route cuts it to the window.
    QSize sizeHint() const override;

Q_SIGNALS:
    void contentChanged();

protected:
    void render() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int dropIndexFor(int draggedIndex, int centreY) const;

    QString m_conversationKey;
    bool m_peerIsAgent;
    std::function<void(const QuickCommand&)> m_onSend;
    std::function<void(const QuickCommand&)> m_onFill;
    std::function<void(const std::optional<QuickCommand>&)> m_onEdit;
    QList<QuickCommand> m_visible;
    QList<QuickCommandRow*> m_rows;
    QWidget* m_list = nullptr;
    QWidget* m_addRow = nullptr;
    QWidget* m_empty = nullptr;
    GripRowDrag m_drag;
};

/// One phrase: grip (while hovered), name and content, the "This chat" badge, the edit button.
class QuickCommandRow : public QWidget {
    Q_OBJECT
public:
    QuickCommandRow(QuickCommand phrase, std::function<void()> onTap, std::function<void(QPointF)> onMenu,
                    std::function<void()> onEdit, QWidget* parent = nullptr);
    const QuickCommand& phrase() const { return m_phrase; }
    ReorderGrip* grip() const { return m_grip; }
    QWidget* editButton() const { return m_edit; }
    bool isHovered() const { return m_hovered; }
    void setHovered(bool hovered);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QuickCommand m_phrase;
    std::function<void()> m_onTap;
    std::function<void(QPointF)> m_onMenu;
    ReorderGrip* m_grip;
    QWidget* m_edit;
    bool m_hovered = false;
    bool m_pressed = false;
};

/// Adds a phrase (no `initial`) or edits one.
class QuickCommandEditForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kNameLimit = 24;
    static constexpr int kContentLimit = 1000;

    QuickCommandEditForm(ProviderContainer& container, std::optional<QuickCommand> initial, QString conversationKey,
                         QWidget* parent = nullptr);

    QLineEdit* nameField() const { return m_name; }
    QPlainTextEdit* contentField() const { return m_content; }
    QuickCommandScope scope() const { return m_scope; }
    void selectScope(QuickCommandScope scope);
    /// The scope chips shown, in order.
    QList<QuickCommandScope> shownScopes() const { return m_shownScopes; }
    QWidget* chip(QuickCommandScope scope) const;
    AppButton* saveButton() const { return m_save; }
    AppButton* deleteButton() const { return m_delete; }
    bool canSave() const;
    void save();
    void remove();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    ProviderContainer& m_container;
    bool m_focusedOnce = false;
    std::optional<QuickCommand> m_initial;
    QString m_conversationKey;
    QLineEdit* m_name;
    QPlainTextEdit* m_content;
    QuickCommandScope m_scope;
    QList<QuickCommandScope> m_shownScopes;
    QList<QWidget*> m_chips;
    AppButton* m_save = nullptr;
    AppButton* m_delete = nullptr;
};

}  // namespace ostrel
