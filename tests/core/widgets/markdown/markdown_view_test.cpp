// The prose view: plain or Markdown, the blocks it draws, links that report their href and open
// through the one link routine, tables that scroll sideways, and how it looks in both themes.
#include "app/core/providers/shell_service_providers.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/markdown/link_opening.h"
#include "app/core/widgets/markdown/markdown_prose_view.h"
#include "app/core/widgets/markdown/markdown_view.h"
#include "app/framework/state/providers.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

class ProseUrlOpener final : public SystemUrlOpener {
public:
    bool openUrl(const QUrl& url) override {
        opened.append(url.toString());
        return true;
    }
    QStringList opened;
};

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

template <typename T>
QList<T*> allOf(QWidget& root) {
    return root.findChildren<T*>();
}

MarkdownTextBlock* blockContaining(QWidget& root, const QString& text) {
    for (MarkdownTextBlock* block : allOf<MarkdownTextBlock>(root)) {
        if (block->plainText().contains(text)) return block;
    }
    return nullptr;
}

/// Where `text` is drawn inside `block`, in the block's coordinates.
QPoint pointOf(MarkdownTextBlock& block, const QString& text) {
    QTextDocument* document = block.document();
    const int at = int(document->toPlainText().indexOf(text));
    QTextCursor cursor(document);
    cursor.setPosition(at + 1);
    const QTextBlock textBlock = cursor.block();
    const QTextLine line = textBlock.layout()->lineForTextPosition(at + 1 - textBlock.position());
    const qreal x = line.cursorToX(at + 1 - textBlock.position());
    const QRectF box = document->documentLayout()->blockBoundingRect(textBlock);
    return QPointF(x + 1, box.top() + line.y() + line.height() / 2).toPoint();
}

TEST(MarkdownProseView, draws_plain_text_plainly_and_markdown_as_blocks) {
    ProviderContainer container;
    const std::pair<const char*, bool> cases[] = {
        {"Hello world", false}, {"**hi**", true}, {"- item", true}, {"a_b 2.5", false}};
    for (const auto& [text, markdown] : cases) {
        MarkdownProseView view(container, QString::fromUtf8(text));
        EXPECT_EQ(view.rendersMarkdown(), markdown) << text;
    }
    MarkdownProseView plain(container, QStringLiteral("**not closed\nsecond line"));
    EXPECT_TRUE(plain.rendersMarkdown());
    MarkdownProseView stranded(container, QStringLiteral("some **bold\n**"));
    auto* bold = blockContaining(stranded, QStringLiteral("some bold"));
    ASSERT_TRUE(bold) << "the stranded marker closes the bold run";
    QTextCursor cursor(bold->document());
    cursor.setPosition(7);
    EXPECT_EQ(cursor.charFormat().fontWeight(), 600);
}

TEST(MarkdownProseView, lays_out_each_block_kind) {
    ProviderContainer container;
    MarkdownProseView view(container, QString::fromUtf8(kProseSample));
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
        marks.append(bullet->accessibleName().isEmpty() ? bullet->plainText() : bullet->accessibleName());
    }
    EXPECT_EQ(marks, (QStringList{QStringLiteral("\u2022"), QStringLiteral("\u25E6"), QStringLiteral("\u25E6"),
                                  QStringLiteral("[x]"), QStringLiteral("[ ]"), QStringLiteral("1."),
                                  QStringLiteral("2.")}));
    // A bullet shares its item's first line box, so both baselines coincide.
    MarkdownTextBlock* item = blockContaining(view, QStringLiteral("Faster replies"));
    ASSERT_TRUE(item);
    EXPECT_EQ(bullets[0]->mapTo(&view, QPoint()).y(), item->mapTo(&view, QPoint()).y());
    EXPECT_EQ(bullets[0]->document()->defaultFont(), item->document()->defaultFont());
    auto* code = view.findChild<MarkdownTextBlock*>(QStringLiteral("markdownCodeText"));
    ASSERT_TRUE(code);
    EXPECT_EQ(code->plainText(), QStringLiteral("def greet(name):\n    return f\"hi {name}\""));
    EXPECT_TRUE(view.findChild<MarkdownTableView*>());
    MarkdownTextBlock* chinese = blockContaining(view, QString::fromUtf8("删除线"));
    ASSERT_TRUE(chinese);
    QTextCursor struck(chinese->document());
    struck.setPosition(int(chinese->plainText().indexOf(QString::fromUtf8("删除线"))) + 1);
    EXPECT_TRUE(struck.charFormat().fontStrikeOut());
}

TEST(MarkdownProseView, a_tapped_link_opens_through_the_link_routine) {
    auto opener = std::make_shared<ProseUrlOpener>();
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
    QTest::mouseClick(paragraph, Qt::LeftButton, {}, pointOf(*paragraph, QStringLiteral("Read")));
    QTest::mouseClick(paragraph, Qt::LeftButton, {}, onLink);
    ASSERT_TRUE(test::waitUntil([&] { return !opener->opened.isEmpty(); }));
    EXPECT_EQ(opener->opened, QStringList{QStringLiteral("https://example.com/n")});
}

TEST(MarkdownTableView, scrolls_sideways_when_wider_than_the_view) {
    MarkdownViewOptions options;
    options.styleSheet = proseMarkdownStyleSheet(ThemeContext::instance().palette());
    const QString wide = QStringLiteral("| a | b | c |\n|---|---|---|\n| %1 | %1 | %1 |\n").arg(QString(60, 'x'));
    MarkdownView view(parseMarkdown(wide), options);
    auto* table = view.findChild<MarkdownTableView*>();
    ASSERT_TRUE(table);
    view.resize(300, view.heightForWidth(300));
    view.show();
    test::frames(1);
    EXPECT_TRUE(table->scrollBar()->isVisible());
    EXPECT_EQ(table->scrollBar()->maximum(), table->contentWidth() - table->width());
    EXPECT_EQ(table->height(), table->heightForWidth(300)) << "the bar's room is part of the table's height";
    view.resize(table->contentWidth() + 10, view.heightForWidth(table->contentWidth() + 10));
    test::frames(1);
    EXPECT_FALSE(table->scrollBar()->isVisible());
}

/// A table of `rows` rows under a header: "row NNN" in the first column, "alpha beta gamma" in
/// the second, and in row 120 a link instead.
QString longTable(int rows) {
    QString markdown = QStringLiteral("| name | value |\n|---|---|\n");
    for (int r = 1; r <= rows; ++r) {
        const QString value = r == 120 ? QStringLiteral("see [the docs](https://example.com/r120) here")
                                       : QStringLiteral("alpha beta gamma");
        markdown += QStringLiteral("| row %1 | %2 |\n").arg(r, 3, 10, QLatin1Char('0')).arg(value);
    }
    return markdown;
}

/// The number of pixels of `image` darker than mid-grey: the ink of dark text on a light ground.
int inkIn(const QImage& image) {
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ink += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
    return ink;
}

TEST(MarkdownTableView, a_long_table_draws_its_cells_and_shows_none_of_them) {
    // Showing or hiding a table of hundreds of cell widgets reaches each of them, so a long table
    // keeps its cells hidden, holding their text for copying, and draws the rows it exposes.
    MarkdownViewOptions options;
    options.styleSheet = proseMarkdownStyleSheet(ThemeContext::instance().palette());
    QWidget window;
    window.resize(300, 200);
    auto* view = new MarkdownView(parseMarkdown(longTable(150)), options, &window);
    auto* table = view->findChild<MarkdownTableView*>();
    ASSERT_TRUE(table);
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return table->complete(); }));
    view->setGeometry(0, 0, 300, view->heightForWidth(300));
    test::frames(2);
    ASSERT_TRUE(table->paintsCells());
    EXPECT_EQ(table->rowCount(), 151);
    for (MarkdownTextBlock* block : allOf<MarkdownTextBlock>(*view)) ASSERT_FALSE(block->isVisible());
    EXPECT_EQ(table->cell(150, 0)->plainText(), QStringLiteral("row 150"));
    EXPECT_EQ(table->cell(1, 1)->plainText(), QStringLiteral("alpha beta gamma"));

    // The rows are as tall as their cells, one under the other, and every row is drawn where it
    // lies: the first rows and, scrolled to the end, the last.
    const QRect first = table->cellRect(1, 0);
    const QRect last = table->cellRect(150, 0);
    EXPECT_EQ(first.height(), table->cell(1, 0)->heightForWidth(first.width()));
    EXPECT_EQ(last.bottom() + 2, table->height()) << "the last row ends the table, under its rule";
    EXPECT_GT(inkIn(table->grab(first).toImage()), 20);
    view->move(0, window.height() - view->height());
    test::frames(2);
    EXPECT_GT(inkIn(table->grab(last).toImage()), 20);
    EXPECT_EQ(inkIn(table->grab(last.adjusted(0, 0, 0, -last.height() + 1)).toImage()), 0)
        << "the cell's padding stays blank: the text is drawn inside it";
}

TEST(MarkdownTableView, a_long_tables_cells_take_link_taps_selection_and_the_pointer_shape) {
    MarkdownViewOptions options;
    options.styleSheet = proseMarkdownStyleSheet(ThemeContext::instance().palette());
    QStringList tapped;
    options.onLinkTap = [&](const QString& href) { tapped << href; };
    QWidget window;
    window.resize(400, 300);
    auto* view = new MarkdownView(parseMarkdown(longTable(150)), options, &window);
    auto* table = view->findChild<MarkdownTableView*>();
    ASSERT_TRUE(table);
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return table->complete(); }));
    for (MarkdownTextBlock* block : allOf<MarkdownTextBlock>(*view)) block->setSelectable(true);
    view->setGeometry(0, 0, 400, view->heightForWidth(400));
    // Row 120 in the middle of the window.
    view->move(0, -table->mapTo(view, table->cellRect(120, 1).topLeft()).y() + 100);
    test::frames(2);
    // Where `text` is drawn in the cell of `row` and `column`, in the table's coordinates.
    const auto at = [&](int row, int column, const QString& text) {
        MarkdownTextBlock* cell = table->cell(row, column);
        return table->cellRect(row, column).topLeft() + QPoint(cell->padding().left(), cell->padding().top()) +
               pointOf(*cell, text);
    };

    QMouseEvent hover(QEvent::MouseMove, QPointF(at(120, 1, QStringLiteral("docs"))), QPointF(), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(table, &hover);
    EXPECT_EQ(table->cursor().shape(), Qt::PointingHandCursor) << "over a link";
    QMouseEvent overText(QEvent::MouseMove, QPointF(at(121, 1, QStringLiteral("beta"))), QPointF(), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(table, &overText);
    EXPECT_EQ(table->cursor().shape(), Qt::IBeamCursor) << "over selectable text";

    QTest::mouseClick(table, Qt::LeftButton, {}, at(120, 1, QStringLiteral("see")));
    EXPECT_TRUE(tapped.isEmpty()) << "beside the link";
    QTest::mouseClick(table, Qt::LeftButton, {}, at(120, 1, QStringLiteral("docs")));
    EXPECT_EQ(tapped, QStringList{QStringLiteral("https://example.com/r120")});

    // A drag selects in the cell it began in, and the table draws the selection.
    const QRect box = table->cellRect(121, 1);
    const QImage before = table->grab(box).toImage();
    QTest::mousePress(table, Qt::LeftButton, {}, QPoint(box.left() + 1, at(121, 1, QStringLiteral("beta")).y()));
    const QPoint end = at(121, 1, QStringLiteral("gamma"));
    QMouseEvent drag(QEvent::MouseMove, QPointF(end), QPointF(table->mapToGlobal(end)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(table, &drag);
    QTest::mouseRelease(table, Qt::LeftButton, {}, end);
    test::frames(1);
    EXPECT_EQ(table->cell(121, 1)->selectedText(), QStringLiteral("alpha beta g"));
    EXPECT_NE(table->grab(box).toImage(), before) << "the selection is drawn";
    EXPECT_FALSE(table->cell(122, 1)->selection());
}

TEST(MarkdownTableView, a_long_tables_drawn_cells_follow_its_width_and_sideways_scroll) {
    MarkdownViewOptions options;
    options.styleSheet = proseMarkdownStyleSheet(ThemeContext::instance().palette());
    QStringList tapped;
    options.onLinkTap = [&](const QString& href) { tapped << href; };
    QWidget window;
    window.resize(160, 300);
    auto* view = new MarkdownView(parseMarkdown(longTable(150)), options, &window);
    auto* table = view->findChild<MarkdownTableView*>();
    ASSERT_TRUE(table);
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return table->complete(); }));
    ASSERT_TRUE(table->paintsCells());
    const auto place = [&](int width) {
        view->setGeometry(0, 0, width, view->heightForWidth(width));
        view->move(0, -table->mapTo(view, table->cellRect(120, 1).topLeft()).y() + 100);
        test::frames(2);
    };
    const auto linkAt = [&] {
        MarkdownTextBlock* cell = table->cell(120, 1);
        return table->cellRect(120, 1).topLeft() + QPoint(cell->padding().left(), cell->padding().top()) +
               pointOf(*cell, QStringLiteral("docs"));
    };

    // Narrower than its columns: the bar shows under the last row, and scrolled to its end the
    // second column is drawn, and tapped, where it moved to.
    place(160);
    ASSERT_TRUE(table->scrollBar()->isVisible());
    EXPECT_EQ(table->height(), table->heightForWidth(160));
    EXPECT_EQ(table->cellRect(150, 0).bottom() + 2 + 6 + 2, table->height()) << "the bar's room under the last rule";
    const QRect unscrolled = table->cellRect(120, 1);
    table->scrollBar()->setValue(table->scrollBar()->maximum());
    test::frames(1);
    const QRect scrolled = table->cellRect(120, 1);
    EXPECT_EQ(scrolled.left(), unscrolled.left() - table->scrollBar()->maximum());
    EXPECT_GT(inkIn(table->grab(scrolled & table->rect()).toImage()), 20);
    QTest::mouseClick(table, Qt::LeftButton, {}, linkAt());
    EXPECT_EQ(tapped, QStringList{QStringLiteral("https://example.com/r120")});

    // Wide enough again: no bar, the cells back at their place, the link tapped there.
    const int wide = table->contentWidth() + 10;
    place(wide);
    EXPECT_FALSE(table->scrollBar()->isVisible());
    EXPECT_EQ(table->cellRect(120, 1), unscrolled);
    EXPECT_EQ(table->cellRect(150, 0).bottom() + 2, table->height()) << "no room for a bar";
    EXPECT_GT(inkIn(table->grab(unscrolled).toImage()), 20);
    QTest::mouseClick(table, Qt::LeftButton, {}, linkAt());
    EXPECT_EQ(tapped.size(), 2);
}

TEST(MarkdownTableView, a_long_tables_drawn_cells_take_the_colours_of_either_theme) {
    // The cells are drawn with the colours their text was built in, as shown cells were: dark ink
    // in the light theme, light ink on the dark theme's ground.
    for (const bool dark : {false, true}) {
        ThemeContext::instance().setTheme(dark ? AppTheme::desktopDarkTheme() : AppTheme::desktopLightTheme());
        const AppPalette palette = ThemeContext::instance().palette();
        MarkdownViewOptions options;
        options.styleSheet = proseMarkdownStyleSheet(palette);
        QWidget window;
        window.resize(400, 300);
        QPalette ground = window.palette();
        ground.setColor(QPalette::Window, palette.surface);
        window.setPalette(ground);
        window.setAutoFillBackground(true);
        auto* view = new MarkdownView(parseMarkdown(longTable(150)), options, &window);
        auto* table = view->findChild<MarkdownTableView*>();
        ASSERT_TRUE(table);
        window.show();
        ASSERT_TRUE(test::waitUntil([&] { return table->complete(); }));
        view->setGeometry(0, 0, 400, view->heightForWidth(400));
        test::frames(2);
        ASSERT_TRUE(table->paintsCells());
        const QImage cell = table->grab(table->cellRect(2, 1)).toImage();
        int darkInk = 0;
        int lightInk = 0;
        for (int y = 0; y < cell.height(); ++y) {
            for (int x = 0; x < cell.width(); ++x) {
                const int gray = qGray(cell.pixel(x, y));
                darkInk += gray < 100 ? 1 : 0;
                lightInk += gray > 160 ? 1 : 0;
            }
        }
        const int area = cell.width() * cell.height();
        if (dark) {
            EXPECT_GT(lightInk, 20) << "light text";
            EXPECT_GT(darkInk, area / 2) << "on the dark ground";
        } else {
            EXPECT_GT(darkInk, 20) << "dark text";
            EXPECT_GT(lightInk, area / 2) << "on the light ground";
        }
        test::saveSnapshot(window, dark ? QStringLiteral("markdown_long_table_dark") : QStringLiteral("markdown_long_table_light"));
    }
    ThemeContext::instance().setTheme(AppTheme::desktopLightTheme());
}

TEST(MarkdownTableView, a_long_table_out_of_sight_grows_when_its_owner_builds_it) {
    // Held aside (not shown), the table grows slowly by itself; whoever holds it finishes it
    // between frames with buildFor.
    MarkdownViewOptions options;
    options.styleSheet = proseMarkdownStyleSheet(ThemeContext::instance().palette());
    MarkdownView view(parseMarkdown(longTable(150)), options);
    auto* table = view.findChild<MarkdownTableView*>();
    ASSERT_TRUE(table);
    const int first = table->rowCount();
    EXPECT_LT(first, 151);
    int calls = 0;
    while (!table->buildFor(std::chrono::milliseconds(2)) && calls < 1000) ++calls;
    EXPECT_TRUE(table->complete());
    EXPECT_EQ(table->rowCount(), 151);
    EXPECT_EQ(table->cell(150, 0)->plainText(), QStringLiteral("row 150"));
    EXPECT_TRUE(table->buildFor(std::chrono::milliseconds(2))) << "a complete table stays so";
    EXPECT_EQ(table->heightForWidth(400), table->cellRect(150, 0).bottom() + 2 +
                                              (table->contentWidth() > 400 ? 8 : 0));
}

/// Draws a small square for "glyph:" sources, as the sticker code does for custom emoji.
class SquareGlyphs final : public MarkdownInlineImages {
public:
    QImage imageFor(const QString& source, qreal lineHeight) const override {
        if (!source.startsWith(QLatin1String("glyph:"))) return {};
        const int side = int(lineHeight);
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        return image;
    }
};

TEST(MarkdownView, inline_images_come_from_the_hook_or_show_their_alt_text) {
    MarkdownViewOptions options;
    options.styleSheet = proseMarkdownStyleSheet(ThemeContext::instance().palette());
    const MarkdownDocument document = parseMarkdown(QStringLiteral("a ![smile](glyph:smile) b ![lock](other:lock)"));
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
    EXPECT_EQ(imagesIn(drawn), std::make_pair(1, QStringLiteral("a \uFFFC b lock")));
}

TEST(MarkdownView, a_growing_document_keeps_the_widgets_of_unchanged_blocks) {
    MarkdownViewOptions options;
    options.styleSheet = proseMarkdownStyleSheet(ThemeContext::instance().palette());
    MarkdownView view(parseMarkdown(QStringLiteral("# Plan\n\nFirst step")), options);
    MarkdownTextBlock* heading = blockContaining(view, QStringLiteral("Plan"));
    ASSERT_TRUE(heading);
    view.setDocument(parseMarkdown(QStringLiteral("# Plan\n\nFirst step, then the **second**\n\n- item")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(blockContaining(view, QStringLiteral("Plan")), heading);
    MarkdownTextBlock* paragraph = blockContaining(view, QStringLiteral("First step"));
    ASSERT_TRUE(paragraph);
    EXPECT_EQ(paragraph->plainText(), QStringLiteral("First step, then the second"));
    EXPECT_EQ(view.findChildren<MarkdownTextBlock*>().size(), 4) << "heading, paragraph, bullet and item; no leftovers";
    view.setDocument(parseMarkdown(QStringLiteral("Replaced")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view.findChildren<MarkdownTextBlock*>().size(), 1);
}

TEST(MarkdownProseView, snapshots) {
    ProviderContainer container;
    for (const test::KitLook& look : test::kKitLooks) {
        test::ScopedKitLook scoped(look);
        auto canvas = test::makeKitCanvas();
        auto* layout = new QVBoxLayout(canvas.get());
        layout->setContentsMargins(20, 20, 20, 20);
        layout->addWidget(new MarkdownProseView(container, QString::fromUtf8(kProseSample)));
        layout->addStretch(1);
        canvas->resize(560, layout->totalHeightForWidth(560));
        canvas->show();
        test::frames(1);
        EXPECT_FALSE(test::saveSnapshot(*canvas, QStringLiteral("markdown_prose_%1").arg(look.suffix)).isEmpty());
    }
}

}  // namespace
}  // namespace ostrel
