/*
 * Turns warnings and errors into one to three console lines. The four public overloads differ in
 * level and in how the error arrives: an exception pointer is first reduced to text, and all of
 * them end in the same private writer.
 */
#include "app/framework/logging/logger.h"

#include "app/framework/errors/app_exception.h"

#include <QDebug>

namespace ostrel {

namespace {
QString errorText(std::exception_ptr error) { return error ? describeException(error) : QString(); }
}  // namespace

void Logger::w(const QString& message, std::exception_ptr error, const QString& stack) const {
    write('W', message, errorText(error), stack);
}

void Logger::e(const QString& message, std::exception_ptr error, const QString& stack) const {
    write('E', message, errorText(error), stack);
}

void Logger::w(const QString& message, const QString& error, const QString& stack) const {
    write('W', message, error, stack);
}

void Logger::e(const QString& message, const QString& error, const QString& stack) const {
    write('E', message, error, stack);
}

void Logger::write(char level, const QString& message, const QString& error, const QString& stack) const {
    qDebug().noquote() << (QLatin1Char('[') + m_tag + QStringLiteral("] ") + QLatin1Char(level) + QLatin1Char(' ') + message);
    // Absence is tested with isNull, not isEmpty: QString() prints nothing, while a non-null ""
    // still prints a bare "  err: " line.
    if (!error.isNull()) qDebug().noquote() << (QStringLiteral("  err: ") + error);
    if (!stack.isNull()) qDebug().noquote() << (QStringLiteral("  ") + stack);
}

}  // namespace ostrel
