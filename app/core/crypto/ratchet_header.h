#pragma once

#include <QByteArray>

namespace ostrel {

/// The header of one ratchet message: the sender's current ratchet public key, the length of its
/// previous sending chain and the message's index in the current one. Its canonical bytes are
/// bound into the message's associated data, so both sides must produce them identically.
struct RatchetHeaderBytes {
    QByteArray dh;
    qint64 pn = 0;
    qint64 n = 0;

    /// The compact JSON text {"dh":"<standard Base64>","pn":<pn>,"n":<n>}, keys in this order.
    QByteArray asBytes() const;

    friend bool operator==(const RatchetHeaderBytes&, const RatchetHeaderBytes&) = default;
};

}  // namespace ostrel
