// Code blocks in message text: syntax colours for a known language and plain text otherwise, the
// final line break and tabs, the theme per brightness, and the copy button that only takes the
// pointer while it shows.
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/copy_ack.h"
#include "app/core/widgets/markdown/markdown_view.h"
#include "app/features/chat/presentation/desktop_code_block.h"
#include "app/features/chat/presentation/highlighted_code_text.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QAbstractButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Keeps the last copied text in memory and reports success, so a test can read back what the copy
// button wrote without touching the system clipboard.
class MemoryClipboard final : public TextClipboard {
public:
    bool writeText(const QString& text) override {
        content = text;
        return true;
    }
    QString content;
};

// The scheduler and clipboard are declared before the container because its initialiser reads
// both, and members are initialised in declaration order.
struct CodeFixture {
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<MemoryClipboard> clipboard = std::make_shared<MemoryClipboard>();
    ProviderContainer container{{
        schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
        textClipboardProvider.overrideWithValue(std::shared_ptr<TextClipboard>(clipboard)),
    }};

    /// The first code block of `markdown`, built by the bubble's builder.
    std::unique_ptr<DesktopCodeBlock> blockOf(const QString& markdown) {
        const MarkdownDocument document = parseMarkdown(markdown);
        return std::make_unique<DesktopCodeBlock>(container, document.blocks.value(0));
    }
};

QColor colourAt(HighlightedCodeText& text, int position) { return text.colorAt(position); }

TEST(DesktopCodeBlock, colours_a_known_language_and_leaves_others_plain) {
    CodeFixture f;
    const QColor base = ThemeContext::instance().palette().textPrimary;
    const CodeHighlightTheme& theme = githubCodeTheme();
    struct Case {
        const char* markdown;
        bool coloured;
    };
    // The same code comes with a known tag, no tag, an unknown tag, and as an indented block,
    // which has no place for a tag. Only the first case is coloured.
    const Case cases[] = {
        {"```python\ndef f():\n    return 1\n```", true},
        {"```\ndef f():\n    return 1\n```", false},
        {"```klingon\ndef f():\n    return 1\n```", false},
        {"    def f():\n        return 1\n", false},
    };
    for (const Case& c : cases) {
        auto block = f.blockOf(QString::fromUtf8(c.markdown));
        HighlightedCodeText& text = *block->codeText();
        EXPECT_EQ(text.classAt(0), c.coloured ? QStringLiteral("keyword") : QString()) << c.markdown;
        EXPECT_EQ(colourAt(text, 0), c.coloured ? theme.value(QStringLiteral("keyword")).color : base) << c.markdown;
        // "def" covers positions 0 to 2, so position 3 is the space behind it, outside the keyword
        // even in the coloured case.
        EXPECT_EQ(colourAt(text, 3), base) << "text between tokens keeps the base colour";
    }
}

TEST(DesktopCodeBlock, drops_one_final_line_break_and_widens_tabs) {
    CodeFixture f;
    // Only one final break goes, so a blank last line survives as "a\n". A tab becomes eight
    // spaces whatever its column: aligning "x\tb\t" to tab stops would give seven after each
    // letter. Trailing spaces stay.
    const std::pair<const char*, const char*> cases[] = {
        {"```\na\n```", "a"},
        {"```\na\n\n```", "a\n"},
        {"```\nx\tb\t\n```", "x        b        "},
    };
    for (const auto& [markdown, code] : cases) {
        auto block = f.blockOf(QString::fromUtf8(markdown));
        EXPECT_EQ(block->codeText()->source(), QString::fromUtf8(code)) << markdown;
        EXPECT_EQ(block->codeText()->document()->toPlainText(), QString::fromUtf8(code));
    }
}

TEST(DesktopCodeBlock, the_theme_follows_the_brightness_and_is_shared) {
    // Addresses are compared, not contents: the lookup has to hand out the one shared theme object
    // instead of a copy.
    EXPECT_EQ(&codeHighlightThemeFor(Brightness::dark), &atomOneDarkCodeTheme());
    EXPECT_EQ(&codeHighlightThemeFor(Brightness::light), &githubCodeTheme());
    CodeFixture f;
    // The look is set before the block is built, so the block takes its colours under it. Being
    // declared later, the block is also destroyed before the look is restored.
    test::ScopedKitLook dark(test::kKitLooks[1]);
    auto block = f.blockOf(QStringLiteral("```js\nconst a = 1\n```"));
    EXPECT_EQ(colourAt(*block->codeText(), 0), atomOneDarkCodeTheme().value(QStringLiteral("keyword")).color);
}

TEST(DesktopCodeBlock, the_copy_button_shows_on_hover_and_copies_the_code) {
    CodeFixture f;
    // The checks below sample the fade halfway, so motion must be on whatever an earlier test left
    // behind.
    motion::setReducedMotion(false);
    auto block = f.blockOf(QStringLiteral("```sh\necho hi\n```"));
    block->resize(400, block->heightForWidth(400));
    block->show();
    QWidget* frame = block->copyFrame();
    EXPECT_TRUE(frame->testAttribute(Qt::WA_TransparentForMouseEvents)) << "hidden, the pointer passes to the code";
    EXPECT_EQ(block->copyOpacity().opacity(), 0.0);
    block->setHovered(true);
    EXPECT_FALSE(frame->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Setting the animation's time directly avoids real waiting: 75 of 150 ms gives an opacity of
    // 0.5.
    block->copyOpacity().tween().animation().setCurrentTime(75);
    EXPECT_NEAR(block->copyOpacity().opacity(), 0.5, 0.01) << "a linear 150 ms fade";
    block->copyOpacity().tween().animation().setCurrentTime(150);
    EXPECT_EQ(block->copyOpacity().opacity(), 1.0);
    EXPECT_EQ(block->copySwap()->toolTip(), QStringLiteral("Copy code"));
    // QRect::topRight() is the last column inside the rectangle, hence the extra 1: in a block 400
    // wide that is 400 - 1 - 8 = 391, with 8 pixels free above and to the right.
    EXPECT_EQ(frame->geometry().topRight(), QPoint(block->width() - 1 - 8, 8));

    // findChild() searches descendants only, so when the content is itself the button the first
    // lookup gives null and the cast finds it.
    auto* button = block->copySwap()->content()->findChild<QAbstractButton*>();
    if (!button) button = qobject_cast<QAbstractButton*>(block->copySwap()->content());
    ASSERT_TRUE(button);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return block->copySwap()->copied(); }, std::chrono::seconds(5)));
    EXPECT_EQ(f.clipboard->content, QStringLiteral("echo hi"));
    // The acknowledgement runs on the fake scheduler, so one full cycle passes at once and the
    // button returns to its normal state.
    f.scheduler->advance(kAckCycle);
    EXPECT_FALSE(block->copySwap()->copied());

    block->setHovered(false);
    EXPECT_TRUE(frame->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// Draws a highlighted and a plain block under each look and saves a picture. The picture is not
// compared with a stored one; the test checks that two blocks were built and that saving gave a
// result.
TEST(DesktopCodeBlock, gallery) {
    CodeFixture f;
    const QString sample = QString::fromUtf8(
        "Here is the fix:\n\n```python\n# 计算总和\ndef total(items):\n\treturn sum(i.price for i in items)  # tabs\n"
        "print(total([]), \"done\", 42)\n```\n\nand a plain block:\n\n```\n$ make test\nok 12 passed\n```\n");
    for (const test::KitLook& look : test::kKitLooks) {
        test::ScopedKitLook scoped(look);
        MarkdownViewOptions options;
        // The style sheet is built inside the loop because it takes its colours from the palette
        // of the look just set.
        options.styleSheet = proseMarkdownStyleSheet(ThemeContext::instance().palette());
        options.builders.insert(QStringLiteral("pre"), desktopCodeBlockBuilder(f.container));
        auto canvas = test::makeKitCanvas();
        auto* layout = new QVBoxLayout(canvas.get());
        layout->setContentsMargins(16, 16, 16, 16);
        auto* view = new MarkdownView(parseMarkdown(sample), options);
        layout->addWidget(view);
        canvas->resize(560, layout->totalHeightForWidth(560));
        canvas->show();
        test::frames(1);
        const QList<DesktopCodeBlock*> blocks = view->findChildren<DesktopCodeBlock*>();
        ASSERT_EQ(blocks.size(), 2);
        blocks[0]->setHovered(true);
        // Jumping to full opacity keeps the snapshot from catching the button partway through its
        // fade.
        blocks[0]->copyOpacity().jumpTo(1.0);
        test::frames(1);
        EXPECT_FALSE(test::saveSnapshot(*canvas, QStringLiteral("code_blocks_%1").arg(look.suffix)).isEmpty());
    }
}

}  // namespace
}  // namespace ostrel
