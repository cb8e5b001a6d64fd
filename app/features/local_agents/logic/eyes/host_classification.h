#pragma once

// Which addresses a fetch on the agent's behalf must never reach. Anyone in a chat can hand the
// agent an address, so loopback, private and link-local targets are refused: they would let a
// message read this computer's or its network's services.
#include <QHostAddress>
#include <QUrl>

namespace ostrel {

enum class HostBlock { none, badScheme, loopback, privateNetwork, linkLocal };

/// Judges the URL alone: its scheme, "localhost" names and literal addresses. Other host names
/// are not resolved here (none); resolveAndPin judges what they resolve to.
HostBlock classifyFetchHost(const QUrl& url);

/// Judges one IP address; anything that is neither IPv4 nor IPv6 counts as private.
HostBlock classifyAddress(const QHostAddress& address);

}  // namespace ostrel
