// The build's update settings (CMake: OSTREL_UPDATE_PUBLIC_KEY, OSTREL_UPDATE_MIRROR_BASE), kept in
// this one file so changing them rebuilds nothing else.
#include "app/features/appversion/logic/desktop_updater.h"

#ifndef OSTREL_UPDATE_PUBLIC_KEY
#define OSTREL_UPDATE_PUBLIC_KEY ""
#endif
#ifndef OSTREL_UPDATE_MIRROR_BASE
#define OSTREL_UPDATE_MIRROR_BASE ""
#endif

namespace ostrel {

QByteArray builtInUpdatePublicKey() {
    const QByteArray configured = QByteArrayLiteral(OSTREL_UPDATE_PUBLIC_KEY).trimmed();
    // Hex (64 digits) or base64 of the 32 key bytes.
    if (configured.size() == 64) return QByteArray::fromHex(configured);
    return QByteArray::fromBase64(configured);
}

QString builtInUpdateMirrorBase() { return QStringLiteral(OSTREL_UPDATE_MIRROR_BASE); }

}  // namespace ostrel
