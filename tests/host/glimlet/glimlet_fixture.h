/*
 * Drives the real channel from App's side: call() invokes a method over the bus and waits for the
 * answer, while the handler set in the constructor appends each callback to one list. sent(),
 * actions() and lastWindows() are filters over that list, so they show what App has been told,
 * which can lag behind the windows themselves. controller() and window() reach the live windows
 * directly and throw until a first open has made the backend. Pages come from the canned server,
 * which looks up the page function at each request. The channel is declared last because it is
 * built on the bus and must go before it.
 */
#pragma once

// The Glimlet windows as the host has them: the "glimlet" channel with the Qt WebEngine plug-in
// opened by the first "open", App's end played by a recorder of the callbacks, and Glimlet hosts
// under ".glim.localhost" (the web view takes every name below "localhost" as this machine, and a
// secure origin) served by one canned server.
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/time/scheduler.h"
#include "host/channels/glimlet_channel.h"
#include "host/mini_browser/glimlet_container_window.h"
#include "host/mini_browser/glimlet_page.h"
#include "host/mini_browser/glimlet_window.h"
#include "host/mini_browser/glimlet_window_controller.h"
#include "tests/support/canned_http_server.h"
#include "tests/support/temp_roots.h"
#include "tests/support/ui_helpers.h"

#include <QWebEngineProfile>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <unistd.h>

namespace ostrel::test {

using namespace std::chrono_literals;

// Must take effect before the web engine starts. Asserting the value in SetUp() also counts as a
// use of it, so the initialiser has run by then even where it is deferred.
inline const bool kGlimletTestEnvironment = [] {
    // Chromium's sandbox refuses to run as root.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return true;
}();

// The leading dot serves two uses: a label can be put straight in front of it, and the whole is
// the domain of the token cookie.
inline const QString kSuffix = QStringLiteral(".glim.localhost");

struct GlimletCall {
    QString method;
    QVariantMap arguments;
};

class GlimletFixture : public ::testing::Test {
protected:
    GlimletFixture() {
        bus.setHandler(ChannelSide::App, QStringLiteral("glimlet"), [this](MethodCall call) -> QCoro::Task<QVariant> {
            calls.append({call.method, call.argumentMap()});
            co_return QVariant();
        });
    }
    ~GlimletFixture() override {
        // Torn down by hand while the bus, the list of calls and the server still exist, so that
        // the turns below can finish the windows before the members go.
        channel.reset();
        // Windows torn down go on a later turn.
        frames(2);
    }

    void SetUp() override { ASSERT_TRUE(kGlimletTestEnvironment); }

    /// "http://<label>.glim.localhost:<port><path>".
    QString urlOf(const QString& label, const QString& path = QStringLiteral("/")) const {
        return QStringLiteral("http://%1%2:%3%4").arg(label, kSuffix).arg(server.port()).arg(path);
    }
    static QString hostOf(const QString& label) { return label + kSuffix; }

    QVariant call(const QString& method, const QVariant& arguments = {}) {
        return runTask(bus.invoke(ChannelSide::App, QStringLiteral("glimlet"), method, arguments), 60s);
    }
    /// Opens and lets the window become active, so its activation cannot land after a later open.
    QVariant open(const QString& url, QVariantMap more = {}) {
        more.insert(QStringLiteral("url"), url);
        const QVariant answer = call(QStringLiteral("open"), more);
        // Works out the window's key as the channel does: the given host in lower case, or else
        // the host of the URL.
        QString host = more.value(QStringLiteral("host")).toString().toLower();
        if (host.isEmpty()) host = QUrl(url).host();
        // The wait is bounded and its result ignored, so a desktop that never activates the window
        // costs three seconds but fails nothing.
        if (host::GlimletWindow* w = controller().window(host))
            waitUntil([w] { return w->window() && w->window()->isActiveWindow(); }, 3s);
        frames(2);
        return answer;
    }

    host::GlimletWindowController& controller() const {
        auto* controller = dynamic_cast<host::GlimletWindowController*>(channel->backend());
        // Throws instead of returning null, so a test that asks too early fails with a message and
        // not with a crash.
        if (!controller) throw std::runtime_error("no Glimlet windows yet");
        return *controller;
    }
    host::GlimletWindow* window(const QString& label) const { return controller().window(hostOf(label)); }

    /// The callbacks of one method ("onWindows", "onAction") seen so far.
    QList<QVariantMap> sent(const QString& method) const {
        QList<QVariantMap> found;
        for (const GlimletCall& c : calls)
            if (c.method == method) found.append(c.arguments);
        return found;
    }
    QList<QVariantMap> actions(const QString& action) const {
        QList<QVariantMap> found;
        for (const QVariantMap& a : sent(QStringLiteral("onAction")))
            if (a.value(QStringLiteral("action")).toString() == action) found.append(a);
        return found;
    }
    // The map is empty before the first publication, and its "hosts" then reads as an empty list
    // too. A test that waits for an empty list should have seen a filled one first.
    QVariantMap lastWindows() const {
        const QList<QVariantMap> all = sent(QStringLiteral("onWindows"));
        return all.isEmpty() ? QVariantMap() : all.last();
    }
    static QStringList sortedHosts(const QVariantMap& windows) {
        QStringList hosts = windows.value(QStringLiteral("hosts")).toStringList();
        hosts.sort();
        return hosts;
    }
    /// Waits until the window's page shows the document at `path`, completely loaded.
    bool waitForPath(host::GlimletWindow* w, const QString& path, std::chrono::milliseconds bound = 30s) {
        // Shared with the script callbacks, because one of them can still arrive after this
        // function has returned.
        auto state = std::make_shared<QString>();
        const bool shown = waitUntil(
            [w, path, state] {
                if (!w || !w->page()) return false;
                if (*state == QStringLiteral("complete ") + path) return true;
                // The script answers later, so each round compares what an earlier round brought
                // and then asks again. For "/next" the text has to become "complete /next";
                // "loading /next" keeps the wait going.
                w->page()->runJavaScript(QStringLiteral("document.readyState + ' ' + location.pathname"),
                                         [state](const QVariant& value) { *state = value.toString(); });
                return false;
            },
            bound);
        if (!shown && w && w->view())
            ADD_FAILURE() << "the page shows " << w->view()->url().toString().toStdString() << " (" << state->toStdString()
                          << ") after " << server.requests().size() << " requests";
        return shown;
    }

    TempRoots roots;
    // No reply at all (std::nullopt) is a valid result and stands for a server that never answers.
    // The function is looked up per request, so a test can replace it after the server has
    // started.
    CannedHttpServer server{[this](const CannedRequest& request) -> std::optional<CannedReply> {
        return page ? page(request) : CannedReply{.status = 200, .headers = {{"Content-Type", "text/html"}}, .body = "<title>t</title>"};
    }};
    std::function<std::optional<CannedReply>(const CannedRequest&)> page;
    MethodChannelBus bus;
    QList<GlimletCall> calls;
    // Plays the file picker when a test sets it; while it is empty the picker returns no files.
    std::function<QStringList(QWidget*, bool, const QStringList&)> chooseFiles;
    std::unique_ptr<host::GlimletChannel> channel = std::make_unique<host::GlimletChannel>(
        bus, std::make_shared<host::WebEnginePluginLoader>(QStringLiteral(OSTREL_MINI_BROWSER_PLUGIN)),
        host::GlimletWindowsOptions{
            .cookieDomain = kSuffix,
            .scheduler = std::make_shared<QtScheduler>(),
            .chooseFiles = [this](QWidget* w, bool multiple, const QStringList& types) {
                return chooseFiles ? chooseFiles(w, multiple, types) : QStringList();
            }});
};

}  // namespace ostrel::test
