#pragma once

// The readable part of a web page as Markdown-flavoured text: headings, paragraphs, list items,
// table rows and links, without navigation, forms and other page furniture.
#include <QString>
#include <QUrl>
#include <functional>

namespace ostrel {

struct ExtractedPage {
    QString title;
    QString text;
};

/// Extracts from the page's main article (else main, else body); links resolve against `baseUrl`.
ExtractedPage extractReadable(const QString& html, const QUrl& baseUrl);

/// The length of `text` with every Markdown link reduced to its label, trimmed.
int readableContentLength(const QString& text);

/// Calls `onLink(start, end, label, target)` for each Markdown link "[label](target)" of `text`, in
/// order; `end` is one past the closing parenthesis. Linear in the text's length.
void forEachMarkdownLink(const QString& text,
                         const std::function<void(qsizetype start, qsizetype end, QStringView label, QStringView target)>& onLink);

}  // namespace ostrel
