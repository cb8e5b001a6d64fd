/*
 * Writes each line as UTF-8 with one fwrite and flushes it, so piped output appears at once.
 */
#include "service/service_log.h"

#include <cstdio>

namespace ostrel::service {

void log(const QString& line) {
    const QByteArray text = QByteArrayLiteral("[service] ") + line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

}  // namespace ostrel::service
