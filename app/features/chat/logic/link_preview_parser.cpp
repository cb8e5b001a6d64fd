/*
 * Builds a preview card from the head of an HTML page. Open Graph values are preferred, and only
 * the title has a fallback and is required; other fields stay empty when missing or unusable.
 */
#include "app/features/chat/logic/link_preview_parser.h"

#include "app/core/text/html_head_facts.h"

#include <QUrl>

namespace ostrel {
namespace {

constexpr qsizetype kTitleCap = 160;
constexpr qsizetype kDescriptionCap = 400;
constexpr qsizetype kSiteNameCap = 80;

// Blank text counts as missing. Trimming comes before the cut, so leading spaces do not use up the
// cap, which counts UTF-16 code units.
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
    const HtmlHeadFacts facts = HtmlHeadFacts::parse(html);
    std::optional<QString> title = facts.metaValue(QStringLiteral("og:title"));
    if (!title) title = facts.titleText();
    title = capped(title, kTitleCap);

    std::optional<LinkPreviewFragment> card;
    if (title) {
        card = LinkPreviewFragment{
            .url = requestedUrl,
            .title = title,
            .description = capped(facts.metaValue(QStringLiteral("og:description")), kDescriptionCap),
            .imageUrl = resolveImage(facts.metaValue(QStringLiteral("og:image")), finalUrl),
            .siteName = capped(facts.metaValue(QStringLiteral("og:site_name")), kSiteNameCap),
        };
    }
    return card;
}

}  // namespace ostrel
