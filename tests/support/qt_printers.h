/*
 * Lets GoogleTest print Qt values in failure messages by overloads it picks by argument type.
 */
#pragma once

// Readable GoogleTest output for Qt values. Precompiled into every test executable.
#include <QByteArray>
#include <QDebug>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <ostream>

inline void PrintTo(const QString& value, std::ostream* os) { *os << '"' << value.toStdString() << '"'; }
inline void PrintTo(const QByteArray& value, std::ostream* os) { *os << '"' << value.toStdString() << '"'; }
inline void PrintTo(const QStringList& value, std::ostream* os) {
    *os << '[';
    // The separator goes before each element but the first, so a and b print as ["a", "b"] and an
    // empty list as [].
    for (qsizetype i = 0; i < value.size(); ++i) *os << (i ? ", " : "") << '"' << value[i].toStdString() << '"';
    *os << ']';
}
inline void PrintTo(const QVariant& value, std::ostream* os) {
    QString text;
    QDebug(&text) << value;
    *os << text.toStdString();
}
