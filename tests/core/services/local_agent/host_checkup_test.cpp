/*
 * Checks how a host checkup is built up from stage results, and how the finished checkup is
 * condensed into a single probe state. A checkup starts with all stages pending; each withCheck or
 * skippingAfter call yields a new value and leaves the old one usable, which is why the cases here
 * branch from shared starting points. The tool surface stage has its own rule for turning an
 * observation into a check.
 */
#include "app/core/services/local_agent/host_checkup.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using K = HostCheckKind;
using S = HostCheckStatus;

// An absent detail and an empty one are different values in comparisons, so the defaults here
// leave both optionals unset.
HostCheck check(K kind, S status, std::optional<QString> detail = std::nullopt,
                std::optional<HostCheckHint> hint = std::nullopt) {
    return HostCheck{kind, status, std::move(detail), std::move(hint)};
}

// The list follows the stage order: executable, login, connectivity, round trip, tool surface. The
// expected lists below rely on these positions.
QList<S> statuses(const HostCheckup& checkup) {
    QList<S> all;
    for (const HostCheck& stage : checkup.checks) all.push_back(stage.status);
    return all;
}

TEST(HostCheckup, building_a_checkup_stage_by_stage) {
    const HostCheckup pending = HostCheckup::pending();
    EXPECT_EQ(statuses(pending), QList<S>(5, S::checking));
    EXPECT_FALSE(pending.version);

    const HostCheckup found = pending.withCheck(check(K::executable, S::pass), QStringLiteral("1.2.3"));
    EXPECT_EQ(found.version, "1.2.3");
    EXPECT_EQ(statuses(found), (QList<S>{S::pass, S::checking, S::checking, S::checking, S::checking}));
    EXPECT_EQ(found.withCheck(check(K::login, S::pass)).version, "1.2.3") << "no version keeps the old one";

    const HostCheckup signedOut = found.withCheck(check(K::login, S::fail, QStringLiteral("signed out")));
    // Stages after the login that are still checking become skipped; the failed login itself and
    // the earlier pass stay, along with the detail and the version.
    const HostCheckup skipped = signedOut.skippingAfter(K::login);
    EXPECT_EQ(statuses(skipped), (QList<S>{S::pass, S::fail, S::skipped, S::skipped, S::skipped}));
    EXPECT_EQ(skipped.byKind(K::login).detail, "signed out");
    EXPECT_EQ(skipped.version, "1.2.3");

    // Results may arrive out of order: here the last two stages finish while login and
    // connectivity are still checking, and skipping after the executable touches just those two.
    const HostCheckup finishedLater = found.withCheck(check(K::roundTrip, S::fail, QStringLiteral("no answer")))
                                          .withCheck(check(K::toolSurface, S::pass));
    EXPECT_EQ(statuses(finishedLater.skippingAfter(K::executable)),
              (QList<S>{S::pass, S::skipped, S::skipped, S::fail, S::pass}))
        << "finished stages after the kind stay as they are";

    const HostCheckup twoFailures = finishedLater.withCheck(check(K::login, S::fail));
    // The first failure goes by stage order, not by arrival: the round trip failed earlier, yet
    // the login added later is the one returned.
    EXPECT_EQ(twoFailures.firstFailure()->kind, K::login);
    EXPECT_FALSE(found.firstFailure());
}

TEST(HostCheckup, projection_onto_a_probe) {
    const HostCheckup base = HostCheckup::pending();
    const QString v = QStringLiteral("2.0");
    struct Case {
        const char* name;
        HostCheckup checkup;
        HostProbe probe;
    };
    // A failed executable is read through its hint. No hint or an install hint means not
    // installed, a start hint means not running and passes on the command, and a pick hint means
    // failed. A ready probe without a version carries an empty string, while a failed one leaves
    // the version unset. A failed tool surface alone still leaves the host ready.
    const QList<Case> cases = {
        {"nothing failed, no version", base, HostProbe{HostProbeState::ready, QString(), std::nullopt}},
        {"nothing failed", base.withCheck(check(K::executable, S::pass), v), HostProbe{HostProbeState::ready, v, {}}},
        {"executable missing without a hint", base.withCheck(check(K::executable, S::fail, "gone"), v),
         kHostProbeNotInstalled},
        {"executable: install hint", base.withCheck(check(K::executable, S::fail, "gone", HostCheckHint{HostCheckHintKind::install})),
         kHostProbeNotInstalled},
        {"server not running",
         base.withCheck(check(K::executable, S::fail, "down", HostCheckHint{HostCheckHintKind::startHost, "dsh web"}), v),
         HostProbe{HostProbeState::notRunning, std::nullopt, "dsh web"}},
        {"picked executable broken",
         base.withCheck(check(K::executable, S::fail, std::nullopt, HostCheckHint{HostCheckHintKind::pickExecutable}), v),
         HostProbe{HostProbeState::failed, v, QString()}},
        {"signed out", base.withCheck(check(K::login, S::fail, "expired"), v),
         HostProbe{HostProbeState::needsLogin, v, "expired"}},
        {"offline", base.withCheck(check(K::connectivity, S::fail, "proxy"), v), HostProbe{HostProbeState::failed, v, "proxy"}},
        {"no answer", base.withCheck(check(K::roundTrip, S::fail)), HostProbe{HostProbeState::failed, std::nullopt, QString()}},
        {"only the tool surface failed", base.withCheck(kToolSurfaceCheckFailed, v), HostProbe{HostProbeState::ready, v, {}}},
    };
    for (const Case& c : cases) EXPECT_EQ(projectToProbe(c.checkup), c.probe) << c.name;
}

TEST(HostCheckup, tool_surface_stage) {
    const ToolSurfaceObservation mounted{true, QStringLiteral("listed 8 tools")};
    const ToolSurfaceObservation missing{false, QStringLiteral("no listing")};
    // The flag for the round trip outranks the observation: even a good listing is skipped when
    // the round trip failed.
    EXPECT_EQ(toolSurfaceCheck(mounted, false), kToolSurfaceCheckSkipped) << "the round trip failed";
    EXPECT_EQ(toolSurfaceCheck(std::nullopt, true), kToolSurfaceCheckSkipped) << "the probe itself failed";
    EXPECT_EQ(toolSurfaceCheck(mounted, true), check(K::toolSurface, S::pass, "listed 8 tools"));
    // An observation without detail gives a check with an empty detail, not an unset one; the
    // comparison would tell them apart.
    EXPECT_EQ(toolSurfaceCheck(ToolSurfaceObservation{true, std::nullopt}, true), check(K::toolSurface, S::pass, ""));
    const HostCheck failed = toolSurfaceCheck(missing, true);
    EXPECT_EQ(failed, kToolSurfaceCheckFailed);
    EXPECT_EQ(failed.hint->kind, HostCheckHintKind::toolSurfaceMissing);
}

}  // namespace
}  // namespace ostrel
