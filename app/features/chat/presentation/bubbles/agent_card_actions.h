#pragma once

// The answer buttons at the foot of the cards in which an agent asks its owner something (the ask
// card and the permission request card).
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

class QColor;
class QLabel;

namespace ostrel {

class AppButton;
struct AppTextStyle;

/// A plain-text label of the cards in one text style and colour, wrapping unless told otherwise.
QLabel* agentCardLabel(const QString& text, const AppTextStyle& style, const QColor& colour, QWidget* parent,
                       bool wrap = true);

struct AgentCardAnswer {
    QString label;
    /// Empty: the button is disabled.
    std::function<void()> onPressed;
    bool primary = false;
    /// Wins over `primary`.
    bool danger = false;
};

enum class AgentCardActionsLayout {
    /// One row at the trailing edge, natural widths, 8 apart.
    trailingRow,
    /// Two equal halves, 12 apart.
    splitRow,
    /// Full-width buttons, 8 apart.
    stack,
};

class AgentCardActions : public QWidget {
    Q_OBJECT
public:
    AgentCardActions(QList<AgentCardAnswer> answers, bool desktop, QWidget* parent = nullptr);

    /// The width a button of `label` needs: the label on one line in the medium body style at
    /// weight 500 under the current text scale, plus 40 (the button's padding and some air).
    static qreal buttonWidth(const QString& label);
    /// The arrangement for `availableWidth`; a negative width stands for "unbounded".
    static AgentCardActionsLayout chooseLayout(const QStringList& labels, bool desktop, qreal availableWidth);

    AgentCardActionsLayout currentLayout() const { return chooseLayout(labels(), m_desktop, width()); }
    const QList<AppButton*>& buttons() const { return m_buttons; }
    /// Disables every button while an answer is on its way, or gives them their callbacks back.
    /// Safe to call from a button's own callback.
    void setAnswersEnabled(bool enabled);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    QStringList labels() const;
    int buttonHeight() const;
    void placeButtons();

    QList<AgentCardAnswer> m_answers;
    bool m_desktop;
    QList<AppButton*> m_buttons;
};

}  // namespace ostrel
