// The page reader's text work on the pages agents read: extracting the readable text, judging the
// page and denoising its links, on a 200 KiB article and on a 2 MiB page (the fetch cap) full of
// navigation, comment threads and tables; and reading five 200 KiB pages from a loopback server
// through the whole reader (fetch, decode, extract, judge, denoise, format).
#include "app/features/local_agents/logic/eyes/http_page_reader.h"
#include "app/features/local_agents/logic/eyes/link_denoising.h"
#include "app/features/local_agents/logic/eyes/page_judge.h"
#include "app/features/local_agents/logic/eyes/readable_extraction.h"
#include "app/framework/async/run_task.h"
#include "app/framework/time/scheduler.h"
#include "bench/bench_main.h"
#include "tests/support/canned_http_server.h"

#include <benchmark/benchmark.h>

namespace {

using namespace ostrel;

const QUrl kBenchPageUrl(QStringLiteral("https://news.example/2026/05/a-long-story"));

/// An article of about `bytes`: headings, paragraphs with links, a list and a table now and then.
QString benchArticle(int bytes) {
    QString html = QStringLiteral("<html><head><title>A long story</title><script src=/app.js></script></head><body>"
                                  "<header><nav><a href=/>Home</a> <a href=/world>World</a></nav></header><article>");
    for (int section = 0; html.size() < bytes; ++section) {
        html += QStringLiteral("<h2>Part %1</h2>").arg(section);
        for (int p = 0; p < 4; ++p)
            html += QStringLiteral("<p>The committee met again on day %1 and, as <a href=\"/people/%2\">the chair</a> "
                                   "said, the <b>figures</b> were <i>not yet final</i>; see <a href=\"/docs/%1\">the "
                                   "report</a> for the tables and the methods used.</p>")
                        .arg(section)
                        .arg(p);
        html += QStringLiteral("<ul><li>First point</li><li>Second point <a href=\"/more\">more</a></li></ul>"
                               "<table><tr><th>Year</th><th>Value</th></tr><tr><td>2025</td><td>42</td></tr></table>");
    }
    return html + QStringLiteral("</article><footer>About us</footer></body></html>");
}

/// A 2 MiB page that is mostly page furniture: nested wrappers, comment threads whose "Reply" and
/// "Share" links repeat on every line, and a few article paragraphs.
QString benchHeavyPage(int bytes) {
    QString html = QStringLiteral("<html><head><title>Forum</title><script>var a=1;</script></head><body><main>");
    for (int thread = 0; html.size() < bytes; ++thread) {
        html += QStringLiteral("<div class=thread><div class=wrap><div class=inner><h3>Thread %1</h3>").arg(thread);
        for (int c = 0; c < 6; ++c)
            html += QStringLiteral("<div class=comment><p><a href=\"/u/%2\">user%2</a> wrote a comment number %1 with "
                                   "some words in it.</p><div class=actions><a href=\"/reply/%1/%2\">Reply</a> "
                                   "<a href=\"/share/%1/%2\">Share</a></div></div>")
                        .arg(thread)
                        .arg(c);
        html += QStringLiteral("<form><input name=q><button>Post</button></form></div></div></div>");
    }
    return html + QStringLiteral("</main></body></html>");
}

const QString& articlePage() {
    static const QString page = benchArticle(200 * 1024);
    return page;
}

const QString& heavyPage() {
    static const QString page = benchHeavyPage(2 * 1024 * 1024);
    return page;
}

const QString& pageFor(int which) { return which == 0 ? articlePage() : heavyPage(); }

void BM_ExtractReadable(benchmark::State& state) {
    const QString& html = pageFor(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(extractReadable(html, kBenchPageUrl));
    state.SetLabel(state.range(0) == 0 ? "200 KiB article" : "2 MiB page");
}
BENCHMARK(BM_ExtractReadable)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_JudgePage(benchmark::State& state) {
    const QString& html = pageFor(int(state.range(0)));
    const int length = readableContentLength(extractReadable(html, kBenchPageUrl).text);
    for (auto _ : state) {
        // A 403 with a long page makes the judge look through every link for a sign-in one.
        benchmark::DoNotOptimize(judgePage(length, kBenchPageUrl, html, kBenchPageUrl, 403));
        benchmark::DoNotOptimize(judgePage(length, kBenchPageUrl, html, kBenchPageUrl));
    }
    state.SetLabel(state.range(0) == 0 ? "200 KiB article" : "2 MiB page");
}
BENCHMARK(BM_JudgePage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DenoiseLinks(benchmark::State& state) {
    const QString text = extractReadable(pageFor(int(state.range(0))), kBenchPageUrl).text;
    for (auto _ : state) benchmark::DoNotOptimize(denoiseLinks(text));
    state.SetLabel(state.range(0) == 0 ? "200 KiB article" : "2 MiB page");
}
BENCHMARK(BM_DenoiseLinks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

/// The loopback server of the benchmark, reached under a made-up name.
class BenchLoopbackPolicy : public FetchHostPolicy {
public:
    explicit BenchLoopbackPolicy(int port) : m_port(port) {}
    bool trustsOrigin(const QUrl&) const override { return false; }
    HostBlock judgeAddress(const QHostAddress& address, int port) const override {
        return address == QHostAddress(QHostAddress::LocalHost) && port == m_port ? HostBlock::none
                                                                                  : classifyAddress(address);
    }

private:
    int m_port;
};

QCoro::Task<QList<QHostAddress>> benchResolve(QString) { co_return QList<QHostAddress>{QHostAddress(QHostAddress::LocalHost)}; }

void BM_ReadFivePages(benchmark::State& state) {
    const QByteArray body = articlePage().toUtf8();
    test::CannedHttpServer server([&body](const test::CannedRequest&) {
        return std::optional<test::CannedReply>(test::CannedReply{200, {{"Content-Type", "text/html; charset=utf-8"}}, body});
    });
    const auto scheduler = std::make_shared<QtScheduler>();
    const auto fetcher = std::make_shared<const HttpPageFetcher>(
        scheduler, std::make_shared<BenchLoopbackPolicy>(server.port()), [](QString host) { return benchResolve(host); });
    HttpPageReader reader(PageReaderParts{fetcher, nullptr, nullptr, nullptr});
    QStringList urls;
    for (int i = 0; i < 5; ++i) urls << QStringLiteral("http://pages.example:%1/page/%2").arg(server.port()).arg(i);
    for (auto _ : state) benchmark::DoNotOptimize(runTask(reader.readAll(urls), std::chrono::seconds(30)));
}
BENCHMARK(BM_ReadFivePages)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithEventLoop(argc, argv); }
