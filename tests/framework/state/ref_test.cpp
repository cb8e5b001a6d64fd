/*
 * Checks that a Ref copied out of a provider's build goes inert once that build is gone, however
 * it ends: a watched provider changes, the container is destroyed, or an auto-dispose provider is
 * left unlistened while the event loop drains. The escaping provider stores its Ref in a
 * file-level optional, each test reads that provider first to fill it, and TearDown empties it so
 * no Ref carries over into the next test.
 */
#include "app/framework/async/event_loop.h"
#include "app/framework/state/providers.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

std::optional<Ref> g_escapedRef;

const StateProvider<int> sourceProvider{"sourceProvider", [](Ref&) { return 1; }};
// Touched through the dead Ref alone, so finding it in the container would show that a dead Ref
// can still build.
const Provider<int> untouchedProvider{"untouchedProvider", [](Ref&) { return 2; }};
const Provider<int> escapingProvider{"escapingProvider", [](Ref& ref) {
    g_escapedRef = ref;
    // The watch ties this build to sourceProvider, so setting the source disposes the build while
    // the container lives on.
    return *ref.watch(sourceProvider);
}, {.autoDispose = true}};

class RefTest : public ::testing::Test {
protected:
    void TearDown() override { g_escapedRef.reset(); }
};

TEST_F(RefTest, a_ref_of_a_disposed_build_is_inert) {
    ProviderContainer container;
    container.read(escapingProvider);
    const Ref ref = *g_escapedRef;
    EXPECT_TRUE(ref.mounted());
    container.set(sourceProvider, 2);  // disposes the build that handed out the Ref
    EXPECT_FALSE(ref.mounted());

    struct Throwing {
        const char* operation;
        std::function<void(const Ref&)> use;
    };
    const std::vector<Throwing> throwing = {
        {"watch", [](const Ref& r) { r.watch(untouchedProvider); }},
        {"read", [](const Ref& r) { r.read(untouchedProvider); }},
        {"container", [](const Ref& r) { r.container(); }},
    };
    for (const auto& c : throwing) {
        SCOPED_TRACE(c.operation);
        EXPECT_THROW(c.use(ref), DisposedRefException);
    }

    bool listened = false;
    ref.listen(untouchedProvider, [&](auto) { listened = true; });
    KeepAliveLink link = ref.keepAlive();
    link.close();
    ref.invalidateSelf();
    ref.invalidate(sourceProvider);
    EXPECT_FALSE(container.exists(untouchedProvider)) << "nothing was built through the dead Ref";
    EXPECT_EQ(*container.read(sourceProvider), 2) << "its invalidate did nothing";
    EXPECT_FALSE(listened);

    bool disposed = false;
    // The build is already over, so no later disposal could run this callback; it has to run
    // inside the call.
    ref.onDispose([&] { disposed = true; });
    EXPECT_TRUE(disposed) << "a late cleanup runs at once instead of leaking";
}

TEST_F(RefTest, a_ref_outliving_its_container_is_inert) {
    auto container = std::make_unique<ProviderContainer>();
    container->read(escapingProvider);
    const Ref ref = *g_escapedRef;
    container.reset();
    EXPECT_FALSE(ref.mounted());
    EXPECT_THROW(ref.read(sourceProvider), DisposedRefException);
    EXPECT_NO_THROW(ref.invalidateSelf());
}

TEST_F(RefTest, an_auto_disposed_build_leaves_its_ref_inert) {
    ProviderContainer container;
    container.read(escapingProvider);
    drainEvents();
    EXPECT_FALSE(container.exists(escapingProvider));
    EXPECT_FALSE(g_escapedRef->mounted());
}

}  // namespace
}  // namespace ostrel
