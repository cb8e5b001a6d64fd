#pragma once

// The styles a Markdown view draws with. The prose sheet serves documents outside the transcript;
// message bubbles bring a sheet of their own.
#include "app/core/theme/app_text_styles.h"

#include <QColor>
#include <QFont>
#include <array>

namespace ostrel {

struct AppPalette;

struct MarkdownHeadingStyle {
    AppTextStyle text;
    int spaceAbove = 0;
    int spaceBelow = 0;
};

struct MarkdownStyleSheet {
    /// Paragraphs and list bullets; its line height applies to every text block.
    AppTextStyle base;
    QColor text;
    int strongWeight = 700;
    QColor link;
    int linkWeight = 400;
    /// h1 to h6.
    std::array<MarkdownHeadingStyle, 6> headings;
    QColor quoteText;
    QColor quoteFill;
    QColor quoteBorder;
    int quoteBorderWidth = 3;
    int quotePadding = 12;
    AppTextStyle inlineCode;
    QColor inlineCodeText;
    QColor inlineCodeFill;
    AppTextStyle codeBlockText;
    QColor codeBlockTextColor;
    QColor codeBlockFill;
    qreal codeBlockRadius = 8;
    int codeBlockPadding = 12;
    QColor rule;
    int ruleThickness = 1;
    QColor tableBorder;
    QColor tableHeaderFill;
    /// Between blocks, and between the items of a loose list.
    int blockSpacing = 8;
    int tightItemSpacing = 4;
    /// Width of the bullet column of list items.
    int bulletWidth = 22;
};

/// The sheet of MarkdownProseView: bodyMedium at line height 1.6 in the palette's colours.
MarkdownStyleSheet proseMarkdownStyleSheet(const AppPalette& palette);

/// `style`'s font in a monospace family (CJK and emoji fallbacks behind it), under the current
/// text scale.
QFont markdownMonospaceFont(const AppTextStyle& style);

}  // namespace ostrel
