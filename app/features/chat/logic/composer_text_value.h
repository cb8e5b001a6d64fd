#pragma once

#include <QString>

namespace ostrel {

/// What a composer's text input holds: the text, the selection and the range an input method is
/// still composing. Positions are UTF-16 code units; -1 means "none".
struct ComposerTextValue {
    QString text;
    int selectionBase = -1;
    int selectionExtent = -1;
    int composingStart = -1;
    int composingEnd = -1;

    /// `text` with the caret at `caret` and nothing being composed.
    static ComposerTextValue collapsed(QString text, int caret) { return {std::move(text), caret, caret, -1, -1}; }
    /// An input method is composing when both ends of the range are set.
    bool isComposing() const { return composingStart >= 0 && composingEnd >= 0; }
    friend bool operator==(const ComposerTextValue&, const ComposerTextValue&) = default;
};

}  // namespace ostrel
