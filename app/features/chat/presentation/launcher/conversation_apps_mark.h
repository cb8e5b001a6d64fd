#pragma once

// The face of the chat room's "more" button: four small outlined squares, the top-right one
// standing in for the apps glyph when the conversation has Glimlet apps, on a rounded box that
// tints while the launcher is open or the pointer is over the button.
#include "app/framework/widgets/motion.h"

#include <QWidget>

namespace ostrel {

class ConversationAppsMark final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBox = 32;
    static constexpr motion::Duration kDuration{220};

    explicit ConversationAppsMark(QWidget* parent = nullptr);

    void setHasApps(bool hasApps);
    void setOpen(bool open);
    void setHovered(bool hovered);
    bool hasApps() const { return m_hasApps; }
    bool isOpen() const { return m_open; }
    bool isHovered() const { return m_hovered; }

    QSize sizeHint() const override { return {kBox, kBox}; }
    /// For tests: the box fill and the apps glyph's scale.
    motion::Tween& fill() { return m_fill; }
    motion::Tween& glyphScale() { return m_scale; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fillTarget() const;
    void retarget();

    bool m_hasApps = false;
    bool m_open = false;
    bool m_hovered = false;
    motion::Tween m_fill;
    motion::Tween m_scale;
};

}  // namespace ostrel
