/*
 * Reads HTML leniently with Gumbo and keeps a few facts from it as plain Qt values. One walk over
 * the tree in document order collects the meta and link tags wherever they stand, body included,
 * and takes the text of the first title. Strings are copied out as they are met, because the tree
 * is destroyed before the parse returns. Later lookups work on those copies alone.
 */
#include "app/core/text/html_head_facts.h"

#include <gumbo.h>
#include <vector>

namespace ostrel {

namespace {

std::optional<QString> gumboAttribute(const GumboElement& element, const char* name) {
    const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, name);
    if (!attribute) return std::nullopt;
    return QString::fromUtf8(attribute->value);
}

// Null means a node that has no child list, such as text or a comment. A template keeps its
// children in the element part of the union, just as an element does.
const GumboVector* gumboChildren(const GumboNode* node) {
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) return &node->v.element.children;
    if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
    return nullptr;
}

/// Pushes the children so that they pop in document order. Walking with our own stack: a page of
/// deeply nested elements must not exhaust the call stack.
void pushGumboChildren(const GumboNode* node, std::vector<const GumboNode*>& stack) {
    const GumboVector* children = gumboChildren(node);
    if (!children) return;
    // The index stays one above the slot it reads, so an unsigned count of 0 ends the loop at once
    // instead of wrapping round.
    for (unsigned i = children->length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
}

QString gumboTextOf(const GumboNode* root) {
    QString text;
    std::vector<const GumboNode*> stack{root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
            text += QString::fromUtf8(node->v.text.text);
        } else {
            pushGumboChildren(node, stack);
        }
    }
    return text;
}

}  // namespace

HtmlHeadFacts HtmlHeadFacts::parse(const QString& html) {
    HtmlHeadFacts facts;
    // The tree keeps pointers into this buffer, so it has to live until the output is destroyed.
    const QByteArray utf8 = html.toUtf8();
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()));
    if (!output) return facts;
    std::vector<const GumboNode*> stack{output->document};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (node->type == GUMBO_NODE_ELEMENT) {
            const GumboElement& element = node->v.element;
            if (element.tag == GUMBO_TAG_META) {
                facts.m_metas.append({gumboAttribute(element, "property"), gumboAttribute(element, "name"),
                                      gumboAttribute(element, "content").value_or(QString())});
            } else if (element.tag == GUMBO_TAG_LINK) {
                facts.m_links.append({gumboAttribute(element, "rel").value_or(QString()), gumboAttribute(element, "href")});
            } else if (element.tag == GUMBO_TAG_TITLE && !facts.m_title) {
                facts.m_title = gumboTextOf(node);
                // The title's text is already taken, so its children are not pushed again.
                continue;
            }
        }
        pushGumboChildren(node, stack);
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return facts;
}

std::optional<QString> HtmlHeadFacts::metaValue(const QString& key) const {
    const auto valueOf = [](const MetaTag& meta) -> std::optional<QString> {
        const QString content = meta.content.trimmed();
        if (content.isEmpty()) return std::nullopt;
        return content;
    };
    // The first "property" match decides, even when its content is blank; the names are then not
    // tried. An absent attribute is nullopt and equals no key, not even an empty one.
    for (const MetaTag& meta : m_metas) {
        if (meta.property == key) return valueOf(meta);
    }
    for (const MetaTag& meta : m_metas) {
        if (meta.name == key) return valueOf(meta);
    }
    return std::nullopt;
}

}  // namespace ostrel
