#pragma once

// Small value helpers that several test folders share.
#include "app/framework/json/json.h"

#include <QByteArray>
#include <QColor>
#include <QString>

namespace ostrel::test {

/// A colour as upper-case AARRGGBB, so a failed comparison prints something readable.
inline QString hex(quint32 argb) { return QStringLiteral("%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper(); }
inline QString hex(const QColor& color) { return hex(color.rgba()); }

/// JSON written in the test itself, which is known to be well formed.
inline Json parse(const char* text) { return *parseJson(QByteArray(text)); }

}  // namespace ostrel::test
