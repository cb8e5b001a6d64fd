/*
 * Sends render, openDoor and clearSite requests to the host over one method channel, each under
 * its own time bound. A render reports trouble by throwing, while the other two turn a missing
 * bus, a silent host or a platform error into false. Renders form a chain: each call leaves its
 * own completion in the gate as the newest link and waits for the link it replaced. The other two
 * requests read only the bus and scheduler from the gate, so they neither wait for a render nor
 * hold one up.
 */
#include "app/core/services/mini_browser/mini_browser_service.h"

#include "app/core/services/shell/shell_services.h"
#include "app/framework/async/with_timeout.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/time/time_providers.h"

#include <QDebug>

namespace ostrel {

namespace {

const QString kMiniBrowserChannel = QStringLiteral("minibrowser");
const QString kTimedOutDetail = QStringLiteral("it did not finish loading in time");

// A code not listed here falls back to the host's own message, and to a fixed phrase when that is
// empty, so the detail is not left blank.
QString miniBrowserFailureDetail(const PlatformException& error) {
    const QString& code = error.code();
    if (code == QLatin1String("TIMEOUT")) return kTimedOutDetail;
    if (code == QLatin1String("BUSY")) return QStringLiteral("the browser was busy with another page");
    if (code == QLatin1String("NAV_FAILED")) return QStringLiteral("the browser could not open it");
    return error.errorMessage().isEmpty() ? QStringLiteral("the browser failed") : error.errorMessage();
}

QCoro::Task<MiniBrowserPage> miniBrowserRenderOnce(MethodChannelBus* bus, std::shared_ptr<Scheduler> scheduler,
                                                   QString url, QString script, bool privateProfile) {
    // Thrown inside the coroutine, so the caller meets it when awaiting the task, like the other
    // failures.
    if (!bus) throw MiniBrowserUnavailable();
    const QVariantMap arguments{{QStringLiteral("url"), url},
                                {QStringLiteral("script"), script},
                                {QStringLiteral("timeoutMs"), MiniBrowserService::renderTimeoutMs},
                                {QStringLiteral("private"), privateProfile}};
    QVariant answer;
    try {
        // The host is told to stop after 20000 ms, but the wait here lasts 120 s, so a host that
        // works can report its own TIMEOUT first. Both ways end in the same detail text.
        auto calling = withTimeout(bus->invoke(ChannelSide::App, kMiniBrowserChannel, QStringLiteral("render"), arguments),
                                   *scheduler, MiniBrowserService::renderAnswerBound);
        answer = co_await calling;
    } catch (const NotImplementedException&) {
        throw MiniBrowserUnavailable();
    } catch (const TimeoutException&) {
        qWarning().noquote() << "[minibrowser] no answer to a render within"
                             << MiniBrowserService::renderAnswerBound.count() << "s";
        throw MiniBrowserFailure(kTimedOutDetail);
    } catch (const PlatformException& error) {
        throw MiniBrowserFailure(miniBrowserFailureDetail(error));
    }
    // An answer that is not a map becomes an empty one, so it fails below as a missing "html"
    // instead of needing a check of its own.
    const QVariantMap reply = channelMap(answer).value_or(QVariantMap());
    const std::optional<QString> html = channelString(reply.value(QStringLiteral("html")));
    if (!html) throw MiniBrowserFailure(QStringLiteral("the browser returned nothing"));
    co_return MiniBrowserPage{*html, channelString(reply.value(QStringLiteral("finalUrl"))).value_or(url)};
}

/// Lets the next render go once this one has answered, however it ended.
struct MiniBrowserTurnRelease {
    // Copies of a SharedCompletion stand for one completion, which the chain relies on: resolving
    // this copy wakes the render that waits on the copy taken from the gate.
    SharedCompletion<void> done;
    ~MiniBrowserTurnRelease() { done.resolve(); }
};

QCoro::Task<MiniBrowserPage> miniBrowserRenderInTurn(SharedCompletion<void> previous, SharedCompletion<void> mine,
                                                     MethodChannelBus* bus, std::shared_ptr<Scheduler> scheduler,
                                                     QString url, QString script, bool privateProfile) {
    // Created before the first wait, so its destructor runs on a normal return and on a throw
    // alike. Without it one failed render would block every later one. The completion carries no
    // error, so the next render starts regardless of how this one ended.
    const MiniBrowserTurnRelease release{std::move(mine)};
    auto waiting = previous.wait();
    co_await waiting;
    auto rendering =
        miniBrowserRenderOnce(bus, std::move(scheduler), std::move(url), std::move(script), privateProfile);
    co_return co_await rendering;
}

}  // namespace

MiniBrowserService::MiniBrowserService(MethodChannelBus* bus, std::shared_ptr<Scheduler> scheduler)
    : m_gate(std::make_shared<Gate>()) {
    m_gate->bus = bus;
    m_gate->scheduler = scheduler ? std::move(scheduler) : std::make_shared<QtScheduler>();
    // The first render has no predecessor; an already resolved completion lets it start without
    // waiting.
    m_gate->last.resolve();
}

// Not a coroutine itself: the swap of the gate's last completion is done before the call returns,
// so turns follow the order of the calls. With calls A, B and C, A waits on the resolved start
// value, B on A's completion and C on B's.
QCoro::Task<MiniBrowserPage> MiniBrowserService::render(QString url, QString script, bool privateProfile) {
    const SharedCompletion<void> previous = m_gate->last;
    const SharedCompletion<void> mine;
    m_gate->last = mine;
    return miniBrowserRenderInTurn(previous, mine, m_gate->bus, m_gate->scheduler, std::move(url), std::move(script),
                                   privateProfile);
}

QCoro::Task<bool> MiniBrowserService::openDoor(QString doneLabel, QString hintLabel, QString site, QString url) {
    // Bus and scheduler are copied out before the wait, and no member is read after it, though the
    // window may stay open for up to two hours.
    MethodChannelBus* bus = m_gate->bus;
    const std::shared_ptr<Scheduler> scheduler = m_gate->scheduler;
    if (!bus) co_return false;
    const QVariantMap arguments{{QStringLiteral("url"), url},
                                {QStringLiteral("site"), site},
                                {QStringLiteral("doneLabel"), doneLabel},
                                {QStringLiteral("hintLabel"), hintLabel}};
    try {
        auto calling = withTimeout(bus->invoke(ChannelSide::App, kMiniBrowserChannel, QStringLiteral("openDoor"), arguments),
                                   *scheduler, doorAnswerBound);
        const QVariant answer = co_await calling;
        // An answer that is not a boolean counts as false, the same as a door that was not
        // completed.
        co_return channelBool(answer).value_or(false);
    } catch (const NotImplementedException&) {
        co_return false;
    } catch (const TimeoutException&) {
        qWarning().noquote() << "[minibrowser] the door window gave no answer; counted as closed";
        co_return false;
    } catch (const PlatformException& error) {
        qDebug().noquote() << "[minibrowser] openDoor failed:" << error.message();
        co_return false;
    }
}

QCoro::Task<bool> MiniBrowserService::clearSite(QString host) {
    MethodChannelBus* bus = m_gate->bus;
    const std::shared_ptr<Scheduler> scheduler = m_gate->scheduler;
    if (host.isEmpty() || !bus) co_return false;
    try {
        auto calling = withTimeout(bus->invoke(ChannelSide::App, kMiniBrowserChannel, QStringLiteral("clearSite"),
                                               QVariantMap{{QStringLiteral("host"), host}}),
                                   *scheduler, clearSiteAnswerBound);
        // The content of the answer is ignored: a reply that arrives without an error is what
        // counts as done.
        co_await calling;
        co_return true;
    } catch (const NotImplementedException&) {
        co_return false;
    } catch (const TimeoutException&) {
        qWarning().noquote() << "[minibrowser] clearing a site gave no answer";
        co_return false;
    } catch (const PlatformException& error) {
        qDebug().noquote() << "[minibrowser] clearSite failed:" << error.message();
        co_return false;
    }
}

// The gate belongs to the service instance, so renders take turns only among callers sharing one.
// A second service on the same bus would not wait for the first.
const Provider<std::shared_ptr<MiniBrowserService>> miniBrowserServiceProvider{
    QStringLiteral("miniBrowserServiceProvider"), [](Ref& ref) {
        return std::make_shared<MiniBrowserService>(*ref.watch(methodChannelBusProvider), *ref.watch(schedulerProvider));
    }};

}  // namespace ostrel
