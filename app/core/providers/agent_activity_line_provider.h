#pragma once

// The line under a direct chat's title while the peer, a local agent of this computer, runs a
// command. The local agents feature builds it and app/main installs the builder, so the chat
// pages reach it without including that feature; without a builder the title shows its own status.
#include "app/framework/state/provider.h"

#include <QString>
#include <functional>

class QWidget;

namespace ostrel {

class ProviderContainer;

/// A line for the chat peer `peerUserId`; `onShowing(true)` when it has something to show (the
/// header then hides its own status), `onShowing(false)` when it has nothing again.
using AgentActivityLineBuilder = std::function<QWidget*(ProviderContainer& container, const QString& peerUserId,
                                                        std::function<void(bool showing)> onShowing, QWidget* parent)>;

extern const Provider<AgentActivityLineBuilder> agentActivityLineBuilderProvider;

}  // namespace ostrel
