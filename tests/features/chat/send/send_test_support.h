#pragma once

// A timeline on fake time over a real per-user database, with a recording uplink and a scripted
// media uploader, for the send pipeline.
#include "app/core/crypto/e2ee_policy.h"
#include "app/core/db/pending_send_store.h"
#include "app/core/providers/e2ee_providers.h"
#include "app/core/providers/upload_providers.h"
#include "app/features/chat/data/encrypted_envelope_builder.h"
#include "app/features/chat/data/encrypted_envelope_builder_provider.h"
#include "app/features/chat/logic/outbound_orchestrator.h"
#include "tests/features/chat/logic/timeline/timeline_test_support.h"

#include <QElapsedTimer>
#include <QThreadPool>
#include <QSet>

namespace ostrel::test {

/// Answers every upload with "https://files.test/<n>" unless its name is listed in `failNames`;
/// records what went up.
class ScriptedUploader final : public MediaUploader {
public:
    struct Call {
        QString kind;
        QString name;
        QString mime;
        QString path;
        qint64 bytes = 0;
    };

    QCoro::Task<MediaFragment> uploadMedia(QByteArray bytes, QString kind, QString name, QString mime,
                                           Progress progress) override {
        calls.push_back({kind, name, mime, QString(), bytes.size()});
        co_return answer(kind, name, mime, bytes.size(), progress);
    }
    QCoro::Task<MediaFragment> uploadMediaFile(QString filePath, QString kind, QString name, QString mime,
                                               Progress progress) override {
        calls.push_back({kind, name, mime, filePath, 0});
        co_return answer(kind, name, mime, 42, progress);
    }

    QStringList names() const {
        QStringList out;
        for (const Call& c : calls) out << c.name;
        return out;
    }

    QSet<QString> failNames;
    QList<Call> calls;

private:
    MediaFragment answer(const QString& kind, const QString& name, const QString& mime, qint64 size, const Progress& progress) {
        if (failNames.contains(name)) throw FileUploadException(QStringLiteral("upload refused: ") + name);
        if (progress) progress(size, size);
        MediaFragment f;
        f.kind = kind;
        f.url = QStringLiteral("https://files.test/") + QString::number(++m_next);
        f.name = name;
        f.mime = mime;
        f.size = size;
        return f;
    }
    int m_next = 0;
};

/// The switch as a plain flag.
class FlagPolicy final : public E2EEPolicy {
public:
    explicit FlagPolicy(bool on) : on(on) {}
    QCoro::Task<void> reconcileFromServer() override { co_return; }
    QCoro::Task<void> prewarm() override { co_return; }
    QCoro::Task<bool> isEnabled() override { co_return on; }
    bool isEnabledSync() const override { return on; }
    bool on;
};

class SendTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override {
        container.reset();
        if (!db->isClosed()) closeNow(*db);
    }

    void start() {
        container.reset();
        std::vector<Override> overrides;
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)));
        overrides.push_back(appDatabaseProvider.overrideWithValue(db));
        overrides.push_back(timelineUplinkProvider.overrideWithValue(uplink));
        overrides.push_back(apiClientProvider.overrideWithValue(nullptr));
        overrides.push_back(mediaUploaderProvider.overrideWithValue(uploader));
        overrides.push_back(e2eePolicyProvider.overrideWithValue(policy));
        overrides.push_back(encryptedEnvelopeBuilderAsyncProvider.overrideWithValue(nullptr));
        for (const Override& extra : extraOverrides) overrides.push_back(extra);
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        setCurrentUserId(*container, kMe);
    }

    MessageNotifier& open() {
        MessageNotifier& n = container->read(messageProvider(kChat));
        runTask(n.whenSeeded());
        settle();
        return n;
    }
    void settle() {
        for (int i = 0; i < 5; ++i) runTask(drainDb());
    }
    QCoro::Task<void> drainDb() { (void)co_await repo.existsById(QStringLiteral("-")); }
    /// Runs a send entry to its end; the database works in real time (a send waits for its
    /// pending row), fake time moves only when nothing else is left to do.
    void send(QCoro::Task<void> task) {
        auto outcome = std::make_shared<detail::TaskOutcome<void>>();
        detail::capture(std::move(task), outcome);
        scheduler->flush();
        settle();
        while (!outcome->done) {
            if (!scheduler->advanceToNext()) waitForRealTimeWork(*outcome);
            settle();
        }
        detail::finish(*outcome);
        settle();
    }

    /// Work on worker threads (preparing images, reading file sizes) and the database end in
    /// real time, and each hop back to this thread may start another; the send waits forever
    /// only when, for a generous while, nothing finishes and no timer falls due.
    void waitForRealTimeWork(const detail::TaskOutcome<void>& outcome) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 30'000) {
            QThreadPool::globalInstance()->waitForDone(50);
            settle();
            if (outcome.done || scheduler->advanceToNext()) return;
        }
        throw TimeoutException(QStringLiteral("the send waits with no timer left to fire"));
    }

    QTemporaryDir dir;
    DatabaseHandle db = databaseIn(dir.path());
    ChatMessageRepository repo{db};
    PendingSendStore pending{db, std::make_shared<FakeClock>()};
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<RecordingUplink> uplink = std::make_shared<RecordingUplink>();
    std::shared_ptr<ScriptedUploader> uploader = std::make_shared<ScriptedUploader>();
    std::shared_ptr<FlagPolicy> policy = std::make_shared<FlagPolicy>(false);
    /// Added to the overrides by start().
    std::vector<Override> extraOverrides;
    std::unique_ptr<ProviderContainer> container;
};

inline Envelope ackFor(const QString& trace, const QString& messageId) {
    Envelope e = chatFrame("message.ack", {{"message_id", messageId}});
    e.traceId = trace;
    return e;
}

inline const Json& payloadMessage(const Envelope& e) { return e.payload.get()["message"]; }

}  // namespace ostrel::test
