/*
 * Follows an error event from the filters to the file it ends in. Events built by hand go through
 * beforeSendHook, which drops noise or lowers its level, and beforeSendStripPII, which masks user
 * names in paths. LocalErrorReporting then writes to a sink in a temporary folder, and the tests
 * read its JSON lines back to see what got through. It records nothing until start() has run. The
 * last test sends a background failure through the process-wide uncaught-failure hook into the
 * same kind of sink.
 */
#include "app/core/services/error_reporting/error_event.h"
#include "app/core/services/error_reporting/local_error_reporting.h"

#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/run_task.h"
#include "app/framework/async/uncaught_failure_hook.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"
#include "tests/support/message_capture.h"
#include "tests/support/ui_helpers.h"
#include "tests/core/services/error_reporting/sink_lines.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Fills in a single exception, whose value is the text the filter matches on; the frames matter
// just to a predicate that also looks at the stack.
ErrorEvent eventWithValue(const QString& value, std::optional<QList<ErrorStackFrame>> frames = std::nullopt) {
    ErrorEvent event;
    event.exceptions = QList<ErrorException>{{QStringLiteral("Error"), value, std::move(frames)}};
    return event;
}

TEST(ErrorReportFilter, each_predicate_drops_or_lowers_its_noise) {
    struct Case {
        QString value;
        std::optional<QString> level;  // none: dropped
    };
    // Near misses stand beside the matches to keep the predicates narrow. A clipboard error that
    // is merely busy stays at error, and a 404 is lowered to info for media.example/1 but not for
    // /api.
    const Case cases[] = {
        {QStringLiteral("Failed to load font with url x"), std::nullopt},
        {QStringLiteral("Clipboard error: Unable to open clipboard"), std::nullopt},
        {QStringLiteral("Clipboard error: busy"), QStringLiteral("error")},
        {QStringLiteral("SocketException: Failed host lookup: 'api'"), std::nullopt},
        {QStringLiteral("Connection terminated during handshake"), std::nullopt},
        {QStringLiteral("ClientException with SocketException: reset"), std::nullopt},
        {QStringLiteral("A RenderFlex overflowed by 3 pixels"), std::nullopt},
        {QStringLiteral("WebSettingsWrapper cannot be cast to ContentSettingsAdapter"), std::nullopt},
        {QStringLiteral("WebSettingsWrapper cannot be cast to X"), QStringLiteral("error")},
        {QStringLiteral("Invalid statusCode: 404 for media.example/1"), QStringLiteral("info")},
        {QStringLiteral("Invalid statusCode: 404 for /api"), QStringLiteral("error")},
        {QStringLiteral("HTTP Client Error with status code: 503"), QStringLiteral("info")},
        {QStringLiteral("Null check operator used on a null value"), QStringLiteral("error")},
        {QStringLiteral("something else"), QStringLiteral("error")},
    };
    for (const Case& c : cases) {
        const std::optional<ErrorEvent> kept = beforeSendHook(eventWithValue(c.value));
        // Has to be the fatal form: if an event were kept where a drop is expected, the next line
        // would read an empty level.
        ASSERT_EQ(kept.has_value(), c.level.has_value()) << qPrintable(c.value);
        if (kept) EXPECT_EQ(kept->level, *c.level) << qPrintable(c.value);
    }
    // In the table above the same null-check text stays at error without frames. With this frame
    // from the selection code it is lowered to info, so the predicate needs both the text and the
    // stack.
    const ErrorStackFrame selection{std::nullopt, QStringLiteral("widgets/selectable_region.dart"),
                                    QStringLiteral("MultiSelectableSelectionContainerDelegate._adjustSelection")};
    EXPECT_EQ(beforeSendHook(eventWithValue(QStringLiteral("Null check operator used on a null value"),
                                            QList<ErrorStackFrame>{selection}))
                  ->level,
              QStringLiteral("info"));
    // As an exception value this text would drop the event; as the message it must not.
    ErrorEvent noExceptions;
    noExceptions.message = QStringLiteral("Failed host lookup");
    EXPECT_TRUE(beforeSendHook(noExceptions).has_value()) << "only exception values are tested";
}

TEST(ErrorReportFilter, masks_user_names_in_paths_and_leaves_the_rest) {
    // This home lies outside /home and /Users, so its user name can be masked only by way of the
    // folder passed in.
    const QString home = QStringLiteral("/srv/people/kim");
    ErrorEvent event = eventWithValue(
        QStringLiteral("/home/kim/x stays: values are not masked"),
        QList<ErrorStackFrame>{
            {QStringLiteral("/Users/kim/src/app.cpp"), QStringLiteral("/home/kim/src/app.cpp"), QStringLiteral("f")},
            {QStringLiteral("/srv/people/kim/build/a.cpp"), std::nullopt, std::nullopt},
            {QStringLiteral("/usr/include/qt.h"), QStringLiteral("qt.h"), std::nullopt},
        });
    event.message = QStringLiteral("open /home/kim/notes.txt failed");
    event.breadcrumbs = QList<ErrorBreadcrumb>{{QStringLiteral("io"), QStringLiteral("read /Users/kim/a and /home/lee/b")},
                                               {QStringLiteral("ui"), std::nullopt}};
    const ErrorEvent masked = beforeSendStripPII(event, home);
    const QList<ErrorStackFrame>& frames = *masked.exceptions->front().frames;
    EXPECT_EQ(frames[0].absPath, QStringLiteral("/Users/<user>/src/app.cpp"));
    EXPECT_EQ(frames[0].fileName, QStringLiteral("/home/<user>/src/app.cpp"));
    EXPECT_EQ(frames[1].absPath, QStringLiteral("/srv/people/<user>/build/a.cpp"));
    // A system path holds no user name, so the whole frame must come back equal to the original.
    EXPECT_EQ(frames[2], event.exceptions->front().frames->at(2));
    EXPECT_EQ(masked.exceptions->front().value, event.exceptions->front().value);
    EXPECT_EQ(masked.message, QStringLiteral("open /home/<user>/notes.txt failed"));
    // Two paths in one string, with different prefixes and users, show that masking does not stop
    // at the first match.
    EXPECT_EQ(masked.breadcrumbs->at(0).message, QStringLiteral("read /Users/<user>/a and /home/<user>/b"));
    EXPECT_EQ(masked.breadcrumbs->at(1), event.breadcrumbs->at(1));

    const ErrorEvent empty;
    // With none of its optional parts set, an event passes both filters unchanged, so neither may
    // assume that exceptions, a message or breadcrumbs exist.
    EXPECT_EQ(beforeSendStripPII(empty, home), empty);
    EXPECT_EQ(*beforeSendHook(empty), empty);
}

TEST(ErrorReportingOptions, are_configured_for_production) {
    ErrorReportingOptions options;
    options.dsn = QStringLiteral("https://key@example.invalid/1");
    // Fills in the release, the environment, the hang limit and the callback, and must leave the
    // dsn set by the caller alone.
    configureSentryOptions(options, QStringLiteral("ostrel@1.2.3+4"));
    EXPECT_EQ(options.dsn, QStringLiteral("https://key@example.invalid/1"));
    EXPECT_EQ(options.release, QStringLiteral("ostrel@1.2.3+4"));
    EXPECT_EQ(options.environment, QStringLiteral("prod"));
    EXPECT_EQ(options.appHangTimeout, std::chrono::seconds(5));
    ASSERT_TRUE(options.beforeSend);
    // An empty result means the event is dropped, which shows that the installed callback applies
    // the noise filter.
    EXPECT_FALSE(options.beforeSend(eventWithValue(QStringLiteral("Failed host lookup"))));
}

TEST(LocalErrorReporting, records_only_after_start_with_tags_contexts_and_user) {
    QTemporaryDir dir;
    // The support folder does not exist yet, so the reporter has to create it for the sink.
    const QString sink = dir.filePath(QStringLiteral("support/error_reports.jsonl"));
    LocalErrorReporting reporting(sink, QString());
    test::MessageCapture capture;
    // The keys are out of alphabetical order, so the dump compared below fails if they get sorted
    // on the way to the file.
    const QList<QPair<QString, QString>> contexts{{QStringLiteral("zeta"), QStringLiteral("1")},
                                                  {QStringLiteral("alpha"), QStringLiteral("x")}};
    reporting.captureHandledFailure(QStringLiteral("qr_login"), contexts, QStringLiteral("status_poll_failed"));
    reporting.setUser(QStringLiteral("u-1"));
    EXPECT_FALSE(QFile::exists(sink)) << "nothing before start";

    runTask(reporting.start(QStringLiteral("ostrel@1.0.0+1")));
    reporting.setUser(QStringLiteral("u-1"));
    reporting.captureHandledFailure(QStringLiteral("qr_login"), contexts, QStringLiteral("status_poll_failed"));
    // Clearing the user affects later events only; the one captured just before keeps u-1.
    reporting.setUser(QString());
    // The noise filter drops this one, so the three captures since start leave two lines.
    reporting.captureUncaughtError(QStringLiteral("Failed host lookup"), QString());
    reporting.captureUncaughtError(QStringLiteral("boom"), QStringLiteral("#0 /home/kim/a.cpp:1\n#1 main"));

    const QList<Json> lines = test::sinkLines(sink);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0]["message"], "qr_login: status_poll_failed");
    EXPECT_EQ(lines[0]["tags"]["handled_failure"], "qr_login");
    EXPECT_EQ(lines[0]["contexts"].dump(), R"({"zeta":"1","alpha":"x"})");
    EXPECT_EQ(lines[0]["user"]["id"], "u-1");
    EXPECT_FALSE(lines[1].contains("user")) << "an empty id clears the user";
    // Each line of the stack text becomes a frame with the text as its function, and user names
    // are masked there as well.
    EXPECT_EQ(lines[1]["exceptions"][0]["frames"][0]["function"], "#0 /home/<user>/a.cpp:1");
    // The masked permissions must be empty: neither the group nor others may read or write the
    // reports.
    EXPECT_EQ(QFile(sink).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                           QFileDevice::WriteOther),
              QFileDevice::Permissions());
}

TEST(LocalErrorReporting, the_sink_keeps_within_its_bound_dropping_the_older_half) {
    QTemporaryDir dir;
    const QString sink = dir.filePath(QStringLiteral("error_reports.jsonl"));
    const qint64 limit = 4096;
    LocalErrorReporting reporting(sink, QString(), limit);
    test::MessageCapture capture;
    runTask(reporting.start(QStringLiteral("r")));
    for (int i = 0; i < 100; ++i) {
        reporting.captureUncaughtError(QStringLiteral("failure %1").arg(i), QString());
        // Checked after each event and not just at the end, so even a passing overshoot of the
        // limit fails.
        ASSERT_LE(QFileInfo(sink).size(), limit) << i;
    }
    const QList<Json> lines = test::sinkLines(sink);
    ASSERT_FALSE(lines.isEmpty());
    // Trimming takes the oldest lines, so the last event captured must still be the last line.
    EXPECT_EQ(lines.back()["exceptions"][0]["value"], "failure 99");
    // Guards against a trim that meets the limit by throwing away nearly everything.
    EXPECT_GT(lines.size(), 10) << "about the newer half survives each trim";
}

// The co_return is not reached, but it makes this a coroutine, so the exception is kept in the
// task and not thrown at the caller.
QCoro::Task<void> failLaterForReport() {
    throw std::runtime_error("lost in the background");
    co_return;
}

TEST(LocalErrorReporting, a_failure_caught_by_fire_and_forget_reaches_the_sink) {
    QTemporaryDir dir;
    const QString sink = dir.filePath(QStringLiteral("error_reports.jsonl"));
    auto reporting = std::make_shared<LocalErrorReporting>(sink, QString());
    test::MessageCapture capture;
    runTask(reporting->start(QStringLiteral("r")));
    // The hook outlives this scope until it is replaced, so it shares ownership of the reporter.
    setUncaughtFailureHook([reporting](const QString&, std::exception_ptr error) {
        reporting->captureUncaughtError(describeException(error), QString());
    });
    fireAndForget(failLaterForReport(), QStringLiteral("test.background"));
    // The result is stored and not asserted at once: a failed assertion returns early and would
    // leave the hook set for later tests.
    const bool reached = test::waitUntil([&] { return !test::sinkLines(sink).isEmpty(); });
    setUncaughtFailureHook({});
    ASSERT_TRUE(reached);
    EXPECT_TRUE(QString::fromStdString(test::sinkLines(sink).front()["exceptions"][0]["value"].get<std::string>())
                    .contains(QStringLiteral("lost in the background")));
}

}  // namespace
}  // namespace ostrel
