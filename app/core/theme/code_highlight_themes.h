#pragma once

// Syntax colours of code in message text, by highlight class name: the light GitHub table and
// the dark Atom One Dark table. "root" holds the code's own colour and ground.
#include "app/core/theme/brightness.h"

#include <QColor>
#include <QHash>
#include <QString>

namespace ostrel {

struct CodeHighlightStyle {
    QColor color;
    QColor background;
    bool bold = false;
    bool italic = false;
    bool underline = false;
};

using CodeHighlightTheme = QHash<QString, CodeHighlightStyle>;

const CodeHighlightTheme& githubCodeTheme();
const CodeHighlightTheme& atomOneDarkCodeTheme();
/// Atom One Dark in the dark theme, GitHub otherwise; one shared table per brightness.
const CodeHighlightTheme& codeHighlightThemeFor(Brightness brightness);

}  // namespace ostrel
