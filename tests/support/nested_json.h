#pragma once

// Frames that nest deep, for the tests of the JSON nesting limit on both ends of "/ws".
#include "app/framework/json/json.h"

#include <QByteArray>
#include <QString>

namespace ostrel::test {

/// The text of a frame whose whole JSON nests `levels` deep (3 or more): `payload` gains a member
/// "deep" of arrays nested in one another (the frame is level 1, its payload level 2).
inline QString nestedFrameText(const QString& event, const Json& payload, int levels, const QString& traceId) {
    QByteArray fields = dumpJson(payload);
    fields.chop(1);
    if (fields.size() > 1) fields += ',';
    const int arrays = levels - 2;
    fields += "\"deep\":" + QByteArray(arrays, '[') + QByteArray(arrays, ']') + '}';
    return QString::fromUtf8("{\"version\":\"2\",\"event\":\"" + event.toUtf8() + "\",\"trace_id\":\"" +
                             traceId.toUtf8() + "\",\"emitted_at\":1,\"payload\":" + fields + '}');
}

}  // namespace ostrel::test
