#include "app/features/downloads/logic/download_badge_providers.h"

namespace ostrel {

const Provider<int> downloadingCountProvider(QStringLiteral("downloadingCountProvider"), [](Ref&) { return 0; });
const Provider<bool> downloadsUnseenProvider(QStringLiteral("downloadsUnseenProvider"), [](Ref&) { return false; });

}  // namespace ostrel
