// Search result rows: the highlighted runs of a snippet, the hit row's time, icon, two-line
// snippet and tap, and how the rows look.
#include "app/core/widgets/desktop_row_ink.h"
#include "app/features/chat/presentation/chat_search_rows.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

struct SearchRowsFixture {
    // Must stay above the container, whose initialiser reads it: members are initialised in the
    // order they are declared.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    ProviderContainer container{{schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler))}};
};

TEST(HighlightSpans, every_occurrence_keeps_its_own_case) {
    const AppTextStyle base = AppTextStyles::bodySmall();
    // The two styles have to differ, or a run with the wrong style would still compare equal.
    const AppTextStyle hot = base.copyWith({.weight = 600});
    struct Case {
        const char* name;
        QString text;
        QString query;
        // The expected runs in order; joined together they give the whole text back, so a lost or
        // doubled character fails the case as well.
        QList<TextSpan> spans;
    };
    // The query is trimmed and matched without regard to case, while the run keeps the text's own
    // letters: "  hello " marks "Hello". After a hit the scan goes on behind it, so "aa" in "aaaa"
    // is found at 0 and 2, not at 1.
    const Case cases[] = {
        {"three runs", "Abc ab aB", "ab", {{"Ab", hot}, {"c ", base}, {"ab", hot}, {" ", base}, {"aB", hot}}},
        {"trimmed query", "say Hello", "  hello ", {{"say ", base}, {"Hello", hot}}},
        {"blank query", "Abc", "   ", {{"Abc", base}}},
        {"no match", "Abc", "xyz", {{"Abc", base}}},
        {"no overlaps", "aaaa", "aa", {{"aa", hot}, {"aa", hot}}},
        // Lower-casing İ yields two characters; the runs after it must not shift.
        {"length-changing case", QStringLiteral("İstanbul ist"), "ist", {{QStringLiteral("İstanbul "), base}, {"ist", hot}}},
        {"cjk", QStringLiteral("明天开会，会议室见"), QStringLiteral("会议"),
         {{QStringLiteral("明天开会，"), base}, {QStringLiteral("会议"), hot}, {QStringLiteral("室见"), base}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(highlightSpans(c.text, c.query, base, hot), c.spans);
    }
}

// The default snippet contains the query "ab" once; a caller that wants a row without a highlight
// passes a snippet that lacks it.
ChatSearchRowData searchRowData(qint64 timeMs, bool isFile, QString snippet = QStringLiteral("Meet at the ab cafe")) {
    return {.title = QStringLiteral("Alice"), .timeMs = timeMs, .isFile = isFile, .snippet = std::move(snippet),
            .query = QStringLiteral("ab")};
}

TEST(ChatSearchMessageRow, shows_the_time_only_when_known_and_reports_taps) {
    SearchRowsFixture fixture;
    const qint64 now = fixture.scheduler->nowMs();
    int taps = 0;
    // Time 0 stands for an unknown time. The counter is declared before the row, so it outlives
    // the callback that refers to it.
    ChatSearchMessageRow unknown(fixture.container, searchRowData(0, false), [&] { ++taps; });
    ChatSearchMessageRow recent(fixture.container, searchRowData(now - 2 * 24 * 3600 * 1000LL, true), [] {});
    // The rows have no parent layout to size them, so each gets its width by hand and its height
    // from its own hint.
    for (ChatSearchMessageRow* row : {&unknown, &recent}) {
        row->resize(360, row->sizeHint().height());
        row->show();
    }
    test::frames(1);
    EXPECT_EQ(unknown.timeText(), "");
    EXPECT_FALSE(recent.timeText().isEmpty());

    // The click goes to the ink widget inside the row, as that is the part that takes the tap.
    QTest::mouseClick(unknown.ink(), Qt::LeftButton, Qt::NoModifier, unknown.ink()->rect().center());
    EXPECT_EQ(taps, 1);

    // A recycled row shows its new hit entirely, the time and the highlight included.
    recent.setData(searchRowData(0, false, QStringLiteral("no match here")));
    EXPECT_EQ(recent.timeText(), "");
    EXPECT_FALSE(recent.data().isFile);
    // With no "ab" in the new snippet a single plain run is left; a highlight kept from the old
    // hit would make it more.
    EXPECT_EQ(recent.snippet()->spans().size(), 1);
}

TEST(ChatSearchMessageRow, a_long_snippet_takes_two_lines_and_ends_in_an_ellipsis) {
    SearchRowsFixture fixture;
    const QString snippet = QStringLiteral("The ab plan: ") + QStringLiteral("we meet by the river and walk on ").repeated(6);
    ChatSearchMessageRow row(fixture.container, searchRowData(0, false, snippet), [] {});
    // The height of 10 is a placeholder. The real one depends on the width, because the snippet
    // wraps, and is asked for once the row is shown.
    row.resize(320, 10);
    row.show();
    ASSERT_TRUE(row.hasHeightForWidth());
    row.resize(320, row.heightForWidth(320));
    test::frames(1);
    const QStringList lines = row.snippet()->shownLines();
    ASSERT_EQ(lines.size(), 2);
    // U+2026 is the single ellipsis character, not three dots.
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026))) << lines[1].toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("The ab plan")));
    // The label must get at least the height it needs at its own width, otherwise the second line
    // would be cut off.
    EXPECT_GE(row.snippet()->height(), row.snippet()->heightForWidth(row.snippet()->width()));

    // A line break inside a snippet is shown as a space, so a short message of two lines takes one
    // line in the row.
    const QString shortSnippet = QStringLiteral("ab\nnext line");
    ChatSearchMessageRow oneLine(fixture.container, searchRowData(0, false, shortSnippet), [] {});
    oneLine.resize(320, 10);
    oneLine.show();
    test::frames(1);
    EXPECT_EQ(oneLine.snippet()->shownLines(), QStringList{QStringLiteral("ab next line")});
}

// Saves one picture per look to be judged by eye; nothing is compared here.
TEST(ChatSearchRows, gallery_in_every_look) {
    for (const test::KitLook& look : test::kKitLooks) {
        // Declared first in the loop body and so destroyed last: the look stays in force while the
        // widgets are built, painted and deleted.
        test::ScopedKitLook scoped(look);
        SearchRowsFixture fixture;
        const bool zh = look.language == QLocale::Chinese;
        const qint64 now = fixture.scheduler->nowMs();
        auto canvas = test::makeKitCanvas();
        // The canvas owns the layout and, through it, the widgets added below. The fixture is
        // declared before the canvas, so the container is still there when the rows go.
        auto* column = new QVBoxLayout(canvas.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(new ChatSearchSectionHeader(zh ? QStringLiteral("当前聊天") : QStringLiteral("This chat"),
                                                      &AppPalette::accent));
        column->addWidget(new ChatSearchSectionHeader(zh ? QStringLiteral("文本") : QStringLiteral("Text")));
        // An hour-old text hit whose query occurs several times, to show a snippet with more than
        // one highlight.
        column->addWidget(new ChatSearchMessageRow(
            fixture.container,
            {.title = zh ? QStringLiteral("王小明") : QStringLiteral("Alice Wong"), .timeMs = now - 3600 * 1000,
             .snippet = zh ? QStringLiteral("周五的发布计划已经定了，发布前请再检查一遍发布说明和截图，发布后通知大家。")
                           : QStringLiteral("The release plan for Friday is set; check the release notes and screenshots "
                                            "once more before the release, then tell everyone."),
             .query = zh ? QStringLiteral("发布") : QStringLiteral("release")},
            [] {}));
        column->addWidget(new ChatSearchSectionHeader(zh ? QStringLiteral("文件") : QStringLiteral("Files")));
        // A file hit with time 0, so it has no time text; the query "release" also has to find the
        // capitalised "Release" in the file name.
        column->addWidget(new ChatSearchMessageRow(
            fixture.container,
            {.title = zh ? QStringLiteral("产品组") : QStringLiteral("Product team"), .timeMs = 0, .isFile = true,
             .snippet = zh ? QStringLiteral("发布说明-v2.pdf") : QStringLiteral("Release-notes-v2.pdf"),
             .query = zh ? QStringLiteral("发布") : QStringLiteral("release")},
            [] {}));
        canvas->resize(380, 10);
        canvas->show();
        // The width is set first, then the height that the column needs at that width.
        canvas->resize(380, canvas->heightForWidth(380));
        test::frames(1);
        test::saveSnapshot(*canvas, QStringLiteral("chat_search_rows_%1").arg(QLatin1String(look.suffix)));
    }
}

}  // namespace
}  // namespace ostrel
