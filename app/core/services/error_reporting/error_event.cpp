/*
 * Filters error events before they are sent. configureSentryOptions installs beforeSendHook, which
 * drops known noise, lowers other known cases to "info" and passes the rest on for path masking.
 * Recognition reads exception values and, for one case, stack frames; masking rewrites the event's
 * message, frame paths and functions, and breadcrumb messages. The file also words the one-line
 * summary of a fatal signal report.
 */
#include "app/core/services/error_reporting/error_event.h"

#include <QDir>
#include <QRegularExpression>

namespace ostrel {

namespace {

/// Whether any exception's value (absent counts as empty) holds every one of `needles`.
bool anyExceptionValueHas(const ErrorEvent& event, std::initializer_list<const char*> needles) {
    if (!event.exceptions) return false;
    for (const ErrorException& exception : *event.exceptions) {
        const QString value = exception.value.value_or(QString());
        // All needles must occur in the same value, with matching case; two needles spread over
        // two exceptions do not count.
        bool all = true;
        for (const char* needle : needles) all = all && value.contains(QLatin1String(needle));
        if (all) return true;
    }
    return false;
}

// The null check text alone is too general, so one frame of the same exception must also match by
// both file and function.
bool isSelectionNullCheck(const ErrorEvent& event) {
    if (!event.exceptions) return false;
    for (const ErrorException& exception : *event.exceptions) {
        if (!exception.value.value_or(QString()).contains(QLatin1String("Null check operator used on a null value")))
            continue;
        if (!exception.frames) continue;
        for (const ErrorStackFrame& frame : *exception.frames) {
            if (frame.fileName.value_or(QString()).contains(QLatin1String("selectable_region")) &&
                frame.function.value_or(QString())
                    .contains(QLatin1String("MultiSelectableSelectionContainerDelegate._adjustSelection")))
                return true;
        }
    }
    return false;
}

// Each call is an alternative, while the texts inside one call must occur together.
bool isDiscardableNoise(const ErrorEvent& event) {
    return anyExceptionValueHas(event, {"Failed to load font with url"}) ||
           anyExceptionValueHas(event, {"Clipboard error", "Unable to open clipboard"}) ||
           anyExceptionValueHas(event, {"Failed host lookup"}) ||
           anyExceptionValueHas(event, {"Connection terminated during handshake"}) ||
           anyExceptionValueHas(event, {"ClientException with SocketException"}) ||
           anyExceptionValueHas(event, {"A RenderFlex overflowed by"}) ||
           anyExceptionValueHas(event, {"WebSettingsWrapper cannot be cast to", "ContentSettingsAdapter"});
}

bool isNonActionableNoise(const ErrorEvent& event) {
    // A 404 counts only together with "media.", whereas a 503 is enough by itself.
    return anyExceptionValueHas(event, {"Invalid statusCode: 404", "media."}) ||
           anyExceptionValueHas(event, {"HTTP Client Error with status code: 503"}) || isSelectionNullCheck(event);
}

// Masks in two passes: the given home folder first, wherever it lies, then any user folder under
// /Users/ or /home/. A home of "/srv/people/sam" is thus covered too and becomes
// "/srv/people/<user>/".
class PathMask {
public:
    explicit PathMask(const QString& home) {
        const QString trimmed = QDir::cleanPath(home);
        const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
        // Only a home folder with a name of its own below a parent ("/" itself masks nothing).
        if (!home.isEmpty() && slash >= 0 && slash + 1 < trimmed.size()) {
            // For "/home/sam" the last slash is at 5, so the masked form is "/home/" plus
            // "<user>/". The closing slash keeps "/home/samuel/" from matching as this home.
            m_home = trimmed + QLatin1Char('/');
            m_maskedHome = trimmed.left(slash + 1) + QStringLiteral("<user>/");
        }
    }

    QString apply(const QString& text) const {
        static const QRegularExpression usersPath(QStringLiteral("(/Users/|/home/)[^/]+(/)"));
        QString masked = text;
        if (!m_home.isEmpty()) masked.replace(m_home, m_maskedHome);
        // Text masked by the first pass may match again, but "<user>" is replaced by itself, so
        // the result stays the same.
        masked.replace(usersPath, QStringLiteral("\\1<user>\\2"));
        return masked;
    }

    void applyTo(std::optional<QString>& field) const {
        if (field) *field = apply(*field);
    }

private:
    QString m_home;
    QString m_maskedHome;
};

}  // namespace

void configureSentryOptions(ErrorReportingOptions& options, const QString& release) {
    options.release = release;
    options.environment = QStringLiteral("prod");
    options.beforeSend = [](ErrorEvent event) { return beforeSendHook(std::move(event)); };
    options.appHangTimeout = std::chrono::seconds(5);
}

std::optional<ErrorEvent> beforeSendHook(ErrorEvent event) {
    // Noise is tested before masking, so the texts are compared as they were reported, and a
    // dropped event costs no masking.
    if (isDiscardableNoise(event)) return std::nullopt;
    // Still sent, only with a lower level.
    if (isNonActionableNoise(event)) event.level = QStringLiteral("info");
    return beforeSendStripPII(std::move(event));
}

// With an empty home only the general /Users/ and /home/ pattern applies.
ErrorEvent beforeSendStripPII(ErrorEvent event, const QString& home) {
    const PathMask mask(home);
    mask.applyTo(event.message);
    if (event.exceptions) {
        for (ErrorException& exception : *event.exceptions) {
            if (!exception.frames) continue;
            for (ErrorStackFrame& frame : *exception.frames) {
                mask.applyTo(frame.absPath);
                mask.applyTo(frame.fileName);
                // Traces taken from text keep each whole line, paths included, in the function.
                mask.applyTo(frame.function);
            }
        }
    }
    if (event.breadcrumbs) {
        for (ErrorBreadcrumb& crumb : *event.breadcrumbs) mask.applyTo(crumb.message);
    }
    return event;
}

ErrorEvent beforeSendStripPII(ErrorEvent event) { return beforeSendStripPII(std::move(event), QDir::homePath()); }

// Empty parts are left out: signal 11 at 0x10 without a route reads "SIGSEGV (11) at 0x10".
QString FatalSignalReport::summary() const {
    QString text = signalName + QStringLiteral(" (") + QString::number(signal) + QLatin1Char(')');
    if (!address.isEmpty()) text += QStringLiteral(" at ") + address;
    if (!route.isEmpty()) text += QStringLiteral(" on ") + route;
    return text;
}

}  // namespace ostrel
