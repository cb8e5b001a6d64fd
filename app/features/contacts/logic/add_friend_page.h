#pragma once

// The desktop add-friend page, which the chat list's "+" menu opens in a sheet. Its feature
// installs the builder; until then the provider is null and the menu entry only logs.
#include "app/framework/state/provider.h"

#include <memory>

class QWidget;

namespace ostrel {

class AddFriendPageBuilder {
public:
    virtual ~AddFriendPageBuilder() = default;
    virtual QWidget* buildDesktopAddFriendPage() = 0;
};

extern const Provider<std::shared_ptr<AddFriendPageBuilder>> addFriendPageBuilderProvider;

}  // namespace ostrel
