#pragma once

// Widgets that draw their own text (previews, bubble bodies, pills, elided names) are invisible to
// assistive technology unless they say what they draw: a plain QWidget exposes an empty "client".
// A widget that also derives from PaintedText is exposed as static text whose name is the text it
// draws, as a QLabel is, so a screen reader reads a conversation and the chat list.
#include <QString>

class QWidget;

namespace ostrel {

class PaintedText {
public:
    PaintedText();
    virtual ~PaintedText() = default;
    PaintedText(const PaintedText&) = delete;
    PaintedText& operator=(const PaintedText&) = delete;

    /// The whole text the widget shows, not cut to its width; an explicit accessible name of the
    /// widget wins over it.
    virtual QString paintedText() const = 0;
};

/// Tells a listening screen reader that what `widget` draws changed; nothing when none listens.
void announcePaintedTextChanged(QWidget* widget);

}  // namespace ostrel
