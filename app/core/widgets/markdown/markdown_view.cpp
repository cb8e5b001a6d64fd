/*
 * Turns a parsed Markdown document into a column of widgets, one per top-level block, and
 * measures, draws and selects their text. buildMarkdownBlock picks the widget for a block and
 * calls itself through quotes and lists, with MarkdownBuild carrying colour and depth downwards.
 * Text blocks hold a QTextDocument, while tables paint their own cells and build long content in
 * timed slices. Both share the mouse handling of MarkdownSelectableText, which calls their hit
 * tests and selection hooks. Measuring can leave a layout at another width, so painting and hit
 * testing lay out again first.
 */
#include "app/core/widgets/markdown/markdown_view.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/app_icons.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace ostrel {
namespace {

/// Long table cells wrap at this width rather than widening their column further.
constexpr int kTableCellCap = 320;
/// Rows of a table built with it; the rest follow on later turns, each turn building rows for at
/// most a few milliseconds.
constexpr int kTableRowsAtOnce = 8;
constexpr int kTableBuildSliceMs = 6;
/// A table not on screen (its message built ahead of a scroll) has no hurry: shorter slices
/// leave the frames of the scroll that brings it alone.
constexpr int kHiddenTableBuildSliceMs = 2;
const QMargins kTableCellPadding{10, 6, 10, 6};
constexpr int kTableScrollBarHeight = 6;

// The surroundings a block is built in. It refers to the options instead of holding them, so it
// must not outlive the build call; quotes and lists pass a changed one to their children.
struct MarkdownBuild {
    const MarkdownViewOptions& options;
    /// The colour of ordinary text here (a quote's text is secondary).
    QColor text;
    // The number of lists around this place, 0 at the top; it picks the bullet's shape.
    int listDepth = 0;
};

QTextBlockFormat markdownStyleLineFormat(const AppTextStyle& style, Qt::Alignment alignment = Qt::AlignLeft) {
    return markdownLineFormat(markdownLineHeight(style), alignment);
}

// Writes the nodes at the cursor and recurses into those with children. Each node changes its own
// copy of the format, so styles add up on the way down and end with the node that set them.
void writeMarkdownInlines(QTextCursor& cursor, const QList<MarkdownInline>& inlines, const QTextCharFormat& format,
                          const MarkdownViewOptions& options) {
    const MarkdownStyleSheet& sheet = options.styleSheet;
    for (const MarkdownInline& node : inlines) {
        QTextCharFormat f = format;
        switch (node.kind) {
        case MarkdownInline::Kind::text: {
            QString text = node.text;
            // insertText would start a new paragraph at a newline. A line separator breaks the
            // line inside the same paragraph, which keeps the block format set at the start.
            text.replace(QLatin1Char('\n'), QChar::LineSeparator);
            cursor.insertText(text, f);
            break;
        }
        case MarkdownInline::Kind::strong:
            // Strong text never gets lighter than its surroundings: in a heading of weight 700, a
            // strong weight of 600 leaves 700.
            f.setFontWeight(std::max(f.fontWeight(), sheet.strongWeight));
            writeMarkdownInlines(cursor, node.children, f, options);
            break;
        case MarkdownInline::Kind::emphasis:
            f.setFontItalic(true);
            writeMarkdownInlines(cursor, node.children, f, options);
            break;
        case MarkdownInline::Kind::strikethrough:
            f.setFontStrikeOut(true);
            writeMarkdownInlines(cursor, node.children, f, options);
            break;
        case MarkdownInline::Kind::code: {
            QFont font = markdownMonospaceFont(sheet.inlineCode);
            // The setFont below replaces the whole font, so the weight from the enclosing nodes is
            // carried over by hand. Enclosing italics and strike-out give way to the code font's
            // own settings.
            font.setWeight(QFont::Weight(f.fontWeight()));
            f.setFont(font, QTextCharFormat::FontPropertiesAll);
            f.setForeground(sheet.inlineCodeText);
            f.setBackground(sheet.inlineCodeFill);
            cursor.insertText(node.text, f);
            break;
        }
        case MarkdownInline::Kind::link:
            // The children are written with this format, so a link stays one link even when part
            // of it is strong or code, and anchorAt finds the href on each of its runs.
            f.setAnchor(true);
            f.setAnchorHref(node.href);
            f.setForeground(sheet.link);
            f.setFontWeight(std::max(f.fontWeight(), sheet.linkWeight));
            if (!node.title.isEmpty()) f.setToolTip(node.title);
            writeMarkdownInlines(cursor, node.children, f, options);
            break;
        case MarkdownInline::Kind::image: {
            // The picture is asked for at the height of the surrounding font. If there is no
            // provider or the image is null, the node's text stands in for it.
            const qreal lineHeight = QFontMetricsF(f.font()).height();
            const QImage image = options.images ? options.images->imageFor(node.href, lineHeight) : QImage();
            if (image.isNull()) {
                cursor.insertText(node.text, f);
                break;
            }
            // The insert position makes the resource name unique within this document, since it
            // has moved on by the time the next picture goes in.
            const QUrl name(QStringLiteral("markdown-image:%1").arg(cursor.position()));
            cursor.document()->addResource(QTextDocument::ImageResource, name, image);
            QTextImageFormat picture;
            picture.setName(name.toString());
            // Formats count in logical pixels: an image 40 pixels wide with a device pixel ratio
            // of 2 takes 20.
            picture.setWidth(image.width() / image.devicePixelRatio());
            picture.setHeight(image.height() / image.devicePixelRatio());
            picture.setVerticalAlignment(QTextCharFormat::AlignMiddle);
            cursor.insertImage(picture);
            break;
        }
        case MarkdownInline::Kind::softBreak:
            cursor.insertText(options.softLineBreaks ? QString(QChar::LineSeparator) : QStringLiteral(" "), f);
            break;
        case MarkdownInline::Kind::hardBreak: cursor.insertText(QString(QChar::LineSeparator), f); break;
        }
    }
}

// Makes a text block with a single paragraph. The block format is set on the still empty
// paragraph, before the text, and the explicit character format starts the chain that the inline
// writer refines.
MarkdownTextBlock* buildMarkdownTextBlock(const QList<MarkdownInline>& inlines, const AppTextStyle& style, const QColor& colour,
                                  const MarkdownViewOptions& options, Qt::Alignment alignment = Qt::AlignLeft) {
    auto* block = new MarkdownTextBlock;
    QTextDocument* document = block->document();
    const QFont font = ThemeContext::instance().font(style);
    document->setDefaultFont(font);
    block->setDefaultColor(colour);
    QTextCursor cursor(document);
    cursor.setBlockFormat(markdownStyleLineFormat(style, alignment));
    QTextCharFormat format;
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    format.setForeground(colour);
    writeMarkdownInlines(cursor, inlines, format, options);
    if (options.onLinkTap) block->setOnLinkTap(options.onLinkTap);
    return block;
}

// Like buildMarkdownTextBlock for text without inline nodes, as in code blocks and bullets. The
// font comes separately from the style, so code can use a monospace face while the style sets the
// line height.
MarkdownTextBlock* buildMarkdownPlainBlock(const QString& text, const QFont& font, const AppTextStyle& style,
                                   const QColor& colour) {
    auto* block = new MarkdownTextBlock;
    QTextDocument* document = block->document();
    document->setDefaultFont(font);
    block->setDefaultColor(colour);
    QTextCursor cursor(document);
    cursor.setBlockFormat(markdownStyleLineFormat(style));
    QTextCharFormat format;
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    format.setForeground(colour);
    // Line separators keep several lines in one paragraph, so one block format covers them.
    QString lines = text;
    lines.replace(QLatin1Char('\n'), QChar::LineSeparator);
    cursor.insertText(lines, format);
    return block;
}

// Declared ahead because quotes and lists build their children through it, and it builds quotes
// and lists.
QWidget* buildMarkdownBlock(const MarkdownBlock& block, const MarkdownBuild& build);

QVBoxLayout* markdownColumnLayout(QWidget* owner, int spacing, const QMargins& margins = {}) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return layout;
}

/// A block quote: the muted surface with a rule down its left side.
class MarkdownQuoteBox final : public QWidget {
public:
    // The rule takes its width from the left margin: with a padding of 12 and a rule of 3 the text
    // starts at 15.
    MarkdownQuoteBox(const MarkdownBlock& quote, const MarkdownBuild& outer) {
        const MarkdownStyleSheet& sheet = outer.options.styleSheet;
        m_fill = sheet.quoteFill;
        m_border = sheet.quoteBorder;
        m_borderWidth = sheet.quoteBorderWidth;
        const int pad = sheet.quotePadding;
        QVBoxLayout* layout =
            markdownColumnLayout(this, sheet.blockSpacing, QMargins(pad + m_borderWidth, pad, pad, pad));
        // Text inside a quote changes colour, but the list depth carries on, so a list in a quote
        // in a list still counts as nested.
        const MarkdownBuild inner{outer.options, sheet.quoteText, outer.listDepth};
        // The layout makes the child widgets children of this box, so they are deleted with it.
        for (const MarkdownBlock& child : quote.children) layout->addWidget(buildMarkdownBlock(child, inner));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), m_fill);
        painter.fillRect(QRect(0, 0, m_borderWidth, height()), m_border);
    }

private:
    QColor m_fill;
    QColor m_border;
    int m_borderWidth = 3;
};

/// The prose code box: the fill drawn with rounded corners behind the text.
class MarkdownCodeBox final : public QWidget {
public:
    // Takes the content into its layout and so owns it. The padding keeps the text clear of the
    // rounded corners, which are painted behind it.
    MarkdownCodeBox(QWidget* content, const QColor& fill, qreal radius, int padding) : m_fill(fill), m_radius(radius) {
        markdownColumnLayout(this, 0, QMargins(padding, padding, padding, padding))->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        painter.fillPath(path, m_fill);
    }

private:
    QColor m_fill;
    qreal m_radius;
};

class MarkdownRule final : public QWidget {
public:
    MarkdownRule(const QColor& colour, int thickness) : m_colour(colour) {
        // The height is fixed by both the size and the policy, so a column with room to spare
        // doesn't stretch the line into a bar.
        setFixedHeight(thickness);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_colour); }

private:
    QColor m_colour;
};

// Ordered lists count on from their start: with start 3, index 2 gives "5.". Otherwise the three
// shapes repeat by depth, so depth 3 looks like depth 0 again.
QString markdownBulletFor(const MarkdownBlock& list, int index, int depth) {
    if (list.ordered) return QString::number(list.start + index) + QLatin1Char('.');
    static const QString bullets[] = {QStringLiteral("\u2022"), QStringLiteral("\u25E6"), QStringLiteral("\u25AA")};
    return bullets[depth % 3];
}

// Builds one row per item, with a bullet column of fixed width and a column for the item's blocks.
// The bullet is a text block of its own, so its text isn't part of a selection in the item.
QWidget* buildMarkdownList(const MarkdownBlock& list, const MarkdownBuild& build) {
    const MarkdownStyleSheet& sheet = build.options.styleSheet;
    auto* container = new QWidget;
    QVBoxLayout* layout = markdownColumnLayout(container, list.tight ? sheet.tightItemSpacing : sheet.blockSpacing);
    const QFont font = ThemeContext::instance().font(sheet.base);
    int bulletWidth = sheet.bulletWidth;
    if (list.ordered) {
        // The last number is taken as the widest. A list that starts at 98 with 5 items is
        // measured by "102.", plus 6 pixels of gap. The max keeps an empty list from counting
        // below its start.
        const QString widest = QString::number(list.start + std::max(0, int(list.children.size()) - 1)) + '.';
        bulletWidth = std::max(bulletWidth, int(std::ceil(QFontMetricsF(font).horizontalAdvance(widest))) + 6);
    }
    // Applies to the items' children; the bullets of this list use the depth of the list itself.
    const MarkdownBuild inner{build.options, build.text, build.listDepth + 1};
    for (int i = 0; i < list.children.size(); ++i) {
        const MarkdownBlock& item = list.children[i];
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(0);
        // Same font and line height as the item's first line, both from the top: the bullet sits
        // on that line's baseline.
        MarkdownTextBlock* bullet = buildMarkdownPlainBlock(item.taskChecked ? QString() : markdownBulletFor(list, i, build.listDepth),
                                                    font, sheet.base, build.text);
        if (item.taskChecked) {
            // The check box drawn from the icon set, so both states share one look.
            const bool checked = *item.taskChecked;
            // The box is a little smaller than the text line: a font height of 20 gives a side of
            // 17.
            const qreal side = std::round(QFontMetricsF(font).height() * 0.85);
            QImage box = AppIcons::pixmap(checked ? icons::kCheckBox : icons::kCheckBoxOutlineBlank, int(side),
                                          checked ? sheet.link : build.text, 2.0)
                             .toImage();
            // The image has twice the pixels of its logical side, so it stays sharp on dense
            // screens; the width and height set below keep it at its logical size.
            box.setDevicePixelRatio(2.0);
            // Fixed names are enough, because each bullet has its own document with at most one
            // such picture.
            const QUrl name(checked ? QStringLiteral("markdown-task:checked") : QStringLiteral("markdown-task:open"));
            bullet->document()->addResource(QTextDocument::ImageResource, name, box);
            QTextImageFormat picture;
            picture.setName(name.toString());
            picture.setWidth(side);
            picture.setHeight(side);
            picture.setVerticalAlignment(QTextCharFormat::AlignMiddle);
            QTextCursor(bullet->document()).insertImage(picture);
            // The box is only a picture, so the accessible name is what tells assistive tools its
            // state.
            bullet->setAccessibleName(checked ? QStringLiteral("[x]") : QStringLiteral("[ ]"));
        }
        // One width for the bullets of a list makes the item texts start at the same x, even when
        // "9." is followed by "10.".
        bullet->setFixedWidth(bulletWidth);
        bullet->setObjectName(QStringLiteral("markdownBullet"));
        rowLayout->addWidget(bullet, 0, Qt::AlignTop);
        auto* content = new QWidget;
        QVBoxLayout* contentLayout = markdownColumnLayout(content, sheet.blockSpacing);
        for (const MarkdownBlock& child : item.children) contentLayout->addWidget(buildMarkdownBlock(child, inner));
        rowLayout->addWidget(content, 1);
        layout->addWidget(row);
    }
    return container;
}

QWidget* buildMarkdownTable(const MarkdownBlock& table, const MarkdownBuild& build) {
    return new MarkdownTableView(table, build.options, build.text);
}

// Chooses the widget for one block. The result has no parent yet; the caller has to put it in a
// layout, which then takes it over.
QWidget* buildMarkdownBlock(const MarkdownBlock& block, const MarkdownBuild& build) {
    const MarkdownStyleSheet& sheet = build.options.styleSheet;
    switch (block.kind) {
    case MarkdownBlock::Kind::paragraph: return buildMarkdownTextBlock(block.inlines, sheet.base, build.text, build.options);
    case MarkdownBlock::Kind::heading: {
        // Levels outside 1 to 6 are drawn as the nearest heading, so the index stays within the
        // array: 0 becomes entry 0, 9 becomes entry 5.
        const MarkdownHeadingStyle& heading = sheet.headings[size_t(std::clamp(block.level, 1, 6) - 1)];
        MarkdownTextBlock* text = buildMarkdownTextBlock(block.inlines, heading.text, build.text, build.options);
        // The heading's space is padding inside its block and comes on top of the column's
        // spacing: with a spacing of 8 and 8 above, a heading sits 16 below the block before it.
        text->setPadding(QMargins(0, heading.spaceAbove, 0, heading.spaceBelow));
        return text;
    }
    case MarkdownBlock::Kind::quote: return new MarkdownQuoteBox(block, build);
    case MarkdownBlock::Kind::list: return buildMarkdownList(block, build);
    case MarkdownBlock::Kind::listItem: {
        auto* column = new QWidget;
        QVBoxLayout* layout = markdownColumnLayout(column, sheet.blockSpacing);
        for (const MarkdownBlock& child : block.children) layout->addWidget(buildMarkdownBlock(child, build));
        return column;
    }
    case MarkdownBlock::Kind::code: {
        // A builder registered under "pre" replaces the prose code box. value() returns an empty
        // function when there is none, which the next line tests.
        const MarkdownBlockBuilder builder = build.options.builders.value(QStringLiteral("pre"));
        return builder ? builder(block) : buildProseCodeBlock(block, sheet);
    }
    case MarkdownBlock::Kind::table: return buildMarkdownTable(block, build);
    case MarkdownBlock::Kind::rule: return new MarkdownRule(sheet.rule, sheet.ruleThickness);
    }
    // A kind not handled above still gets a widget, so callers can add the result without a null
    // check and blocks keep matching layout items one to one.
    return new QWidget;
}

}  // namespace

// FixedHeight sets the distance between lines whatever they hold, so a fallback face or an inline
// picture can't push single lines apart.
QTextBlockFormat markdownLineFormat(qreal lineHeight, Qt::Alignment alignment) {
    QTextBlockFormat format;
    format.setLineHeight(lineHeight, QTextBlockFormat::FixedHeight);
    format.setAlignment(alignment);
    return format;
}

qreal markdownLineHeight(const AppTextStyle& style) {
    return style.lineHeight(ThemeContext::instance().textScaler());
}

// Supplies no pictures: a null image makes the inline writers show the node's text.
QImage MarkdownInlineImages::imageFor(const QString&, qreal) const { return {}; }

// Removes one break at most, so a blank line at the end of the code stays visible: "a\n\n" becomes
// "a\n".
QString withoutFinalLineBreak(const QString& code) {
    return code.endsWith(QLatin1Char('\n')) ? code.chopped(1) : code;
}

QWidget* buildProseCodeBlock(const MarkdownBlock& block, const MarkdownStyleSheet& sheet) {
    MarkdownTextBlock* text = buildMarkdownPlainBlock(withoutFinalLineBreak(block.code), markdownMonospaceFont(sheet.codeBlockText),
                                              sheet.codeBlockText, sheet.codeBlockTextColor);
    text->setObjectName(QStringLiteral("markdownCodeText"));
    return new MarkdownCodeBox(text, sheet.codeBlockFill, sheet.codeBlockRadius, sheet.codeBlockPadding);
}

// The document has no margin, so its coordinates differ from the widget's by the padding alone;
// the hit tests and painting rely on that. Undo is off because the text is never edited by hand.
MarkdownTextBlock::MarkdownTextBlock(QWidget* parent) : MarkdownSelectableText(parent), m_document(new QTextDocument(this)) {
    m_document->setDocumentMargin(0);
    m_document->setUndoRedoEnabled(false);
    QTextOption option = m_document->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_document->setDefaultTextOption(option);
    connect(m_document, &QTextDocument::contentsChanged, this, [this] {
        // A change of text makes all cached measures stale. The value -2 matches no request, since
        // -1 is a real one that means unwrapped; for the natural width, -1 means not known.
        m_laidOutWidth = -2;
        m_naturalWidth = -1;
        m_heights.clear();
        updateGeometry();
        update();
    });
    // Without tracking, moves arrive only while a button is held, and the cursor wouldn't change
    // over links.
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

MarkdownTextBlock::~MarkdownTextBlock() = default;

// The kept heights include the padding, so they are dropped. The natural width is that of the text
// alone and stays valid.
void MarkdownTextBlock::setPadding(const QMargins& padding) {
    m_padding = padding;
    m_heights.clear();
    updateGeometry();
    update();
}

// Sets the document's wrap width, with -1 for no wrapping. Laying out is the costly part, so the
// current width is remembered and asking for it again costs nothing.
void MarkdownTextBlock::layoutFor(qreal textWidth) const {
    if (textWidth == m_laidOutWidth) return;
    m_document->setTextWidth(textWidth);
    m_laidOutWidth = textWidth;
}

// Measures the widest unwrapped line once per text. This leaves the document unwrapped, so a
// caller that needs lines must call layoutFor again.
qreal MarkdownTextBlock::naturalWidth() const {
    if (m_naturalWidth < 0) {
        layoutFor(-1);
        m_naturalWidth = m_document->size().width();
    }
    return m_naturalWidth;
}

QString MarkdownTextBlock::plainText() const { return m_document->toPlainText(); }

// Measures the text at the width left by the padding, never below 1. Layouts ask for the same few
// widths over and over, so the last four answers are kept and found again without laying out.
int MarkdownTextBlock::heightForWidth(int width) const {
    constexpr qsizetype kHeightsKept = 4;
    const int textWidth = std::max(1, width - m_padding.left() - m_padding.right());
    for (const auto& [known, height] : std::as_const(m_heights))
        if (known == textWidth) return height;
    layoutFor(textWidth);
    const int height = int(std::ceil(m_document->size().height())) + m_padding.top() + m_padding.bottom();
    // Entries are appended, so the first one is the oldest and makes room.
    if (m_heights.size() >= kHeightsKept) m_heights.removeFirst();
    m_heights.append({textWidth, height});
    return height;
}

// Asks for the unwrapped width, rounded up so that a fraction of a pixel doesn't force the last
// word onto a new line.
QSize MarkdownTextBlock::sizeHint() const {
    const int width = int(std::ceil(naturalWidth())) + m_padding.left() + m_padding.right();
    return {width, heightForWidth(width)};
}

// The width may shrink to 8 pixels plus padding, since the text can break anywhere; the height at
// a given width comes from heightForWidth.
QSize MarkdownTextBlock::minimumSizeHint() const { return {m_padding.left() + m_padding.right() + 8, 0}; }

// Lays out for the real width first, because a size query may have left the document wrapped
// differently and the anchors would then be found in the wrong place.
QString MarkdownTextBlock::hrefAt(const QPointF& position) const {
    layoutFor(std::max(1, width() - m_padding.left() - m_padding.right()));
    return m_document->documentLayout()->anchorAt(position - QPointF(m_padding.left(), m_padding.top()));
}

void MarkdownSelectableText::setSelectable(bool selectable) {
    m_selectable = selectable;
    if (!selectable) clearSelection();
}

// A running drag comes first and keeps extending even over a link. Otherwise the cursor shows what
// a press would do here, a link having precedence over selecting.
void MarkdownSelectableText::mouseMoveEvent(QMouseEvent* event) {
    if (m_selecting && (event->buttons() & Qt::LeftButton)) {
        extendSelectionTo(event->position());
        event->accept();
        return;
    }
    if (!hrefAt(event->position()).isEmpty()) {
        setCursor(Qt::PointingHandCursor);
    } else if (m_selectable && selectsAt(event->position())) {
        setCursor(Qt::IBeamCursor);
    } else {
        unsetCursor();
    }
    // Ignored, so a plain move goes on to the parent widget.
    event->ignore();
}

// A left press on a link only remembers it, and the release decides about the tap. Anywhere else
// it starts a selection if the text allows it; what neither case takes is ignored and passes to
// the parent.
void MarkdownSelectableText::mousePressEvent(QMouseEvent* event) {
    m_pressedHref = event->button() == Qt::LeftButton ? hrefAt(event->position()) : QString();
    // A press starts over: the old selection goes, a drag from here makes the new one.
    if (m_pressedHref.isEmpty() && m_selectable && event->button() == Qt::LeftButton &&
        beginSelectionAt(event->position())) {
        m_selecting = true;
        event->accept();
        return;
    }
    if (m_pressedHref.isEmpty()) {
        event->ignore();
        return;
    }
    event->accept();
}

// Ends whatever the press began. Both states are cleared as they are read, so nothing of this
// press is left for the next one.
void MarkdownSelectableText::mouseReleaseEvent(QMouseEvent* event) {
    if (std::exchange(m_selecting, false) && event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    const QString pressed = std::exchange(m_pressedHref, QString());
    if (pressed.isEmpty() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    // A tap needs press and release on the same href. Sliding off the link before letting go
    // cancels it, though the event is still consumed.
    if (hrefAt(event->position()) == pressed) tapLink(pressed);
}

void MarkdownSelectableText::leaveEvent(QEvent* event) {
    unsetCursor();
    QWidget::leaveEvent(event);
}

// Returns the range in document order, whichever way the drag went: anchor 9 and position 4 give 4
// to 9. Equal ends mean no selection.
std::optional<std::pair<int, int>> MarkdownTextBlock::selection() const {
    if (m_selectionAnchor == m_selectionPosition) return std::nullopt;
    return std::pair(std::min(m_selectionAnchor, m_selectionPosition), std::max(m_selectionAnchor, m_selectionPosition));
}

QString MarkdownTextBlock::selectedText() const {
    const auto range = selection();
    if (!range) return {};
    QTextCursor cursor(m_document);
    cursor.setPosition(range->first);
    cursor.setPosition(range->second, QTextCursor::KeepAnchor);
    // Line and paragraph separators come back as Unicode separators.
    QString text = cursor.selectedText();
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    // This character holds the place of an inline picture and would be copied as a stray symbol.
    text.remove(QChar::ObjectReplacementCharacter);
    return text;
}

void MarkdownTextBlock::setSelection(int anchor, int position) {
    // The count includes the paragraph's closing separator, so the last valid position is one
    // less: "abc" counts 4 and allows 0 to 3.
    const int last = std::max(0, m_document->characterCount() - 1);
    anchor = std::clamp(anchor, 0, last);
    position = std::clamp(position, 0, last);
    if (anchor == m_selectionAnchor && position == m_selectionPosition) return;
    // Asked before the members change. The signal goes out when a selection existed or exists now,
    // so moving an empty one around stays silent.
    const bool had = selection().has_value();
    m_selectionAnchor = anchor;
    m_selectionPosition = position;
    update();
    if (had || selection()) Q_EMIT selectionChanged();
}

void MarkdownTextBlock::clearSelection() {
    stopSelecting();
    // Collapses the range onto its moving end. Through setSelection this repaints and signals only
    // if something was selected.
    setSelection(m_selectionPosition, m_selectionPosition);
}

// The fuzzy test returns the nearest position for points beside or below the text, so a drag can
// leave the block and still select up to its edge. A result of -1 becomes 0.
int MarkdownTextBlock::documentPositionAt(const QPointF& position) const {
    layoutFor(std::max(1, width() - m_padding.left() - m_padding.right()));
    const int hit = m_document->documentLayout()->hitTest(position - QPointF(m_padding.left(), m_padding.top()),
                                                          Qt::FuzzyHit);
    return std::max(hit, 0);
}

void MarkdownTextBlock::paintEvent(QPaintEvent* event) {
    // Size queries may have left another wrap width, so the document is brought back to the
    // widget's own before drawing.
    layoutFor(std::max(1, width() - m_padding.left() - m_padding.right()));
    QPainter painter(this);
    painter.translate(m_padding.left(), m_padding.top());
    QAbstractTextDocumentLayout::PaintContext context;
    // Only what is shown is drawn: a long text in a tall row is mostly off screen.
    context.clip = QRectF(event->rect()).translated(-m_padding.left(), -m_padding.top());
    context.palette = palette();
    // Runs without a foreground of their own are drawn in the palette's text colour, so the
    // block's colour is put there.
    if (m_defaultColor.isValid()) context.palette.setColor(QPalette::Text, m_defaultColor);
    if (const auto range = selection()) {
        QAbstractTextDocumentLayout::Selection selected;
        selected.cursor = QTextCursor(m_document);
        selected.cursor.setPosition(range->first);
        selected.cursor.setPosition(range->second, QTextCursor::KeepAnchor);
        selected.format.setBackground(context.palette.color(QPalette::Highlight));
        selected.format.setForeground(context.palette.color(QPalette::HighlightedText));
        context.selections.append(selected);
    }
    m_document->documentLayout()->draw(&painter, context);
    paintStrikeThrough(painter, context.clip);
}

void MarkdownTextBlock::paintStrikeThrough(QPainter& painter, const QRectF& clip) const {
    // Qt leaves out the line for runs drawn entirely in a fallback face (all-CJK text, for one),
    // so the line is drawn here at the run's own font's position; over Latin text it coincides
    // with Qt's.
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        const QRectF bounds = m_document->documentLayout()->blockBoundingRect(block);
        // Blocks come in order from top to bottom: the first one below the clip ends the loop, one
        // above it is merely skipped.
        if (bounds.top() > clip.bottom()) break;
        if (bounds.bottom() < clip.top()) continue;
        const QPointF origin = bounds.topLeft();
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!format.fontStrikeOut()) continue;
            const QFontMetricsF metrics(format.font());
            // Fragments count from the start of the document, text lines from the start of their
            // block, so the run is moved into the block's terms.
            const int from = fragment.position() - block.position();
            const int to = from + fragment.length();
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                // The part of the run on this line. A run from 5 to 20 over lines of 12 characters
                // gives 5 to 12, then 12 to 20; a line it doesn't touch gives an empty range and
                // is skipped.
                const int start = std::max(from, line.textStart());
                const int end = std::min(to, line.textStart() + line.textLength());
                if (start >= end) continue;
                const qreal thickness = std::max<qreal>(1.0, std::round(metrics.lineWidth()));
                // The line's y plus its ascent is the baseline, and strikeOutPos counts upwards
                // from there. Rounding keeps a thin line from blurring over two pixel rows.
                const qreal y = std::round(origin.y() + line.y() + line.ascent() - metrics.strikeOutPos());
                const qreal left = origin.x() + line.cursorToX(start);
                const qreal right = origin.x() + line.cursorToX(end);
                const QColor colour = format.foreground().style() == Qt::NoBrush ? m_defaultColor
                                                                                  : format.foreground().color();
                painter.fillRect(QRectF(left, y, right - left, thickness), colour);
            }
        }
    }
}

// The fuzzy hit test gives a position for each point, so a selection can start anywhere in the
// block.
bool MarkdownTextBlock::beginSelectionAt(const QPointF& position) {
    const int at = documentPositionAt(position);
    setSelection(at, at);
    return true;
}

void MarkdownTextBlock::extendSelectionTo(const QPointF& position) {
    setSelection(m_selectionAnchor, documentPositionAt(position));
}

void MarkdownTextBlock::tapLink(const QString& href) {
    if (m_onLinkTap) m_onLinkTap(href);
}

/// A cell of a drawn table: its text with the runs' formats, built with its row; the text layout
/// is made when the cell is first measured and laid out again only for another width.
struct MarkdownDrawnCell {
    struct Link {
        // Positions in the cell's text, with end exclusive.
        int start;
        int end;
        QString href;
    };
    struct Picture {
        int at;
        QImage image;
    };

    // The runs joined together; formats, links and pictures refer to positions in it, so it must
    // not change once they are recorded.
    QString text;
    QFont font;
    Qt::Alignment alignment = Qt::AlignLeft;
    qreal lineHeight = 0;
    QList<QTextLayout::FormatRange> formats;
    QList<Link> links;
    QList<Picture> pictures;
    /// The widest line unwrapped, and the lines its breaks make.
    qreal naturalWidth = 0;
    int hardLines = 1;
    QTextLayout layout;
    // Negative until the text has been handed to the layout, which layOut does on its first call.
    qreal laidOutWidth = -1;

    /// The characters from `from` to `to`, line breaks as "\n", without the pictures' places.
    QString textBetween(int from, int to) const {
        QString part;
        for (int i = std::max(0, from); i < std::min(to, int(text.size())); ++i) {
            // A picture's place is a filler character, not text the user wrote, so it is left out.
            if (std::any_of(pictures.cbegin(), pictures.cend(), [i](const Picture& p) { return p.at == i; })) continue;
            part += text.at(i) == QChar::LineSeparator ? QChar(QLatin1Char('\n')) : text.at(i);
        }
        return part;
    }

    /// Lays the text out in lines `width` wide, each `lineHeight` apart with its baseline where a
    /// text block of the same line height puts it.
    void layOut(qreal width) {
        if (width == laidOutWidth) return;
        // The text, font and formats go to the layout once; later widths only remake the lines.
        // The runs must therefore be complete before the first call, which measure makes.
        if (laidOutWidth < 0) {
            layout.setText(text);
            layout.setFont(font);
            layout.setFormats(formats);
            QTextOption option(alignment);
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
        }
        laidOutWidth = width;
        layout.beginLayout();
        qreal top = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            // The baseline lies four fifths down the line. With a line height of 20 and an ascent
            // of 15 without leading, the line is placed 1 below its top, which puts the baseline
            // at 16.
            line.setPosition(QPointF(0, top + lineHeight * 4 / 5 - line.ascent() - std::max<qreal>(line.leading(), 0)));
            top += lineHeight;
        }
        layout.endLayout();
    }

    // Called once when the cell is built. Its two results let lineCountFor answer for wide enough
    // columns without another layout.
    void measure() {
        // Unwrapped, each line ends at a break of the text.
        layOut(kUnwrappedWidth);
        naturalWidth = 0;
        for (int i = 0; i < layout.lineCount(); ++i) naturalWidth = std::max(naturalWidth, layout.lineAt(i).naturalTextWidth());
        // An empty cell still counts as one line, so it keeps the height of a row of text.
        hardLines = std::max(1, layout.lineCount());
    }

    // Below the natural width the text has to be wrapped to be counted. At or above it the stored
    // count is returned and the layout keeps its earlier width, which is why drawing and hit
    // testing call layOut themselves.
    int lineCountFor(qreal width) {
        if (width >= naturalWidth) return hardLines;
        layOut(width);
        return std::max(1, layout.lineCount());
    }

    /// The line of the text at `y` (the text's coordinates), the first or last beyond them.
    int lineIndexAt(qreal y) const {
        const int last = std::max(0, layout.lineCount() - 1);
        // Lines are equally high, so a division finds the line: y 45 at a line height of 20 is
        // index 2.
        return std::clamp(int(std::floor(y / lineHeight)), 0, last);
    }

    // Wide enough that ordinary text breaks only at its own separators.
    static constexpr qreal kUnwrappedWidth = 1e6;
};

namespace {

using TableCell = MarkdownDrawnCell;

// Adds text to the cell and records a format range only where it differs from the plain one. Plain
// runs take the cell's font and the painter's pen.
void appendCellRun(TableCell& cell, const QString& text, const QTextCharFormat& format, const QTextCharFormat& plain) {
    if (text.isEmpty()) return;
    const int start = int(cell.text.size());
    cell.text += text;
    if (format != plain) cell.formats.append({start, int(text.size()), format});
}

// The counterpart of writeMarkdownInlines for cells, which have no document: runs go into the
// cell's string with format ranges, and links and pictures into lists of their own. A change in
// how one draws a node usually belongs in the other too.
void appendCellInlines(TableCell& cell, const QList<MarkdownInline>& inlines, const QTextCharFormat& format,
                       const QTextCharFormat& plain, const MarkdownViewOptions& options) {
    const MarkdownStyleSheet& sheet = options.styleSheet;
    for (const MarkdownInline& node : inlines) {
        QTextCharFormat f = format;
        switch (node.kind) {
        case MarkdownInline::Kind::text: {
            QString text = node.text;
            text.replace(QLatin1Char('\n'), QChar::LineSeparator);
            appendCellRun(cell, text, f, plain);
            break;
        }
        case MarkdownInline::Kind::strong:
            f.setFontWeight(std::max(f.fontWeight(), sheet.strongWeight));
            appendCellInlines(cell, node.children, f, plain, options);
            break;
        case MarkdownInline::Kind::emphasis:
            f.setFontItalic(true);
            appendCellInlines(cell, node.children, f, plain, options);
            break;
        case MarkdownInline::Kind::strikethrough:
            f.setFontStrikeOut(true);
            appendCellInlines(cell, node.children, f, plain, options);
            break;
        case MarkdownInline::Kind::code: {
            QFont font = markdownMonospaceFont(sheet.inlineCode);
            font.setWeight(QFont::Weight(f.fontWeight()));
            f.setFont(font, QTextCharFormat::FontPropertiesAll);
            f.setForeground(sheet.inlineCodeText);
            f.setBackground(sheet.inlineCodeFill);
            appendCellRun(cell, node.text, f, plain);
            break;
        }
        case MarkdownInline::Kind::link: {
            f.setForeground(sheet.link);
            f.setFontWeight(std::max(f.fontWeight(), sheet.linkWeight));
            const int start = int(cell.text.size());
            appendCellInlines(cell, node.children, f, plain, options);
            // The range is known only after the children have added their text. A link without
            // visible text records nothing, as it couldn't be hit.
            if (cell.text.size() > start) cell.links.append({start, int(cell.text.size()), node.href});
            break;
        }
        case MarkdownInline::Kind::image: {
            const qreal lineHeight = QFontMetricsF(f.font()).height();
            const QImage image = options.images ? options.images->imageFor(node.href, lineHeight) : QImage();
            if (image.isNull()) {
                appendCellRun(cell, node.text, f, plain);
                break;
            }
            // The picture's place is a no-break space as wide as the picture (a layout without a
            // document shapes an object mark to no width at all); the picture is drawn over it,
            // and copying leaves it out.
            const QChar mark = QChar::Nbsp;
            const qreal width = image.width() / image.devicePixelRatio();
            f.setForeground(Qt::transparent);
            f.setFontLetterSpacingType(QFont::AbsoluteSpacing);
            // The letter spacing widens the single character to the picture: for a picture 18 wide
            // and a space of 4 it is 14, so the text after it starts where the picture ends.
            f.setFontLetterSpacing(width - QFontMetricsF(f.font()).horizontalAdvance(mark));
            cell.pictures.append({int(cell.text.size()), image});
            // Added directly, because the range must cover this one character and carry the
            // transparent colour and the spacing.
            cell.formats.append({int(cell.text.size()), 1, f});
            cell.text += mark;
            break;
        }
        case MarkdownInline::Kind::softBreak:
            appendCellRun(cell, options.softLineBreaks ? QString(QChar::LineSeparator) : QStringLiteral(" "), f, plain);
            break;
        case MarkdownInline::Kind::hardBreak: appendCellRun(cell, QString(QChar::LineSeparator), f, plain); break;
        }
    }
}

/// What the cells of one row share: the header's are strong.
struct TableRowStyle {
    QFont font;
    qreal lineHeight;
    QTextCharFormat plain;
};

// Works out font, line height and plain format once per row, as the cells share them. Rows below
// headerRows are the header and take the strong weight.
TableRowStyle tableRowStyle(const MarkdownBlock& table, int row, const MarkdownStyleSheet& sheet, const QColor& colour) {
    const AppTextStyle style = row < table.headerRows ? sheet.base.copyWith({.weight = sheet.strongWeight}) : sheet.base;
    TableRowStyle rowStyle{ThemeContext::instance().font(style), markdownLineHeight(style), {}};
    rowStyle.plain.setFont(rowStyle.font, QTextCharFormat::FontPropertiesAll);
    rowStyle.plain.setForeground(colour);
    return rowStyle;
}

// Builds and measures the cells of one row. The caller owns the returned cells; the table view
// deletes them in its destructor.
QList<TableCell*> buildTableRow(const MarkdownBlock& table, int row, const QColor& colour,
                                const MarkdownViewOptions& options) {
    const TableRowStyle style = tableRowStyle(table, row, options.styleSheet, colour);
    QList<TableCell*> cells;
    for (const MarkdownTableCell& source : table.rows[row]) {
        auto* cell = new TableCell;
        cell->font = style.font;
        cell->alignment = source.alignment;
        cell->lineHeight = style.lineHeight;
        appendCellInlines(*cell, source.inlines, style.plain, style.plain, options);
        // Comes after the runs are in, since the first layout fixes the text and formats.
        cell->measure();
        cells.append(cell);
    }
    return cells;
}

/// Over runs whose face leaves the strike-out line out (all-CJK text in a fallback face), the line
/// is drawn at the run's own font's position, as a text block does.
void drawCellStrikeThrough(QPainter& painter, const TableCell& cell, const QPointF& origin, const QColor& plain) {
    // Struck-out runs differ from the plain format, so appendCellRun has recorded them and this
    // list holds them.
    for (const QTextLayout::FormatRange& range : cell.formats) {
        if (!range.format.fontStrikeOut()) continue;
        const QFontMetricsF metrics(range.format.font());
        const qreal thickness = std::max<qreal>(1.0, std::round(metrics.lineWidth()));
        const QColor colour =
            range.format.foreground().style() == Qt::NoBrush ? plain : range.format.foreground().color();
        for (int i = 0; i < cell.layout.lineCount(); ++i) {
            const QTextLine line = cell.layout.lineAt(i);
            const int start = std::max(range.start, line.textStart());
            const int end = std::min(range.start + range.length, line.textStart() + line.textLength());
            if (start >= end) continue;
            const qreal y = std::round(origin.y() + line.y() + line.ascent() - metrics.strikeOutPos());
            const qreal a = line.cursorToX(start);
            const qreal b = line.cursorToX(end);
            // In right-to-left text the end of a run lies left of its start, so the smaller x and
            // the absolute width are used.
            painter.fillRect(QRectF(origin.x() + std::min(a, b), y, std::abs(b - a), thickness), colour);
        }
    }
}

void drawCellPictures(QPainter& painter, const TableCell& cell, const QPointF& origin) {
    for (const TableCell::Picture& picture : cell.pictures) {
        // Looked up at drawing time, since wrapping decides which line holds the picture.
        const QTextLine line = cell.layout.lineForTextPosition(picture.at);
        if (!line.isValid()) continue;
        const qreal a = line.cursorToX(picture.at);
        // The stretch from the filler to the character after it is the room reserved for the
        // picture.
        const qreal b = line.cursorToX(picture.at + 1);
        const QSizeF size = picture.image.deviceIndependentSize();
        // Centred on the middle of the line's lower-case letters, as an inline image aligned to
        // the middle is.
        const QFontMetricsF metrics(cell.font);
        const qreal middle = line.y() + line.ascent() - metrics.xHeight() / 2;
        painter.drawImage(QRectF(QPointF(origin.x() + std::min(a, b), origin.y() + middle - size.height() / 2), size),
                          picture.image);
    }
}

}  // namespace

// Builds the first rows at once, so a short table is complete from the start and a long one has
// something to show, and leaves the rest to the timer. The scroll bar stays hidden until
// resizeEvent finds the content wider than the view.
MarkdownTableView::MarkdownTableView(const MarkdownBlock& table, const MarkdownViewOptions& options, const QColor& text,
                                     QWidget* parent)
    : MarkdownSelectableText(parent),
      m_table(table),
      m_options(options),
      m_text(text),
      m_border(options.styleSheet.tableBorder),
      m_headerFill(options.styleSheet.tableHeaderFill),
      m_scrollBar(new QScrollBar(Qt::Horizontal, this)) {
    m_scrollBar->setFixedHeight(kTableScrollBarHeight);
    m_scrollBar->setStyleSheet(QStringLiteral("QScrollBar:horizontal{height:%1px;background:transparent;border:none;}"
                                              "QScrollBar::handle:horizontal{background:%2;border-radius:%3px;"
                                              "min-width:24px;}"
                                              "QScrollBar::add-line:horizontal,QScrollBar::sub-line:horizontal{"
                                              "width:0;border:none;}"
                                              "QScrollBar::add-page:horizontal,QScrollBar::sub-page:horizontal{"
                                              "background:transparent;}")
                                   .arg(kTableScrollBarHeight)
                                   .arg(m_border.darker(115).name(QColor::HexArgb))
                                   .arg(kTableScrollBarHeight / 2));
    m_scrollBar->hide();
    // A move of the bar only repaints: cell positions are worked out from its value when they are
    // needed.
    connect(m_scrollBar, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    const int now = std::min(int(m_table.rows.size()), kTableRowsAtOnce);
    while (m_cells.size() < now) m_cells.append(buildTableRow(m_table, int(m_cells.size()), m_text, m_options));
    if (!complete()) buildNextSliceSoon();
}

MarkdownTableView::~MarkdownTableView() {
    // The cells are plain structs outside Qt's ownership, so they are deleted here.
    for (const auto& row : std::as_const(m_cells)) qDeleteAll(row);
}

// The table is the timer's receiver, so a pending call is dropped when the table is destroyed.
void MarkdownTableView::buildNextSliceSoon() {
    // A timer, not a posted call: posted calls run back to back in one pass of the event loop, so
    // the slices joined into one long stall; a timer due a millisecond after this slice lets the
    // loop paint and answer input in between.
    QTimer::singleShot(1, this, &MarkdownTableView::buildSomeRows);
}

// Adds rows until the time budget is spent, then books another turn if some are left. Rows are
// appended in order, so the number of built rows is also the index of the next one.
void MarkdownTableView::buildSomeRows() {
    if (complete()) return;
    QElapsedTimer slice;
    slice.start();
    const int budget = isVisible() ? kTableBuildSliceMs : kHiddenTableBuildSliceMs;
    const int before = int(m_cells.size());
    // The first test lets one row through in each turn, even if it alone takes longer than the
    // budget, so the table always gets finished. With a budget of 6 and rows of 4 ms, a turn
    // builds two.
    while (!complete() && (m_cells.size() == before || slice.elapsed() < budget))
        m_cells.append(buildTableRow(m_table, int(m_cells.size()), m_text, m_options));
    if (!complete()) buildNextSliceSoon();
    // New cells can widen a column and so rewrap rows built before. The measures are dropped
    // before the parents are told, as they will ask for the new size.
    m_geometry.reset();
    // Every enclosing widget hears of the growth now, not one layout a turn: a list that
    // measures its rows meanwhile would otherwise read heights kept from before it and keep the
    // row at its old height.
    for (QWidget* widget = this; widget && !widget->isWindow(); widget = widget->parentWidget()) widget->updateGeometry();
    update();
}

// Measures the rows built so far and keeps the result until buildSomeRows drops it. Column widths
// are settled over the rows first, since a cell's height depends on the width it wraps at.
const MarkdownTableView::Geometry& MarkdownTableView::geometry() const {
    if (m_geometry) return *m_geometry;
    Geometry geometry;
    int columns = 0;
    for (const auto& row : m_cells) columns = std::max(columns, int(row.size()));
    geometry.columns.fill(0, columns);
    const int padding = kTableCellPadding.left() + kTableCellPadding.right();
    for (const auto& row : m_cells) {
        for (int c = 0; c < row.size(); ++c) {
            const int natural = int(std::ceil(row[c]->naturalWidth)) + padding;
            // A column is as wide as its widest cell, up to the cap. A text of 100 gives 120 with
            // the padding; one of 500 stops at 340 and wraps.
            geometry.columns[c] = std::max(geometry.columns[c], std::min(natural, kTableCellCap + padding));
        }
    }
    // Starts below the top rule, and each row is followed by a rule of 1. Two rows of 30 give tops
    // of 1 and 32, and 63 as the closing entry.
    int top = 1;
    for (const auto& row : m_cells) {
        int height = 0;
        for (int c = 0; c < row.size(); ++c) {
            const int lines = row[c]->lineCountFor(std::max(1, geometry.columns[c] - padding));
            // The tallest cell sets the row: two lines of 22.4 round up to 45, and the padding
            // makes it 57.
            height = std::max(height, int(std::ceil(lines * row[c]->lineHeight)) + kTableCellPadding.top() +
                                          kTableCellPadding.bottom());
        }
        geometry.rows.append(height);
        geometry.tops.append(top);
        top += height + 1;
    }
    // One entry more than there are rows: the table's full height. It exists even without rows, so
    // constLast can be called on an empty table.
    geometry.tops.append(top);
    m_geometry = std::move(geometry);
    return *m_geometry;
}

// A rule on the left and one after each column: widths of 100 and 80 make 183.
int MarkdownTableView::contentWidth() const {
    int width = 1;
    for (int column : geometry().columns) width += column + 1;
    return width;
}

// Columns don't shrink with the view, so the height changes only by the strip for the scroll bar,
// 8 pixels, when the table is wider than the view.
int MarkdownTableView::heightForWidth(int width) const {
    int height = geometry().tops.constLast();
    if (contentWidth() > width) height += kTableScrollBarHeight + 2;
    return height;
}

QSize MarkdownTableView::sizeHint() const {
    const int width = contentWidth();
    return {width, heightForWidth(width)};
}

// May get as narrow as 40, since the rest can be scrolled to; the height includes the bar's strip
// if the table is wider than that.
QSize MarkdownTableView::minimumSizeHint() const { return {40, heightForWidth(40)}; }

int MarkdownTableView::scrollOffset() const { return m_scrollBar->isVisible() ? m_scrollBar->value() : 0; }

QString MarkdownTableView::cellText(int row, int column) const {
    // Also covers rows that are not built yet: they read as empty until their slice has run.
    if (row < 0 || row >= m_cells.size() || column < 0 || column >= m_cells[row].size()) return {};
    const Cell& cell = *m_cells[row][column];
    return cell.textBetween(0, int(cell.text.size()));
}

// The cell's area in the view's coordinates, padding included and rules left out. It moves with
// the scroll bar and may lie partly or wholly outside the view.
QRect MarkdownTableView::cellRect(int row, int column) const {
    const Geometry& g = geometry();
    if (row < 0 || row >= g.rows.size() || column < 0 || column >= m_cells[row].size()) return {};
    int x = 1 - scrollOffset();
    for (int c = 0; c < column; ++c) x += g.columns[c] + 1;
    return {x, g.tops[row], g.columns[column], g.rows[row]};
}

std::optional<std::pair<int, int>> MarkdownTableView::cellAt(const QPointF& position) const {
    const Geometry& g = geometry();
    if (g.rows.isEmpty() || g.columns.isEmpty()) return std::nullopt;
    // Rules and the space beyond the last row or column belong to the cell before them.
    const auto next = std::upper_bound(g.tops.begin(), g.tops.end() - 1, int(std::floor(position.y())));
    // The search finds the first row that starts below y, and the one before it is the answer.
    // With tops 1 and 32, y 31 is the rule and gives row 0; y 0 would give -1 and is raised to 0.
    const int row = std::clamp(int(next - g.tops.begin()) - 1, 0, int(g.rows.size()) - 1);
    int x = 1 - scrollOffset();
    int column = 0;
    // Stops at the last cell of this row, which may have fewer cells than the table has columns.
    while (column + 1 < m_cells[row].size() && position.x() >= x + g.columns[column] + 1) {
        x += g.columns[column] + 1;
        ++column;
    }
    if (m_cells[row].isEmpty()) return std::nullopt;
    return std::pair(row, column);
}

// Needs a cell that exists, as cellAt returns it. Points outside the cell are allowed and give the
// nearest place in its text, which lets a drag run past the edges.
int MarkdownTableView::textPositionAt(int row, int column, const QPointF& position) const {
    Cell& cell = *m_cells[row][column];
    const QRect rect = cellRect(row, column);
    const int padding = kTableCellPadding.left() + kTableCellPadding.right();
    // The cell may still be laid out unwrapped from measuring, so it is brought to its column's
    // width before its lines are read.
    cell.layOut(std::max(1, rect.width() - padding));
    if (cell.layout.lineCount() == 0) return 0;
    const QPointF local = position - QPointF(rect.topLeft()) - QPointF(kTableCellPadding.left(), kTableCellPadding.top());
    return cell.layout.lineAt(cell.lineIndexAt(local.y())).xToCursor(local.x());
}

// Stricter than textPositionAt: padding, the room below a short cell's last line and the space
// beside a line give no link, so a tap there doesn't open the nearest one.
QString MarkdownTableView::hrefAt(const QPointF& position) const {
    const auto at = cellAt(position);
    if (!at) return {};
    const auto [row, column] = *at;
    Cell& cell = *m_cells[row][column];
    if (cell.links.isEmpty()) return {};
    const QRect rect = cellRect(row, column);
    const QRectF text = QRectF(rect).marginsRemoved(QMarginsF(kTableCellPadding));
    if (!text.contains(position)) return {};
    const int padding = kTableCellPadding.left() + kTableCellPadding.right();
    cell.layOut(std::max(1, rect.width() - padding));
    const QPointF local = position - text.topLeft();
    // A cell can have fewer lines than its row has room for. Without this test the clamp in
    // lineIndexAt would take the space below for the last line.
    if (local.y() >= cell.layout.lineCount() * cell.lineHeight) return {};
    const QTextLine line = cell.layout.lineAt(cell.lineIndexAt(local.y()));
    for (const Cell::Link& link : cell.links) {
        // A link can wrap over several lines, so only its part on the line under the pointer is
        // compared.
        const int start = std::max(link.start, line.textStart());
        const int end = std::min(link.end, line.textStart() + line.textLength());
        if (start >= end) continue;
        const qreal a = line.cursorToX(start);
        const qreal b = line.cursorToX(end);
        if (local.x() >= std::min(a, b) && local.x() < std::max(a, b)) return link.href;
    }
    return {};
}

// The row is -1 or a built row; testing it first lets selectedText index the cells.
bool MarkdownTableView::hasSelection() const { return m_selectedRow >= 0 && m_selectionAnchor != m_selectionPosition; }

QString MarkdownTableView::selectedText() const {
    if (!hasSelection()) return {};
    return m_cells[m_selectedRow][m_selectedColumn]->textBetween(std::min(m_selectionAnchor, m_selectionPosition),
                                                                  std::max(m_selectionAnchor, m_selectionPosition));
}

// The table holds one selection, within one cell; anchor and position count in that cell's text.
// As in a text block, the signal is sent only if a selection existed or exists now.
void MarkdownTableView::setSelection(int row, int column, int anchor, int position) {
    if (row == m_selectedRow && column == m_selectedColumn && anchor == m_selectionAnchor &&
        position == m_selectionPosition)
        return;
    const bool had = hasSelection();
    m_selectedRow = row;
    m_selectedColumn = column;
    m_selectionAnchor = anchor;
    m_selectionPosition = position;
    update();
    if (had || hasSelection()) Q_EMIT selectionChanged();
}

void MarkdownTableView::clearSelection() {
    stopSelecting();
    setSelection(m_selectedRow, m_selectedColumn, m_selectionPosition, m_selectionPosition);
}

// The range is what doesn't fit: content of 500 in a view of 360 scrolls by 140. The bar lies
// along the bottom edge, in the strip that heightForWidth adds for it.
void MarkdownTableView::resizeEvent(QResizeEvent*) {
    const int range = std::max(0, contentWidth() - width());
    m_scrollBar->setRange(0, range);
    m_scrollBar->setPageStep(width());
    m_scrollBar->setVisible(range > 0);
    m_scrollBar->setGeometry(0, height() - kTableScrollBarHeight, width(), kTableScrollBarHeight);
}

// Paints from back to front: the header fill, the rules, then the cells with their pictures and
// strike-out lines. Positions are shifted left by the scroll offset.
void MarkdownTableView::paintEvent(QPaintEvent* event) {
    const Geometry& g = geometry();
    const int offset = scrollOffset();
    int tableWidth = 1;
    for (int column : g.columns) tableWidth += column + 1;
    const int tableHeight = g.tops.constLast();
    QPainter painter(this);
    const QRect exposed = event->rect();
    if (m_table.headerRows > 0 && !g.rows.isEmpty()) {
        // While the table is being built there may be fewer rows than the header calls for, so the
        // index is kept within those measured.
        const int headerBottom = g.tops[std::min(m_table.headerRows, int(g.rows.size()))];
        painter.fillRect(QRect(-offset, 0, tableWidth, headerBottom), m_headerFill);
    }
    // Only the rows the exposed part reaches are drawn: a long table is mostly off screen.
    const int first = std::max(0, int(std::upper_bound(g.tops.begin(), g.tops.end() - 1, exposed.top()) - g.tops.begin()) - 1);
    // One past the last row that starts at or above the exposed bottom: with tops 1 and 32, a
    // bottom of 10 gives 1 and a bottom of 40 gives 2.
    const int end = int(std::upper_bound(g.tops.begin(), g.tops.end() - 1, exposed.bottom()) - g.tops.begin());
    painter.fillRect(QRect(-offset, 0, tableWidth, 1), m_border);
    for (int r = first; r < end && r < g.rows.size(); ++r)
        painter.fillRect(QRect(-offset, g.tops[r + 1] - 1, tableWidth, 1), m_border);
    int x = -offset;
    painter.fillRect(QRect(x, 0, 1, tableHeight), m_border);
    for (int column : g.columns) {
        x += column + 1;
        painter.fillRect(QRect(x, 0, 1, tableHeight), m_border);
    }
    const int padding = kTableCellPadding.left() + kTableCellPadding.right();
    const QColor highlight = palette().color(QPalette::Highlight);
    const QColor highlightedText = palette().color(QPalette::HighlightedText);
    // Keeps the cells out of the scroll bar's strip below the table.
    painter.setClipRect(QRect(0, 0, width(), tableHeight));
    for (int r = first; r < end && r < g.rows.size(); ++r) {
        for (int c = 0; c < m_cells[r].size(); ++c) {
            const QRect rect = cellRect(r, c);
            if (!rect.intersects(exposed)) continue;
            Cell& cell = *m_cells[r][c];
            // Costs nothing if the cell already has this width, and wraps it when the last layout
            // was the unwrapped measuring.
            cell.layOut(std::max(1, rect.width() - padding));
            QList<QTextLayout::FormatRange> selections;
            if (r == m_selectedRow && c == m_selectedColumn && hasSelection()) {
                QTextLayout::FormatRange selected;
                selected.start = std::min(m_selectionAnchor, m_selectionPosition);
                selected.length = std::abs(m_selectionPosition - m_selectionAnchor);
                selected.format.setBackground(highlight);
                selected.format.setForeground(highlightedText);
                selections.append(selected);
            }
            const QPointF origin = QPointF(rect.topLeft()) + QPointF(kTableCellPadding.left(), kTableCellPadding.top());
            // Plain runs have no format range of their own, so they are drawn with this pen.
            painter.setPen(m_text);
            cell.layout.draw(&painter, origin, selections, QRectF(rect));
            drawCellPictures(painter, cell, origin);
            drawCellStrikeThrough(painter, cell, origin, m_text);
        }
    }
}

// Takes only mainly horizontal turns, and only if there is something to scroll. The others are
// ignored, so turning the wheel over a table still scrolls the page around it.
void MarkdownTableView::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    if (!m_scrollBar->isVisible() || std::abs(delta.x()) <= std::abs(delta.y())) {
        event->ignore();
        return;
    }
    // Half a pixel per unit of angle: a notch of 120 moves the table by 60.
    m_scrollBar->setValue(m_scrollBar->value() - delta.x() / 2);
    event->accept();
}

// Puts an empty selection at the pointer, which the following moves extend. It declines when there
// is no cell, and the press then goes on to the parent.
bool MarkdownTableView::beginSelectionAt(const QPointF& position) {
    const auto at = cellAt(position);
    if (!at) return false;
    const int offset = textPositionAt(at->first, at->second, position);
    setSelection(at->first, at->second, offset, offset);
    return true;
}

// The drag stays in the cell where it began: a pointer over another cell selects up to the nearest
// place in the first one.
void MarkdownTableView::extendSelectionTo(const QPointF& position) {
    setSelection(m_selectedRow, m_selectedColumn, m_selectionAnchor,
                 textPositionAt(m_selectedRow, m_selectedColumn, position));
}

void MarkdownTableView::tapLink(const QString& href) {
    if (m_options.onLinkTap) m_options.onLinkTap(href);
}

MarkdownView::MarkdownView(MarkdownDocument document, MarkdownViewOptions options, QWidget* parent)
    : QWidget(parent), m_document(std::move(document)), m_options(std::move(options)) {
    m_layout = markdownColumnLayout(this, m_options.styleSheet.blockSpacing);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The constructor and setDocument share one path; starting at 0 builds the whole document.
    rebuildFrom(0);
}

// Keeps the widgets of the leading blocks that compare equal and rebuilds from the first
// difference. Going from A, B, C to A, B, D, E keeps two and builds two. A change in the first
// block rebuilds the whole column.
void MarkdownView::setDocument(MarkdownDocument document) {
    // A streamed reply grows at its end: the blocks that stayed the same keep their widgets.
    qsizetype kept = 0;
    while (kept < m_document.blocks.size() && kept < document.blocks.size() &&
           m_document.blocks[kept] == document.blocks[kept]) {
        ++kept;
    }
    // Replaced before the rebuild, which reads the new blocks from m_document.
    m_document = std::move(document);
    rebuildFrom(int(kept));
}

int MarkdownView::heightForWidth(int width) const { return m_layout->totalHeightForWidth(width); }

// Expects the layout item at an index to belong to the block at that index, which holds because
// each block adds exactly one widget.
void MarkdownView::rebuildFrom(int first) {
    // The items after a removed one move up, so taking at the same index empties the tail; takeAt
    // returns null when nothing is left.
    while (QLayoutItem* item = m_layout->takeAt(first)) {
        if (QWidget* widget = item->widget()) {
            // deleteLater keeps the widget until control returns to the event loop, so it is
            // hidden at once; otherwise the old block could show through the new ones.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands the item over to the caller, and deleting it leaves the widget alone.
        delete item;
    }
    // Lives for this call only; it refers to m_options, which the view keeps for later rebuilds.
    const MarkdownBuild build{m_options, m_options.styleSheet.text, 0};
    for (qsizetype i = first; i < m_document.blocks.size(); ++i) {
        m_layout->addWidget(buildMarkdownBlock(m_document.blocks[i], build));
    }
    updateGeometry();
}

}  // namespace ostrel
