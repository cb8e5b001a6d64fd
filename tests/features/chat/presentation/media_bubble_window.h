#pragma once

// A shown 1000 × 700 window over a container with fake time, the fake platform service and the
// real picture cache on an HTTP file cache that fetches from a picture server on 127.0.0.1, which
// fails its first `failuresLeft` requests and never answers for the paths in `silent`.
#include "app/core/models/user.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/services/files/http_file_cache.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_context.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"
#include "app/main/app_overrides.h"
#include "tests/support/canned_http_server.h"
#include "tests/support/fakes/fake_platform_services.h"
#include "tests/support/temp_roots.h"
#include "tests/support/ui_helpers.h"

#include <QBuffer>
#include <QHash>
#include <QSet>
#include <QImage>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <memory>

namespace ostrel::test {

/// `size` pixels of a two-tone picture, so a cropped or stretched drawing shows.
inline QByteArray pictureBytes(QSize size, const char* format = "PNG") {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0x3E, 0x7C, 0xB1));
    for (int y = 0; y < size.height() / 2; ++y)
        for (int x = 0; x < size.width(); ++x) image.setPixelColor(x, y, QColor(0xE9, 0xA8, 0x3B));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

struct MediaBubbleWindow {
    // The signed-in user's database and preferences live in a folder of the window's own, made
    // before and removed after everything that writes there: what one window stores (a reaction,
    // a read mark) is never seen by a later window or a later run.
    TempRoots roots;
    QTemporaryDir dir;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<fakes::FakePlatformService> platform = std::make_shared<fakes::FakePlatformService>();
    QHash<QByteArray, QByteArray> pictures;
    int failuresLeft = 0;
    QSet<QByteArray> silent;
    CannedHttpServer server{[this](const CannedRequest& request) -> std::optional<CannedReply> {
        if (silent.contains(request.target)) return std::nullopt;
        if (failuresLeft > 0) {
            --failuresLeft;
            return CannedReply{500, {}, "busy"};
        }
        if (!pictures.contains(request.target)) return CannedReply{404, {}, "none"};
        return CannedReply{200, {{"Content-Type", "application/octet-stream"}}, pictures.value(request.target)};
    }};
    QString origin = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    QHash<QString, UserProfile> profiles;
    std::vector<Override> extraOverrides;
    ProviderContainer container{[this] {
        std::vector<Override> overrides = widgetKitOverrides();
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        overrides.push_back(serviceEndpointsProvider.overrideWithValue(ServiceEndpoints(origin)));
        overrides.push_back(platformServiceProvider.overrideWithValue(std::shared_ptr<PlatformService>(platform)));
        overrides.push_back(fileCacheProvider.overrideWith([this](Ref&) -> std::shared_ptr<FileCache> {
            HttpFileCache::Options options;
            options.folder = dir.filePath(QStringLiteral("files"));
            options.scheduler = scheduler;
            options.serviceOrigin = origin;
            options.accessToken = [] { return std::optional<QString>(QStringLiteral("token")); };
            return std::make_shared<HttpFileCache>(options);
        }));
        overrides.push_back(userProfileProvider.overrideWith([this](Ref, QString id) -> QCoro::Task<UserProfile> {
            if (!profiles.contains(id)) throw AppException(QStringLiteral("unknown user"));
            co_return profiles.value(id);
        }));
        for (Override& extra : extraOverrides) overrides.push_back(std::move(extra));
        return overrides;
    }()};
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QVBoxLayout* column = new QVBoxLayout(window.get());

    /// `overrides` go after the window's own.
    explicit MediaBubbleWindow(std::vector<Override> overrides = {}) : extraOverrides(std::move(overrides)) {
        window->resize(1000, 700);
        window->show();
    }
    ~MediaBubbleWindow() {
        window.reset();
        container.dispose();
    }

    /// Puts `widget` into the window and lets it render.
    template <typename W>
    W* add(W* widget) {
        column->addWidget(widget, 0, Qt::AlignLeft | Qt::AlignTop);
        frames(2);
        return widget;
    }
};

/// Sets the theme and the language for a screenshot, and back to light English at the end.
struct LookScope {
    LookScope(bool dark, const char* locale) {
        ThemeContext::instance().setTheme(dark ? AppTheme::desktopDarkTheme() : AppTheme::desktopLightTheme());
        setActiveLocale(QLocale(QString::fromLatin1(locale)));
    }
    ~LookScope() {
        ThemeContext::instance().setTheme(AppTheme::desktopLightTheme());
        setActiveLocale(QLocale(QLocale::English));
    }
};

}  // namespace ostrel::test
