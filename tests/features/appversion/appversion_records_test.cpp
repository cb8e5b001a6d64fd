// The update check's pure parts: reading the service's record, the decision, the platform label,
// the segment plan, the header checks, the mirror rules, the source order and the manifest.
#include "app/features/appversion/data/app_version_api.h"
#include "app/features/appversion/data/update_download.h"
#include "app/features/appversion/logic/desktop_updater.h"
#include "app/features/appversion/logic/update_decision.h"
#include "app/framework/json/json.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// Sets just the two numbers the decision compares and leaves the other fields at their defaults.
RemoteAppVersion remote(qint64 code, qint64 minimum) {
    RemoteAppVersion version;
    version.versionCode = code;
    version.minVersionCode = minimum;
    return version;
}

// An update is available when the remote code is above the local one. Forcing needs that too, plus
// a known local build below the minimum: 120 against 131 with minimum 125 is forced, while 125 is
// not.
TEST(DecideUpdateTest, offers_only_newer_builds_and_forces_only_known_builds_under_the_minimum) {
    struct Case {
        const char* name;
        qint64 local;
        qint64 code;
        qint64 minimum;
        bool available;
        bool forced;
    };
    // Local 0 stands for an unknown build. The second row has a minimum of 200 above the local
    // 121, yet nothing is forced because the remote build is no newer.
    const Case cases[] = {
        {"equal builds offer nothing", 120, 120, 0, false, false},
        {"older remote offers nothing", 121, 120, 200, false, false},
        {"newer remote without a minimum", 120, 131, 0, true, false},
        {"minimum above the local build forces", 120, 131, 125, true, true},
        {"minimum equal to the local build does not force", 125, 131, 125, true, false},
        {"unknown local build is offered", 0, 1, 0, true, false},
        {"unknown local build is never forced", 0, 131, 125, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateAction action = decideUpdate(c.local, remote(c.code, c.minimum));
        EXPECT_EQ(action.available, c.available);
        EXPECT_EQ(action.forced, c.forced);
    }
}

// Missing and null numbers read as 0 and fractions are cut off, so 131.9 becomes 131. A field of
// the wrong type throws, except description_i18n, which is dropped while the rest of the record is
// kept.
TEST(RemoteAppVersionTest, reads_the_record_and_refuses_fields_of_another_type) {
    struct Case {
        const char* name;
        const char* json;
        bool readable;
        qint64 code;
        qint64 minimum;
    };
    const Case cases[] = {
        {"full record", R"({"version_name":"2.4.0","version_code":131,"min_version_code":120,"download_url":"https://x/u.zip","description":"d"})", true, 131, 120},
        {"missing and null fields", R"({"version_code":null})", true, 0, 0},
        {"a fraction is dropped", R"({"version_code":131.9,"min_version_code":2.2})", true, 131, 2},
        {"version_code as a string", R"({"version_code":"131"})", false, 0, 0},
        {"version_name as a number", R"({"version_name":2})", false, 0, 0},
        {"download_url as an object", R"({"download_url":{}})", false, 0, 0},
        {"description_i18n of another type is ignored", R"({"version_code":3,"description_i18n":"zh"})", true, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsed outside EXPECT_THROW, so a throw counted there comes from reading the record and
        // not from broken JSON.
        const Json json = Json::parse(c.json);
        if (!c.readable) {
            EXPECT_THROW(RemoteAppVersion::fromJson(json), AppException);
            // A refused record has no numbers to compare; the zeros in those rows are just
            // fillers.
            continue;
        }
        const RemoteAppVersion version = RemoteAppVersion::fromJson(json);
        EXPECT_EQ(version.versionCode, c.code);
        EXPECT_EQ(version.minVersionCode, c.minimum);
    }
}

TEST(RemoteAppVersionTest, the_description_in_the_users_language_wins_unless_it_is_blank) {
    // The Japanese text is two spaces: present in the map, but blank.
    const RemoteAppVersion version = RemoteAppVersion::fromJson(Json::parse(
        R"({"description":"Fixes","description_i18n":{"zh":"修复","ja":"  "}})"));
    EXPECT_EQ(version.descriptionFor(QStringLiteral("zh")), QStringLiteral("修复"));
    // A blank Japanese text falls back through the resolver's order to another language.
    EXPECT_EQ(version.descriptionFor(QStringLiteral("ja")), QStringLiteral("修复"));
    // Without a language map the plain description serves whatever language is asked for.
    EXPECT_EQ(RemoteAppVersion::fromJson(Json::parse(R"({"description":"Fixes"})")).descriptionFor(QStringLiteral("en")),
              QStringLiteral("Fixes"));
}

TEST(UpdatePlatformLabelTest, names_the_two_linux_processors_and_nothing_else) {
    // The processor name and the label differ here: x86_64 becomes amd64, while arm64 keeps its
    // name. An unlisted processor gets the bare "linux" rather than a made-up suffix.
    EXPECT_EQ(updatePlatformLabelFor(QStringLiteral("x86_64")), QStringLiteral("linux-amd64"));
    EXPECT_EQ(updatePlatformLabelFor(QStringLiteral("arm64")), QStringLiteral("linux-arm64"));
    EXPECT_EQ(updatePlatformLabelFor(QStringLiteral("riscv64")), QStringLiteral("linux"));
}

// Both ends of a range are inclusive, so neighbours differ by one and the last range ends at total
// - 1. A total of zero or less gives no ranges at all.
TEST(PlanSegmentsTest, splits_from_eight_mebibytes_into_at_most_four_ranges) {
    constexpr qint64 MiB = 1024 * 1024;
    struct Case {
        qint64 total;
        QList<SegmentRange> plan;
    };
    // At 8 MiB there are two ranges of 4 MiB. With 12 MiB + 1 there are three, and the odd byte
    // goes to the last. At 20 MiB the count stops at four, so each range grows to 5 MiB.
    const Case cases[] = {
        {0, {}},
        {-5, {}},
        {8 * MiB - 1, {{0, 8 * MiB - 2}}},
        {8 * MiB, {{0, 4 * MiB - 1}, {4 * MiB, 8 * MiB - 1}}},
        {12 * MiB + 1, {{0, 4 * MiB - 1}, {4 * MiB, 8 * MiB - 1}, {8 * MiB, 12 * MiB}}},
        {20 * MiB, {{0, 5 * MiB - 1}, {5 * MiB, 10 * MiB - 1}, {10 * MiB, 15 * MiB - 1}, {15 * MiB, 20 * MiB - 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        EXPECT_EQ(planSegments(c.total), c.plan);
    }
}

TEST(SegmentHeadersTest, content_range_start_and_etag_checks) {
    EXPECT_EQ(parseContentRangeStart(QByteArray("bytes 4194304-8388607/8388608")), 4194304);
    EXPECT_EQ(parseContentRangeStart(QByteArray("  bytes  7-9/10")), 7);
    EXPECT_EQ(parseContentRangeStart(QByteArray("bytes */10")), std::nullopt);
    EXPECT_EQ(parseContentRangeStart(QByteArray("items 0-1/2")), std::nullopt);
    EXPECT_EQ(parseContentRangeStart(std::nullopt), std::nullopt);
    // The quotes belong to the tag, and the two values must match as a whole: the W/ prefix alone
    // makes them differ.
    EXPECT_TRUE(etagStillValid("\"a\"", QByteArray("\"a\"")));
    EXPECT_FALSE(etagStillValid("\"a\"", QByteArray("W/\"a\""))) << "a weak tag is another tag";
    EXPECT_FALSE(etagStillValid("\"a\"", std::nullopt)) << "an answer without a tag is refused";
}

// The mirror is the base followed by the path and query of the original. No mirror results when
// the base is empty or lacks a scheme, when host and port are the same, or when the path is just
// the root.
TEST(MirrorUrlTest, mirrors_the_path_and_query_on_another_host_only) {
    struct Case {
        const char* name;
        const char* url;
        const char* base;
        std::optional<QString> mirror;
    };
    const Case cases[] = {
        {"no base", "https://dl.example/u/a.zip", "", std::nullopt},
        {"path and query", "https://dl.example/u/a.zip?sig=1", "https://mirror.example", QStringLiteral("https://mirror.example/u/a.zip?sig=1")},
        {"a trailing slash stays", "https://dl.example/a.zip", "https://mirror.example/", QStringLiteral("https://mirror.example//a.zip")},
        {"same host and port", "https://dl.example/a.zip", "https://dl.example/other", std::nullopt},
        {"same host, other port", "http://127.0.0.1:1000/a.zip", "http://127.0.0.1:2000", QStringLiteral("http://127.0.0.1:2000/a.zip")},
        {"root path", "https://dl.example/", "https://mirror.example", std::nullopt},
        {"base without a scheme", "https://dl.example/a.zip", "mirror.example", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mirrorUrlFor(QString::fromLatin1(c.url), QString::fromLatin1(c.base)), c.mirror);
    }
    // With no mirror base the original address is still a candidate, so the list is never empty
    // here.
    EXPECT_EQ(downloadSourceCandidates(QStringLiteral("https://dl.example/a.zip"), QString()),
              QStringList{QStringLiteral("https://dl.example/a.zip")});
}

// Reachability comes before latency: the 1 ms of "a" does not lift it over "b" with 300 ms. Among
// the reachable, 20 ms puts "d" ahead of "b"; "a" and "c" keep the order they came in.
TEST(OrderDownloadSourcesTest, reachable_by_latency_then_unreachable_in_candidate_order) {
    const QList<DownloadSourceProbe> ordered = orderDownloadSources({
        {QStringLiteral("a"), false, std::nullopt, 1ms},
        {QStringLiteral("b"), true, 10, 300ms},
        {QStringLiteral("c"), false, std::nullopt, 4000ms},
        {QStringLiteral("d"), true, 10, 20ms},
    });
    QStringList urls;
    for (const DownloadSourceProbe& probe : ordered) urls.append(probe.url);
    EXPECT_EQ(urls, (QStringList{"d", "b", "a", "c"}));
}

TEST(UpdateManifestTest, takes_only_complete_well_typed_manifests) {
    // 64 characters is the length of a SHA-256 in hex. The manifest below carries it in upper
    // case, and the parsed value must come back in lower case.
    const QString sha(64, QLatin1Char('a'));
    const QByteArray good = QStringLiteral(R"({"version_code":131,"platform":"linux-amd64","size":10,"sha256":"%1"})")
                                .arg(sha.toUpper())
                                .toUtf8();
    const std::optional<UpdateManifest> manifest = UpdateManifest::parse(good);
    // Stops the test here when parsing failed, since the next lines dereference the optional.
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->versionCode, 131);
    EXPECT_EQ(manifest->sha256, sha) << "compared in lower case";
    // In turn: a version code given as text, a size of zero, a checksum that is not hex, an array
    // in place of an object, and JSON that breaks off.
    for (const char* bad : {R"({"version_code":"131","platform":"linux","size":1,"sha256":"aa"})",
                            R"({"version_code":131,"platform":"linux","size":0,"sha256":"%1"})",
                            R"({"version_code":131,"platform":"linux","size":1,"sha256":"xyz"})", "[]", "{"}) {
        SCOPED_TRACE(bad);
        // Just the size-zero text has a %1, and it receives a valid checksum so that the size
        // alone is wrong. In the others arg() finds no marker and returns the text unchanged.
        EXPECT_FALSE(UpdateManifest::parse(QString::fromLatin1(bad).arg(sha).toUtf8()));
    }
}

}  // namespace
}  // namespace ostrel
