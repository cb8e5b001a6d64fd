#pragma once

// The desktop create-group page, which the chat list's "+" menu opens in a sheet. The groups
// feature installs the builder; until then the provider is null and the menu entry only logs.
#include "app/framework/state/provider.h"

#include <memory>

class QWidget;

namespace ostrel {

class CreateGroupPageBuilder {
public:
    virtual ~CreateGroupPageBuilder() = default;
    virtual QWidget* buildDesktopCreateGroupPage() = 0;
};

extern const Provider<std::shared_ptr<CreateGroupPageBuilder>> createGroupPageBuilderProvider;

}  // namespace ostrel
