/*
 * Formats the failures of the preference stores as one debug line; the exception overload turns
 * its exception into text and calls the other.
 */
#include "app/core/services/prefs/prefs_debug_line.h"

#include "app/framework/errors/app_exception.h"

#include <QDebug>

namespace ostrel {

void printPrefsFailure(const QString& tag, const QString& action, const QString& subject, const QString& error) {
    // Joined into one string first, so QDebug puts no spaces between the parts.
    qDebug().noquote() << QLatin1Char('[') + tag + QStringLiteral("] ") + action + QStringLiteral(" failed for ") +
                              subject + QStringLiteral(": ") + error;
}

void printPrefsFailure(const QString& tag, const QString& action, const QString& subject, std::exception_ptr error) {
    printPrefsFailure(tag, action, subject, describeException(error));
}

}  // namespace ostrel
