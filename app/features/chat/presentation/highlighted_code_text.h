#pragma once

// Code drawn with syntax colours: the lexer's classes looked up in a highlight theme, over the
// theme's root colours, wrapping at the width it is given.
#include "app/core/theme/code_highlight_themes.h"
#include "app/core/widgets/markdown/markdown_view.h"

#include <QFont>

namespace ostrel {

class HighlightedCodeText final : public MarkdownTextBlock {
    Q_OBJECT

public:
    /// Lines are `lineHeight` logical pixels apart. Tabs in `source` become 8 spaces. An empty or unknown `language` is drawn plain in the
    /// root colour; `font` and `textColor` win over the theme's root where given.
    HighlightedCodeText(QString source, QString language, const CodeHighlightTheme& theme, const QFont& font,
                        qreal lineHeight, QColor textColor = {}, QWidget* parent = nullptr);

    const QString& source() const { return m_source; }
    /// The class each character is drawn with ("" for plain), for checking what is coloured.
    QString classAt(int position) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_source;
    QColor m_background;
    QList<QString> m_classes;
};

}  // namespace ostrel
