#pragma once

// The page reader's renderer on the app's hidden mini browser.
#include "app/features/local_agents/logic/eyes/page_renderer.h"

#include <memory>

namespace ostrel {

class MiniBrowserService;

/// The script the renderer runs in each page: it lets the page settle, scrolls it, and hands back
/// its HTML without script bodies, styles, SVG and canvas, leaving it in the global
/// `__ostrelEyes` of its script world for a host that polls.
const QString& kPageRenderScript();

class MiniBrowserPageRenderer final : public PageRenderer {
public:
    /// A private renderer loads pages with none of the owner's sign-ins and keeps nothing.
    MiniBrowserPageRenderer(std::shared_ptr<MiniBrowserService> browser, bool privateProfile);

    /// Unavailable or failing browsers give their outcome; other errors pass on.
    QCoro::Task<RenderOutcome> render(QUrl url) override;

private:
    std::shared_ptr<MiniBrowserService> m_browser;
    bool m_private;
};

}  // namespace ostrel
