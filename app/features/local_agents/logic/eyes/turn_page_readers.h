#pragma once

// Each turn's page reader as the agent's connection builds it. The owner's signed-in sessions in
// the app's browser are the owner's: only a turn in the owner's direct conversation with the agent
// (wake turns run there) renders with them and may ask the owner to open a door. Every other turn,
// in a group or in someone else's direct chat, renders in a private profile and is never offered
// a door.
#include "app/features/local_agents/logic/channel/turn_tools.h"

#include <memory>

namespace ostrel {

class HttpPageFetcher;
class MiniBrowserService;
class RenderMemory;
class SharedPreferencesDoorMemory;

struct TurnPageReaderParts {
    std::shared_ptr<const HttpPageFetcher> fetcher;
    /// None: pages are never rendered and no door is offered.
    std::shared_ptr<MiniBrowserService> browser;
    std::shared_ptr<RenderMemory> renderMemory;
    std::shared_ptr<SharedPreferencesDoorMemory> doorMemory;
};

TurnPageReaderFactory makeTurnPageReaders(TurnPageReaderParts parts);

}  // namespace ostrel
