#include "app/features/chat/logic/link_preview_parser.h"

#include <QUrl>
#include <gumbo.h>

namespace ostrel {
namespace {

constexpr qsizetype kTitleCap = 160;
constexpr qsizetype kDescriptionCap = 400;
constexpr qsizetype kSiteNameCap = 80;

QString attributeOf(const GumboElement& element, const char* name) {
    const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, name);
    return attribute ? QString::fromUtf8(attribute->value) : QString();
}

void appendText(const GumboNode* node, QString& out) {
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
        out += QString::fromUtf8(node->v.text.text);
        return;
    }
    if (node->type != GUMBO_NODE_ELEMENT) return;
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) appendText(static_cast<const GumboNode*>(children.data[i]), out);
}

/// What one walk of the document collects: meta tags in document order and the first title.
struct PageFacts {
    QList<const GumboElement*> metas;
    const GumboNode* title = nullptr;
};

void collect(const GumboNode* node, PageFacts& facts) {
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT) return;
    const GumboVector* children = nullptr;
    if (node->type == GUMBO_NODE_ELEMENT) {
        const GumboElement& element = node->v.element;
        if (element.tag == GUMBO_TAG_META) facts.metas.append(&element);
        if (element.tag == GUMBO_TAG_TITLE && !facts.title) facts.title = node;
        children = &element.children;
    } else {
        children = &node->v.document.children;
    }
    for (unsigned i = 0; i < children->length; ++i) collect(static_cast<const GumboNode*>(children->data[i]), facts);
}

/// meta[property=key] wins over meta[name=key]; a blank content counts as absent.
std::optional<QString> metaValue(const PageFacts& facts, const QString& key) {
    for (const char* attribute : {"property", "name"}) {
        for (const GumboElement* meta : facts.metas) {
            if (attributeOf(*meta, attribute) != key) continue;
            const QString content = attributeOf(*meta, "content").trimmed();
            if (content.isEmpty()) return std::nullopt;
            return content;
        }
    }
    return std::nullopt;
}

std::optional<QString> capped(const std::optional<QString>& value, qsizetype cap) {
    if (!value) return std::nullopt;
    const QString trimmed = value->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed.left(cap);
}

std::optional<QString> resolveImage(const std::optional<QString>& image, const QString& finalUrl) {
    if (!image) return std::nullopt;
    const QUrl resolved = QUrl(finalUrl).resolved(QUrl(*image));
    const QString scheme = resolved.scheme().toLower();
    if (!resolved.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) return std::nullopt;
    return resolved.toString();
}

}  // namespace

std::optional<LinkPreviewFragment> parseLinkPreviewHtml(const QString& html, const QString& finalUrl,
                                                        const QString& requestedUrl) {
    const QByteArray utf8 = html.toUtf8();
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()));
    if (!output) return std::nullopt;
    PageFacts facts;
    collect(output->document, facts);

    std::optional<QString> title = metaValue(facts, QStringLiteral("og:title"));
    if (!title && facts.title) {
        QString text;
        appendText(facts.title, text);
        title = text;
    }
    title = capped(title, kTitleCap);

    std::optional<LinkPreviewFragment> card;
    if (title) {
        card = LinkPreviewFragment{
            .url = requestedUrl,
            .title = title,
            .description = capped(metaValue(facts, QStringLiteral("og:description")), kDescriptionCap),
            .imageUrl = resolveImage(metaValue(facts, QStringLiteral("og:image")), finalUrl),
            .siteName = capped(metaValue(facts, QStringLiteral("og:site_name")), kSiteNameCap),
        };
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return card;
}

}  // namespace ostrel
