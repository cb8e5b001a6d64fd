#pragma once

#include "app/core/network/cancel_token.h"
#include "app/core/network/ws/fragment/fragment.h"

#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class HttpTransport;
class Scheduler;

/// Fetches a page with the capped page fetch and turns it into a preview card. Owns its own HTTP
/// client, so previews never share connections or settings with the REST client.
class LinkPreviewFetcher {
public:
    explicit LinkPreviewFetcher(std::shared_ptr<Scheduler> scheduler);
    virtual ~LinkPreviewFetcher();

    /// The card of the page at `url`, or none for no page, no title, or any failure.
    virtual QCoro::Task<std::optional<LinkPreviewFragment>> fetch(QString url, CancelToken cancel);

    HttpTransport& transport() { return *m_transport; }

private:
    std::unique_ptr<HttpTransport> m_transport;
};

}  // namespace ostrel
