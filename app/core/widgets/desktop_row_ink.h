#pragma once

// Desktop list rows: the hover, selection and keyboard-focus looks and the row that draws them.
#include "app/core/widgets/ink_response.h"

#include <QWidget>

namespace ostrel {

/// The look of a row under its child: while hovered a fill (the palette's hover fill), while focused
/// a 1.5-wide accent outline, both inset 8 left and right and 2 top and bottom with corner radius 8.
/// With neither it draws nothing. The child fills the row and lies above the look.
class DesktopRowHighlight : public QWidget {
    Q_OBJECT
public:
    static constexpr int kInsetX = 8;
    static constexpr int kInsetY = 2;
    static constexpr qreal kRadius = 8.0;
    static constexpr qreal kFocusWidth = 1.5;

    explicit DesktopRowHighlight(QWidget* child, QWidget* parent = nullptr);

    bool hovered() const { return m_hovered; }
    bool focused() const { return m_focused; }
    void setHovered(bool hovered);
    void setFocused(bool focused);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_hovered = false;
    bool m_focused = false;
};

/// A desktop list row. Tappable when any callback is given: then hovering shows the hover fill and
/// the click cursor; otherwise the cursor is the one of what lies beneath and hover shows nothing.
/// Selected rows show the fill whatever the pointer does, focused rows the outline. The presses
/// themselves draw nothing: the highlight is the row's only response.
class DesktopRowInk : public InkResponse {
    Q_OBJECT
public:
    DesktopRowInk(Scheduler& scheduler, InkCallbacks callbacks, QWidget* child, QWidget* parent = nullptr);

    void setSelected(bool selected);
    void setFocused(bool focused);
    bool selected() const { return m_selected; }
    DesktopRowHighlight& highlight() const { return *m_highlight; }

private:
    void updateHighlight();

    DesktopRowHighlight* m_highlight = nullptr;
    bool m_selected = false;
};

}  // namespace ostrel
