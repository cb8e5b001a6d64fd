#pragma once

// The pieces the annex cards share: their rounded frames, single- and multi-line text in a text
// style and palette role, the hairline rule and the close control of a draft.
#include "app/core/theme/app_palette.h"
#include "app/core/theme/app_text_styles.h"
#include "app/framework/widgets/painted_text.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QHBoxLayout;
class QVBoxLayout;

namespace ostrel {

class ElidedLabel;
class InkSurface;
class Scheduler;

/// A rounded rectangle in a palette role (with an optional 1-wide border, and another fill while
/// hovered) behind its children.
class AnnexCardFrame final : public QWidget {
    Q_OBJECT
public:
    struct Look {
        QColor AppPalette::*fill = nullptr;
        QColor AppPalette::*hoverFill = nullptr;
        QColor AppPalette::*border = nullptr;
        qreal radius = 8;
    };
    explicit AnnexCardFrame(Look look, QWidget* parent = nullptr);

    void setHovered(bool hovered);
    bool hovered() const { return m_hovered; }
    /// The fill drawn now.
    QColor fillColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look m_look;
    bool m_hovered = false;
};

/// One line in `style` and `role`, cut with an ellipsis; follows the theme.
ElidedLabel* makeAnnexLine(const AppTextStyle& style, QColor AppPalette::*role, QWidget* parent);

/// Text wrapped onto at most `maxLines` lines, the last cut with an ellipsis.
class ClampedText final : public QWidget, public PaintedText {
    Q_OBJECT
public:
    ClampedText(const QString& text, int maxLines, const AppTextStyle& style, QColor AppPalette::*role,
                QWidget* parent = nullptr);

    /// The lines drawn at `width`.
    QStringList linesAt(int width) const;
    int maxLines() const { return m_maxLines; }
    const QString& text() const { return m_text; }
    QString paintedText() const override { return m_text; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QFont textFont() const;
    qreal lineHeight() const;

    QString m_text;
    int m_maxLines;
    AppTextStyle m_style;
    QColor AppPalette::*m_role;
};

/// The 0.5-high rule in the border colour between a card's head and its label.
class AnnexRule final : public QWidget {
    Q_OBJECT
public:
    explicit AnnexRule(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// The close glyph of a draft card: secondary, primary under the pointer, click cursor; a click
/// calls `onClick` and goes no further. `accessibleLabel`, when given, announces it as a button.
class AnnexCloseControl final : public QWidget {
    Q_OBJECT
public:
    AnnexCloseControl(std::function<void()> onClick, const QString& accessibleLabel = {}, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }
    bool hovered() const { return m_hovered; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onClick;
    bool m_hovered = false;
};

/// The host of `url` parsed leniently; "" when it does not parse.
QString annexLinkHost(const QString& url);

/// The frame of a link card (the Glimlet and contact cards): a bordered card filling `card`, a
/// content column whose head row the card fills, then a rule and the card's kind label.
struct AnnexLinkCard {
    AnnexCardFrame* frame = nullptr;
    QWidget* content = nullptr;
    QVBoxLayout* column = nullptr;
    QHBoxLayout* head = nullptr;
};
AnnexLinkCard beginAnnexLinkCard(QWidget* card);
/// Closes the head row, adds the rule and `kindLabel`, and wraps the content in the clickable ink
/// surface that calls `onTap`.
InkSurface* finishAnnexLinkCard(const AnnexLinkCard& parts, Scheduler& scheduler, const QString& kindLabel,
                                std::function<void()> onTap);

}  // namespace ostrel
