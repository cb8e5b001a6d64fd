/*
 * Checks how URLs and addresses are sorted into block reasons, and how a host name is tied to one
 * checked address before anything connects to it. The first test needs no lookup, since it judges
 * only what the URL or address itself says. The second drives resolveAndPin with a canned resolver
 * that counts its calls, so it can also prove that no lookup took place. The third runs the system
 * resolver on localhost.
 */
#include "app/features/local_agents/logic/eyes/fetch_host_guard.h"
#include "app/features/local_agents/logic/eyes/host_classification.h"

#include "app/framework/async/run_task.h"
#include "app/framework/time/scheduler.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(HostClassification, urls_are_judged_by_scheme_name_and_literal_address) {
    struct Case {
        const char* url;
        HostBlock block;
    };
    const Case cases[] = {
        {"https://example.com/a", HostBlock::none},
        {"ftp://example.com/a", HostBlock::badScheme},
        {"file:///etc/passwd", HostBlock::badScheme},
        {"http:///path-only", HostBlock::badScheme},
        {"http://LOCALHOST:8080/", HostBlock::loopback},
        {"http://api.localhost/", HostBlock::loopback},
        {"http://127.0.0.1/", HostBlock::loopback},
        {"http://127.1/", HostBlock::loopback},
        {"http://2130706433/", HostBlock::loopback},
        {"http://0.0.0.0/", HostBlock::loopback},
        {"http://10.1.2.3/", HostBlock::privateNetwork},
        {"http://172.16.0.1/", HostBlock::privateNetwork},
        {"http://172.31.255.255/", HostBlock::privateNetwork},
        {"http://172.32.0.1/", HostBlock::none},
        {"http://192.168.1.1/", HostBlock::privateNetwork},
        {"http://169.254.169.254/", HostBlock::linkLocal},
        {"http://100.64.0.1/", HostBlock::privateNetwork},
        {"http://100.128.0.1/", HostBlock::none},
        {"http://8.8.8.8/", HostBlock::none},
        {"http://[::1]/", HostBlock::loopback},
        {"http://[::]/", HostBlock::loopback},
        {"http://[::ffff:10.0.0.1]/", HostBlock::privateNetwork},
        {"http://[::ffff:8.8.8.8]/", HostBlock::none},
        {"http://[fd12::1]/", HostBlock::privateNetwork},
        {"http://[fc00::1]/", HostBlock::privateNetwork},
        {"http://[fe80::1]/", HostBlock::linkLocal},
        {"http://[febf::1]/", HostBlock::linkLocal},
        {"http://[fec0::1]/", HostBlock::none},
        {"http://[2001:db8::1]/", HostBlock::none},
        // Names are judged by what they resolve to, later.
        {"http://internal.corp/", HostBlock::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(classifyFetchHost(QUrl(QString::fromUtf8(c.url))), c.block);
    }
    // A null address is blocked as private, so a failed parse can never count as a public address.
    EXPECT_EQ(classifyAddress(QHostAddress()), HostBlock::privateNetwork);
}

// An empty list stands for a failed lookup and throws. The counter goes up first, so failed
// lookups are counted as well.
QCoro::Task<QList<QHostAddress>> guardResolve(QList<QHostAddress> addresses, int* calls, QString) {
    ++*calls;
    if (addresses.isEmpty()) throw AppException(QStringLiteral("no such host"));
    co_return addresses;
}

TEST(HostClassification, names_are_pinned_to_an_address_that_passed) {
    const auto policy = std::make_shared<PublicFetchPolicy>(QStringList{QStringLiteral("http://127.0.0.1:8787")});
    int calls = 0;
    // The addresses are copied into each resolver, but `calls` is held by reference and must
    // outlive them all.
    const auto resolverOf = [&calls](QList<QHostAddress> addresses) -> HostResolver {
        return [addresses, &calls](QString host) { return guardResolve(addresses, &calls, std::move(host)); };
    };
    const QHostAddress publicA(QStringLiteral("93.184.216.34"));
    const QHostAddress publicB(QStringLiteral("2606:2800:220:1::1"));

    // Both addresses pass, and the first one is pinned. The URL keeps its host name; the address
    // travels beside it.
    const PinnedTarget pinned =
        runTask(resolveAndPin(QUrl(QStringLiteral("https://cdn.example/a.png")), policy, resolverOf({publicA, publicB})));
    EXPECT_EQ(pinned.url, QUrl(QStringLiteral("https://cdn.example/a.png")));
    EXPECT_EQ(pinned.address, publicA);

    // One inward address spoils the name, whichever address a connection would have picked.
    try {
        runTask(resolveAndPin(QUrl(QStringLiteral("https://cdn.example/a.png")), policy,
                              resolverOf({publicA, QHostAddress(QStringLiteral("::ffff:127.0.0.1"))})));
        ADD_FAILURE() << "a name resolving inward was fetched";
    } catch (const FetchBlockedException& e) {
        EXPECT_EQ(e.block(), HostBlock::loopback);
    }
    EXPECT_THROW(runTask(resolveAndPin(QUrl(QStringLiteral("https://gone.example/")), policy, resolverOf({}))),
                 AppException);

    // The trusted origin is reached by name; literal addresses need no resolver.
    calls = 0;
    // This resolver throws whenever it is asked, so a needless lookup would fail the test here as
    // well as at the counter below.
    const PinnedTarget service =
        runTask(resolveAndPin(QUrl(QStringLiteral("http://127.0.0.1:8787/media/x")), policy, resolverOf({})));
    // No address is pinned for the trusted origin, so users of a PinnedTarget must handle an empty
    // one.
    EXPECT_FALSE(service.address);
    const PinnedTarget literal =
        runTask(resolveAndPin(QUrl(QStringLiteral("http://8.8.8.8/x")), policy, resolverOf({})));
    EXPECT_EQ(literal.address, QHostAddress(QStringLiteral("8.8.8.8")));
    EXPECT_EQ(calls, 0);
    // Another port of a trusted host is not the trusted origin.
    EXPECT_THROW(runTask(resolveAndPin(QUrl(QStringLiteral("http://127.0.0.1:8788/x")), policy, resolverOf({}))),
                 FetchBlockedException);
}

TEST(HostClassification, the_system_resolver_answers_through_the_event_loop) {
    const auto scheduler = std::make_shared<FakeScheduler>();
    // The ten seconds run on a fake clock that nobody advances, so the limit cannot expire during
    // the test.
    const HostResolver resolve = systemHostResolver(scheduler, std::chrono::seconds(10));
    const QList<QHostAddress> addresses = runTask(resolve(QStringLiteral("localhost")));
    EXPECT_TRUE(std::any_of(addresses.begin(), addresses.end(), [](const QHostAddress& a) { return a.isLoopback(); }));
}

}  // namespace
}  // namespace ostrel
