#pragma once

#include "app/core/network/ws/fragment/fragment.h"

#include <QString>
#include <optional>

namespace ostrel {

/// The preview card of a fetched page: its og: tags, else its title element. `finalUrl` (the
/// address that answered, after redirects) resolves a relative "og:image"; the card carries
/// `requestedUrl`, the address the user typed. None when the page has no title at all.
std::optional<LinkPreviewFragment> parseLinkPreviewHtml(const QString& html, const QString& finalUrl,
                                                        const QString& requestedUrl);

}  // namespace ostrel
