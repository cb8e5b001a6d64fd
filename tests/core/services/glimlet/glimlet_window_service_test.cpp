// The App side of the Glimlet windows: the "open" map the host receives, what is never sent, the
// mirror of the host's window list, and the registry that holds no runtime.
#include "app/core/network/service_endpoints.h"
#include "app/core/services/glimlet/glimlet_channel.h"
#include "app/core/services/glimlet/glimlet_window_service.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"
#include "tests/support/qt_printers.h"
#include "tests/support/ui_helpers.h"

#include <QImage>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

namespace ch = glimlet_channel;

/// The host's end of the channel: records every call and answers as told.
struct FakeGlimletHost {
    MethodChannelBus bus;
    QList<MethodCall> calls;
    // While set, every call is still recorded and then fails with this exception; otherwise the
    // answer is an empty value.
    std::optional<PlatformException> refusal;

    // The handler keeps a pointer to this object, so the host must not be copied or moved once
    // built.
    FakeGlimletHost() {
        bus.setHandler(ChannelSide::Host, ch::name, [this](MethodCall call) -> QCoro::Task<QVariant> {
            calls.append(call);
            if (refusal) throw *refusal;
            co_return QVariant();
        });
    }
};

// Answers every read with the same token; nullopt stands for no token at all.
GlimletWindowService::TokenSource tokenOf(std::optional<QString> token) {
    return [token]() -> QCoro::Task<std::optional<QString>> { co_return token; };
}

// The label goes in unchanged, capitals included, and `rest` has to begin with the slash that ends
// the host.
QString glimletUrl(const QString& label, const QString& rest = QStringLiteral("/")) {
    return QStringLiteral("https://") + label + Env::glimletHostSuffix() + rest;
}

TEST(GlimletWindowService, open_carries_the_page_its_labels_mark_and_token_in_order) {
    FakeGlimletHost host;
    GlimletWindowService service(&host.bus, tokenOf(QStringLiteral("tok-123")));
    const QString url = glimletUrl(QStringLiteral("App-Todo"), QStringLiteral("/board?lang=en"));
    // The task ends after the host has answered, so the recorded call can be checked straight
    // away.
    runTask(service.openOrFocus({.url = url, .title = QStringLiteral("Todo"), .dark = true, .canDiscuss = true}));

    ASSERT_EQ(host.calls.size(), 1);
    EXPECT_EQ(host.calls[0].method, ch::open);
    const QVariantMap open = host.calls[0].argumentMap();
    const QString hostKey = QStringLiteral("app-todo") + Env::glimletHostSuffix();
    EXPECT_EQ(open.value(ch::hostKey).toString(), hostKey);
    EXPECT_EQ(open.value(ch::urlKey).toString(), url);
    EXPECT_EQ(open.value(ch::titleKey).toString(), QStringLiteral("Todo"));
    EXPECT_EQ(channelBool(open.value(ch::darkKey)), true);
    EXPECT_EQ(channelBool(open.value(ch::canDiscussKey)), true);
    EXPECT_EQ(open.value(ch::reloadLabelKey).toString(), QStringLiteral("Force refresh"));
    EXPECT_EQ(open.value(ch::forwardLabelKey).toString(), QStringLiteral("Forward"));
    EXPECT_EQ(open.value(ch::navBackLabelKey).toString(), QStringLiteral("Back"));
    EXPECT_EQ(open.value(ch::discussLabelKey).toString(), QStringLiteral("Discuss with Agent"));
    // A missing or malformed map becomes an empty one, so the checks below fail one by one instead
    // of reading an optional that holds nothing.
    const QVariantMap mic = channelMap(open.value(ch::micLabelsKey)).value_or(QVariantMap());
    // The host fills the page's name into the title; the body names the host.
    EXPECT_TRUE(mic.value(ch::micTitleKey).toString().contains(ch::micNamePlaceholder)) << mic.value(ch::micTitleKey).toString().toStdString();
    EXPECT_TRUE(mic.value(ch::micBodyKey).toString().startsWith(hostKey + QStringLiteral("\n\n")));
    EXPECT_EQ(mic.value(ch::micAllowKey).toString(), QStringLiteral("Allow"));
    EXPECT_EQ(mic.value(ch::micDenyKey).toString(), QStringLiteral("Don't allow"));
    // Our own mark, as bytes that decode.
    const std::optional<QByteArray> mark = channelBytes(open.value(ch::markKey));
    // Stops the test here if there are no bytes, because the next line dereferences them.
    ASSERT_TRUE(mark);
    EXPECT_FALSE(QImage::fromData(*mark).isNull());
    EXPECT_EQ(open.value(ch::tokenKey).toString(), QStringLiteral("tok-123"));

    // The entries come in the agreed order, every one of them when mark and token are there.
    const auto entries = glimletOpenEntries({.url = url}, QByteArray("png"), QStringLiteral("t"));
    ASSERT_TRUE(entries);
    // The order is checked on the entry list, since a QVariantMap sorts its keys and cannot show
    // the order in which they were put in.
    QStringList keys;
    for (const auto& entry : *entries) keys.append(entry.first);
    EXPECT_EQ(keys, ch::openKeyOrder);
}

TEST(GlimletWindowService, no_token_key_without_a_usable_token_and_no_title_gives_empty) {
    // No token and an empty token are handled alike: the key is left out, not sent with a blank
    // value.
    for (const std::optional<QString>& token : {std::optional<QString>(), std::optional<QString>(QString())}) {
        FakeGlimletHost host;
        GlimletWindowService service(&host.bus, tokenOf(token));
        runTask(service.openOrFocus({.url = glimletUrl(QStringLiteral("a"))}));
        ASSERT_EQ(host.calls.size(), 1);
        const QVariantMap open = host.calls[0].argumentMap();
        EXPECT_FALSE(open.contains(ch::tokenKey));
        // The title, unlike the token, is present even when none was given.
        EXPECT_EQ(open.value(ch::titleKey), QVariant(QString()));
        EXPECT_EQ(channelBool(open.value(ch::canDiscussKey)), false);
    }
}

TEST(GlimletWindowService, nothing_is_sent_for_an_address_without_a_glimlet_host) {
    FakeGlimletHost host;
    int tokenReads = 0;
    // Counts its reads, so the test can tell that the address is judged before the token is asked
    // for.
    GlimletWindowService service(&host.bus, [&tokenReads]() -> QCoro::Task<std::optional<QString>> {
        ++tokenReads;
        co_return QStringLiteral("t");
    });
    // None of the four yields a host: blank text, a mail address, a scheme with nothing after it,
    // and an about page.
    for (const char* url : {"", "mailto:a@b.dev", "https://", "about:blank"}) {
        runTask(service.openOrFocus({.url = QString::fromUtf8(url)}));
    }
    EXPECT_TRUE(host.calls.isEmpty());
    // The token is not even read for them.
    EXPECT_EQ(tokenReads, 0);
}

TEST(GlimletWindowService, the_hosts_refusal_and_a_missing_host_are_swallowed_and_the_token_never_logged) {
    // Static, because a Qt message handler is a plain function pointer: the lambda below may not
    // capture anything, and a static local can be used without a capture.
    static QStringList logged;
    // The list outlives the test, so lines from an earlier run in the same process are removed
    // first.
    logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { logged.append(message); });
    {
        // The inner block destroys the services and the buses while the handler is still
        // installed, so anything logged on their way out is checked as well.
        FakeGlimletHost host;
        host.refusal = PlatformException(ch::badArgsCode, ch::badArgsMessage);
        GlimletWindowService service(&host.bus, tokenOf(QStringLiteral("secret-token-xyz")));
        EXPECT_NO_THROW(runTask(service.openOrFocus({.url = glimletUrl(QStringLiteral("a"))})));
        EXPECT_NO_THROW(runTask(service.closeByHost(QStringLiteral("a"))));
        // A bus without a handler plays the missing host; opening and closing through it must end
        // as quietly as the refused calls above.
        MethodChannelBus empty;
        GlimletWindowService alone(&empty, tokenOf(QStringLiteral("secret-token-xyz")));
        EXPECT_NO_THROW(runTask(alone.openOrFocus({.url = glimletUrl(QStringLiteral("a"))})));
        EXPECT_NO_THROW(runTask(alone.closeAll()));
    }
    // Put back before the test ends, or messages from later tests would go on filling this list.
    qInstallMessageHandler(previous);
    for (const QString& line : logged) EXPECT_FALSE(line.contains(QStringLiteral("secret-token-xyz"))) << line.toStdString();
}

TEST(GlimletDesktopWindows, mirrors_the_hosts_list_notifying_only_on_change_and_closes_through_the_host) {
    FakeGlimletHost host;
    auto service = std::make_shared<GlimletWindowService>(&host.bus, tokenOf(std::nullopt));
    GlimletDesktopWindows windows(service);
    QSignalSpy changed(&windows, &GlimletWindows::changed);

    // The window list and the focused host arrive in one report and cause one notification, though
    // both are new.
    windows.applyNative({QStringLiteral("a.x"), QStringLiteral("b.x")}, QStringLiteral("b.x"));
    EXPECT_EQ(changed.size(), 1);
    // The same windows in another order with the same focus: nothing changed.
    windows.applyNative({QStringLiteral("b.x"), QStringLiteral("a.x")}, QStringLiteral("b.x"));
    EXPECT_EQ(changed.size(), 1);
    // Active means focused here: "a.x" is open as well but not listed.
    EXPECT_EQ(windows.activeHosts(), QSet<QString>{QStringLiteral("b.x")});
    // The focused window closed: focus is gone until another one takes it.
    windows.applyNative({QStringLiteral("a.x")}, std::nullopt);
    EXPECT_EQ(changed.size(), 2);
    EXPECT_TRUE(windows.activeHosts().isEmpty());
    // The focus was already gone, so the emptied list alone counts as the change.
    windows.applyNative({}, std::nullopt);
    EXPECT_EQ(changed.size(), 3);
    EXPECT_TRUE(windows.openHosts().isEmpty());
    EXPECT_FALSE(windows.focusedHost());

    windows.closeByHost(QStringLiteral("a.x"));
    windows.closeAll();
    // Both closing methods return before the host has been called, so the test waits for the two
    // calls, which arrive in the order they were made.
    ASSERT_TRUE(test::waitUntil([&] { return host.calls.size() == 2; }));
    ASSERT_EQ(host.calls.size(), 2);
    EXPECT_EQ(host.calls[0].method, ch::close);
    // The message to close one window carries the host and nothing else.
    EXPECT_EQ(host.calls[0].argumentMap(), (QVariantMap{{ch::hostKey, QStringLiteral("a.x")}}));
    EXPECT_EQ(host.calls[1].method, ch::closeAll);
    // Closing asks; only the host's next report changes the mirror.
    EXPECT_EQ(changed.size(), 3);
}

TEST(EmptyGlimletRuntimeRegistry, holds_nothing_and_merges_its_notifications) {
    EmptyGlimletRuntimeRegistry registry;
    QSignalSpy changed(&registry, &GlimletRuntimeRegistry::changed);
    registry.evictAll();
    registry.evictAll();
    registry.evict(QStringLiteral("a.x"));
    // Three evictions have been made and no signal has been seen, so the notification is queued
    // and not sent from inside the calls.
    EXPECT_EQ(changed.size(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return changed.size() > 0; }));
    // Runs whatever is still queued after the first signal, so that a second one would be counted
    // by the next line instead of slipping past it.
    drainEvents();
    EXPECT_EQ(changed.size(), 1);
    // Evicting notifies even though there was nothing to evict, and both sets stay empty.
    EXPECT_TRUE(registry.warmHosts().isEmpty());
    EXPECT_TRUE(registry.activeHosts().isEmpty());
}

}  // namespace
}  // namespace ostrel
