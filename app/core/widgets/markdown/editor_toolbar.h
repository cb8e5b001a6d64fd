#pragma once

// The formatting buttons of the Markdown editor: a compact row above the text inside a modal
// sheet, or a bar along a page's bottom whose buttons scroll sideways next to one fixed trailing
// button.
#include "app/core/widgets/app_bar_actions.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QScrollArea;

namespace ostrel {

enum class EditorToolbarVariant { floating, inlined };

struct EditorAction {
    int icon = 0;
    /// Tooltip (inline variant) and accessible name.
    QString label;
    /// Without one the button is disabled.
    std::function<void()> onTap;
    /// A short vertical separator; the other fields are ignored.
    bool isDivider = false;

    static EditorAction divider() { return {0, {}, {}, true}; }
};

/// One square button: the icon at 20 in primary text, tertiary without an action.
class EditorToolbarButton final : public KitIconButton {
    Q_OBJECT

public:
    EditorToolbarButton(const EditorAction& action, EditorToolbarVariant variant, QWidget* parent = nullptr);

    int icon() const { return m_icon; }
    QColor iconColor() const;
    QSize sizeHint() const override { return {m_side, m_side}; }

protected:
    void paintFace(QPainter& painter, const QRectF& face) override;

private:
    int m_icon;
    int m_side;
};

class EditorToolbar final : public QWidget {
    Q_OBJECT

public:
    /// `trailing` is drawn only by the floating variant.
    EditorToolbar(const QList<EditorAction>& actions, EditorToolbarVariant variant,
                  std::optional<EditorAction> trailing = std::nullopt, QWidget* parent = nullptr);

    /// The action buttons in order (dividers left out); the trailing one is not among them.
    QList<EditorToolbarButton*> buttons() const { return m_buttons; }
    EditorToolbarButton* trailingButton() const { return m_trailing; }
    /// The floating variant's scrolling strip; null for the inline one.
    QScrollArea* strip() const { return m_strip; }

private:
    QWidget* buildRow(const QList<EditorAction>& actions, EditorToolbarVariant variant);

    QList<EditorToolbarButton*> m_buttons;
    EditorToolbarButton* m_trailing = nullptr;
    QScrollArea* m_strip = nullptr;
};

}  // namespace ostrel
