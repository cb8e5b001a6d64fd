/*
 * Defines the provider, whose factory returns a null pointer that readers must check first.
 */
#include "app/core/services/glimlet/glimlet_windows.h"

namespace ostrel {

const Provider<std::shared_ptr<GlimletWindows>> glimletWindowsProvider{
    QStringLiteral("glimletWindowsProvider"), [](Ref&) { return std::shared_ptr<GlimletWindows>(); }};

}  // namespace ostrel
