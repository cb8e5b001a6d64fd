#pragma once

// Code blocks in message text: the code with syntax colours in a framed box as wide as the bubble
// allows, and a copy button in the box's top-right corner while the pointer is over the block.
#include "app/core/widgets/markdown/markdown_view.h"

#include <QWidget>

namespace ostrel {

class AckSwap;
class HighlightedCodeText;
class ProviderContainer;

namespace motion {
class OpacityMotion;
}

class DesktopCodeBlock final : public QWidget {
    Q_OBJECT

public:
    /// `block` is a code block of the parsed message; its language comes from the fence's info
    /// string.
    DesktopCodeBlock(ProviderContainer& container, const MarkdownBlock& block, QWidget* parent = nullptr);

    /// The code as drawn and copied: the block's text without its final line break.
    const QString& code() const { return m_code; }
    HighlightedCodeText* codeText() const { return m_text; }
    /// The copy button's frame; it takes no pointer input while hidden.
    QWidget* copyFrame() const { return m_copyFrame; }
    AckSwap* copySwap() const { return m_swap; }
    motion::OpacityMotion& copyOpacity() const { return *m_opacity; }
    bool hovered() const { return m_hovered; }
    /// What the hover region calls; public for tests that cannot move a real pointer.
    void setHovered(bool hovered);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    /// The code's longest line unwrapped, so a bubble grows to show it before the code wraps.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void copy();

    ProviderContainer& m_container;
    QString m_code;
    HighlightedCodeText* m_text = nullptr;
    QWidget* m_copyFrame = nullptr;
    AckSwap* m_swap = nullptr;
    motion::OpacityMotion* m_opacity = nullptr;
    bool m_hovered = false;
};

/// The "pre" builder message bubbles register: code blocks as DesktopCodeBlock.
MarkdownBlockBuilder desktopCodeBlockBuilder(ProviderContainer& container);

}  // namespace ostrel
