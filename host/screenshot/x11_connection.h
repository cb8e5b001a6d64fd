#pragma once

#include <QGuiApplication>
#include <xcb/xcb.h>

namespace ostrel::host {

/// The X server connection of the running application, or null off X11 (Wayland, offscreen).
inline xcb_connection_t* x11Connection() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

}  // namespace ostrel::host
