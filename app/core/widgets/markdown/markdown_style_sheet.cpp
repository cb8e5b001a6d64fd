/*
 * Fills the sheet for prose from a palette and the app's text styles, and gives any text style a
 * monospace counterpart. The sheet is a plain value, so its colours stay as they were until it is
 * built again from another palette.
 */
#include "app/core/widgets/markdown/markdown_style_sheet.h"

#include "app/core/theme/app_palette.h"
#include "app/core/theme/theme_context.h"

namespace ostrel {

MarkdownStyleSheet proseMarkdownStyleSheet(const AppPalette& palette) {
    MarkdownStyleSheet sheet;
    const AppTextStyle base = AppTextStyles::bodyMedium().copyWith({.height = 1.6});
    sheet.base = base;
    sheet.text = palette.textPrimary;
    sheet.strongWeight = 600;
    sheet.link = palette.accent;
    sheet.linkWeight = 500;
    // Index 0 is h1. The two numbers are the pixels above and below: 8 and 4 for h1 and h2, 4 and
    // 0 for h3, none from h4 on.
    sheet.headings = {{
        {AppTextStyles::bodyLarge().copyWith({.height = 1.6, .weight = 700}), 8, 4},
        {base.copyWith({.weight = 700}), 8, 4},
        {base.copyWith({.weight = 600}), 4, 0},
        {base.copyWith({.weight = 600}), 0, 0},
        {base.copyWith({.weight = 600}), 0, 0},
        {base.copyWith({.weight = 600}), 0, 0},
    }};
    sheet.quoteText = palette.textSecondary;
    sheet.quoteFill = palette.surfaceMuted;
    sheet.quoteBorder = palette.divider;
    sheet.inlineCode = AppTextStyles::bodySmall();
    sheet.inlineCodeText = palette.textPrimary;
    sheet.inlineCodeFill = palette.surfaceMuted;
    sheet.codeBlockText = AppTextStyles::bodySmall().copyWith({.height = 1.5});
    sheet.codeBlockTextColor = palette.textPrimary;
    sheet.codeBlockFill = palette.surfaceMuted;
    sheet.rule = palette.divider;
    sheet.tableBorder = palette.divider;
    sheet.tableHeaderFill = palette.surfaceMuted;
    return sheet;
}

QFont markdownMonospaceFont(const AppTextStyle& style) {
    QFont font = ThemeContext::instance().font(style);
    QStringList families{QStringLiteral("JetBrains Mono"), QStringLiteral("DejaVu Sans Mono"),
                         QStringLiteral("monospace")};
    // QFont tries families in order, so the app's own come last and serve characters the monospace
    // faces lack.
    families += AppTextStyles::fontFamilies();
    font.setFamilies(families);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

}  // namespace ostrel
