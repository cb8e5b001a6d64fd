#pragma once

// The floating card and rows that the composer's mention and slash pickers share.
#include "app/framework/widgets/motion.h"

#include <QPointF>
#include <QWidget>
#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace ostrel {

/// Where the highlight goes on an arrow key: from none, down lands on the first entry and up on
/// the last; otherwise it moves by `delta` and stops at either end. -1 when the list is empty.
int movePickerHighlight(int current, int delta, int count);

/// A card at most 220 high (surface fill, 1 px border, radius 10, soft shadow) that scrolls its
/// rows. The card's own size is its rows' height up to that limit.
class ComposerPickerCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxHeight = 220;
    static constexpr int kShadowMargin = 12;

    explicit ComposerPickerCard(QWidget* parent = nullptr);
    /// Replaces the list's content (rows and dividers, or a message).
    void setBody(QWidget* body);
    QWidget* body() const { return m_body; }
    /// Scrolls, over 150 ms, just enough that the band [top, top + height) of the body is visible.
    void revealBand(int top, int height);
    QScrollArea* scrollArea() const { return m_scroll; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QScrollArea* m_scroll;
    QWidget* m_body = nullptr;
    motion::Tween m_scrollTween;
};

/// One row: optional leading widget, 12 gap, the title block taking the rest, and the pin mark
/// when pinned. Highlighted rows are filled. A click runs `onTap`; a right click reports where.
class ComposerPickerRow : public QWidget {
    Q_OBJECT
public:
    ComposerPickerRow(QWidget* leading, QWidget* title, bool pinned, std::function<void()> onTap,
                      std::function<void(QPointF globalPosition)> onMenu, QWidget* parent = nullptr);
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }
    bool hasLeading() const { return m_hasLeading; }
    bool isPinned() const { return m_pinned; }
    void tap();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::function<void()> m_onTap;
    std::function<void(QPointF)> m_onMenu;
    bool m_hasLeading;
    bool m_pinned;
    bool m_highlighted = false;
    bool m_hovered = false;
};

/// A 1 px line between rows, indented by `indent`.
class ComposerPickerDivider : public QWidget {
    Q_OBJECT
public:
    explicit ComposerPickerDivider(int indent, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_indent;
};

/// A muted message in the card ("No matching members", "Couldn't load").
QWidget* composerPickerMessage(const QString& text, QWidget* parent = nullptr);

/// A column of rows with 8 px above and below and dividers between them, indented by 48 after a
/// row with a leading widget and by 12 otherwise.
QWidget* composerPickerList(const QList<ComposerPickerRow*>& rows, QWidget* parent = nullptr);

}  // namespace ostrel
