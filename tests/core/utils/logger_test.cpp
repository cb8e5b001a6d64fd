/*
 * These tests check the exact lines that the logger writes, and that a failed fire-and-forget
 * coroutine is reported through it. CapturedLines swaps in a Qt message handler for its lifetime
 * and gathers the messages, so it must exist before the code under test writes anything.
 */
#include "app/framework/logging/logger.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/errors/app_exception.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Qt's message handler is a plain function pointer and cannot carry state, so it finds the current
// list through this global.
QStringList* captured = nullptr;

void capture(QtMsgType, const QMessageLogContext&, const QString& message) { captured->push_back(message); }

/// Collects everything written through Qt's message handler while alive.
class CapturedLines {
public:
    CapturedLines() {
        // The list is set before the handler is installed, and the destructor goes in reverse, so
        // capture() never meets a null pointer. Instances must not overlap, because they share
        // this one pointer.
        captured = &m_lines;
        m_previous = qInstallMessageHandler(capture);
    }
    ~CapturedLines() {
        qInstallMessageHandler(m_previous);
        captured = nullptr;
    }
    const QStringList& lines() const { return m_lines; }

private:
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};

std::exception_ptr failure(const QString& text) { return std::make_exception_ptr(AppException(text)); }

}  // namespace

TEST(Logger, writes_one_to_three_lines) {
    const Logger log(QStringLiteral("ws.client"));
    struct Case {
        // Stored as a function so that the write happens inside the loop, while a collector is
        // alive.
        std::function<void()> write;
        QStringList expected;
    };
    // The error and stack lines appear only when given: a null exception pointer leaves out the
    // "err:" line but keeps the stack.
    const Case cases[] = {
        {[&] { log.w("closed"); }, {"[ws.client] W closed"}},
        {[&] { log.e("boom", failure("socket gone")); }, {"[ws.client] E boom", "  err: socket gone"}},
        {[&] { log.w("slow", failure("x"), "#0 main"); }, {"[ws.client] W slow", "  err: x", "  #0 main"}},
        {[&] { log.e("stack only", std::exception_ptr(), "#1 f"); }, {"[ws.client] E stack only", "  #1 f"}},
        {[&] { log.w("as text", QStringLiteral("boom")); }, {"[ws.client] W as text", "  err: boom"}},
    };
    for (const auto& c : cases) {
        CapturedLines lines;
        c.write();
        EXPECT_EQ(lines.lines(), c.expected);
    }
}

TEST(Logger, fire_and_forget_failures_go_through_the_logger) {
    CapturedLines lines;
    fireAndForget([]() -> QCoro::Task<void> {
        // Suspending first makes the failure happen after fireAndForget() has returned, when no
        // caller could catch it.
        co_await nextTurn();
        throw AppException(QStringLiteral("disk full"));
    }(), QStringLiteral("pending_send_gc"));
    // Runs the postponed turn; without it the coroutine would not yet have thrown.
    drainEvents();
    EXPECT_EQ(lines.lines(), (QStringList{"[async] E fire-and-forget [pending_send_gc] failed", "  err: disk full"}));
}
