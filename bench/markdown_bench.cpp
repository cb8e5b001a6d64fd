// Markdown in a 760 px bubble: parsing and laying out a 4,000-character agent reply with a table
// and two fenced code blocks, and a streamed reply redrawn after each of 400 deltas.
#include "app/core/text/inline_syntaxes.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/markdown/markdown_document.h"
#include "app/core/widgets/markdown/markdown_view.h"
#include "app/features/chat/presentation/desktop_code_block.h"
#include "app/framework/state/provider_container.h"
#include "bench/bench_main.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <benchmark/benchmark.h>

namespace {

// Times the path from Markdown text to a view with final geometry, once for a finished reply and
// once for a reply that grows. Both benchmarks take their text from agentReply() and their
// syntaxes, style sheet and code block builder from MarkdownBench, and both finish each update
// with layOut(), which does at once the work an event loop would otherwise do later. The first
// builds a new view each time, while the second keeps one view and replaces its document.
constexpr int kBubbleWidth = 760;
constexpr int kDeltas = 400;

QString agentReply() {
    QString text = QStringLiteral(
        "## Build report\n\n"
        "I looked at the **failing tests** and the `release` branch. The short version: two problems, both fixed in "
        "the branch `fix/timeouts`, see https://ci.example.com/runs/4821 for the run. Reply with `/approve allow-once` "
        "to merge, or run /status for the queue.\n\n"
        "| Suite | Before | After | Notes |\n"
        "|:------|-------:|------:|-------|\n"
        "| unit | 412 passed, 3 failed | 415 passed | flaky timer test replaced by fake time |\n"
        "| widgets | 188 passed | 188 passed | screenshots unchanged |\n"
        "| e2e | 41 passed, 2 failed | 43 passed | the service now answers the retry |\n"
        "| bench | n/a | n/a | figures below |\n\n"
        "### What changed\n\n"
        "1. The retry waits on the *scheduler* instead of a real timer, so tests step it.\n"
        "2. The upload keeps its part number across a reconnect.\n"
        "3. Logs name the request id:\n"
        "   - before: `upload failed`\n"
        "   - after: `upload 7f3a failed at part 3/8`\n\n"
        "```python\n"
        "def retry(task, attempts=3, delay=0.5):\n"
        "    for attempt in range(attempts):\n"
        "        try:\n"
        "            return task()\n"
        "        except TimeoutError as error:\n"
        "            log.warning(\"attempt %d failed: %s\", attempt, error)\n"
        "            sleep(delay * 2 ** attempt)\n"
        "    raise RuntimeError(\"gave up\")\n"
        "```\n\n"
        "> The old code slept for real, which is why the test took 9 s and sometimes timed out on a busy runner.\n\n"
        "To try it yourself:\n\n"
        "```bash\n"
        "git fetch origin fix/timeouts\n"
        "git checkout fix/timeouts\n"
        "cmake --build build -j2 --target test_core_network\n"
        "QT_QPA_PLATFORM=offscreen build/tests/test_core_network --gtest_filter='Retry*'\n"
        "```\n\n");
    // Starts after the closed fence and a blank line, so it is a paragraph of its own, and the
    // trailing space lets repeated copies run on within it.
    const QString filler = QStringLiteral(
        "Next I will look at the **memory** figures: the transcript holds about `12 MB` after a day of use, "
        "most of it in decoded images, and https://docs.example.com/cache explains the limits. ");
    while (text.size() < 4000) text += filler;
    // The loop can overshoot by part of a filler; the cut brings the text to exactly 4,000
    // characters, even in the middle of a word or a code span.
    return text.left(4000);
}

struct MarkdownBench {
    // Declared before options, so it is destroyed after the builder that was made with it.
    ostrel::ProviderContainer container;
    ostrel::RendererUrlAutolinkSyntax url;
    ostrel::BacktickCommandSyntax backtick;
    ostrel::SlashCommandSyntax slash;
    // Points at the three members above, so they must be declared first, and a copy of this struct
    // would still point into the original.
    QList<const ostrel::InlineSyntax*> syntaxes{&url, &backtick, &slash};
    ostrel::MarkdownViewOptions options;

    MarkdownBench() {
        options.styleSheet = ostrel::proseMarkdownStyleSheet(ostrel::ThemeContext::instance().palette());
        options.builders.insert(QStringLiteral("pre"), ostrel::desktopCodeBlockBuilder(container));
    }

    // The height depends on the width, so it is asked for at 760 px before the resize. Activating
    // the layout places the children now instead of on a later event.
    static void layOut(ostrel::MarkdownView& view) {
        view.resize(kBubbleWidth, view.heightForWidth(kBubbleWidth));
        view.layout()->activate();
        // Widgets dropped with deleteLater() would otherwise pile up, since no event loop runs
        // between updates.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

void BM_ParseAndLayOutReply(benchmark::State& state) {
    MarkdownBench bench;
    const QString reply = agentReply();
    int height = 0;
    for (auto _ : state) {
        // Parsing, building and destroying the view all fall inside the timed loop.
        ostrel::MarkdownView view(ostrel::parseMarkdown(reply, bench.syntaxes), bench.options);
        MarkdownBench::layOut(view);
        height = view.height();
        benchmark::DoNotOptimize(height);
    }
    state.counters["chars"] = double(reply.size());
    // A changed height between two runs shows that they did not lay out the same thing.
    state.counters["height_px"] = double(height);
}
BENCHMARK(BM_ParseAndLayOutReply)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamedReply400Deltas(benchmark::State& state) {
    MarkdownBench bench;
    const QString reply = agentReply();
    for (auto _ : state) {
        // Each iteration starts from an empty view, so it repeats the same 400 updates.
        ostrel::MarkdownView view({}, bench.options);
        for (int delta = 1; delta <= kDeltas; ++delta) {
            // Multiplies before dividing, as delta / kDeltas alone would be 0 until the last step.
            // With 4,000 characters, delta 1 shows 10, delta 200 shows 2,000 and delta 400 the
            // whole reply. The prefix is parsed from its start each time and may end inside a
            // table or an open fence.
            const QString shown = reply.left(int(reply.size()) * delta / kDeltas);
            view.setDocument(ostrel::parseMarkdown(shown, bench.syntaxes));
            MarkdownBench::layOut(view);
        }
        benchmark::DoNotOptimize(view.height());
    }
    // Counts 400 updates for each iteration and divides by the time: 5 iterations in 2 s give
    // 1,000 updates per second.
    state.counters["updates"] = benchmark::Counter(kDeltas, benchmark::Counter::kIsIterationInvariantRate);
}
// The reported time covers all 400 updates, so 800 ms means 2 ms for each on average.
BENCHMARK(BM_StreamedReply400Deltas)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithWidgets(argc, argv); }
