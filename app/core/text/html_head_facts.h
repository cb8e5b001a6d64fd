#pragma once

// What a fetched web page says about itself in its markup: its meta tags, its first title and its
// link tags, read leniently (any HTML parses) and copied out of the parser's tree.
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct HtmlLinkTag {
    QString rel;
    /// None when the tag has no "href" attribute.
    std::optional<QString> href;
};

class HtmlHeadFacts {
public:
    static HtmlHeadFacts parse(const QString& html);

    /// The trimmed "content" of the first meta tag whose "property" is `key`, else of the first
    /// whose "name" is; a blank content counts as none.
    std::optional<QString> metaValue(const QString& key) const;
    /// The text of the first title element as written; none without a title element.
    const std::optional<QString>& titleText() const { return m_title; }
    /// Every link tag, in document order.
    const QList<HtmlLinkTag>& links() const { return m_links; }

private:
    struct MetaTag {
        std::optional<QString> property;
        std::optional<QString> name;
        QString content;
    };
    QList<MetaTag> m_metas;
    std::optional<QString> m_title;
    QList<HtmlLinkTag> m_links;
};

}  // namespace ostrel
