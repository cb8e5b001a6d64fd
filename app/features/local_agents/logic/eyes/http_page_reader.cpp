/*
 * Turns addresses into text for the agent, or into a sentence saying why there is none. A page is
 * normally fetched over HTTP, reduced to its readable text and judged; a poor verdict or certain
 * error statuses lead to a second try in the browser, and sites remembered from earlier go to the
 * browser first. Both ways end in a ReaderPageOutcome, which readAll formats within a text budget.
 * Building a sentence can also ask the owner to open the site's door, so it should happen once per
 * page.
 */
#include "app/features/local_agents/logic/eyes/http_page_reader.h"

#include "app/features/local_agents/logic/eyes/eyes_sentences.h"
#include "app/features/local_agents/logic/eyes/link_denoising.h"
#include "app/features/local_agents/logic/eyes/page_formatting.h"
#include "app/features/local_agents/logic/eyes/page_judge.h"
#include "app/features/local_agents/logic/eyes/readable_extraction.h"

#include <algorithm>

namespace ostrel {

namespace {

using ReaderParts = std::shared_ptr<const PageReaderParts>;

/// One address's outcome: a page, or a sentence for the agent.
struct ReaderPageOutcome {
    // When this is set, problem stays empty; otherwise problem holds the sentence for the agent.
    std::optional<PageContent> content;
    QString problem;
};

struct ReaderRenderResult {
    PageVerdict verdict = PageVerdict::emptyShell;
    QUrl requestedUrl;
    /// Only for an `ok` verdict.
    std::optional<PageContent> content;
    /// The browser ended on an address a fetch may not reach.
    std::optional<HostBlock> refusedFinal;
};

const QString kReaderPrivateAddressSentence = QStringLiteral("That address is on a private network, so I won't open it.");

// The three network kinds share one sentence, so the agent is not told which of them applied.
QString readerBlockSentence(HostBlock block) {
    switch (block) {
    case HostBlock::badScheme: return QStringLiteral("That isn't a web address I can open.");
    case HostBlock::loopback:
    case HostBlock::privateNetwork:
    case HostBlock::linkLocal: return kReaderPrivateAddressSentence;
    case HostBlock::none: break;
    }
    return QStringLiteral("That page could not be opened.");
}

// These statuses earn a second try in the browser. Others, such as 404 or 500, keep the plain
// failure sentence.
bool rendersAfterRefusal(int status) {
    return status == 401 || status == 403 || status == 406 || status == 409 || status == 429 || status == 451 ||
           status == 503;
}

/// Asks for the door when this turn may, and says whether it did.
bool offerPageDoor(const ReaderParts& parts, const QUrl& url) {
    // The door is optional, and a missing one counts as not offered. The request goes out before
    // true is returned, so the sentence that says the owner was asked is built after the fact.
    if (!parts->door || !parts->door->offersDoor()) return false;
    parts->door->requestDoor(url);
    return true;
}

// afterRender tells whether the browser has had its try. An empty shell asks for the door only
// then; a login wall asks in both cases.
QString readerVerdictSentence(const ReaderParts& parts, PageVerdict verdict, const QUrl& url, bool afterRender) {
    switch (verdict) {
    case PageVerdict::loginWall: return loginWallSentence(url, offerPageDoor(parts, url));
    case PageVerdict::emptyShell:
        if (afterRender) return renderedShellSentence(url, offerPageDoor(parts, url));
        return QStringLiteral("I could only get an empty shell from that page — it needs a browser that runs its "
                              "scripts, or a sign-in I don't have. If it's important, a screenshot works.");
    case PageVerdict::ok: break;
    }
    return QStringLiteral("That page could not be read.");
}

/// Whether a page at `url` may be loaded: the same check as a fetch's, name resolved.
QCoro::Task<bool> renderTargetAdmitted(ReaderParts parts, QUrl url) {
    try {
        auto judging = parts->fetcher->judgeTarget(std::move(url));
        co_return co_await judging == HostBlock::none;
    } catch (const AppException&) {
        // A name that does not resolve is treated like a refused one: the browser is not sent
        // there.
        co_return false;
    }
}

// Returns nullopt when the browser gives nothing to judge: no renderer, a target that is not
// admitted, a failed render or a final host that does not resolve. Callers then fall back on the
// fetch or on what it already told them.
QCoro::Task<std::optional<ReaderRenderResult>> readerRenderPage(ReaderParts parts, QUrl url, std::optional<int> httpStatus) {
    // judgeTarget admits trusted origins by name, so this check comes first to keep localhost
    // names and private literals out of the browser even when their origin is trusted.
    if (!parts->renderer || classifyFetchHost(url) != HostBlock::none) co_return std::nullopt;
    auto admitting = renderTargetAdmitted(parts, url);
    if (!co_await admitting) co_return std::nullopt;
    auto rendering = parts->renderer->render(url);
    const RenderOutcome outcome = co_await rendering;
    const auto* rendered = std::get_if<RenderSuccess>(&outcome);
    if (!rendered) co_return std::nullopt;

    // The browser followed redirects of its own; where it ended is checked like a fetch's hop.
    const QUrl finalUrl = rendered->finalUrl;
    try {
        // This check comes after loading but before extraction, so text from a refused address
        // does not reach the agent.
        auto judging = parts->fetcher->judgeTarget(finalUrl);
        if (const HostBlock block = co_await judging; block != HostBlock::none)
            co_return ReaderRenderResult{PageVerdict::emptyShell, url, std::nullopt, block};
    } catch (const AppException&) {
        co_return std::nullopt;
    }
    const ExtractedPage page = extractReadable(rendered->html, finalUrl);
    ReaderRenderResult result;
    result.requestedUrl = url;
    result.verdict = judgePage(readableContentLength(page.text), finalUrl, rendered->html, url, httpStatus);
    if (result.verdict == PageVerdict::ok)
        result.content = PageContent{page.title, finalUrl, denoiseLinks(page.text), false};
    co_return result;
}

// refusedFinal has to be looked at before the verdict. Such a result carries emptyShell as a
// filler, which would otherwise ask the owner to open a door for the site.
ReaderPageOutcome readerResolveRender(const ReaderParts& parts, const ReaderRenderResult& result) {
    if (result.content) return ReaderPageOutcome{result.content, {}};
    if (result.refusedFinal) return ReaderPageOutcome{std::nullopt, readerBlockSentence(*result.refusedFinal)};
    return ReaderPageOutcome{std::nullopt, readerVerdictSentence(parts, result.verdict, result.requestedUrl, true)};
}

QCoro::Task<ReaderPageOutcome> readerAfterFetch(ReaderParts parts, FetchSuccess fetched, QUrl requestedUrl) {
    // Plain text skips extraction, has no title and is not tried in the browser, since there are
    // no scripts to run.
    const bool plainText = fetched.mimeType == QLatin1String("text/plain");
    const ExtractedPage page =
        plainText ? ExtractedPage{QString(), fetched.body.trimmed()} : extractReadable(fetched.body, fetched.finalUrl);
    const PageVerdict verdict = judgePage(readableContentLength(page.text), fetched.finalUrl,
                                          plainText ? QString() : fetched.body, requestedUrl, std::nullopt, plainText);
    if (verdict == PageVerdict::ok)
        co_return ReaderPageOutcome{PageContent{page.title, fetched.finalUrl, denoiseLinks(page.text), fetched.truncated}, {}};
    if (plainText) co_return ReaderPageOutcome{std::nullopt, QStringLiteral("That page came back empty.")};

    // The browser starts from the requested address, not from where the fetch ended. A render that
    // returns a result, even a login wall, makes the site render first next time, unless it ended
    // on a refused address.
    auto rendering = readerRenderPage(parts, requestedUrl, std::nullopt);
    const std::optional<ReaderRenderResult> rendered = co_await rendering;
    // Without a result from the browser, the verdict on the fetched page stands.
    if (!rendered) co_return ReaderPageOutcome{std::nullopt, readerVerdictSentence(parts, verdict, requestedUrl, false)};
    // A host whose pages ended in a refused address gains nothing from rendering first.
    if (parts->renderMemory && !rendered->refusedFinal) parts->renderMemory->remember(renderMemoryKey(requestedUrl));
    co_return readerResolveRender(parts, *rendered);
}

QCoro::Task<ReaderPageOutcome> readOnePage(ReaderParts parts, QString address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    // An address without a scheme counts as relative; it skips the browser and is left to the
    // fetcher to refuse.
    const bool parsed = url.isValid() && !url.isRelative();
    if (parsed && parts->renderMemory) {
        const QString key = renderMemoryKey(url);
        // For a remembered site a result from the browser is final, even when it is a problem. The
        // fetch below runs only if the browser gave none.
        if (!key.isEmpty() && parts->renderMemory->hosts().contains(key)) {
            auto rendering = readerRenderPage(parts, url, std::nullopt);
            if (const std::optional<ReaderRenderResult> rendered = co_await rendering)
                co_return readerResolveRender(parts, *rendered);
        }
    }

    auto fetching = parts->fetcher->fetch(address);
    FetchOutcome fetched = co_await fetching;
    if (const auto* blocked = std::get_if<FetchBlocked>(&fetched))
        co_return ReaderPageOutcome{std::nullopt, readerBlockSentence(blocked->block)};
    if (const auto* unsupported = std::get_if<FetchUnsupportedType>(&fetched))
        co_return ReaderPageOutcome{std::nullopt, QStringLiteral("That link is a ") + unsupported->mimeType +
                                                    QStringLiteral(", which I can't read as a page — I only read web "
                                                                   "pages and text.")};
    if (const auto* failed = std::get_if<FetchFailed>(&fetched)) {
        const QString sentence = QStringLiteral("I couldn't read that page — ") + failed->reason + QLatin1Char('.');
        // Timeouts and connection failures carry no status, so they are not tried in the browser.
        // The status goes along to help judge the rendered page.
        if (parsed && failed->httpStatus && rendersAfterRefusal(*failed->httpStatus)) {
            auto rendering = readerRenderPage(parts, url, failed->httpStatus);
            if (const std::optional<ReaderRenderResult> rendered = co_await rendering)
                co_return readerResolveRender(parts, *rendered);
        }
        co_return ReaderPageOutcome{std::nullopt, sentence};
    }
    FetchSuccess success = std::get<FetchSuccess>(std::move(fetched));
    const QUrl requestedUrl = parsed ? url : success.finalUrl;
    auto reading = readerAfterFetch(parts, std::move(success), requestedUrl);
    co_return co_await reading;
}

}  // namespace

// The parts sit behind a shared pointer so that a running read can hold them without the reader.
HttpPageReader::HttpPageReader(PageReaderParts parts)
    : m_parts(std::make_shared<const PageReaderParts>(std::move(parts))) {}

// A single address gets the whole page budget, and its problem is thrown as a tool error. Several
// addresses share a budget, and a problem with one becomes a block of text beside the others.
QCoro::Task<QString> HttpPageReader::readAll(QStringList urls) {
    // This copy lives in the coroutine's frame and keeps the parts alive if the reader is
    // destroyed while a read is suspended.
    const ReaderParts parts = m_parts;
    if (urls.size() == 1) {
        auto reading = readOnePage(parts, urls.first());
        const ReaderPageOutcome outcome = co_await reading;
        if (!outcome.content) throw McpToolError(outcome.problem);
        co_return formatPageContent(*outcome.content, kPageBudget);
    }

    QList<ReaderPageOutcome> outcomes;
    // Pages are read one after another, so outcomes keep the order of urls; the loop below pairs
    // the two by index.
    for (const QString& address : urls) {
        auto reading = readOnePage(parts, address);
        outcomes << co_await reading;
    }
    QList<int> demands;
    // One demand per address, zeros included, keeps the budgets aligned with the outcomes. A page
    // of 500 characters, a failed one and one longer than kPageBudget ask for 500, 0 and
    // kPageBudget.
    for (const ReaderPageOutcome& outcome : outcomes)
        demands << (outcome.content ? std::clamp(int(outcome.content->text.size()), 0, kPageBudget) : 0);
    const QList<int> budgets = allocateBudget(demands);
    QStringList blocks;
    bool anyContent = false;
    for (qsizetype i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i].content) {
            anyContent = true;
            blocks << formatPageContent(*outcomes[i].content, budgets[i]);
        } else {
            blocks << QStringLiteral("URL: ") + urls[i] + QLatin1Char('\n') + outcomes[i].problem;
        }
    }
    const QString joined = blocks.join(QStringLiteral("\n\n---\n\n"));
    // The call fails as a whole only when no page gave content, and the error then still lists the
    // problem of each address.
    if (!anyContent) throw McpToolError(joined);
    co_return joined;
}

}  // namespace ostrel
