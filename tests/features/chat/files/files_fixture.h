/*
 * Builds a provider container in which the services behind the file widgets are replaced by fakes
 * that a test can fill and inspect. A test sets state through the fixture's members, the widgets
 * read it through the container, and what they ask for ends up in the recording fakes. The fakes
 * are shared pointers held by both the fixture and the container, so both sides see the same
 * object.
 */
#pragma once

// A container for the file widgets: fake time, the widget kit's services, a downloads list the test
// sets, a file-open cache the test fills, and a viewer that records what it was asked to open.
#include "app/core/providers/chat_list_notifier.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/shell_services.h"
#include "app/features/chat/data/conversation_providers.h"
#include "app/features/chat/logic/send_services.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/features/viewer/data/file_open_cache.h"
#include "app/features/viewer/logic/file_viewer.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/motion.h"
#include "app/main/app_overrides.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/ui_helpers.h"

#include <QSet>
#include <memory>

namespace ostrel::test {

class SettableDownloads final : public DownloadsNotifier {
public:
    using DownloadsNotifier::DownloadsNotifier;
    // Replaces the whole list, so items left out disappear for the widgets watching it.
    void set(QList<DownloadItem> items) { setState(std::move(items)); }
    QCoro::Task<QString> download(QString url, QString name) override {
        // Recorded before the failure check, so a download that is made to fail is still listed.
        requested.append({url, name});
        // Thrown inside a coroutine, so the error reaches the caller when the returned task is
        // awaited.
        if (failWith) throw AppException(*failWith);
        co_return QStringLiteral("/dl/") + name;
    }
    QList<QPair<QString, QString>> requested;
    std::optional<QString> failWith;
};

class SetOpenCache final : public FileOpenCache {
public:
    // Marks the address as cached without touching the local file.
    QCoro::Task<void> seedFromLocalFile(QString url, QString, QString) override {
        cached.insert(url);
        co_return;
    }
    bool isCached(const QString& url) const override { return cached.contains(url); }
    QSet<QString> cached;
};

class RecordingViewer final : public FileViewer {
public:
    void open(PageContext, const ViewerContent& content, std::optional<ViewerCollection>) override { opened.append(content); }
    QList<ViewerContent> opened;
};

struct FilesFixture {
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<SetOpenCache> openCache = std::make_shared<SetOpenCache>();
    std::shared_ptr<RecordingViewer> viewer = std::make_shared<RecordingViewer>();
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    MethodChannelBus bus;
    /// What conversationFilesProvider answers for every chat.
    QList<ConversationFile> files;
    // Declared last because its initialiser uses the members above. It is also destroyed first,
    // while the bus and the fakes it refers to still exist.
    ProviderContainer container{[this] {
        std::vector<Override> overrides;
        // Takes over the kit's overrides except the snack service, which is overridden once below
        // with the instance tests can inspect.
        for (Override& kit : widgetKitOverrides())
            if (kit.target() != &appSnackServiceProvider) overrides.push_back(std::move(kit));
        overrides.push_back(appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)));
        overrides.push_back(methodChannelBusProvider.overrideWithValue(&bus));
        overrides.push_back(conversationFilesProvider.overrideWith(
            [this](Ref, QString) -> QCoro::Task<QList<ConversationFile>> {
                // Read when the provider runs, so a test can fill files after building the
                // fixture.
                const QList<ConversationFile> answer = files;
                co_return answer;
            }));
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        overrides.push_back(fileOpenCacheProvider.overrideWithValue(std::shared_ptr<FileOpenCache>(openCache)));
        overrides.push_back(fileViewerProvider.overrideWithValue(std::shared_ptr<FileViewer>(viewer)));
        overrides.push_back(downloadsProvider.overrideWith([](Ref& ref) { return std::make_unique<SettableDownloads>(ref); }));
        overrides.push_back(chatListProvider.overrideWith([this](Ref& ref) {
            ChatListNotifier::Deps deps;
            deps.scheduler = scheduler;
            return std::make_unique<ChatListNotifier>(ref, std::move(deps));
        }));
        return overrides;
    }()};

    FilesFixture() { motion::setReducedMotion(true); }

    // The cast holds because the override above builds a SettableDownloads for this provider.
    SettableDownloads& downloads() { return static_cast<SettableDownloads&>(container.read(downloadsProvider)); }
};

}  // namespace ostrel::test
