#pragma once

// The agent's "eyes": reads one to five web addresses into text a model can read, or into one
// sentence that says what happened. Pages that a plain fetch cannot read (script shells, sign-in
// walls, refusals of non-browsers) are tried in the renderer, and sign-in walls may offer the
// owner's door.
#include "app/features/local_agents/logic/channel/turn_tools.h"
#include "app/features/local_agents/logic/eyes/http_page_fetcher.h"
#include "app/features/local_agents/logic/eyes/page_renderer.h"

#include <QStringList>
#include <memory>

namespace ostrel {

struct PageReaderParts {
    std::shared_ptr<const HttpPageFetcher> fetcher;
    /// None: pages are never rendered.
    std::shared_ptr<PageRenderer> renderer;
    /// None: no host is rendered first and none is remembered.
    std::shared_ptr<RenderMemory> renderMemory;
    /// None: the owner is never asked to sign in.
    std::shared_ptr<PageDoor> door;
};

class HttpPageReader final : public TurnPageReader {
public:
    explicit HttpPageReader(PageReaderParts parts);

    /// Reads the addresses one after another. One address: its page, or McpToolError with its
    /// sentence. Several: a block per address sharing 16,000 characters, or McpToolError when none
    /// gave a page.
    QCoro::Task<QString> readAll(QStringList urls) override;

private:
    std::shared_ptr<const PageReaderParts> m_parts;
};

}  // namespace ostrel
