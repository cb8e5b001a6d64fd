#pragma once

// The screenshot pane of the settings window's agent tools: the global shortcut, recorded by
// pressing it, and the screenshot actions in toolbar order, reordered by dragging their grip,
// edited in a modal editor and deleted after a confirmation. Every change is pushed to the
// capture overlay at once.
#include "app/core/widgets/reorderable_card_grid.h"
#include "app/features/screenshot/logic/snap_directives.h"
#include "app/framework/async/alive.h"
#include "app/framework/widgets/consumer_widget.h"

#include <QAbstractButton>
#include <QPointer>
#include <optional>
#include <qcoro/qcorotask.h>

class QKeyEvent;
class QLineEdit;
class QVariantAnimation;

namespace ostrel {

class AppButton;
class ReorderGrip;

/// The hot-key code of a Qt key: "A"-"Z" 65-90, "0"-"9" 48-57, F1-F12 112-123; 0 for any other.
int snapVirtualKeyFor(int qtKey);
/// The modifier bits of held keys: Alt 1, Control 2, Shift 4, Meta 8.
int snapModifierBitsFor(Qt::KeyboardModifiers modifiers);

/// A small glyph button of a directive row; faded out and inert while its row is not hovered.
class SnapRowButton final : public QAbstractButton {
    Q_OBJECT

public:
    SnapRowButton(int codePoint, bool destructive, const QString& tooltip, QWidget* parent = nullptr);
    void setShown(bool shown);
    bool shown() const { return m_shown; }
    qreal opacity() const { return m_opacity; }
    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_codePoint;
    bool m_destructive;
    bool m_shown = false;
    qreal m_opacity = 0;
    QVariantAnimation* m_fade = nullptr;
};

/// One screenshot action: grip, name (muted with an "Unavailable" badge when its agent is gone),
/// what it does, and the edit and delete buttons shown while the pointer is over the row.
class SnapDirectiveRow final : public QWidget {
    Q_OBJECT

public:
    SnapDirectiveRow(ResolvedSnapDirective entry, std::function<void()> onEdit, std::function<void()> onDelete,
                     QWidget* parent = nullptr);

    const ResolvedSnapDirective& entry() const { return m_entry; }
    bool valid() const { return m_entry.agent.has_value(); }
    /// The second line as shown.
    QString subtitle() const;
    ReorderGrip* grip() const { return m_grip; }
    SnapRowButton* editButton() const { return m_edit; }
    SnapRowButton* deleteButton() const { return m_delete; }
    bool hovered() const { return m_hovered; }
    void setHovered(bool hovered);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ResolvedSnapDirective m_entry;
    ReorderGrip* m_grip = nullptr;
    SnapRowButton* m_edit = nullptr;
    SnapRowButton* m_delete = nullptr;
    bool m_hovered = false;
};

class SnapSettingsDesktop final : public ConsumerWidget {
    Q_OBJECT

public:
    explicit SnapSettingsDesktop(ProviderContainer& container, QWidget* parent = nullptr);
    ~SnapSettingsDesktop() override;

    bool recording() const { return m_recording; }
    /// What a tap on the shortcut row does: start recording and take the keyboard.
    void startRecording();
    /// The shortcut row's value as shown.
    QString shortcutText() const;
    /// The row that takes the keys while recording.
    QWidget* shortcutRow() const { return m_shortcutRow; }
    QList<SnapDirectiveRow*> rows() const { return m_rows; }

    /// A key press on the shortcut row; true when it was taken.
    bool onRecordKey(QKeyEvent* event);
    QCoro::Task<void> applyHotkey(int modifiers, int key);
    /// Opens the editor for a directive, or a new one.
    QCoro::Task<void> edit(std::optional<SnapDirective> directive);
    QCoro::Task<void> remove(SnapDirective directive);
    /// A row dragged from `from` and dropped at the final position `to`.
    void reorderDrop(int from, int to);

protected:
    void render() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> repush();
    int dropIndexFor(int draggedIndex, int centreY) const;

    bool m_recording = false;
    QPointer<QWidget> m_body;
    QWidget* m_shortcutRow = nullptr;
    QString m_shortcutText;
    QList<SnapDirectiveRow*> m_rows;
    GripRowDrag m_drag;
    AliveFlag m_alive;
};

/// The modal editor of one screenshot action (or a new one): the agent, a short name and the
/// task. Save stays disabled until all three are given; it closes with true once stored.
class SnapDirectiveEditor final : public QWidget {
    Q_OBJECT

public:
    static constexpr int nameLimit = 12;

    SnapDirectiveEditor(ProviderContainer& container, std::optional<SnapDirective> directive, QWidget* parent = nullptr);
    ~SnapDirectiveEditor() override;

    bool canSave() const;
    QCoro::Task<void> save();
    void setAgentId(const QString& agentId);
    QString agentId() const { return m_agentId; }
    QLineEdit* nameField() const { return m_name; }
    QLineEdit* captionField() const { return m_caption; }
    AppButton* saveButton() const { return m_save; }
    /// The agents offered, as (user id, display name), after the empty choice.
    QList<std::pair<QString, QString>> agentChoices() const { return m_choices; }

private:
    void onFieldChanged();

    ProviderContainer& m_container;
    std::optional<SnapDirective> m_directive;
    QString m_agentId;
    QList<std::pair<QString, QString>> m_choices;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_caption = nullptr;
    AppButton* m_save = nullptr;
    AliveFlag m_alive;
};

}  // namespace ostrel
