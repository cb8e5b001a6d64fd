#pragma once

// The frame every kit dialog shares: the route with the modal barrier, the rounded card with title,
// content and action bar, and the action bar that stacks its buttons when they do not fit a row.
#include "app/framework/widgets/overlay_stack.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QVBoxLayout;

namespace ostrel {

class AppButton;
class AppLocalizations;

/// Dialogs are at most this wide (less when the window is narrow).
inline constexpr int kDialogMaxWidth = 420;

/// One button of a dialog's action bar: its label (to measure) and how to build it.
struct DialogAction {
    QString label;
    std::function<AppButton*(bool fullWidth)> build;
};

/// One row of equal buttons when they fit, else a column with the first action moved to the end.
class DialogActionBar : public QWidget {
    Q_OBJECT

public:
    DialogActionBar(const QList<DialogAction>& actions, int windowWidth, QWidget* parent = nullptr);

    bool isStacked() const { return m_stacked; }
    /// The buttons in the order of the actions given.
    QList<AppButton*> buttons() const { return m_buttons; }

    /// The one-line width of a label as buttons draw it, under the current text scale.
    static qreal labelWidth(const QString& label);

private:
    QList<AppButton*> m_buttons;
    bool m_stacked = false;
};

/// The card: title, content (a message or a widget) and an action bar, on the dialog surface with
/// corner radius 16. It takes Enter when a dialog gives it something to do.
class DialogFrame : public QWidget {
    Q_OBJECT

public:
    explicit DialogFrame(const QString& title, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    /// The message in the content slot.
    void setMessage(const QString& message);
    /// Replaces the content, with `bottomPadding` under it.
    void setContent(QWidget* content, int bottomPadding);
    /// Replaces the action bar; null leaves none.
    void setActions(DialogActionBar* actions);
    DialogActionBar* actions() const { return m_actions; }
    /// What Enter (and the keypad's Enter) does while focus is in the dialog; nothing by default.
    void setOnEnter(std::function<void()> onEnter) { m_onEnter = std::move(onEnter); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* m_title;
    QWidget* m_contentBox;
    QVBoxLayout* m_contentLayout;
    QPointer<QWidget> m_content;
    QWidget* m_actionBox;
    QVBoxLayout* m_actionLayout;
    QPointer<DialogActionBar> m_actions;
    std::function<void()> m_onEnter;
};

/// A dialog on the root navigator: the modal barrier, dismissible by a click outside and Escape,
/// the card centred at the dialog width.
class DialogRoute : public OverlayRoute {
    Q_OBJECT

public:
    DialogRoute();

protected:
    QRect contentGeometry(const QRect& area) const override;
    /// A dialog open while the language changes shows its fixed texts (titles, messages, labels,
    /// hints) in the new language; texts made with values (a name, a count) stay as they are.
    void changeEvent(QEvent* event) override;

private:
    /// The language its texts are in.
    const AppLocalizations* m_texts;
};

}  // namespace ostrel
