/*
 * Tests how the app settles on a time zone name: the system's answer when it is usable, otherwise
 * a guess from the language preference and the device locale. The zone source is passed in as a
 * coroutine, so a test can make it answer, throw or stall, and FakeScheduler lets the waiting run
 * on fake time. One test leaves the source out and so asks the real system. The last test calls
 * the fallback function directly, with no task or scheduler.
 */
#include "app/core/services/platform/device_time_zone.h"
#include "app/framework/async/run_task.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/time/scheduler.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// The captured zone lives in the lambda, not in the coroutine it starts, so the source must
// outlive its task. Passing a temporary source inside the runTaskOnFakeTime expression is enough,
// since it lasts until that expression ends.
TimeZoneIdSource answering(QString zone) {
    return [zone]() -> QCoro::Task<QString> { co_return zone; };
}

TEST(DeviceTimeZone, the_system_zone_is_used_only_when_it_is_an_iana_name) {
    struct Case {
        QString systemZone;
        LocalePref pref;
        QLocale device;
        QString expected;
    };
    // This device tells the two fallbacks apart: LocalePref::system follows its country to
    // Europe/London, while LocalePref::en disregards it and gives America/Los_Angeles.
    const QLocale britain(QLocale::English, QLocale::UnitedKingdom);
    // Surrounding whitespace is trimmed, so " UTC\n" is accepted and beats the ko preference.
    // "Etc/Unknown", "CET" and an empty answer are refused, which leaves the choice to the
    // preference or the device.
    const QList<Case> cases{
        {QStringLiteral("Europe/Berlin"), LocalePref::system, britain, QStringLiteral("Europe/Berlin")},
        {QStringLiteral(" UTC\n"), LocalePref::ko, britain, QStringLiteral("UTC")},
        {QStringLiteral("Etc/Unknown"), LocalePref::system, britain, QStringLiteral("Europe/London")},
        {QStringLiteral("CET"), LocalePref::system, britain, QStringLiteral("Europe/London")},
        {QString(), LocalePref::zhHant, britain, QStringLiteral("Asia/Taipei")},
        {QString(), LocalePref::zh, britain, QStringLiteral("Asia/Shanghai")},
        {QString(), LocalePref::ko, britain, QStringLiteral("Asia/Seoul")},
        {QString(), LocalePref::en, britain, QStringLiteral("America/Los_Angeles")},
        {QString(), LocalePref::system, QLocale(QLocale::Portuguese, QLocale::Brazil), QStringLiteral("America/Sao_Paulo")},
        {QString(), LocalePref::system, QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::HongKong),
         QStringLiteral("Asia/Hong_Kong")},
        {QString(), LocalePref::system, QLocale(QLocale::French, QLocale::Senegal), QStringLiteral("Etc/UTC")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.systemZone.toStdString() + " " + c.device.name().toStdString());
        FakeScheduler scheduler;
        EXPECT_EQ(runTaskOnFakeTime(resolveDeviceTimeZone(c.pref, scheduler, answering(c.systemZone), c.device),
                                    scheduler),
                  c.expected);
    }
}

TEST(DeviceTimeZone, a_failing_or_silent_system_falls_back_after_two_seconds_at_most) {
    const QLocale britain(QLocale::English, QLocale::UnitedKingdom);
    FakeScheduler scheduler;
    const TimeZoneIdSource failing = []() -> QCoro::Task<QString> {
        throw AppException(QStringLiteral("no zone service"));
        // Never reached, but the co_return makes this lambda a coroutine, so the exception is kept
        // in the task and surfaces when it is awaited, not when the source is called.
        co_return QString();
    };
    EXPECT_EQ(runTaskOnFakeTime(resolveDeviceTimeZone(LocalePref::system, scheduler, failing, britain), scheduler),
              QStringLiteral("Europe/London"));

    // The scheduler has already served the failing case, so the wait is measured from here and not
    // from zero.
    const qint64 start = scheduler.nowMs();
    const TimeZoneIdSource silent = [&scheduler]() -> QCoro::Task<QString> {
        co_await scheduler.sleepFor(1h);
        co_return QStringLiteral("Europe/Berlin");
    };
    EXPECT_EQ(runTaskOnFakeTime(resolveDeviceTimeZone(LocalePref::ja, scheduler, silent, britain), scheduler),
              QStringLiteral("Asia/Tokyo"));
    // The source would need an hour, yet only 2000 ms pass. Fake time makes an exact comparison
    // possible.
    EXPECT_EQ(scheduler.nowMs() - start, 2000);
}

TEST(DeviceTimeZone, the_real_system_answers_with_some_zone) {
    FakeScheduler scheduler;
    const QString zone = runTask(resolveDeviceTimeZone(LocalePref::system, scheduler));
    // The zone depends on the machine running the test, so only its presence is checked.
    EXPECT_FALSE(zone.isEmpty());
}

TEST(DeviceTimeZone, fallback_prefers_country_then_traditional_chinese_then_language) {
    struct Case {
        QString language;
        std::optional<QString> country;
        std::optional<QString> script;
        QString expected;
    };
    // Codes are trimmed and their case is ignored. A known country wins, so CN with Hant gives
    // Shanghai; the unknown XX falls through to the language. Hant matters only for zh: with ja
    // the result stays Asia/Tokyo.
    const QList<Case> cases{
        {QStringLiteral("es"), QStringLiteral(" mx "), std::nullopt, QStringLiteral("America/Mexico_City")},
        {QStringLiteral("en"), QStringLiteral("AR"), std::nullopt, QStringLiteral("America/Argentina/Buenos_Aires")},
        {QStringLiteral("zh"), QStringLiteral("CN"), QStringLiteral("Hant"), QStringLiteral("Asia/Shanghai")},
        {QStringLiteral(" ZH "), std::nullopt, QStringLiteral(" HANT "), QStringLiteral("Asia/Taipei")},
        {QStringLiteral("zh"), QStringLiteral("XX"), QStringLiteral("Hans"), QStringLiteral("Asia/Shanghai")},
        {QStringLiteral("EN"), std::nullopt, std::nullopt, QStringLiteral("America/Los_Angeles")},
        {QStringLiteral("ja"), std::nullopt, QStringLiteral("Hant"), QStringLiteral("Asia/Tokyo")},
        {QStringLiteral("de"), QStringLiteral("CH"), std::nullopt, QStringLiteral("Etc/UTC")},
        {QString(), std::nullopt, std::nullopt, QStringLiteral("Etc/UTC")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fallbackTimeZone(c.language, c.country, c.script), c.expected)
            << c.language.toStdString() << " " << c.country.value_or(QString()).toStdString();
    }
}

}  // namespace
}  // namespace ostrel
