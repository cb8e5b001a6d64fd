#pragma once

// A keep-alive HTTP client on a blocking socket for the loopback servers' benchmarks: it runs on
// its own thread, outside the server's event loop, so only the server's time is measured.
#include <QByteArray>
#include <QElapsedTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace ostrel::bench {

/// Sends `count` copies of `request` one after the other on one connection and records each
/// round trip in milliseconds. False when the server stopped answering or answered other than 200.
inline bool runLoopbackClient(quint16 port, const QByteArray& request, int count, std::vector<double>& latencies) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    QByteArray pending;
    char buffer[65536];
    for (int i = 0; ok && i < count; ++i) {
        QElapsedTimer timer;
        timer.start();
        ok = ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size();
        qsizetype needed = -1;
        while (ok) {
            const qsizetype end = pending.indexOf("\r\n\r\n");
            if (needed < 0 && end >= 0) {
                const qsizetype at = pending.toLower().indexOf("content-length: ");
                needed = end + 4 + pending.mid(at + 16, pending.indexOf("\r\n", at) - at - 16).toLongLong();
            }
            if (needed >= 0 && pending.size() >= needed) {
                ok = pending.startsWith("HTTP/1.1 200");
                pending.remove(0, needed);
                break;
            }
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            ok = got > 0;
            if (ok) pending.append(buffer, got);
        }
        latencies.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    ::close(fd);
    return ok;
}

}  // namespace ostrel::bench
