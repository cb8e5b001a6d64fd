#pragma once

// Files being fetched before the viewer opens them, by resolved address. The viewer that fetches
// comes later; until then nothing is fetched and the map stays empty.
#include "app/core/providers/upload_providers.h"
#include "app/framework/state/provider.h"

#include <QHash>
#include <QString>

namespace ostrel {

extern const Provider<QHash<QString, UploadProgress>> openFetchProgressProvider;

}  // namespace ostrel
