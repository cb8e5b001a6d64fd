#pragma once

// The widgets of the desktop modal sheet: the sheet with its title bar and nested navigator, the
// chrome controller pages retitle it through, title-bar buttons and the form footer.
#include "app/core/widgets/desktop_modal_sheet.h"

#include <QAbstractButton>
#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <functional>

class QHBoxLayout;
class QLabel;

namespace ostrel {

class NestedNavigator;
class OverlayRoute;

/// The sheet's title and title-bar actions. Pages replace them; the title bar follows. Action
/// widgets handed over stay owned by the sheet, so a caller may put back a list it replaced.
class ModalChromeController : public QObject {
    Q_OBJECT

public:
    explicit ModalChromeController(std::optional<QString> title, QObject* parent = nullptr);

    const std::optional<QString>& title() const { return m_title; }
    void setTitle(std::optional<QString> title);
    QList<QWidget*> actions() const;
    void setActions(QList<QWidget*> actions);

Q_SIGNALS:
    void titleChanged();
    void actionsChanged();

private:
    std::optional<QString> m_title;
    QList<QPointer<QWidget>> m_actions;
};

/// The content of a normal sheet: title bar over the nested navigator. It is the scope pages find
/// with DesktopModalScopeLookup; Escape pops the navigator, or closes the sheet on the first page.
class DesktopModalSheet : public QWidget, public DesktopModalScope {
    Q_OBJECT

public:
    DesktopModalSheet(QWidget* page, std::optional<QString> title, QWidget* parent = nullptr);
    using QWidget::show;

    /// Opens `page` in a sheet over `context`'s window; completes with the value the sheet is
    /// closed with (invalid for the close dot, Escape or a click on the barrier).
    static QCoro::Task<QVariant> show(QWidget* context, QWidget* page, std::optional<QString> title,
                                      DesktopModalSize size = DesktopModalSize::standard, bool adaptiveHeight = false);
    /// The nearest sheet around `context`; null outside one and inside an adaptive-height sheet.
    static DesktopModalSheet* of(const QWidget* context);
    static ModalChromeController* controllerOf(const QWidget* context);

    ModalChromeController* controller() const { return m_controller; }
    NestedNavigator* navigator() const { return m_navigator; }
    QWidget* closeControl() const;

    QString title() const override;
    void setTitle(const QString& title) override;
    QList<QObject*> headerActions() const override;
    void setHeaderActions(QList<QObject*> actions) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    ModalChromeController* m_controller;
    NestedNavigator* m_navigator;
    QWidget* m_titleBar;
};

/// A 24 x 24 title-bar button with a 16 px icon, for the controller's actions.
class ModalChromeActionButton : public QAbstractButton {
    Q_OBJECT

public:
    ModalChromeActionButton(const QIcon& icon, const QString& tooltip, std::function<void()> onTap,
                            QWidget* parent = nullptr);
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_hovered = false;
};

/// The bottom bar of a sheet with form buttons: leading widgets, space, the trailing widget.
class DesktopModalFooter : public QWidget {
    Q_OBJECT

public:
    DesktopModalFooter(QList<QWidget*> leading, QWidget* trailing, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ostrel
