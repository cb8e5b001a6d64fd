/*
 * Parses Markdown into a tree of blocks and inlines with md4c and weaves the application's inline
 * syntaxes into it. When there are syntaxes, a first md4c pass finds the code, then each match
 * outside code is swapped for one private-use character. The main pass builds the tree from the
 * result and puts the matches back as text arrives. A list of placeholders links these stages: a
 * character's distance from the first placeholder is its index in that list. Both passes must use
 * the same flags, or they would disagree about what is code.
 */
#include "app/core/widgets/markdown/markdown_document.h"

#include "app/core/text/inline_syntaxes.h"

#include <QRegularExpression>
#include <algorithm>
#include <md4c.h>
#include <vector>

namespace ostrel {
namespace {

// What our syntaxes matched is handed to md4c as one private-use character per match, which has
// no Markdown meaning, and put back when md4c reports the text.
constexpr char16_t kPlaceholderFirst = 0xE000;
constexpr char16_t kPlaceholderLast = 0xF8FF;
// 0xF8FF - 0xE000 + 1 gives 6400, the most placeholders one text can hold.
constexpr int kPlaceholderCapacity = kPlaceholderLast - kPlaceholderFirst + 1;

// True for placeholders and for private-use characters the source itself contains; copy() replaces
// the latter so that the two cannot be confused.
bool isPlaceholderChar(QChar c) { return c.unicode() >= kPlaceholderFirst && c.unicode() <= kPlaceholderLast; }

struct Placeholder {
    // The exact source text, put back where the placeholder turns up inside code.
    QString original;
    // What the match shows in ordinary text: plain pieces and links.
    QList<InlineNode> nodes;
};

using Ranges = std::vector<std::pair<int, int>>;

/// Where code sits in the source, which our syntaxes leave alone: code blocks (with their info
/// strings) and the contents of code spans, as UTF-16 ranges.
struct CodeRanges {
    Ranges blocks;
    Ranges spans;
};

// State of the first pass. Positions are byte offsets from begin, because md4c reports pointers
// into the UTF-8 buffer; findCodeRanges turns them into UTF-16 positions afterwards.
struct CodeRangeCollector {
    const char* begin = nullptr;
    const char* end = nullptr;
    int codeBlockDepth = 0;
    bool inCodeSpan = false;
    // Covers the pieces of the current code span seen so far; -1 means none has arrived yet.
    std::pair<int, int> span{-1, -1};
    Ranges blockBytes;
    Ranges spanBytes;

    // md4c also reports text from its own constant strings, such as the newline after a line of
    // code. Only a pointer into the buffer can be turned into an offset.
    bool inBuffer(const char* text, MD_SIZE size) const { return text >= begin && text + size <= end; }
    void addBlockBytes(const char* text, MD_SIZE size) {
        // Ranges are half-open. The size is tested first because an indented code block has no
        // info string and so no pointer worth comparing.
        if (size > 0 && inBuffer(text, size)) blockBytes.emplace_back(int(text - begin), int(text - begin + size));
    }
};

int collectEnterBlock(MD_BLOCKTYPE type, void* detail, void* userdata) {
    auto& c = *static_cast<CodeRangeCollector*>(userdata);
    if (type == MD_BLOCK_CODE) {
        ++c.codeBlockDepth;
        const auto* code = static_cast<const MD_BLOCK_CODE_DETAIL*>(detail);
        // The info string, such as "cpp" after a fence, counts as code too, so no syntax changes
        // the language name.
        c.addBlockBytes(code->info.text, code->info.size);
    }
    // A nonzero result would make md4c stop the parse.
    return 0;
}

int collectLeaveBlock(MD_BLOCKTYPE type, void*, void* userdata) {
    if (type == MD_BLOCK_CODE) --static_cast<CodeRangeCollector*>(userdata)->codeBlockDepth;
    return 0;
}

int collectEnterSpan(MD_SPANTYPE type, void*, void* userdata) {
    auto& c = *static_cast<CodeRangeCollector*>(userdata);
    if (type == MD_SPAN_CODE) {
        c.inCodeSpan = true;
        c.span = {-1, -1};
    }
    return 0;
}

int collectLeaveSpan(MD_SPANTYPE type, void*, void* userdata) {
    auto& c = *static_cast<CodeRangeCollector*>(userdata);
    if (type == MD_SPAN_CODE) {
        c.inCodeSpan = false;
        // A span whose text never lay in the buffer leaves no range.
        if (c.span.first >= 0) c.spanBytes.push_back(c.span);
    }
    return 0;
}

int collectText(MD_TEXTTYPE, const MD_CHAR* text, MD_SIZE size, void* userdata) {
    auto& c = *static_cast<CodeRangeCollector*>(userdata);
    if (c.codeBlockDepth > 0) {
        c.addBlockBytes(text, size);
    } else if (c.inCodeSpan && size > 0 && c.inBuffer(text, size)) {
        const int from = int(text - c.begin);
        const int to = from + int(size);
        // One span can arrive in several pieces, for example across a line break, and the range
        // grows over them: pieces 10 to 14 and 15 to 20 give 10 to 20.
        c.span.first = c.span.first < 0 ? from : std::min(c.span.first, from);
        c.span.second = std::max(c.span.second, to);
    }
    return 0;
}

// Shared by both passes. With raw HTML off, tags are plain text.
constexpr unsigned kMarkdownFlags = MD_DIALECT_GITHUB | MD_FLAG_NOHTML;

/// UTF-16 index of every UTF-8 byte offset of `text` (which holds no lone surrogates).
std::vector<int> utf16IndexOfUtf8Offsets(const QString& text, qsizetype utf8Size) {
    // One entry more than there are bytes, filled with the text's length, so a range that ends at
    // the very end of the buffer converts as well.
    std::vector<int> index(size_t(utf8Size) + 1, int(text.size()));
    size_t byte = 0;
    for (qsizetype i = 0; i < text.size();) {
        const char16_t u = text.at(i).unicode();
        const bool pair = QChar::isHighSurrogate(u) && i + 1 < text.size();
        // The number of bytes the character takes in UTF-8. For "aé" bytes 0, 1 and 2 map to 0, 1
        // and 1, and the extra entry to 2. All four bytes of a surrogate pair map to its first
        // half.
        const int bytes = pair ? 4 : (u < 0x80 ? 1 : (u < 0x800 ? 2 : 3));
        for (int k = 0; k < bytes && byte < index.size(); ++k) index[byte++] = int(i);
        i += pair ? 2 : 1;
    }
    return index;
}

// The two arguments must be the same text in two encodings, or the converted positions would be
// wrong.
CodeRanges findCodeRanges(const QString& text, const QByteArray& utf8) {
    CodeRangeCollector collector;
    collector.begin = utf8.constData();
    collector.end = utf8.constData() + utf8.size();
    MD_PARSER parser{};
    parser.flags = kMarkdownFlags;
    parser.enter_block = collectEnterBlock;
    parser.leave_block = collectLeaveBlock;
    parser.enter_span = collectEnterSpan;
    parser.leave_span = collectLeaveSpan;
    parser.text = collectText;
    md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &collector);
    const std::vector<int> index = utf16IndexOfUtf8Offsets(text, utf8.size());
    const auto convert = [&](const Ranges& bytes) {
        Ranges out;
        out.reserve(bytes.size());
        for (const auto& [from, to] : bytes) out.emplace_back(index[size_t(from)], index[size_t(to)]);
        // The substitution walks the ranges with cursors that only move forward, so they have to
        // be in source order.
        std::sort(out.begin(), out.end());
        return out;
    };
    return {convert(collector.blockBytes), convert(collector.spanBytes)};
}

/// Replaces lone surrogates, which have no UTF-8 form, so byte and character offsets agree.
QString withoutLoneSurrogates(const QString& text) {
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        // A valid pair is stepped over as a whole; otherwise its second half would be taken for a
        // lone one.
        if (c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            // One unit replaces one unit, so no position shifts.
            out[i] = QChar::ReplacementCharacter;
        }
    }
    return out;
}

/// Matches anchored in the source, which holds no lone surrogates (parseMarkdown replaced them):
/// the subject need not be checked again at every match, which would read the rest of a long
/// message each time.
constexpr QRegularExpression::MatchOptions kSourceMatchOptions =
    QRegularExpression::AnchorAtOffsetMatchOption | QRegularExpression::DontCheckSubjectStringMatchOption;

/// The source with every match of `syntaxes` (outside code, link destinations and autolinks)
/// replaced by a placeholder, and every private-use character of the source too.
class InlineSubstitution {
public:
    // Keeps references to both arguments, so they must outlive this object.
    InlineSubstitution(const QString& source, const QList<const InlineSyntax*>& syntaxes)
        : m_source(source), m_syntaxes(syntaxes) {}

    // Walks the source once from left to right. The order of the checks matters: code blocks, link
    // definitions, escapes, destinations and autolinks are copied before a syntax can match there,
    // except that at a backtick a syntax gets the first try. The budget limits syntax matches
    // only, not the placeholders that copy() makes.
    QString run(const CodeRanges& code, int hitBudget) {
        m_hitBudget = hitBudget;
        static const QRegularExpression referenceDefinition(QStringLiteral(R"( {0,3}\[[^\]\n]+\]:)"));
        // Addresses in angle brackets, either "<scheme:rest>" or "<name@host>", without spaces.
        static const QRegularExpression autolink(
            QStringLiteral(R"(<(?:[A-Za-z][A-Za-z0-9+.-]{1,31}:[^\s<>]*|[^\s<>@]+@[^\s<>]+)>)"));
        const QString& s = m_source;
        const int n = int(s.size());
        m_out.reserve(n);
        size_t block = 0;
        size_t span = 0;
        int i = 0;
        while (i < n) {
            while (block < code.blocks.size() && code.blocks[block].second <= i) ++block;
            // The loop above stopped at the first block range that ends after i. If it also starts
            // at or before i, then i is in code. The copy begins at i and not at the range's
            // start, because an earlier step may already have passed that.
            if (block < code.blocks.size() && code.blocks[block].first <= i) {
                copy(i, code.blocks[block].second);
                i = code.blocks[block].second;
                continue;
            }
            const QChar c = s.at(i);
            if ((i == 0 || s.at(i - 1) == QLatin1Char('\n')) && c != QLatin1Char('\n')) {
                // A line such as "[docs]: target" is copied whole, so no syntax matches inside its
                // label or its target.
                if (referenceDefinition.match(s, i, QRegularExpression::NormalMatch, kSourceMatchOptions).hasMatch()) {
                    i = copyToLineEnd(i);
                    continue;
                }
            }
            // The backslash and the character after it go through as a pair, so an escaped
            // character starts neither a syntax match nor a code span.
            if (c == QLatin1Char('\\') && i + 1 < n) {
                copy(i, i + 2);
                i += 2;
                continue;
            }
            if (c == QLatin1Char('`')) {
                if (substituteAt(i)) continue;
                int runEnd = i;
                while (runEnd < n && s.at(runEnd) == QLatin1Char('`')) ++runEnd;
                while (span < code.spans.size() && code.spans[span].first < runEnd) ++span;
                // The span's text starts right after the opening backticks, or one further when
                // md4c drops a padding space. In "`` a ``" the run ends at 2 and the text is 3 to
                // 4.
                if (span < code.spans.size() && code.spans[span].first <= runEnd + 1) {
                    int after = code.spans[span].second;
                    // Steps over the dropped space and then the closing backticks: in the example
                    // from 4 to 5 and on to 7, so the whole span is copied.
                    if (after < n && s.at(after) == QLatin1Char(' ')) ++after;
                    while (after < n && s.at(after) == QLatin1Char('`')) ++after;
                    copy(i, after);
                    i = after;
                } else {
                    // No code span opens here, so the backticks are plain text. The run is copied
                    // in one go, or the next step would start in its middle and see a shorter run.
                    copy(i, runEnd);
                    i = runEnd;
                }
                continue;
            }
            if (c == QLatin1Char(']') && i + 1 < n && s.at(i + 1) == QLatin1Char('(')) {
                // The target is copied up to its closing parenthesis, so no syntax match can split
                // the address; i + 2 is the first character after the opening one.
                const int end = destinationEnd(i + 2);
                copy(i, end);
                i = end;
                continue;
            }
            if (c == QLatin1Char('<')) {
                // A "<" that opens no autolink falls through and may still start a syntax match.
                const auto m = autolink.match(s, i, QRegularExpression::NormalMatch, kSourceMatchOptions);
                if (m.hasMatch()) {
                    copy(i, int(m.capturedEnd()));
                    i = int(m.capturedEnd());
                    continue;
                }
            }
            if (substituteAt(i)) continue;
            copy(i, i + 1);
            ++i;
        }
        return m_out;
    }

    // Call after run(). The text it returned has meaning only together with this list.
    QList<Placeholder> takePlaceholders() { return std::move(m_placeholders); }

private:
    // On success i ends up behind the match. On failure it stays where it was, and the caller
    // copies the character instead.
    bool substituteAt(int& i) {
        // Once the budget is spent, the rest of the text goes through with its matches as plain
        // source.
        if (m_hitBudget <= 0) return false;
        auto hit = matchInlineSyntaxAt(m_syntaxes, m_source, i, QRegularExpression::DontCheckSubjectStringMatchOption);
        if (!hit) return false;
        const QString original = m_source.mid(i, hit->length);
        // A match across lines would pull the next line's block marks into the inline text.
        if (original.contains(QLatin1Char('\n'))) return false;
        // Only accepted matches use up the budget; one refused for spanning lines costs nothing.
        --m_hitBudget;
        emitPlaceholder({original, std::move(hit->nodes)});
        i += hit->length;
        return true;
    }

    void emitPlaceholder(Placeholder placeholder) {
        // The list's size before the append is the new entry's index, so the first placeholder is
        // 0xE000 and the third 0xE002. The character has to be written before the list grows.
        m_out.append(QChar(char16_t(kPlaceholderFirst + m_placeholders.size())));
        m_placeholders.append(std::move(placeholder));
    }

    void copy(int from, int to) {
        for (int k = from; k < to; ++k) {
            const QChar c = m_source.at(k);
            if (isPlaceholderChar(c)) {
                // A private-use character of the source becomes a placeholder for itself; left
                // alone it would later be read as an index. parseMarkdown has set room aside for
                // these, so they do not touch the budget.
                emitPlaceholder({QString(c), {InlineNode::plain(QString(c))}});
            } else {
                m_out.append(c);
            }
        }
    }

    int copyToLineEnd(int from) {
        int end = int(m_source.indexOf(QLatin1Char('\n'), from));
        // Includes the newline, so the walk goes on at a line start. A last line without one ends
        // with the text.
        end = end < 0 ? int(m_source.size()) : end + 1;
        copy(from, end);
        return end;
    }

    /// The end of a link destination that starts at `from`: after its balancing ")", or the
    /// line's end when there is none.
    int destinationEnd(int from) const {
        // Counts open parentheses inside the target. In "](a(b)c)" the scan starts at 2, the ")"
        // at 5 closes the inner pair, and the one at 7 gives 8.
        int depth = 0;
        for (int k = from; k < m_source.size(); ++k) {
            const QChar c = m_source.at(k);
            // The newline is left for the next step, so a definition on the following line is
            // still seen at its line start.
            if (c == QLatin1Char('\n')) return k;
            if (c == QLatin1Char('\\')) {
                // An escaped parenthesis does not count towards the balance.
                ++k;
            } else if (c == QLatin1Char('(')) {
                ++depth;
            } else if (c == QLatin1Char(')')) {
                if (depth == 0) return k + 1;
                --depth;
            }
        }
        return int(m_source.size());
    }

    const QString& m_source;
    const QList<const InlineSyntax*>& m_syntaxes;
    QString m_out;
    QList<Placeholder> m_placeholders;
    int m_hitBudget = 0;
};

QString decodeEntity(const QString& entity) {
    if (entity.size() >= 4 && entity.startsWith(QLatin1String("&#")) && entity.endsWith(QLatin1Char(';'))) {
        const bool hex = entity.at(2) == QLatin1Char('x') || entity.at(2) == QLatin1Char('X');
        bool ok = false;
        // Cuts off the prefix and the semicolon: "&#x41;" has six characters, so two are taken
        // from position 3, and "41" in base 16 is 65, an "A".
        const uint code = entity.mid(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)).toUInt(&ok, hex ? 16 : 10);
        // Zero, values beyond Unicode's last code point and halves of surrogate pairs are not
        // characters; they show as the replacement character, as do digits that do not parse.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return QString(QChar::ReplacementCharacter);
        }
        const char32_t ucs4 = char32_t(code);
        return QString::fromUcs4(&ucs4, 1);
    }
    static const QHash<QString, QString> named{
        {QStringLiteral("&amp;"), QStringLiteral("&")},    {QStringLiteral("&lt;"), QStringLiteral("<")},
        {QStringLiteral("&gt;"), QStringLiteral(">")},     {QStringLiteral("&quot;"), QStringLiteral("\"")},
        {QStringLiteral("&apos;"), QStringLiteral("'")},   {QStringLiteral("&nbsp;"), QString(QChar(0xA0))},
        {QStringLiteral("&copy;"), QString(QChar(0xA9))},  {QStringLiteral("&reg;"), QString(QChar(0xAE))},
        {QStringLiteral("&hellip;"), QString(QChar(0x2026))}, {QStringLiteral("&mdash;"), QString(QChar(0x2014))},
        {QStringLiteral("&ndash;"), QString(QChar(0x2013))},  {QStringLiteral("&times;"), QString(QChar(0xD7))},
    };
    // A name missing from the table stays as it was written, for example "&eacute;".
    return named.value(entity, entity);
}

QString decodeAttribute(const MD_ATTRIBUTE& attribute) {
    QString out;
    // An attribute md4c did not fill, such as the language of an indented code block, has no
    // offsets to read either.
    if (!attribute.text) return out;
    // Offsets mark where each typed piece starts, and the last one equals the size, so i + 1 can
    // be read for every piece. "a&amp;b" has the offsets 0, 1, 6 and 7 and gives "a&b".
    for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        const MD_OFFSET from = attribute.substr_offsets[i];
        const MD_OFFSET to = attribute.substr_offsets[i + 1];
        const QString piece = QString::fromUtf8(attribute.text + from, qsizetype(to - from));
        switch (attribute.substr_types[i]) {
        case MD_TEXT_ENTITY: out += decodeEntity(piece); break;
        case MD_TEXT_NULLCHAR: out += QChar::ReplacementCharacter; break;
        default: out += piece; break;
        }
    }
    return out;
}

Qt::Alignment alignmentOf(MD_ALIGN align) {
    switch (align) {
    case MD_ALIGN_CENTER: return Qt::AlignHCenter;
    case MD_ALIGN_RIGHT: return Qt::AlignRight;
    // A column for which the source sets no alignment is left-aligned too.
    default: return Qt::AlignLeft;
    }
}

/// Builds the tree from md4c's callbacks. Only the innermost open list is ever appended to, so
/// the pointers to the open containers stay valid.
class TreeBuilder {
public:
    // Keeps a reference, so the placeholders must outlive the builder.
    explicit TreeBuilder(const QList<Placeholder>& placeholders) : m_placeholders(placeholders) {}

    // Moves the tree out, so it is meant for one call after the parse has ended.
    MarkdownDocument take() { return {std::move(m_root)}; }

    int enterBlock(MD_BLOCKTYPE type, void* detail) {
        // A block that starts after loose text in a tight list item, such as a nested list, must
        // not leave that text's paragraph open.
        closeImplicitParagraph();
        switch (type) {
        // md4c reports the document before its content, so the root list is in place when the
        // first block is appended.
        case MD_BLOCK_DOC: m_blockLists.push_back(&m_root); break;
        case MD_BLOCK_QUOTE: m_blockLists.push_back(&appendBlock(MarkdownBlock::Kind::quote).children); break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL: {
            MarkdownBlock& list = appendBlock(MarkdownBlock::Kind::list);
            if (type == MD_BLOCK_OL) {
                const auto* ol = static_cast<const MD_BLOCK_OL_DETAIL*>(detail);
                list.ordered = true;
                list.start = int(ol->start);
                list.tight = ol->is_tight != 0;
            } else {
                list.tight = static_cast<const MD_BLOCK_UL_DETAIL*>(detail)->is_tight != 0;
            }
            m_blockLists.push_back(&list.children);
            break;
        }
        case MD_BLOCK_LI: {
            MarkdownBlock& item = appendBlock(MarkdownBlock::Kind::listItem);
            const auto* li = static_cast<const MD_BLOCK_LI_DETAIL*>(detail);
            // Set only for task items: "[x]" and "[X]" give true, "[ ]" gives false.
            if (li->is_task) item.taskChecked = li->task_mark == 'x' || li->task_mark == 'X';
            m_blockLists.push_back(&item.children);
            break;
        }
        case MD_BLOCK_HR: appendBlock(MarkdownBlock::Kind::rule); break;
        case MD_BLOCK_H: {
            MarkdownBlock& heading = appendBlock(MarkdownBlock::Kind::heading);
            heading.level = int(static_cast<const MD_BLOCK_H_DETAIL*>(detail)->level);
            m_inlineLists.push_back(&heading.inlines);
            break;
        }
        case MD_BLOCK_P: m_inlineLists.push_back(&appendBlock(MarkdownBlock::Kind::paragraph).inlines); break;
        case MD_BLOCK_CODE: {
            MarkdownBlock& code = appendBlock(MarkdownBlock::Kind::code);
            code.language = decodeAttribute(static_cast<const MD_BLOCK_CODE_DETAIL*>(detail)->lang);
            // While this is set, text() writes into the string and not into an inline list.
            // Nothing is appended next to the block before leaveBlock clears it, so the pointer
            // holds.
            m_code = &code.code;
            break;
        }
        case MD_BLOCK_TABLE: m_table = &appendBlock(MarkdownBlock::Kind::table); break;
        case MD_BLOCK_THEAD: m_inTableHead = true; break;
        case MD_BLOCK_TBODY: m_inTableHead = false; break;
        case MD_BLOCK_TR:
            if (m_table) {
                m_table->rows.append(QList<MarkdownTableCell>());
                // Header rows come first, so the first headerRows entries of rows are the header.
                if (m_inTableHead) ++m_table->headerRows;
            }
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            if (m_table && !m_table->rows.isEmpty()) {
                // md4c uses the same detail type for header and data cells.
                const MD_ALIGN align = static_cast<const MD_BLOCK_TD_DETAIL*>(detail)->align;
                m_table->rows.last().append(MarkdownTableCell{{}, alignmentOf(align)});
                m_inlineLists.push_back(&m_table->rows.last().last().inlines);
            } else {
                // leaveBlock pops one inline list per cell, so one is pushed even when no row can
                // hold the text.
                m_inlineLists.push_back(&m_discarded);
            }
            break;
        // With raw HTML switched off md4c does not report this block; if it did, the text would
        // become a paragraph.
        case MD_BLOCK_HTML: m_inlineLists.push_back(&appendBlock(MarkdownBlock::Kind::paragraph).inlines); break;
        }
        return 0;
    }

    // Undoes what enterBlock pushed for the same type. The two must change together, or later
    // content would land in the wrong container.
    int leaveBlock(MD_BLOCKTYPE type) {
        // Without this, the text of the next item in a tight list would run on in this item's
        // paragraph.
        closeImplicitParagraph();
        switch (type) {
        case MD_BLOCK_DOC:
        case MD_BLOCK_QUOTE:
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
        case MD_BLOCK_LI: m_blockLists.pop_back(); break;
        case MD_BLOCK_H:
        case MD_BLOCK_P:
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
        case MD_BLOCK_HTML: m_inlineLists.pop_back(); break;
        case MD_BLOCK_CODE: m_code = nullptr; break;
        case MD_BLOCK_TABLE: m_table = nullptr; break;
        // Rules, table rows and a table's head and body opened no list.
        default: break;
        }
        return 0;
    }

    int enterSpan(MD_SPANTYPE type, void* detail) {
        MarkdownInline node;
        switch (type) {
        case MD_SPAN_STRONG: node.kind = MarkdownInline::Kind::strong; break;
        case MD_SPAN_EM: node.kind = MarkdownInline::Kind::emphasis; break;
        case MD_SPAN_DEL: node.kind = MarkdownInline::Kind::strikethrough; break;
        case MD_SPAN_CODE:
            node.kind = MarkdownInline::Kind::code;
            ++m_codeSpanDepth;
            break;
        case MD_SPAN_A: {
            const auto* a = static_cast<const MD_SPAN_A_DETAIL*>(detail);
            node.kind = MarkdownInline::Kind::link;
            node.href = decodeAttribute(a->href);
            node.title = decodeAttribute(a->title);
            ++m_linkDepth;
            break;
        }
        case MD_SPAN_IMG: {
            const auto* img = static_cast<const MD_SPAN_IMG_DETAIL*>(detail);
            node.kind = MarkdownInline::Kind::image;
            node.href = decodeAttribute(img->src);
            node.title = decodeAttribute(img->title);
            // An image counts as a link here, so a match in its alternative text adds its visible
            // text and no link.
            ++m_linkDepth;
            break;
        }
        default: node.kind = MarkdownInline::Kind::text; break;
        }
        QList<MarkdownInline>& target = inlineTarget();
        target.append(std::move(node));
        // Taken after the append, which may move the list's elements. Further content now goes
        // into the new node until leaveSpan pops it.
        m_inlineLists.push_back(&target.last().children);
        return 0;
    }

    int leaveSpan(MD_SPANTYPE type) {
        m_inlineLists.pop_back();
        // With the span's own list popped, the parent's list is on top again and its last node is
        // the span being closed.
        MarkdownInline& node = inlineTarget().last();
        switch (type) {
        case MD_SPAN_CODE:
            --m_codeSpanDepth;
            // The content was gathered as children like that of other spans; code and images keep
            // it as one flat string instead.
            node.text = markdownInlineText(node.children);
            node.children.clear();
            break;
        case MD_SPAN_IMG:
            --m_linkDepth;
            node.text = markdownInlineText(node.children);
            node.children.clear();
            break;
        case MD_SPAN_A: --m_linkDepth; break;
        default: break;
        }
        return 0;
    }

    int text(MD_TEXTTYPE type, const MD_CHAR* chars, MD_SIZE size) {
        const QString piece = QString::fromUtf8(chars, qsizetype(size));
        // Code block text has no inline structure and is added as it comes. Placeholders occur
        // even here, because private-use characters of the source are replaced in code too.
        if (m_code) {
            *m_code += m_placeholders.isEmpty() ? piece : originalText(piece);
            return 0;
        }
        switch (type) {
        case MD_TEXT_NULLCHAR: appendText(QString(QChar::ReplacementCharacter)); break;
        case MD_TEXT_BR: inlineTarget().append(MarkdownInline{MarkdownInline::Kind::hardBreak, {}, {}, {}, {}}); break;
        case MD_TEXT_SOFTBR: inlineTarget().append(MarkdownInline{MarkdownInline::Kind::softBreak, {}, {}, {}, {}}); break;
        // Decoded text is not searched for placeholders, so "&#xE000;" stays that character.
        case MD_TEXT_ENTITY: appendText(decodeEntity(piece)); break;
        case MD_TEXT_CODE: appendText(m_placeholders.isEmpty() ? piece : originalText(piece)); break;
        default:
            // Inside a code span a placeholder turns back into its source text; elsewhere it
            // expands into what the syntax made of it.
            if (m_placeholders.isEmpty() || m_codeSpanDepth > 0) {
                appendText(m_placeholders.isEmpty() ? piece : originalText(piece));
            } else {
                appendExpanded(piece);
            }
            break;
        }
        return 0;
    }

private:
    // The reference holds only until the next append to the same list.
    MarkdownBlock& appendBlock(MarkdownBlock::Kind kind) {
        QList<MarkdownBlock>& list = *m_blockLists.back();
        list.append(MarkdownBlock{.kind = kind});
        return list.last();
    }

    /// Where inline content goes. Only leaf blocks and spans open inline lists, so with none open
    /// the text sits directly in a list item (a tight list) and gets a paragraph of its own.
    QList<MarkdownInline>& inlineTarget() {
        if (m_inlineLists.empty()) {
            MarkdownBlock& paragraph = appendBlock(MarkdownBlock::Kind::paragraph);
            // Stays open, so the pieces that follow join the same paragraph until the next block
            // starts or ends.
            m_inlineLists.push_back(&paragraph.inlines);
            m_implicitParagraph = true;
        }
        return *m_inlineLists.back();
    }

    void closeImplicitParagraph() {
        if (!m_implicitParagraph) return;
        // md4c closes spans before a block starts or ends, so the list on top is the paragraph's
        // own.
        m_inlineLists.pop_back();
        m_implicitParagraph = false;
    }

    void appendText(const QString& text) {
        if (text.isEmpty()) return;
        QList<MarkdownInline>& target = inlineTarget();
        // Neighbouring pieces are merged, so text md4c delivers in parts becomes one node: "a",
        // "&amp;" and "b" end up as "a&b".
        if (!target.isEmpty() && target.last().kind == MarkdownInline::Kind::text && target.last().children.isEmpty()) {
            target.last().text += text;
        } else {
            target.append(MarkdownInline{MarkdownInline::Kind::text, text, {}, {}, {}});
        }
    }

    QString originalText(const QString& piece) const {
        QString out;
        out.reserve(piece.size());
        for (const QChar c : piece) {
            const int index = c.unicode() - kPlaceholderFirst;
            // A private-use character with no entry in the list is kept as it is.
            if (isPlaceholderChar(c) && index < m_placeholders.size()) {
                out += m_placeholders[index].original;
            } else {
                out += c;
            }
        }
        return out;
    }

    // Splits the piece at its placeholders. With one at position 1 of three characters, the first
    // character is added, then the nodes of the match, then the rest from position 2.
    void appendExpanded(const QString& piece) {
        qsizetype from = 0;
        for (qsizetype i = 0; i < piece.size(); ++i) {
            const QChar c = piece.at(i);
            const int index = c.unicode() - kPlaceholderFirst;
            if (!isPlaceholderChar(c) || index >= m_placeholders.size()) continue;
            appendText(piece.mid(from, i - from));
            for (const InlineNode& node : m_placeholders[index].nodes) {
                // A link never nests inside another link; inside one it is its visible text.
                if (!node.isLink() || m_linkDepth > 0) {
                    appendText(node.text);
                } else {
                    // Has the shape of a link from md4c, with the visible text as a child node, so
                    // both kinds can be treated alike.
                    inlineTarget().append(MarkdownInline{MarkdownInline::Kind::link,
                                           {},
                                           node.href,
                                           {},
                                           {MarkdownInline{MarkdownInline::Kind::text, node.text, {}, {}, {}}}});
                }
            }
            from = i + 1;
        }
        // The rest after the last placeholder, or the whole piece when there was none; appendText
        // ignores an empty one.
        appendText(piece.mid(from));
    }

    const QList<Placeholder>& m_placeholders;
    QList<MarkdownBlock> m_root;
    // The open block containers, innermost last; the next member does the same for inline content.
    std::vector<QList<MarkdownBlock>*> m_blockLists;
    std::vector<QList<MarkdownInline>*> m_inlineLists;
    QList<MarkdownInline> m_discarded;
    // True while the top inline list was opened by inlineTarget and not by a block or span, so no
    // leave callback will pop it.
    bool m_implicitParagraph = false;
    QString* m_code = nullptr;
    MarkdownBlock* m_table = nullptr;
    bool m_inTableHead = false;
    int m_codeSpanDepth = 0;
    int m_linkDepth = 0;
};

// md4c calls plain functions, so these five pass its events on to the builder that arrives as
// userdata.
int buildEnterBlock(MD_BLOCKTYPE type, void* detail, void* userdata) {
    return static_cast<TreeBuilder*>(userdata)->enterBlock(type, detail);
}
int buildLeaveBlock(MD_BLOCKTYPE type, void*, void* userdata) {
    return static_cast<TreeBuilder*>(userdata)->leaveBlock(type);
}
int buildEnterSpan(MD_SPANTYPE type, void* detail, void* userdata) {
    return static_cast<TreeBuilder*>(userdata)->enterSpan(type, detail);
}
int buildLeaveSpan(MD_SPANTYPE type, void*, void* userdata) { return static_cast<TreeBuilder*>(userdata)->leaveSpan(type); }
int buildText(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* userdata) {
    return static_cast<TreeBuilder*>(userdata)->text(type, text, size);
}

}  // namespace

MarkdownDocument parseMarkdown(const QString& text, const QList<const InlineSyntax*>& syntaxes) {
    // Has to come first: the offset table and the unchecked regular expression matches both rely
    // on it.
    const QString source = withoutLoneSurrogates(text);
    QString substituted = source;
    QList<Placeholder> placeholders;
    if (!syntaxes.isEmpty()) {
        // Each private-use character already in the text needs a placeholder of its own, so room
        // for them is set aside first: with 10 of them, 6390 are left for matches.
        const int reserved = int(std::count_if(source.begin(), source.end(), isPlaceholderChar));
        // With no room left for a match, the text is parsed without the syntaxes, and an empty
        // placeholder list lets its private-use characters through unchanged.
        if (reserved < kPlaceholderCapacity) {
            const CodeRanges code = findCodeRanges(source, source.toUtf8());
            InlineSubstitution substitution(source, syntaxes);
            substituted = substitution.run(code, kPlaceholderCapacity - reserved);
            placeholders = substitution.takePlaceholders();
        }
    }
    // Kept in a variable because md4c reads from this buffer, and hands out pointers into it, for
    // as long as the parse runs.
    const QByteArray utf8 = substituted.toUtf8();
    TreeBuilder builder(placeholders);
    MD_PARSER parser{};
    parser.flags = kMarkdownFlags;
    parser.enter_block = buildEnterBlock;
    parser.leave_block = buildLeaveBlock;
    parser.enter_span = buildEnterSpan;
    parser.leave_span = buildLeaveSpan;
    parser.text = buildText;
    md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, &builder);
    return builder.take();
}

// Defined here, where the recursive lists are complete types.
bool operator==(const MarkdownInline&, const MarkdownInline&) = default;
bool operator==(const MarkdownTableCell&, const MarkdownTableCell&) = default;
bool operator==(const MarkdownBlock&, const MarkdownBlock&) = default;
bool operator==(const MarkdownDocument&, const MarkdownDocument&) = default;

// Flattens inline content to the text a reader sees. Containers are walked recursively, so "a
// **b** c" gives "a b c" and a link gives its text, not its address. leaveSpan relies on this for
// code spans and images.
QString markdownInlineText(const QList<MarkdownInline>& inlines) {
    QString out;
    for (const MarkdownInline& node : inlines) {
        switch (node.kind) {
        case MarkdownInline::Kind::text:
        case MarkdownInline::Kind::code:
        case MarkdownInline::Kind::image: out += node.text; break;
        case MarkdownInline::Kind::softBreak:
        // Both kinds of break become a newline, so words on either side do not run together.
        case MarkdownInline::Kind::hardBreak: out += QLatin1Char('\n'); break;
        default: out += markdownInlineText(node.children); break;
        }
    }
    return out;
}

}  // namespace ostrel
