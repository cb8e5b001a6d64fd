#include "app/core/crypto/ratchet_header.h"

#include <charconv>

namespace ostrel {

namespace {

void appendHeaderCounter(QByteArray& out, qint64 value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end - text);
}

}  // namespace

QByteArray RatchetHeaderBytes::asBytes() const {
    // Written by hand: the bytes must not depend on a JSON library's formatting choices. Sized once
    // for the longest counters, since both sides build it for every message.
    const QByteArray key = dh.toBase64();
    QByteArray out;
    out.reserve(key.size() + 64);
    out.append("{\"dh\":\"").append(key).append("\",\"pn\":");
    appendHeaderCounter(out, pn);
    out.append(",\"n\":");
    appendHeaderCounter(out, n);
    out.append('}');
    return out;
}

}  // namespace ostrel
