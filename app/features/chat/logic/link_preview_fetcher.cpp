/*
 * Downloads a page through a size-capped fetch on its own transport and passes the HTML to the
 * preview parser, turning every download failure into "no card".
 */
#include "app/features/chat/logic/link_preview_fetcher.h"

#include "app/core/network/capped_html_fetch.h"
#include "app/core/network/http_transport.h"
#include "app/features/chat/logic/link_preview_parser.h"
#include "app/framework/time/scheduler.h"

namespace ostrel {

LinkPreviewFetcher::LinkPreviewFetcher(std::shared_ptr<Scheduler> scheduler)
    : m_transport(std::make_unique<HttpTransport>(std::move(scheduler))) {}

// Defined here because the header only forward-declares HttpTransport, and unique_ptr needs the
// complete type to delete it.
LinkPreviewFetcher::~LinkPreviewFetcher() = default;

QCoro::Task<std::optional<LinkPreviewFragment>> LinkPreviewFetcher::fetch(QString url, CancelToken cancel) {
    std::optional<CappedHtmlPage> page;
    try {
        auto fetching = fetchCappedHtml(url, cancel, m_transport.get());
        page = co_await std::move(fetching);
    } catch (...) {
        co_return std::nullopt;
    }
    if (!page) co_return std::nullopt;
    co_return parseLinkPreviewHtml(page->html, page->uri.toString(), url);
}

}  // namespace ostrel
