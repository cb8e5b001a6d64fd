/*
 * Draws fresh random bytes on each call and hex-encodes them as text.
 */
#include "app/features/local_agents/logic/mcp/mcp_token.h"

#include "app/core/utils/secure_random.h"

namespace ostrel {

QString mintMcpToken() { return QString::fromLatin1(secureRandomBytes(20).toHex()); }

}  // namespace ostrel
