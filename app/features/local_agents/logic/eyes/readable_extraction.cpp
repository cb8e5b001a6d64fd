/*
 * Turns HTML into a title and Markdown-like text, and offers the link scanner that later steps use
 * on that text. Gumbo parses the page, one pass over the tree finds the title and the best content
 * root, and a walk below that root emits headings, list items, table rows and paragraphs as
 * separate blocks. The walk recurses to a fixed depth, while the text collectors and the landmark
 * search keep their own stack and can go as deep as the tree does. The parse tree must outlive all
 * of these steps.
 */
#include "app/features/local_agents/logic/eyes/readable_extraction.h"

#include <QRegularExpression>
#include <QStringList>
#include <gumbo.h>
#include <vector>

namespace ostrel {

namespace {

/// Deeper than this the walk stops looking for blocks and takes an element's text as one line: a
/// page of thousands of nested elements must not exhaust the call stack, and real content is never
/// nested that deep.
constexpr int kReadableWalkDepth = 160;

// A skipped element is dropped with everything below it, so a heading inside a page header or text
// inside a form does not reach the output.
bool isReadableSkipped(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_SVG: case GUMBO_TAG_CANVAS: case GUMBO_TAG_NAV: case GUMBO_TAG_FOOTER: case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_HEADER: case GUMBO_TAG_FORM: case GUMBO_TAG_IFRAME: case GUMBO_TAG_BUTTON: case GUMBO_TAG_INPUT:
    case GUMBO_TAG_SELECT: case GUMBO_TAG_TEXTAREA: case GUMBO_TAG_LABEL: case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION: return true;
    default: return false;
    }
}

int readableHeadingLevel(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_H1: return 1;
    case GUMBO_TAG_H2: return 2;
    case GUMBO_TAG_H3: return 3;
    case GUMBO_TAG_H4: return 4;
    case GUMBO_TAG_H5: return 5;
    case GUMBO_TAG_H6: return 6;
    default: return 0;
    }
}

// Headings and list items are missing here because callers test for them separately.
bool isReadableBlock(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_P: case GUMBO_TAG_DIV: case GUMBO_TAG_SECTION: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_MAIN:
    case GUMBO_TAG_UL: case GUMBO_TAG_OL: case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_TABLE: case GUMBO_TAG_TR:
    case GUMBO_TAG_PRE: case GUMBO_TAG_DL: case GUMBO_TAG_DD: case GUMBO_TAG_DT: case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_DETAILS: case GUMBO_TAG_SUMMARY: case GUMBO_TAG_TBODY: case GUMBO_TAG_THEAD: case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TD: case GUMBO_TAG_TH: return true;
    default: return false;
    }
}

// Gumbo gives template elements their own node type but stores them in the same element field, so
// reading v.element is valid for both.
bool isReadableElement(const GumboNode* node) {
    return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

bool isReadableText(const GumboNode* node) {
    return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA;
}

const GumboVector* readableChildren(const GumboNode* node) {
    if (isReadableElement(node)) return &node->v.element.children;
    if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
    return nullptr;
}

const GumboNode* readableChild(const GumboVector& children, unsigned i) {
    return static_cast<const GumboNode*>(children.data[i]);
}

// A missing attribute gives a null string and a valueless one an empty string; callers test
// isEmpty and treat both alike.
QString readableAttribute(const GumboNode* element, const char* name) {
    const GumboAttribute* attribute = gumbo_get_attribute(&element->v.element.attributes, name);
    return attribute ? QString::fromUtf8(attribute->value) : QString();
}

/// Every text below `root`, in document order, with our own stack.
QString readableTextContent(const GumboNode* root) {
    QString text;
    std::vector<const GumboNode*> stack{root};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (isReadableText(node)) {
            text += QString::fromUtf8(node->v.text.text);
        } else if (const GumboVector* children = readableChildren(node)) {
            // Children are pushed last to first, so the first one is popped next and the text
            // keeps document order.
            for (unsigned i = children->length; i > 0; --i) stack.push_back(readableChild(*children, i - 1));
        }
    }
    return text;
}

// Gives a Markdown link, a bare label when the address leads nowhere else, or nothing when a real
// link has no text, as with an image link. With a base path of "/docs/a", the href "b(1)" becomes
// a target ending in "/docs/b%281%29". Simplifying the label removes its line breaks, which keeps
// the link on one line for code that works line by line.
QString renderedAnchor(const GumboNode* anchor, const QUrl& baseUrl) {
    const QString label = readableTextContent(anchor).simplified();
    const QString href = readableAttribute(anchor, "href").trimmed();
    if (href.isEmpty() || href.startsWith(QLatin1Char('#')) || href.startsWith(QLatin1String("javascript:"), Qt::CaseInsensitive))
        return label;
    if (label.isEmpty()) return QString();
    const QUrl relative(href);
    // Relative addresses are made absolute, because the text is read away from its page. An href
    // that does not parse is kept as written.
    QString target = relative.isValid() ? baseUrl.resolved(relative).toString(QUrl::FullyEncoded) : href;
    // Parentheses would end the Markdown target early; encoded, the address stays the same.
    target.replace(QLatin1Char('('), QLatin1String("%28")).replace(QLatin1Char(')'), QLatin1String("%29"));
    return QLatin1Char('[') + label + QStringLiteral("](") + target + QLatin1Char(')');
}

/// The inline text of an element: its texts, with anchors rendered and skipped elements left out.
QString readableInlineText(const GumboNode* element, const QUrl& baseUrl) {
    QString text;
    std::vector<const GumboNode*> stack;
    const GumboVector& top = element->v.element.children;
    for (unsigned i = top.length; i > 0; --i) stack.push_back(readableChild(top, i - 1));
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (isReadableText(node)) {
            text += QString::fromUtf8(node->v.text.text);
            continue;
        }
        if (!isReadableElement(node)) continue;
        const GumboTag tag = node->v.element.tag;
        // The element passed in is not tested itself; only what lies below it can be skipped.
        if (isReadableSkipped(tag) || tag == GUMBO_TAG_IMG) continue;
        if (tag == GUMBO_TAG_BR) {
            // A space keeps the words on both sides of the break apart; callers collapse any
            // surplus.
            text += QLatin1Char(' ');
        } else if (tag == GUMBO_TAG_A) {
            text += renderedAnchor(node, baseUrl);
        } else {
            const GumboVector& children = node->v.element.children;
            for (unsigned i = children.length; i > 0; --i) stack.push_back(readableChild(children, i - 1));
        }
    }
    return text;
}

// Decides whether an element is walked for separate blocks or flattened into one line. Only direct
// children count, so a paragraph wrapped in a span does not make its grandparent a container.
bool hasReadableBlockChild(const GumboNode* element) {
    const GumboVector& children = element->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const GumboNode* child = readableChild(children, i);
        if (!isReadableElement(child)) continue;
        const GumboTag tag = child->v.element.tag;
        if (readableHeadingLevel(tag) > 0 || isReadableBlock(tag) || tag == GUMBO_TAG_LI) return true;
    }
    return false;
}

// Collects the page's blocks in document order. The methods call each other: children hands every
// child to node, which emits a block or descends again, and the depth passed along limits that
// recursion.
class ReadableWalk {
public:
    explicit ReadableWalk(const QUrl& baseUrl) : m_baseUrl(baseUrl) {}

    void children(const GumboNode* node, int depth) {
        const GumboVector* list = readableChildren(node);
        if (!list) return;
        for (unsigned i = 0; i < list->length; ++i) this->node(readableChild(*list, i), depth);
    }

    QStringList blocks;

private:
    // The one place where blocks are stored; dropping empty ones here spares callers from leaving
    // blank paragraphs.
    void add(const QString& block) {
        if (!block.isEmpty()) blocks << block;
    }

    void node(const GumboNode* node, int depth) {
        if (isReadableText(node)) {
            // Loose text between blocks becomes a block of its own; whitespace between tags
            // simplifies to nothing and is dropped.
            add(QString::fromUtf8(node->v.text.text).simplified());
            return;
        }
        if (!isReadableElement(node)) return;
        const GumboTag tag = node->v.element.tag;
        if (isReadableSkipped(tag) || tag == GUMBO_TAG_BR || tag == GUMBO_TAG_HR) return;
        // Tested before the general block case, since a row is also a block and would otherwise
        // lose its cell layout.
        if (tag == GUMBO_TAG_TR) {
            tableRow(node, depth);
        } else if (const int level = readableHeadingLevel(tag); level > 0) {
            const QString text = readableInlineText(node, m_baseUrl).simplified();
            // A level 2 heading "Prices" becomes "## Prices".
            if (!text.isEmpty()) add(QString(level, QLatin1Char('#')) + QLatin1Char(' ') + text);
        } else if (tag == GUMBO_TAG_LI) {
            const QString text = readableInlineText(node, m_baseUrl).simplified();
            if (!text.isEmpty()) add(QStringLiteral("- ") + text);
            if (depth >= kReadableWalkDepth) return;
            const GumboVector& list = node->v.element.children;
            for (unsigned i = 0; i < list.length; ++i) {
                const GumboNode* child = readableChild(list, i);
                if (isReadableElement(child) && (child->v.element.tag == GUMBO_TAG_UL || child->v.element.tag == GUMBO_TAG_OL))
                    this->node(child, depth + 1);
            }
        } else if (tag == GUMBO_TAG_A) {
            // An anchor standing among blocks is one block, even if it wraps block elements; its
            // label is all their text.
            add(renderedAnchor(node, m_baseUrl));
        } else if (depth < kReadableWalkDepth && hasReadableBlockChild(node)) {
            children(node, depth + 1);
        } else {
            // Reached by elements without block children and by those at the depth limit, whose
            // remaining content is flattened into one line.
            add(readableInlineText(node, m_baseUrl).simplified());
        }
    }

    // Joins simple cells into one line and gives cells with block content their own blocks. Cells
    // "A", "B", a cell holding a list, and "C" yield "A | B", the list's blocks, then "C".
    void tableRow(const GumboNode* row, int depth) {
        QStringList cells;
        const auto flush = [&] {
            if (!cells.isEmpty()) add(cells.join(QStringLiteral(" | ")));
            cells.clear();
        };
        const GumboVector& list = row->v.element.children;
        for (unsigned i = 0; i < list.length; ++i) {
            const GumboNode* cell = readableChild(list, i);
            if (!isReadableElement(cell) || (cell->v.element.tag != GUMBO_TAG_TD && cell->v.element.tag != GUMBO_TAG_TH))
                continue;
            if (depth < kReadableWalkDepth && hasReadableBlockChild(cell)) {
                // The cells gathered so far must go out first, or they would appear after the
                // content of this later cell.
                flush();
                children(cell, depth + 1);
            } else if (const QString line = readableInlineText(cell, m_baseUrl).simplified(); !line.isEmpty()) {
                // Empty cells are left out, so "A", "" and "C" give "A | C" and positions do not
                // identify columns.
                cells << line;
            }
        }
        flush();
    }

    QUrl m_baseUrl;
};

// The pointers borrow from the Gumbo tree and are valid only until it is destroyed; the title text
// is a copy.
struct ReadableLandmarks {
    const GumboNode* article = nullptr;
    const GumboNode* main = nullptr;
    const GumboNode* body = nullptr;
    const GumboNode* title = nullptr;
    QString ogTitle;
};

ReadableLandmarks findReadableLandmarks(const GumboNode* document) {
    ReadableLandmarks found;
    std::vector<const GumboNode*> stack{document};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (node->type == GUMBO_NODE_ELEMENT) {
            // The first match of each kind in document order wins. The namespace test on the title
            // matters because SVG has a title element too, which names a drawing and not the page.
            const GumboElement& element = node->v.element;
            if (element.tag == GUMBO_TAG_ARTICLE && !found.article) found.article = node;
            else if (element.tag == GUMBO_TAG_MAIN && !found.main) found.main = node;
            else if (element.tag == GUMBO_TAG_BODY && !found.body) found.body = node;
            else if (element.tag == GUMBO_TAG_TITLE && element.tag_namespace == GUMBO_NAMESPACE_HTML && !found.title)
                found.title = node;
            else if (element.tag == GUMBO_TAG_META && found.ogTitle.isEmpty() &&
                     readableAttribute(node, "property") == QLatin1String("og:title"))
                found.ogTitle = readableAttribute(node, "content").trimmed();
        }
        if (const GumboVector* children = readableChildren(node)) {
            for (unsigned i = children->length; i > 0; --i) stack.push_back(readableChild(*children, i - 1));
        }
    }
    return found;
}

}  // namespace

ExtractedPage extractReadable(const QString& html, const QUrl& baseUrl) {
    ExtractedPage page;
    // Must stay alive as long as the parse output, because Gumbo's nodes point into this buffer.
    const QByteArray utf8 = html.toUtf8();
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size()));
    if (!output) return page;
    const ReadableLandmarks landmarks = findReadableLandmarks(output->document);
    // The og:title comes first, then the title element; with neither, the title stays empty.
    page.title = !landmarks.ogTitle.isEmpty() ? landmarks.ogTitle
                 : landmarks.title         ? readableTextContent(landmarks.title).simplified()
                                           : QString();
    // Goes from the narrowest container to the widest, so an article is preferred to the main or
    // body element around it, which may hold other material.
    const GumboNode* root = landmarks.article ? landmarks.article
                            : landmarks.main  ? landmarks.main
                            : landmarks.body  ? landmarks.body
                                              : output->root;
    if (root) {
        ReadableWalk walk(baseUrl);
        // Starts with the children, so the root's own tag is never tested against the skip list.
        walk.children(root, 0);
        static const QRegularExpression manyBreaks(QStringLiteral("\n{3,}"));
        page.text = walk.blocks.join(QStringLiteral("\n\n")).replace(manyBreaks, QStringLiteral("\n\n")).trimmed();
    }
    // The landmarks dangle after this, so everything needed from the tree has been copied into the
    // page by now.
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return page;
}

void forEachMarkdownLink(const QString& text,
                         const std::function<void(qsizetype, qsizetype, QStringView, QStringView)>& onLink) {
    const QStringView view(text);
    // A label runs to the first "]" and a target to the first ")": every "[" before that "]" fails
    // the same way, so the scan moves on past it and never looks at a character twice.
    qsizetype open = view.indexOf(QLatin1Char('['));
    while (open >= 0) {
        const qsizetype close = view.indexOf(QLatin1Char(']'), open + 1);
        // Without another closing bracket no later link can be complete either, so the scan ends
        // here; the same holds for a missing parenthesis below.
        if (close < 0) return;
        if (close + 1 < view.size() && view[close + 1] == QLatin1Char('(')) {
            const qsizetype end = view.indexOf(QLatin1Char(')'), close + 2);
            if (end < 0) return;
            // The end offset is one past the closing parenthesis: in "see [a](b) x" the callback
            // gets 4 and 10, with the label "a" and the target "b". Label and target are views
            // into the text and must be copied to be kept.
            onLink(open, end + 1, view.mid(open + 1, close - open - 1), view.mid(close + 2, end - close - 2));
            open = view.indexOf(QLatin1Char('['), end + 1);
        } else {
            open = view.indexOf(QLatin1Char('['), close + 1);
        }
    }
}

// Counts what a reader sees, with links reduced to their labels: "[Home](/a/b) ok" counts as "Home
// ok", which is 7. Otherwise a page of little more than long addresses would pass for real
// content.
int readableContentLength(const QString& text) {
    QString plain;
    qsizetype copied = 0;
    forEachMarkdownLink(text, [&](qsizetype start, qsizetype end, QStringView label, QStringView) {
        plain += QStringView(text).mid(copied, start - copied);
        plain += label;
        copied = end;
    });
    // Adds the text after the last link, or the whole text when it has no links.
    plain += QStringView(text).mid(copied);
    return int(plain.trimmed().size());
}

}  // namespace ostrel
