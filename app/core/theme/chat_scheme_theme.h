#pragma once

#include "app/core/theme/app_theme.h"
#include "app/core/theme/chat_color_scheme.h"

#include <memory>

namespace ostrel {

/// `theme` with the chat room's palette roles taken from `scheme`: bubbles, canvas, selection,
/// links and bubble meta text; both bubble borders become the palette's hairline. A null theme,
/// or a scheme without roles for the theme's brightness, gives `theme` back unchanged.
///
/// Results are remembered, one per base theme until the scheme changes, so rebuilding with the
/// same theme and scheme yields the identical object and pointer comparisons see no change.
/// UI thread only.
std::shared_ptr<const AppTheme> themeWithChatScheme(const std::shared_ptr<const AppTheme>& theme,
                                                    const ChatColorScheme& scheme);

}  // namespace ostrel
