#pragma once

// Everything stored for one peer device: the ratchet state messages are sent on, the few earlier
// states that can still read messages the peer sent on them, and the identity keys first seen for
// the device. Its stored form is the current state's object with the extra keys
// "archived_states" and "peer_identity", each only when there is something to keep, so states
// stored before either existed read as a record without them.
#include "app/core/crypto/ratchet_state.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <optional>

namespace ostrel {

/// The identity keys a peer device was first seen with; later keys must match them.
struct PeerIdentity {
    QByteArray x25519;
    /// Empty while nothing the device sent itself proved its signing key (a session opened by a
    /// peer that sends no proof shows only the X25519 key).
    QByteArray ed25519;
    friend bool operator==(const PeerIdentity&, const PeerIdentity&) = default;
};

struct SessionRecord {
    /// Earlier states kept per peer device: enough for a peer that opened a session while one of
    /// ours was on its way, or that started again, to finish what it sent before.
    static constexpr qsizetype maxArchivedStates = 4;

    RatchetState current;
    /// Newest first.
    QList<RatchetState> archived;
    std::optional<PeerIdentity> peerIdentity;

    /// `next` becomes the state messages are sent on; the old current one is archived (the oldest
    /// archived state beyond the bound is dropped). The setup keys seen for this device move along,
    /// so a replayed session-opening message is still recognised.
    void replaceCurrent(RatchetState next);
    /// Archived state `index` becomes current again, the current one taking its place in the archive.
    void promote(qsizetype index);

    /// The peer's X25519 identity key: the pinned one, or for a record stored before pinning, the
    /// half of the session's associated data that is not `ourIdentityKey`.
    QByteArray peerIdentityKey(QByteArrayView ourIdentityKey) const;

    QByteArray serialize() const;
    /// Throws RatchetStateInvalid like RatchetState::deserialize, and for malformed extra keys.
    static SessionRecord deserialize(QByteArrayView bytes);

    friend bool operator==(const SessionRecord&, const SessionRecord&) = default;
};

}  // namespace ostrel
