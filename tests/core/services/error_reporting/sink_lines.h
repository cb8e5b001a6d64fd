#pragma once
// The JSON lines a local error reporter wrote to its file, in order; none when there is no file.
#include "app/framework/json/json.h"

#include <QFile>
#include <QList>

namespace ostrel::test {

inline QList<Json> sinkLines(const QString& path) {
    QFile file(path);
    QList<Json> lines;
    if (!file.open(QIODevice::ReadOnly)) return lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty()) lines.push_back(*parseJson(line));
    return lines;
}

}  // namespace ostrel::test
