#include "app/core/crypto/ratchet_header.h"

namespace ostrel {

QByteArray RatchetHeaderBytes::asBytes() const {
    // Written by hand: the bytes must not depend on a JSON library's formatting choices.
    QByteArray out;
    out.reserve(64);
    out.append("{\"dh\":\"").append(dh.toBase64()).append("\",\"pn\":").append(QByteArray::number(pn));
    out.append(",\"n\":").append(QByteArray::number(n)).append('}');
    return out;
}

}  // namespace ostrel
