#pragma once

// Installs the contacts pages where other features open them: the profile page of chat details
// and member lists, the "+" menu's add-friend page, and the avatar popover of moment cards; and
// gives the contacts pages what they open of the chat feature.
#include "app/framework/state/provider_base.h"

#include <vector>

namespace ostrel {

std::vector<Override> contactsPageOverrides();

}  // namespace ostrel
