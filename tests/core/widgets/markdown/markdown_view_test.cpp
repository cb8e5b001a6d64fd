// The prose view: plain or Markdown, the blocks it draws, links that report their href and open
// through the one link routine, tables that scroll sideways and draw their own cells, and how it
// looks in both themes.
#include "app/core/providers/shell_service_providers.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/markdown/link_opening.h"
#include "app/core/widgets/markdown/markdown_prose_view.h"
#include "app/core/widgets/markdown/markdown_view.h"
#include "app/framework/state/providers.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cmath>

namespace ostrel {
namespace {

// Builds the prose view, the Markdown view and the table view from Markdown source and checks the
// widgets, geometry and pixels that result. blockContaining() finds a text block by its visible
// text, and pointOf() turns a word into a point to click. Tables need another route, since their
// cells are not widgets: tests ask the table for cellRect(), cellText() and hrefAt(), and inkIn()
// reads the drawn colour from a grab. Style sheets are taken from the current theme, so a look
// must be set before the options are built. ProseUrlOpener records URLs and reports success, so no
// browser starts.
class ProseUrlOpener final : public SystemUrlOpener {
public:
    bool openUrl(const QUrl& url) override {
        opened.append(url.toString());
        return true;
    }
    QStringList opened;
};

// Ten top-level blocks: heading, paragraph, heading, bullet list, numbered list, quote, table,
// code, rule and paragraph. The layout test checks this count, the bullet marks and the code text,
// so a change here needs a change there.
const char* const kProseSample =
    "# Release notes\n"
    "The **agent** now answers in *Markdown*, with `inline code` and a [link](https://example.com/notes).\n"
    "A second line stays a line of its own, ~~struck~~ where needed.\n\n"
    "## What changed\n"
    "- Faster replies\n"
    "  - streamed tokens\n"
    "  - fewer redraws\n"
    "- [x] tables\n"
    "- [ ] images\n\n"
    "1. first\n"
    "2. second\n\n"
    "> Quotes sit on a muted ground with a rule on the left.\n\n"
    "| Model | Speed | Notes |\n"
    "|:------|------:|-------|\n"
    "| small | 120 tok/s | good for drafts |\n"
    "| large | 40 tok/s | 更准确的回答 |\n\n"
    "```python\n"
    "def greet(name):\n"
    "    return f\"hi {name}\"\n"
    "```\n\n"
    "---\n"
    "中文段落：支持**粗体**和~~删除线~~。\n";

// Searches all descendants but not `root` itself.
template <typename T>
QList<T*> allOf(QWidget& root) {
    return root.findChildren<T*>();
}

// Matches the text as displayed, with Markdown marks already removed, so search for "notes" rather
// than "[notes]". The first match wins, and the result is null if no block has the text.
MarkdownTextBlock* blockContaining(QWidget& root, const QString& text) {
    for (MarkdownTextBlock* block : allOf<MarkdownTextBlock>(root)) {
        if (block->plainText().contains(text)) return block;
    }
    return nullptr;
}

/// Where `text` is drawn inside `block`, in the block's coordinates.
QPoint pointOf(MarkdownTextBlock& block, const QString& text) {
    QTextDocument* document = block.document();
    // `text` must occur in the block; otherwise indexOf() gives -1 and the point falls at the
    // start of the document.
    const int at = int(document->toPlainText().indexOf(text));
    QTextCursor cursor(document);
    cursor.setPosition(at + 1);
    const QTextBlock textBlock = cursor.block();
    // Line positions count from the start of their text block, not of the document, hence the
    // subtraction. Asking for the line by position also handles text that has wrapped.
    const QTextLine line = textBlock.layout()->lineForTextPosition(at + 1 - textBlock.position());
    const qreal x = line.cursorToX(at + 1 - textBlock.position());
    const QRectF box = document->documentLayout()->blockBoundingRect(textBlock);
    // The x is the boundary after the first character plus one pixel, so the point is inside the
    // word and not on its edge, where the preceding text could answer. The y is the middle of the
    // line.
    return QPointF(x + 1, box.top() + line.y() + line.height() / 2).toPoint();
}

TEST(MarkdownProseView, draws_plain_text_plainly_and_markdown_as_blocks) {
    ProviderContainer container;
    // The underscore in "a_b" sits inside a word and the dot in "2.5" starts no list, so that text
    // stays plain.
    const std::pair<const char*, bool> cases[] = {
        {"Hello world", false}, {"**hi**", true}, {"- item", true}, {"a_b 2.5", false}};
    for (const auto& [text, markdown] : cases) {
        MarkdownProseView view(container, QString::fromUtf8(text));
        EXPECT_EQ(view.rendersMarkdown(), markdown) << text;
    }
    // An opening marker is enough to choose the Markdown route, even when nothing closes it.
    MarkdownProseView plain(container, QStringLiteral("**not closed\nsecond line"));
    EXPECT_TRUE(plain.rendersMarkdown());
    MarkdownProseView stranded(container, QStringLiteral("some **bold\n**"));
    auto* bold = blockContaining(stranded, QStringLiteral("some bold"));
    ASSERT_TRUE(bold) << "the stranded marker closes the bold run";
    QTextCursor cursor(bold->document());
    // charFormat() describes the character before the cursor. In "some bold" position 7 follows
    // the "o" at 6, which is inside the bold run.
    cursor.setPosition(7);
    EXPECT_EQ(cursor.charFormat().fontWeight(), 600);
}

TEST(MarkdownProseView, lays_out_each_block_kind) {
    ProviderContainer container;
    MarkdownProseView view(container, QString::fromUtf8(kProseSample));
    // The height depends on the width through wrapping, so it is asked for the very width the view
    // gets.
    view.resize(520, view.heightForWidth(520));
    view.show();
    auto* markdown = qobject_cast<MarkdownView*>(view.content());
    ASSERT_TRUE(markdown);
    EXPECT_EQ(markdown->markdown().blocks.size(), 10);
    EXPECT_TRUE(blockContaining(view, QStringLiteral("A second line"))->plainText().contains(QLatin1Char('\n')))
        << "a single line break stays a line break";
    const QList<MarkdownTextBlock*> bullets = view.findChildren<MarkdownTextBlock*>(QStringLiteral("markdownBullet"));
    QStringList marks;
    for (MarkdownTextBlock* bullet : bullets) {
        // Task boxes carry their state in the accessible name; ordinary bullets and numbers have
        // none and are read by their text.
        marks.append(bullet->accessibleName().isEmpty() ? bullet->plainText() : bullet->accessibleName());
    }
    EXPECT_EQ(marks, (QStringList{QStringLiteral("\u2022"), QStringLiteral("\u25E6"), QStringLiteral("\u25E6"),
                                  QStringLiteral("[x]"), QStringLiteral("[ ]"), QStringLiteral("1."),
                                  QStringLiteral("2.")}));
    // A bullet shares its item's first line box, so both baselines coincide.
    MarkdownTextBlock* item = blockContaining(view, QStringLiteral("Faster replies"));
    ASSERT_TRUE(item);
    // Both points are mapped to the view, because positions relative to different parents could
    // not be compared.
    EXPECT_EQ(bullets[0]->mapTo(&view, QPoint()).y(), item->mapTo(&view, QPoint()).y());
    EXPECT_EQ(bullets[0]->document()->defaultFont(), item->document()->defaultFont());
    auto* code = view.findChild<MarkdownTextBlock*>(QStringLiteral("markdownCodeText"));
    ASSERT_TRUE(code);
    // Neither the language after the fence nor the final line break belongs to the code text; the
    // indentation does.
    EXPECT_EQ(code->plainText(), QStringLiteral("def greet(name):\n    return f\"hi {name}\""));
    EXPECT_TRUE(view.findChild<MarkdownTableView*>());
    MarkdownTextBlock* chinese = blockContaining(view, QString::fromUtf8("删除线"));
    ASSERT_TRUE(chinese);
    QTextCursor struck(chinese->document());
    // One past the start of the word, so that charFormat() reports its first character and not the
    // one before it.
    struck.setPosition(int(chinese->plainText().indexOf(QString::fromUtf8("删除线"))) + 1);
    EXPECT_TRUE(struck.charFormat().fontStrikeOut());
}

TEST(MarkdownProseView, a_tapped_link_opens_through_the_link_routine) {
    auto opener = std::make_shared<ProseUrlOpener>();
    // Replaces the system opener in the container, so the test can see which URL comes out at the
    // end of the link routine.
    ProviderContainer container{{systemUrlOpenerProvider.overrideWithValue(std::shared_ptr<SystemUrlOpener>(opener))}};
    auto window = test::makeKitCanvas();
    auto* view = new MarkdownProseView(container, QStringLiteral("Read **the** [notes](https://example.com/n) now."));
    (new QVBoxLayout(window.get()))->addWidget(view);
    window->resize(400, 120);
    window->show();
    test::frames(1);
    MarkdownTextBlock* paragraph = blockContaining(*view, QStringLiteral("notes"));
    ASSERT_TRUE(paragraph);
    const QPoint onLink = pointOf(*paragraph, QStringLiteral("notes"));
    EXPECT_EQ(paragraph->hrefAt(onLink), QStringLiteral("https://example.com/n"));
    EXPECT_TRUE(paragraph->hrefAt(pointOf(*paragraph, QStringLiteral("Read"))).isEmpty());
    // The plain word is clicked first. If it opened anything, the exact comparison at the end
    // would find an extra entry.
    QTest::mouseClick(paragraph, Qt::LeftButton, {}, pointOf(*paragraph, QStringLiteral("Read")));
    QTest::mouseClick(paragraph, Qt::LeftButton, {}, onLink);
    // The link routine may finish after the click returns, so the test waits for the first URL.
    ASSERT_TRUE(test::waitUntil([&] { return !opener->opened.isEmpty(); }));
    EXPECT_EQ(opener->opened, QStringList{QStringLiteral("https://example.com/n")});
}

TEST(MarkdownTableView, scrolls_sideways_when_wider_than_the_view) {
    MarkdownViewOptions options;
    options.styleSheet = proseMarkdownStyleSheet(ThemeContext::instance().palette());
    // arg() replaces every %1 at once, so all three columns hold sixty letters and together far
    // exceed 300 pixels.
    const QString wide = QStringLiteral("| a | b | c |\n|---|---|---|\n| %1 | %1 | %1 |\n").arg(QString(60, 'x'));
    MarkdownView view(parseMarkdown(wide), options);
    auto* table = view.findChild<MarkdownTableView*>();
    ASSERT_TRUE(table);
    view.resize(300, view.heightForWidth(300));
    view.show();
    test::frames(1);
    EXPECT_TRUE(table->scrollBar()->isVisible());
    // The range is exactly the hidden part. A table 900 wide in a 300 wide view would scroll from
    // 0 to 600, which brings its right edge to the view's edge.
    EXPECT_EQ(table->scrollBar()->maximum(), table->contentWidth() - table->width());
    EXPECT_EQ(table->height(), table->heightForWidth(300)) << "the bar's room is part of the table's height";
    // Ten pixels more than the content needs: nothing is hidden any more, so the bar has to go.
    // The height is asked again for the new width.
    view.resize(table->contentWidth() + 10, view.heightForWidth(table->contentWidth() + 10));
    test::frames(1);
    EXPECT_FALSE(table->scrollBar()->isVisible());
}

/// The colour in `area` of `image` furthest from the area's first pixel (its ground): the ink.
QColor inkIn(const QImage& image, const QRect& area) {
    const QColor ground = image.pixelColor(area.topLeft());
    QColor ink = ground;
    int furthest = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int distance = std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) +
                                 std::abs(c.blue() - ground.blue());
            if (distance > furthest) {
                furthest = distance;
                ink = c;
            }
        }
    }
    return ink;
}

TEST(MarkdownTableView, a_long_table_is_one_widget_drawing_its_rows_where_they_lie_in_both_themes) {
    // A thousand widgets with a text document each took longer to build than a scroll leaves
    // between frames: a table draws its cells itself.
    QString markdown = QStringLiteral("| name | value |\n|---|---|\n");
    // Numbers are padded to three digits, so the rows run from "row 001" to "row 150".
    for (int r = 1; r <= 150; ++r) markdown += QStringLiteral("| row %1 | v%1 |\n").arg(r, 3, 10, QLatin1Char('0'));
    for (const bool dark : {false, true}) {
        // The look comes before the options: the style sheet copies its colours from the palette
        // in force at that moment.
        test::ScopedKitLook look(test::kKitLooks[dark ? 1 : 0]);
        MarkdownViewOptions options;
        options.styleSheet = proseMarkdownStyleSheet(ThemeContext::instance().palette());
        auto window = test::makeKitCanvas();
        window->resize(300, 200);
        // The view is a plain child of the window and in no layout, so the test can give it its
        // full height and move it like scrolled content.
        auto* view = new MarkdownView(parseMarkdown(markdown), options, window.get());
        auto* table = view->findChild<MarkdownTableView*>();
        ASSERT_TRUE(table);
        window->show();
        // A long table may not have all its rows when it is created. The row count and the height
        // below hold once it reports that it is complete.
        ASSERT_TRUE(test::waitUntil([&] { return table->complete(); }));
        // The header counts as row 0, so 150 body rows make 151 and the last one has index 150.
        EXPECT_EQ(table->rowCount(), 151);
        EXPECT_TRUE(view->findChildren<MarkdownTextBlock*>().isEmpty()) << "no widget a cell";
        EXPECT_EQ(table->cellText(150, 0), QStringLiteral("row 150"));
        view->setGeometry(0, 0, 300, view->heightForWidth(300));
        EXPECT_EQ(table->height(), table->heightForWidth(300));

        // Scrolled to its end, the last row is drawn where it now lies, in the theme's ink.
        view->move(0, window->height() - view->height());
        test::frames(2);
        const QImage drawn = window->grab().toImage();
        // cellRect() is in table coordinates and the grab in window coordinates, hence the
        // mapping. The inset of two pixels keeps the cell's border lines out of the colour search.
        const QRect last = table->cellRect(150, 0).translated(table->mapTo(window.get(), QPoint())).adjusted(2, 2, -2, -2);
        ASSERT_TRUE(QRect(QPoint(), drawn.size()).contains(last)) << "the last row is on screen";
        const QColor ground = drawn.pixelColor(last.topLeft());
        const QColor ink = inkIn(drawn, last);
        // Lightness runs from 0 to 255. A gap of more than 100 in the right direction shows that
        // the text was drawn, and in this theme's colours.
        if (dark) EXPECT_GT(ink.lightness(), ground.lightness() + 100) << "light ink on the dark ground";
        else EXPECT_LT(ink.lightness(), ground.lightness() - 100) << "dark ink on the light ground";
    }
}

TEST(MarkdownTableView, a_cell_takes_the_lines_a_text_block_of_its_text_takes) {
    // A row is as tall as its tallest cell: a drawn cell lays its text out as the text blocks of
    // the rest of the document do, wrapping at the column's cap.
    MarkdownViewOptions options;
    options.styleSheet = proseMarkdownStyleSheet(ThemeContext::instance().palette());
    const std::pair<const char*, QString> cases[] = {
        {"one short line", QStringLiteral("plain words")},
        {"bold, italic, code and a link", QStringLiteral("**bold** *slanted* `code()` and [a link](https://example.com)")},
        {"wraps at the cap", QStringLiteral("word ").repeated(40).trimmed()},
        {"Chinese wraps anywhere", QString::fromUtf8("表格里的长句子会在列宽处换行，").repeated(6)},
        {"right to left", QString::fromUtf8("مرحبا بكم في الجدول ").repeated(5).trimmed()},
    };
    for (const auto& [name, text] : cases) {
        // The same text is laid out twice, as the only body cell of a table and as a paragraph,
        // and the two are measured against each other.
        MarkdownView tableView(parseMarkdown(QStringLiteral("| h |\n|---|\n| %1 |\n").arg(text)), options);
        auto* table = tableView.findChild<MarkdownTableView*>();
        ASSERT_TRUE(table) << name;
        MarkdownView paragraphView(parseMarkdown(text), options);
        auto* block = paragraphView.findChild<MarkdownTextBlock*>();
        ASSERT_TRUE(block) << name;
        // Gives the paragraph the cell's padding, 10 at the sides and 6 above and below; otherwise
        // the heights could not match.
        block->setPadding(QMargins(10, 6, 10, 6));
        const QRect cell = table->cellRect(1, 0);
        // A column is as wide as its text plus 20 for both sides, up to 340. A natural width of
        // 51.3 gives 52 + 20 = 72, and one of 900 stops at 340. One pixel of rounding is allowed.
        EXPECT_NEAR(cell.width(), std::min(int(std::ceil(block->naturalWidth())) + 20, 340), 1) << name;
        // No tolerance here: at the same width one line more or less would change the height by a
        // whole line.
        EXPECT_EQ(cell.height(), block->heightForWidth(cell.width())) << name;
        EXPECT_EQ(table->cellText(1, 0), block->plainText()) << name;
    }
}

TEST(MarkdownTableView, a_link_in_a_cell_taps_where_it_is_drawn_also_scrolled_sideways) {
    QStringList tapped;
    MarkdownViewOptions options;
    options.styleSheet = proseMarkdownStyleSheet(ThemeContext::instance().palette());
    options.onLinkTap = [&](const QString& href) { tapped << href; };
    const QString wide =
        QStringLiteral("| a | b |\n|---|---|\n| %1 | see [docs](https://example.com/d) |\n").arg(QString(40, 'x'));
    QWidget window;
    auto* view = new MarkdownView(parseMarkdown(wide), options, &window);
    auto* table = view->findChild<MarkdownTableView*>();
    ASSERT_TRUE(table);
    view->setGeometry(0, 0, 300, view->heightForWidth(300));
    window.resize(300, view->height());
    window.show();
    test::frames(1);
    ASSERT_TRUE(table->scrollBar()->isVisible());
    // After scrolling to the end, cellRect() has to include the scroll offset, or the points taken
    // from it below would miss the drawn text.
    table->scrollBar()->setValue(table->scrollBar()->maximum());
    test::frames(1);
    // "see docs" is its column's widest text: it ends at the cell's right padding.
    const QRect cell = table->cellRect(1, 1);
    ASSERT_LE(cell.right(), table->width()) << "the second column came into view";
    // Thirteen pixels in from the right is the padding of 10 plus 3, which falls on the end of
    // "docs". The same distance from the left falls on "see", which is no link.
    const QPoint onLink(cell.right() - 13, cell.center().y());
    const QPoint onText(cell.left() + 13, cell.center().y());
    EXPECT_EQ(table->hrefAt(onLink), QStringLiteral("https://example.com/d"));
    EXPECT_TRUE(table->hrefAt(onText).isEmpty());
    // Sent straight to the table with no button pressed, so the check does not depend on where the
    // real mouse pointer is.
    QMouseEvent hover(QEvent::MouseMove, QPointF(onLink), QPointF(table->mapToGlobal(onLink)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(table, &hover);
    EXPECT_EQ(table->cursor().shape(), Qt::PointingHandCursor);
    // Text first, link second: a tap wrongly reported for plain text would show up as an extra
    // entry in the list.
    QTest::mouseClick(table, Qt::LeftButton, {}, onText);
    QTest::mouseClick(table, Qt::LeftButton, {}, onLink);
    EXPECT_EQ(tapped, QStringList{QStringLiteral("https://example.com/d")});
}

/// Draws a small square for "glyph:" sources, as the sticker code does for custom emoji.
class SquareGlyphs final : public MarkdownInlineImages {
public:
    QImage imageFor(const QString& source, qreal lineHeight) const override {
        // An empty image means the source is not handled here, and the view then writes the alt
        // text instead.
        if (!source.startsWith(QLatin1String("glyph:"))) return {};
        const int side = int(lineHeight);
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has uninitialised pixels, so it needs a fill even when nothing is to be
        // seen.
        image.fill(Qt::transparent);
        return image;
    }
};

TEST(MarkdownView, inline_images_come_from_the_hook_or_show_their_alt_text) {
    MarkdownViewOptions options;
    options.styleSheet = proseMarkdownStyleSheet(ThemeContext::instance().palette());
    const MarkdownDocument document = parseMarkdown(QStringLiteral("a ![smile](glyph:smile) b ![lock](other:lock)"));
    // Returns the number of image fragments and the visible text of the first text block; each
    // document here is a single paragraph, so that is all of it.
    const auto imagesIn = [](MarkdownView& view) {
        int images = 0;
        MarkdownTextBlock* block = view.findChild<MarkdownTextBlock*>();
        for (QTextBlock b = block->document()->begin(); b.isValid(); b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) images += it.fragment().charFormat().isImageFormat() ? 1 : 0;
        }
        return std::make_pair(images, block->plainText());
    };
    MarkdownView plain(document, options);
    EXPECT_EQ(imagesIn(plain), std::make_pair(0, QStringLiteral("a smile b lock"))) << "the default draws no image";
    options.images = std::make_shared<SquareGlyphs>();
    MarkdownView drawn(document, options);
    // An image takes one character in the document's text, the object replacement character
    // U+FFFC. The "other:" source gets no image from the hook and keeps its alt text "lock".
    EXPECT_EQ(imagesIn(drawn), std::make_pair(1, QStringLiteral("a \uFFFC b lock")));
}

TEST(MarkdownView, a_growing_document_keeps_the_widgets_of_unchanged_blocks) {
    MarkdownViewOptions options;
    options.styleSheet = proseMarkdownStyleSheet(ThemeContext::instance().palette());
    MarkdownView view(parseMarkdown(QStringLiteral("# Plan\n\nFirst step")), options);
    MarkdownTextBlock* heading = blockContaining(view, QStringLiteral("Plan"));
    ASSERT_TRUE(heading);
    // Three cases in one update: the heading is unchanged, the paragraph has grown and the list is
    // new.
    view.setDocument(parseMarkdown(QStringLiteral("# Plan\n\nFirst step, then the **second**\n\n- item")));
    // Widgets dropped with deleteLater() remain children until their deferred deletion is
    // delivered. Doing that here keeps findChildren() from counting them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Compares pointers: the heading must be the same widget, not an equal one built anew.
    EXPECT_EQ(blockContaining(view, QStringLiteral("Plan")), heading);
    // Looked up again, because a changed block may have been given another widget.
    MarkdownTextBlock* paragraph = blockContaining(view, QStringLiteral("First step"));
    ASSERT_TRUE(paragraph);
    EXPECT_EQ(paragraph->plainText(), QStringLiteral("First step, then the second"));
    EXPECT_EQ(view.findChildren<MarkdownTextBlock*>().size(), 4) << "heading, paragraph, bullet and item; no leftovers";
    view.setDocument(parseMarkdown(QStringLiteral("Replaced")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view.findChildren<MarkdownTextBlock*>().size(), 1);
}

TEST(MarkdownProseView, gallery) {
    ProviderContainer container;
    for (const test::KitLook& look : test::kKitLooks) {
        test::ScopedKitLook scoped(look);
        auto canvas = test::makeKitCanvas();
        auto* layout = new QVBoxLayout(canvas.get());
        layout->setContentsMargins(20, 20, 20, 20);
        layout->addWidget(new MarkdownProseView(container, QString::fromUtf8(kProseSample)));
        layout->addStretch(1);
        // The canvas gets exactly the height its content needs at 560, where the view has 520
        // after both margins of 20, so the snapshot shows the whole sample.
        canvas->resize(560, layout->totalHeightForWidth(560));
        canvas->show();
        test::frames(1);
        // The picture is saved for people to look at; the test checks just that the result is not
        // empty.
        EXPECT_FALSE(test::saveSnapshot(*canvas, QStringLiteral("markdown_prose_%1").arg(look.suffix)).isEmpty());
    }
}

}  // namespace
}  // namespace ostrel
