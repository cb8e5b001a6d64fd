#include "app/features/viewer/logic/tessly_agent_page.h"

namespace ostrel {

const Provider<TesslyAgentPageFactory> tesslyAgentPageProvider{QStringLiteral("tesslyAgentPageProvider"),
                                                               [](Ref&) { return TesslyAgentPageFactory(); }};

}  // namespace ostrel
