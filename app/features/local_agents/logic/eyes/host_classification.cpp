/*
 * Sorts addresses into the kinds a fetch must not reach, by comparing their leading bits with
 * fixed ranges. A URL is checked for scheme and localhost names, then a literal host goes to the
 * same address check that resolved addresses get. IPv6 addresses that carry an IPv4 one are judged
 * by the IPv4 ranges.
 */
#include "app/features/local_agents/logic/eyes/host_classification.h"

namespace ostrel {

namespace {

HostBlock classifyIpv4(quint32 address) {
    const int a = int(address >> 24);
    const int b = int((address >> 16) & 0xFF);
    if (a == 127 || a == 0) return HostBlock::loopback;
    if (a == 10) return HostBlock::privateNetwork;
    if (a == 172 && b >= 16 && b <= 31) return HostBlock::privateNetwork;
    if (a == 192 && b == 168) return HostBlock::privateNetwork;
    if (a == 169 && b == 254) return HostBlock::linkLocal;
    if (a == 100 && b >= 64 && b <= 127) return HostBlock::privateNetwork;
    return HostBlock::none;
}

HostBlock classifyIpv6(const Q_IPV6ADDR& bytes) {
    bool leadingZeros = true;
    for (int i = 0; i < 15; ++i) leadingZeros = leadingZeros && bytes[i] == 0;
    if (leadingZeros && (bytes[15] == 0 || bytes[15] == 1)) return HostBlock::loopback;

    bool mappedPrefix = true;
    for (int i = 0; i < 10; ++i) mappedPrefix = mappedPrefix && bytes[i] == 0;
    if (mappedPrefix && bytes[10] == 0xFF && bytes[11] == 0xFF) {
        return classifyIpv4(quint32(bytes[12]) << 24 | quint32(bytes[13]) << 16 | quint32(bytes[14]) << 8 |
                            quint32(bytes[15]));
    }
    if ((bytes[0] & 0xFE) == 0xFC) return HostBlock::privateNetwork;
    // The mask keeps the top two bits of the second byte, so fe80 to febf match.
    if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) return HostBlock::linkLocal;
    return HostBlock::none;
}

}  // namespace

HostBlock classifyAddress(const QHostAddress& address) {
    switch (address.protocol()) {
    case QAbstractSocket::IPv4Protocol: return classifyIpv4(address.toIPv4Address());
    case QAbstractSocket::IPv6Protocol: return classifyIpv6(address.toIPv6Address());
    default: return HostBlock::privateNetwork;
    }
}

HostBlock classifyFetchHost(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return HostBlock::badScheme;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"))) return HostBlock::loopback;
    QString literal = host;
    if (literal.startsWith(QLatin1Char('[')) && literal.endsWith(QLatin1Char(']'))) literal = literal.mid(1, literal.size() - 2);
    QHostAddress address;
    if (!address.setAddress(literal)) return HostBlock::none;
    return classifyAddress(address);
}

}  // namespace ostrel
