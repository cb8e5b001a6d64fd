#pragma once

// The desktop pop-up menu and what opens it: the row every menu draws, a right-click region, a
// button that opens its menu under itself, the adaptive action menu and the chat list's "+" menu.
#include "app/core/widgets/app_action_sheet.h"
#include "app/core/widgets/context_menu.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <optional>

namespace ostrel {

class ProviderContainer;

/// The text scale menu rows draw with: the page's, but at most kContextMenuMaxTextScale.
qreal contextMenuTextScale();

/// One menu entry. Other menus (the composer's action card, the mention picker) draw their rows
/// with it too. `leading`, when given, is called with the highlight flag and stands first.
class ContextMenuRow : public QWidget {
    Q_OBJECT

public:
    ContextMenuRow(ContextMenuItem item, ContextMenuDensity density, qreal textScale, std::function<void()> onTap,
                   std::function<QWidget*(bool highlighted)> leading = {}, QWidget* parent = nullptr);

    const ContextMenuItem& item() const { return m_item; }
    /// Enabled and hovered or focused.
    bool isHighlighted() const;
    QFont labelFont() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void activate();
    void syncLeading();
    void placeLeading();
    int leadingWidth() const;

    ContextMenuItem m_item;
    ContextMenuMetrics m_metrics;
    qreal m_textScale;
    std::function<void()> m_onTap;
    std::function<QWidget*(bool)> m_leading;
    QPointer<QWidget> m_leadingWidget;
    QPointer<QWidget> m_itemLeading;
    bool m_hovered = false;
    bool m_focused = false;
};

/// Opens the menu at a global point. Completes when it closed; a picked entry's action runs after.
QCoro::Task<void> showDesktopContextMenu(QWidget* context, QPointF globalPosition, QList<ContextMenuItem> items,
                                         ContextMenuPlacement placement = {});

/// Where a menu opened for `context` without a click goes: the last pointer position, else the
/// widget's bottom-left corner, else the origin when the widget has no size yet.
QPointF desktopMenuAnchor(const QWidget* context);

/// Shows sheet actions as a context menu at desktopMenuAnchor, under an optional caption.
QCoro::Task<void> showAdaptiveActionMenu(QWidget* context, QList<AppSheetAction> actions,
                                         std::optional<QString> title = std::nullopt);

/// Opens a context menu on a right click anywhere on its child (its children included).
class DesktopMenuRegion : public QWidget {
    Q_OBJECT

public:
    DesktopMenuRegion(QWidget* child, std::function<QList<ContextMenuItem>()> items, QWidget* parent = nullptr);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    std::function<QList<ContextMenuItem>()> m_items;
};

/// An icon button that opens its menu under itself.
class AnchoredMenuButton : public QAbstractButton {
    Q_OBJECT

public:
    struct Options {
        int iconSize = 18;
        int splashRadius = 16;
        ContextMenuDensity density = ContextMenuDensity::compact;
    };
    AnchoredMenuButton(QIcon icon, QString tooltip, std::function<QList<ContextMenuItem>()> items, Options options,
                       QWidget* parent = nullptr);

    QSize sizeHint() const override;
    /// Opens the menu as a click does; completes when it closed.
    QCoro::Task<void> openMenu();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::function<QList<ContextMenuItem>()> m_items;
    Options m_options;
    bool m_hovered = false;
    bool m_open = false;
};

/// The "+" button of the chat list header: add a friend, create a group.
class PlusActionsMenu : public AnchoredMenuButton {
    Q_OBJECT

public:
    explicit PlusActionsMenu(ProviderContainer& container, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
};

}  // namespace ostrel
