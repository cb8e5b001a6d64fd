/*
 * Builds the text part of a bubble and handles selection, copying and link taps in it. The
 * constructor first cuts an overlong message, strips the ask markers, then chooses between one
 * plain rich-text block and the Markdown view; both take their colours from the current theme.
 * Emoji reach the plain block as image spans and the Markdown view as image sources written into
 * the text before parsing. Selection is shared state: each body tracks its own blocks, and one
 * app-wide holder lets a new selection clear the previous body's.
 */
#include "app/features/chat/presentation/bubbles/bubble_text_body.h"

#include "app/core/models/ask_marker.h"
#include "app/core/providers/composer_draft_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/stickers/emoji_glyphs.h"
#include "app/core/text/inline_syntaxes.h"
#include "app/core/theme/bubble_colors.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/copy_ack.h"
#include "app/core/widgets/markdown/link_opening.h"
#include "app/features/chat/logic/message_accessors.h"
#include "app/features/chat/presentation/bubbles/long_message_text_view.h"
#include "app/features/chat/presentation/desktop_code_block.h"
#include "app/features/chat/presentation/mention_spans.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/provider_container.h"
#include "app/l10n/app_localizations.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>
#include <array>
#include <cmath>

namespace ostrel {

namespace {

constexpr int kBubbleLockSize = 12;
constexpr int kBubbleLockGap = 4;
// Written by withEmojiImages and stripped again by imageFor, so both must use this same prefix.
const QString kBubbleEmojiScheme = QStringLiteral("emoji:");
// Gives the link's anchor a target; the tap handler ignores the value and opens the whole text
// directly.
const QString kBubbleWholeTextHref = QStringLiteral("ostrel-whole-text:");

const AppTextStyle& bubbleBodyStyle() { return AppTextStyles::bodyLarge(); }

/// The words of `block` and its children, one line per paragraph, heading, code line or table row.
void appendSpokenLines(const MarkdownBlock& block, QStringList& lines) {
    switch (block.kind) {
    case MarkdownBlock::Kind::paragraph:
    case MarkdownBlock::Kind::heading: lines << markdownInlineText(block.inlines); break;
    case MarkdownBlock::Kind::quote:
    case MarkdownBlock::Kind::list:
    case MarkdownBlock::Kind::listItem:
        // An item or quote can carry words of its own as well as child blocks; its own come first,
        // then the children in order, at any depth of nesting.
        if (!block.inlines.isEmpty()) lines << markdownInlineText(block.inlines);
        for (const MarkdownBlock& child : block.children) appendSpokenLines(child, lines);
        break;
    case MarkdownBlock::Kind::code: lines << withoutFinalLineBreak(block.code); break;
    case MarkdownBlock::Kind::table:
        for (const QList<MarkdownTableCell>& row : block.rows) {
            QStringList cells;
            for (const MarkdownTableCell& cell : row) cells << markdownInlineText(cell.inlines);
            lines << cells.join(QLatin1Char('\t'));
        }
        break;
    case MarkdownBlock::Kind::rule: break;
    }
}

/// The one body whose text is selected, across the whole app: a new selection replaces it.
QPointer<BubbleTextBody>& bubbleBodyHoldingSelection() {
    // A QPointer turns null by itself when the body is destroyed, so a row that has scrolled away
    // is never called through it.
    static QPointer<BubbleTextBody> holder;
    return holder;
}

// Renders at device resolution: a 20 × 20 box on a screen of ratio 2 gives 40 × 40 pixels. An
// empty box or an unreadable resource gives a null image, which callers take as a sign to do
// without the picture.
QImage bubbleSvgImage(const QString& resource, QSizeF box) {
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QImage image((box * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    image.fill(Qt::transparent);
    QSvgRenderer renderer(resource);
    if (!renderer.isValid()) return {};
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF(0, 0), box * ratio));
    painter.end();
    // Set after painting, since the target rectangle above is already in device pixels; set
    // earlier, the painter would scale the drawing a second time.
    image.setDevicePixelRatio(ratio);
    return image;
}

/// The lock as a picture 4 wider than the glyph, so the gap after it travels with it.
QImage bubbleLockImage(const QColor& color) {
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    const int width = kBubbleLockSize + kBubbleLockGap;
    // 16 × 12 logical, so 32 × 24 pixels at ratio 2. Here the ratio is set before painting, and
    // the icon is therefore placed in logical units.
    QImage image(QSize(width, kBubbleLockSize) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    AppIcons::paint(painter, QRectF(0, 0, kBubbleLockSize, kBubbleLockSize), icons::kLockOutline, color);
    return image;
}

void insertBubbleImage(QTextCursor& cursor, const QImage& image, const QString& name) {
    // The document finds the picture again by this name, so each different picture in one document
    // needs a name of its own. The width and height below are divided by the ratio to give the
    // logical size.
    cursor.document()->addResource(QTextDocument::ImageResource, QUrl(name), image);
    QTextImageFormat picture;
    picture.setName(name);
    picture.setWidth(image.width() / image.devicePixelRatio());
    picture.setHeight(image.height() / image.devicePixelRatio());
    picture.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    cursor.insertImage(picture);
}

QTextCharFormat bubbleSpanFormat(const AppTextStyle& style, const QColor& fallback) {
    QTextCharFormat format;
    format.setFont(ThemeContext::instance().font(style), QTextCharFormat::FontPropertiesAll);
    // A span without a colour of its own takes the fallback.
    format.setForeground(style.color.isValid() ? style.color : fallback);
    return format;
}

void insertBubbleSpans(QTextCursor& cursor, const QList<InlineSpan>& spans, const QColor& textColor) {
    // Numbers the pictures drawn, giving bubble-emoji:0, bubble-emoji:1 and so on. A picture that
    // can't be rendered uses up no number and falls through to its text.
    int picture = 0;
    for (const InlineSpan& span : spans) {
        if (span.isImage()) {
            const QImage image = bubbleSvgImage(assetResourcePath(span.imageAsset), span.box);
            if (!image.isNull()) {
                insertBubbleImage(cursor, image, QStringLiteral("bubble-emoji:%1").arg(picture++));
                continue;
            }
        }
        QString text = span.text;
        // A plain line feed would start a new block in insertText. The separator breaks the line
        // inside the same block, so the line height the caller set on that block holds for all of
        // it.
        text.replace(QLatin1Char('\n'), QChar::LineSeparator);
        cursor.insertText(text, bubbleSpanFormat(span.style, textColor));
    }
}

MarkdownStyleSheet buildBubbleSheet(const AppPalette& palette, bool dark, bool encrypted, bool isMine) {
    const BubbleColors colors{palette, dark};
    MarkdownStyleSheet sheet;
    sheet.base = bubbleBodyStyle();
    sheet.text = palette.textPrimary;
    sheet.link = encrypted ? colors.encryptedAccent() : colors.accent();
    sheet.linkWeight = 500;
    sheet.strongWeight = 600;
    const AppTextStyle heading = AppTextStyles::titleMedium().copyWith({.weight = 600});
    sheet.headings = {{
        {AppTextStyles::titleLarge(), 8, 4},
        {heading, 8, 4},
        {heading, 4, 0},
        {heading, 4, 0},
        {heading, 0, 0},
        {heading, 0, 0},
    }};
    sheet.quoteText = colors.secondaryText();
    sheet.quoteFill = colors.quoteFill();
    sheet.quoteBorder = colors.divider();
    sheet.quoteBorderWidth = 3;
    sheet.quotePadding = 12;
    sheet.inlineCode = bubbleBodyStyle().copyWith({.size = bubbleBodyStyle().size - 2});
    sheet.inlineCodeText = palette.textPrimary;
    sheet.inlineCodeFill = colors.inlineCodeTint();
    sheet.codeBlockText = AppTextStyles::bodySmall().copyWith({.height = 1.5});
    sheet.codeBlockTextColor = palette.textPrimary;
    sheet.codeBlockFill = colors.codeBlockFill();
    sheet.codeBlockRadius = 8;
    sheet.codeBlockPadding = 12;
    sheet.rule = colors.divider();
    sheet.ruleThickness = 1;
    // An own bubble derives its table lines from the fill behind them, and that fill depends on
    // encryption, hence the nested choice.
    sheet.tableBorder = isMine ? colors.ownTableBorder(encrypted ? colors.encryptedOwnFill() : colors.ownFill())
                               : colors.divider();
    sheet.tableHeaderFill = Qt::transparent;
    return sheet;
}

}  // namespace

bool bubbleLooksLikeMarkdown(const QString& text) {
    if (text.size() <= 1) return false;
    // With the multiline option a mark at the start of a later line counts too, as in a greeting
    // followed by "- one". Pipes and slashes match anywhere: "and/or" is taken as Markdown through
    // its "/o", while "1/2" is not.
    static const QRegularExpression pattern(
        QStringLiteral(R"((\*\*|__|~~|`|\[[^\]]+\]\(|^\s{0,3}#{1,6} |^\s*[-*+] |^\s*\d+\. |^\s*>|\||/[a-z]))"),
        QRegularExpression::MultilineOption);
    return pattern.match(text).hasMatch();
}

bool bubbleUsesMarkdown(const Message& message, bool isMine, const QString& text) {
    const bool streaming = !isMine && message.streaming.status == StreamingStatus::streaming;
    // A streaming reply qualifies before any mark has arrived, so its first words are already
    // drawn by the Markdown view.
    if (streaming || bubbleLooksLikeMarkdown(text)) return true;
    static const RendererUrlAutolinkSyntax urls;
    return urls.firstUrlIn(text).has_value();
}

std::optional<Message> bubbleCutMessage(const Message& message) {
    // Counted in UTF-16 units, a mention costing its display name plus one. Text of 5990 and the
    // mention of "Ann" make 5994, within 6000, so nothing is cut. The loop below must charge the
    // same costs, or the two passes would disagree about the bound.
    qsizetype length = 0;
    for (const Fragment& fragment : message.fragments) {
        if (const auto* text = fragment.as<TextFragment>()) length += text->text.size();
        else if (const auto* mention = fragment.as<MentionFragment>()) length += 1 + mention->display.value_or(QString()).size();
    }
    if (length <= kBubbleTextShownLength) return std::nullopt;

    Message cut = message;
    cut.fragments.clear();
    qsizetype left = kBubbleTextShownLength;
    for (const Fragment& fragment : message.fragments) {
        const auto* text = fragment.as<TextFragment>();
        const auto* mention = fragment.as<MentionFragment>();
        // Fragments that are neither text nor mention are kept wherever they stand, even after the
        // text has run out, so cutting the text never drops an attachment.
        if (!text && !mention) {
            cut.fragments.append(fragment);
            continue;
        }
        if (left <= 0) continue;
        if (mention) {
            // A mention is kept whole, so it may overdraw: with 3 left, "Anna" costs 5 and leaves
            // -2. That is why the test above is for zero or less.
            left -= 1 + mention->display.value_or(QString()).size();
            cut.fragments.append(fragment);
            continue;
        }
        if (text->text.size() <= left) {
            left -= text->text.size();
            cut.fragments.append(fragment);
            continue;
        }
        // End at a line break, else a space, in the last fifth of what is left; a pair of
        // surrogates is never split.
        const QStringView start = QStringView(text->text).first(left);
        // With 6000 left the threshold is 4800. A line break at 5500 ends the text there, the
        // break itself excluded. One at 3000 is too early, so the last space is tried, and failing
        // that the cut falls at 6000. A search that finds nothing returns -1 and fails the same
        // test.
        qsizetype end = start.lastIndexOf(QLatin1Char('\n'));
        if (end < left * 4 / 5) end = start.lastIndexOf(QLatin1Char(' '));
        if (end < left * 4 / 5) end = left;
        if (end > 0 && text->text.at(end - 1).isHighSurrogate()) --end;
        cut.fragments.append(TextFragment{text->text.first(end)});
        // Ends the text budget even when the cut came early, so no later text or mention is joined
        // on after the gap.
        left = 0;
    }
    return cut;
}

const MarkdownStyleSheet& bubbleMarkdownStyleSheet(bool encrypted, bool isMine) {
    struct Sheets {
        std::shared_ptr<const AppTheme> theme;
        /// By (encrypted, own): index 2 × encrypted + own.
        std::array<MarkdownStyleSheet, 4> sheets;
    };
    // One cache for the whole app. Holding the theme by shared pointer keeps its address from
    // being reused, so comparing pointers is enough to notice a change. Callers get a reference
    // into the cache, and its contents are rewritten by the first call after the theme changes.
    static Sheets cache;
    const std::shared_ptr<const AppTheme> theme = ThemeContext::instance().theme();
    if (cache.theme != theme) {
        const bool dark = ThemeContext::instance().brightness() == Brightness::dark;
        // The inverse of the index used below: 3 is encrypted and own, 2 encrypted and a peer's, 1
        // own, 0 neither.
        for (int i = 0; i < 4; ++i) cache.sheets[i] = buildBubbleSheet(theme->palette, dark, i >= 2, i % 2 == 1);
        cache.theme = theme;
    }
    return cache.sheets[(encrypted ? 2 : 0) + (isMine ? 1 : 0)];
}

QImage BubbleEmojiImages::imageFor(const QString& source, qreal lineHeight) const {
    // Any other source, like a glyph without an asset, yields a null image.
    if (!source.startsWith(kBubbleEmojiScheme)) return {};
    const std::optional<QString> asset = emojiGlyphAssetOf(source.mid(kBubbleEmojiScheme.size()));
    if (!asset) return {};
    // The glyph box is computed from four fifths of the line height: 16 for a line of 20.
    return bubbleSvgImage(assetResourcePath(*asset), emojiGlyphBox(lineHeight * 0.8));
}

QString BubbleEmojiImages::withEmojiImages(const QString& text) {
    const QList<std::pair<QString, QString>>& table = emojiGlyphTable();
    // Texts without any of these glyphs return here unsplit and unchanged.
    const bool any = std::any_of(table.cbegin(), table.cend(), [&](const auto& entry) { return text.contains(entry.first); });
    if (!any) return text;

    static const QRegularExpression fence(QStringLiteral(R"(^\s{0,3}(```|~~~))"));
    QStringList lines = text.split(QLatin1Char('\n'));
    bool inFence = false;
    for (QString& line : lines) {
        if (fence.match(line).hasMatch()) {
            // Opening and closing fences flip the same flag and are themselves left as written. A
            // fence that never closes, as while a reply is still streaming, leaves the rest of the
            // text untouched.
            inFence = !inFence;
            continue;
        }
        if (inFence) continue;
        QString written;
        // Starts afresh on each line; every backtick flips it and is copied through.
        bool inCode = false;
        for (qsizetype i = 0; i < line.size();) {
            if (line.at(i) == QLatin1Char('`')) {
                inCode = !inCode;
                written += line.at(i++);
                continue;
            }
            bool replaced = false;
            if (!inCode) {
                for (const auto& [glyph, asset] : table) {
                    // The first table entry that matches at this position wins. The index then
                    // skips the whole glyph, so one of two UTF-16 units found at 5 resumes at 7
                    // and its second half is never read alone.
                    if (QStringView(line).mid(i).startsWith(glyph)) {
                        // The glyph is written twice, as the alternative text and after the
                        // scheme, where imageFor looks it up.
                        written += QStringLiteral("![%1](%2%1)").arg(glyph, kBubbleEmojiScheme);
                        i += glyph.size();
                        replaced = true;
                        break;
                    }
                }
            }
            if (!replaced) written += line.at(i++);
        }
        line = written;
    }
    return lines.join(QLatin1Char('\n'));
}

BubbleTextBody::BubbleTextBody(ProviderContainer& container, const Message& whole, bool isMine, QWidget* parent)
    : QWidget(parent), m_container(container), m_chatId(whole.chatId) {
    const std::optional<Message> cut = bubbleCutMessage(whole);
    // May refer into `cut`, which therefore has to live to the end of the constructor. Everything
    // drawn comes from this message; the full text survives only in m_wholeText.
    const Message& message = cut ? *cut : whole;
    if (cut) m_wholeText = stripAskMarkers(textOf(whole));
    const QString raw = textOf(message);
    const QString text = stripAskMarkers(raw);
    const bool encrypted = message.isE2eeEncrypted();
    m_showsLock = encrypted;
    const AppPalette palette = ThemeContext::instance().palette();
    const BubbleColors colors{palette, ThemeContext::instance().brightness() == Brightness::dark};
    const AppTextStyle& style = bubbleBodyStyle();
    const QColor linkColor = encrypted ? colors.encryptedAccent() : colors.accent();

    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    if (!bubbleUsesMarkdown(message, isMine, text)) {
        m_plain = new MarkdownTextBlock(this);
        const QFont font = ThemeContext::instance().font(style);
        m_plain->document()->setDefaultFont(font);
        m_plain->setDefaultColor(palette.textPrimary);
        QTextCursor cursor(m_plain->document());
        // Set while the document is still empty, so the lock and all the text that follows share
        // this line height.
        cursor.setBlockFormat(markdownLineFormat(markdownLineHeight(style)));
        if (encrypted) insertBubbleImage(cursor, bubbleLockImage(colors.encryptedAccent()), QStringLiteral("bubble-lock"));
        // The message's fragments still contain the ask markers, so a marked text is drawn from
        // the stripped string as a single span, without mention styling.
        const QList<InlineSpan> spans = hasAskMarker(raw) ? QList<InlineSpan>{InlineSpan{text, style, {}, {}}}
                                                          : mentionSpansOf(message, style, linkColor);
        insertBubbleSpans(cursor, spans, palette.textPrimary);
        // Emoji drawn as pictures keep their characters here.
        for (const InlineSpan& span : spans) m_spokenText += span.text;
        column->addWidget(m_plain);
        m_content = m_plain;
        // Called before the whole-text link is added: makeSelectable collects the blocks that
        // exist at that moment, so the link stays out of selection and copying.
        makeSelectable();
        if (cut) addWholeTextLink(column, linkColor);
        return;
    }

    static const RendererUrlAutolinkSyntax urlSyntax;
    static const BacktickCommandSyntax backtickCommands;
    static const SlashCommandSyntax slashCommands;
    // The syntax list holds bare pointers. The static syntaxes live on, but this one belongs to
    // the message and must last until parseMarkdown has run.
    const std::unique_ptr<MentionSyntax> mentions = MentionSyntax::forMessage(message);
    QList<const InlineSyntax*> syntaxes{&urlSyntax};
    if (mentions) syntaxes.append(mentions.get());
    // Commands become tappable in a peer's text but not in one's own.
    if (!isMine) syntaxes << &backtickCommands << &slashCommands;

    MarkdownViewOptions options;
    options.styleSheet = bubbleMarkdownStyleSheet(encrypted, isMine);
    options.builders.insert(QStringLiteral("pre"), desktopCodeBlockBuilder(container));
    // Guarded, so a tap delivered after the body is gone does nothing.
    options.onLinkTap = [self = QPointer<BubbleTextBody>(this)](const QString& href) {
        if (self) self->tapLink(href);
    };
    static const auto emojiImages = std::make_shared<const BubbleEmojiImages>();
    options.images = emojiImages;
    options.softLineBreaks = true;
    // Created without a parent; adding it to the column or the lock's row makes it a child of this
    // body.
    m_markdown = new MarkdownView(parseMarkdown(BubbleEmojiImages::withEmojiImages(text), syntaxes), std::move(options));
    m_content = m_markdown;

    if (!encrypted) {
        column->addWidget(m_markdown);
    } else {
        // The lock sits in a box one body line high, so it stays level with the first line.
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(kBubbleLockGap);
        auto* lock = new QLabel(this);
        // Rounded up, so a line height of 22.4 gives a box of 23 and the icon is centred within
        // the full line.
        const int lineHeight = int(std::ceil(markdownLineHeight(style)));
        lock->setFixedSize(kBubbleLockSize, lineHeight);
        lock->setAlignment(Qt::AlignCenter);
        lock->setPixmap(AppIcons::pixmap(icons::kLockOutline, kBubbleLockSize, colors.encryptedAccent(), devicePixelRatioF()));
        row->addWidget(lock, 0, Qt::AlignTop);
        row->addWidget(m_markdown, 1);
        column->addLayout(row);
    }
    // Has to follow the layout calls above, since findChildren sees the view's blocks only once
    // the view is a child of this body.
    makeSelectable();
    if (cut) addWholeTextLink(column, linkColor);
}

void BubbleTextBody::addWholeTextLink(QVBoxLayout* column, const QColor& color) {
    const AppTextStyle& style = bubbleBodyStyle();
    m_wholeTextLink = new MarkdownTextBlock(this);
    m_wholeTextLink->setObjectName(QStringLiteral("bubbleWholeTextLink"));
    m_wholeTextLink->setPadding(QMargins(0, 6, 0, 0));
    m_wholeTextLink->document()->setDefaultFont(ThemeContext::instance().font(style));
    QTextCursor cursor(m_wholeTextLink->document());
    cursor.setBlockFormat(markdownLineFormat(markdownLineHeight(style)));
    QTextCharFormat format = bubbleSpanFormat(style, color);
    // Repeated because bubbleSpanFormat prefers the style's own colour when it has one; the link
    // must take the given colour either way.
    format.setForeground(color);
    format.setFontWeight(500);
    format.setAnchor(true);
    format.setAnchorHref(kBubbleWholeTextHref);
    cursor.insertText(activeAppLocalizations().chatLongTextShowWhole(), format);
    m_wholeTextLink->setOnLinkTap([this](const QString&) { showWholeText(); });
    column->addWidget(m_wholeTextLink);
}

void BubbleTextBody::showWholeText() {
    // Empty unless the text was cut, so a call on a short message opens nothing.
    if (m_wholeText.isEmpty()) return;
    auto* view = new LongMessageTextView(m_wholeText);
    fireAndForget(pushAsModal(m_container, this, view, activeAppLocalizations().chatLongTextTitle()),
                  QStringLiteral("whole message text"));
}

QString BubbleTextBody::paintedText() const {
    // For a cut message both branches give just the part shown, without the words of the link
    // under it.
    if (m_markdown) {
        QStringList lines;
        for (const MarkdownBlock& block : m_markdown->markdown().blocks) appendSpokenLines(block, lines);
        return lines.join(QLatin1Char('\n'));
    }
    return m_spokenText;
}

BubbleTextBody::~BubbleTextBody() {
    // A row rebuilt or scrolled away takes its selection with it.
    if (m_reportedSelection && m_selectionHook) m_selectionHook(false);
}

void BubbleTextBody::makeSelectable() {
    // Clicking gives the body keyboard focus, which the copy shortcut in keyPressEvent depends on.
    setFocusPolicy(Qt::ClickFocus);
    for (MarkdownSelectableText* block : findChildren<MarkdownSelectableText*>()) {
        m_blocks.append(block);
        block->setSelectable(true);
        connect(block, &MarkdownSelectableText::selectionChanged, this, [this, block] { onBlockSelection(block); });
    }
}

void BubbleTextBody::onBlockSelection(MarkdownSelectableText* block) {
    // When a selection moves from block A to block B, B is recorded first and A is then cleared.
    // A's own report re-enters here, matches neither branch, finds B still selected and returns,
    // so the hook hears no false in between.
    if (block->hasSelection() && block != m_selected) {
        // Held before the other blocks let go, so their news does not end this selection.
        m_selected = block;
        for (MarkdownSelectableText* other : std::as_const(m_blocks))
            if (other != block) other->clearSelection();
        QPointer<BubbleTextBody>& holder = bubbleBodyHoldingSelection();
        // The other body lets go before this one reports, so a listener to both hears the old
        // selection end before the new one begins.
        if (holder && holder != this) holder->clearSelection();
        holder = this;
        setFocus(Qt::MouseFocusReason);
    } else if (!block->hasSelection() && block == m_selected) {
        m_selected = nullptr;
    }
    const bool selected = m_selected && m_selected->hasSelection();
    // Dragging reports many changes while the answer stays the same; just the flips get past this
    // point.
    if (selected == m_reportedSelection) return;
    m_reportedSelection = selected;
    if (m_selectionHook) m_selectionHook(selected);
}

QString BubbleTextBody::selectedText() const { return m_selected ? m_selected->selectedText() : QString(); }

void BubbleTextBody::clearSelection() {
    // Clears every block, not just the recorded one; m_selected is reset through the block's own
    // report to onBlockSelection.
    for (MarkdownSelectableText* block : std::as_const(m_blocks)) block->clearSelection();
}

void BubbleTextBody::copySelection() {
    const QString text = selectedText();
    if (text.isEmpty()) return;
    fireAndForget(copyTextResiliently(m_container, QPointer<QWidget>(this), text), QStringLiteral("copy bubble selection"));
}

void BubbleTextBody::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy) && !selectedText().isEmpty()) {
        copySelection();
        event->accept();
        return;
    }
    // Without a selection the copy key goes on to the base class, which leaves it for a parent
    // widget to handle.
    QWidget::keyPressEvent(event);
}

void BubbleTextBody::tapLink(const QString& href) {
    if (isMentionHref(href)) return;
    if (isCommandHref(href)) {
        m_container.set(chatComposerDraftProvider(m_chatId),
                        std::optional<QString>(href.mid(QStringLiteral("command:").size())));
        return;
    }
    fireAndForget(openMarkdownLink(m_container, this, href), QStringLiteral("bubble link"));
}

// The column's totals cover the lock, the text and the whole-text link together, so the row gets
// one height for all of them at the given width.
int BubbleTextBody::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

QSize BubbleTextBody::sizeHint() const { return layout()->totalSizeHint(); }

QSize BubbleTextBody::minimumSizeHint() const { return layout()->totalMinimumSize(); }

}  // namespace ostrel
