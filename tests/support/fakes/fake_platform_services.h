/*
 * Replaces the device, notification, window, audio, recall, history, preference, web and file
 * services with in-memory versions. Tests set public fields to choose the answers and read other
 * fields to see what was called. State is shared between methods of one fake, so what a setter
 * stores is often what its loader returns, while separate fakes share nothing. The audio player is
 * the most involved: a play first ends the previous one, and its answer can be held back by a
 * gate.
 */
#pragma once

// Recording fakes of the platform services (device identity, notifications, window, clipboard,
// recall purging, history sync roles, preference stores, web cookies, group avatars, files).
#include "app/framework/async/shared_completion.h"
#include "app/core/network/ws/envelope.h"
#include "app/core/services/device/device_services.h"
#include "app/core/services/files/file_cache.h"
#include "app/core/services/files/file_services.h"
#include "app/core/services/group_avatar/group_avatar_cache.h"
#include "app/core/services/history_sync/history_sync_roles.h"
#include "app/core/services/notifications/notification_services.h"
#include "app/core/services/platform/platform_services.h"
#include "app/core/services/prefs/chat_local_prefs.h"
#include "app/core/services/recall/recall_services.h"
#include "app/core/services/web/web_services.h"
#include "app/framework/errors/app_exception.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <tuple>

namespace ostrel::fakes {

class FakeDeviceIdProvider final : public DeviceIdProvider {
public:
    QCoro::Task<QString> getDeviceId() override { co_return deviceId; }
    QString deviceId = QStringLiteral("device-test-1");
};

class FakeDeviceApi final : public DeviceApi {
public:
    QCoro::Task<DeviceRegistrationResult> registerDevice(std::optional<QString> pushToken) override {
        // A registration without a push token is kept as nullopt, so a test can tell it from one
        // with a token.
        registrations.push_back(pushToken);
        if (failure) std::rethrow_exception(failure);
        co_return DeviceRegistrationResult{deviceId};
    }
    QCoro::Task<void> unregister(const QString& id) override {
        // Does not look at `failure`, unlike removeDevice, so signing off succeeds even while the
        // other calls are made to fail.
        unregistered.push_back(id);
        co_return;
    }
    QCoro::Task<QList<DeviceListItem>> listMyDevices() override { co_return devices; }
    QCoro::Task<void> removeDevice(const QString& id) override {
        // Noted before the failure check, so a refused removal still shows. `devices` is not
        // edited: listMyDevices goes on returning the removed device until the test changes the
        // list.
        removed.push_back(id);
        if (failure) std::rethrow_exception(failure);
        co_return;
    }

    // The default equals that of FakeDeviceIdProvider, so the registered id matches the local one;
    // change both together if a test needs them equal.
    QString deviceId = QStringLiteral("device-test-1");
    std::exception_ptr failure;
    QList<std::optional<QString>> registrations;
    QStringList unregistered;
    QStringList removed;
    QList<DeviceListItem> devices;
};

/// Registered or failed as told; ensureRegistered does not wait.
class FakeDeviceRegistrationCoordinator final : public DeviceRegistrationCoordinator {
public:
    void reportRegistered() override { registered = true; }
    void reportFailure(std::exception_ptr error) override { failure = error; }
    QCoro::Task<void> ensureRegistered() override {
        // Success is checked first, so a registration outweighs a failure reported before or after
        // it.
        if (registered) co_return;
        if (failure) std::rethrow_exception(failure);
        // With neither outcome reported the call ends at once in a timeout error, so a test of the
        // pending case needs no timer.
        throw TimeoutException(QStringLiteral("device registration still pending"));
    }
    bool registered = false;
    std::exception_ptr failure;
};

class FakeNotifyDedup final : public NotifyDedup {
public:
    bool admit(const QString& eventId) override {
        // True only for the first sight of an id: "e1", "e1" gives true, then false. After clear()
        // the same id is admitted again.
        if (seen.contains(eventId)) return false;
        seen.push_back(eventId);
        return true;
    }
    void clear() override { seen.clear(); }
    QStringList seen;
};

class FakeNotificationSoundService final : public NotificationSoundService {
public:
    QCoro::Task<void> playIncomingMessageSound() override {
        ++played;
        co_return;
    }
    // A preview is ignored and does not add to `played`, which counts incoming message sounds
    // alone.
    void previewTone(NotificationTone) override {}
    int played = 0;
};

class FakeDesktopMessageNotificationService final : public DesktopMessageNotificationService {
public:
    struct Shown {
        QString preview, chatId, title;
    };
    QCoro::Task<void> showIncoming(const QString& preview, const QString& chatId, const QString& title) override {
        shown.push_back({preview, chatId, title});
        co_return;
    }
    QCoro::Task<void> cancelFor(QString chatId) override {
        // The attempt is recorded even when cancelFailure is set. Entries in `shown` stay, since
        // that list is a history and not the set of visible notifications.
        cancelled.push_back(chatId);
        if (cancelFailure) std::rethrow_exception(cancelFailure);
        co_return;
    }
    QList<Shown> shown;
    QStringList cancelled;
    std::exception_ptr cancelFailure;
};

/// Records every call: `activity` the network-activity hints, `calls` the window methods in order
/// ("setMainMode", "editAction:copy", "setDarkTitleBar:true", ...).
class FakeWindowService final : public WindowService {
public:
    QCoro::Task<void> setNetworkActivity(bool active) override {
        activity.push_back(active);
        co_return;
    }
    // The window methods are not coroutines themselves but pass on the task of record(). QCoro
    // tasks start at once, so the entry is in `calls` even if the caller does not await.
    QCoro::Task<void> zoom() override { return record(QStringLiteral("zoom")); }
    QCoro::Task<void> closeKeyWindow() override { return record(QStringLiteral("closeKeyWindow")); }
    QCoro::Task<void> setLoginMode() override { return record(QStringLiteral("setLoginMode")); }
    QCoro::Task<void> setMainMode() override { return record(QStringLiteral("setMainMode")); }
    QCoro::Task<void> showMainWindow() override { return record(QStringLiteral("showMainWindow")); }
    QCoro::Task<void> sendEditAction(QString action) override {
        return record(QStringLiteral("editAction:") + action);
    }
    QCoro::Task<void> setDarkTitleBar(bool dark) override {
        return record(QStringLiteral("setDarkTitleBar:") + (dark ? u"true" : u"false"));
    }
    // Matches whole entries: after "editAction:copy", count("editAction") is 0 and
    // count("editAction:copy") is 1.
    qsizetype count(const QString& call) const { return calls.count(call); }

    QList<bool> activity;
    QStringList calls;

private:
    QCoro::Task<void> record(QString call) {
        calls.push_back(call);
        co_return;
    }
};

/// The shared player's position reports of FakePlatformService.
class FakeAudioPositions : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // A real signal, because subscribeAudioPosition must return a QMetaObject::Connection that the
    // caller can disconnect.
    void position(qint64 ms);
};

class FakePlatformService final : public PlatformService {
public:
    QCoro::Task<bool> writeClipboardFiles(const QStringList& paths) override {
        // Stored even when clipboardAccepts is false, so a test sees what a refused write carried.
        // readClipboardFiles uses the same list and reads it back.
        clipboardFiles = paths;
        co_return clipboardAccepts;
    }
    QCoro::Task<std::optional<qint64>> probeAudioDurationMs(const QString& url) override {
        // An address without a listed duration gives nullopt, as distinct from a duration of 0.
        co_return audioDurations.contains(url) ? std::optional<qint64>(audioDurations.value(url)) : std::nullopt;
    }
    QCoro::Task<bool> writeClipboardImage(QByteArray bytes) override {
        // Writes land here, but readClipboardImage answers from clipboardImageToRead, so a written
        // image is not read back unless the test copies it over.
        clipboardImage = bytes;
        co_return clipboardAccepts;
    }
    QCoro::Task<std::optional<ClipboardImage>> readClipboardImage() override { co_return clipboardImageToRead; }
    QCoro::Task<QStringList> readClipboardFiles() override { co_return clipboardFiles; }
    QCoro::Task<std::optional<QString>> readClipboardText() override { co_return clipboardText; }
    QCoro::Task<QString> checkMicPermission() override { co_return QStringLiteral("granted"); }
    QCoro::Task<bool> requestMicPermission() override { co_return true; }
    QCoro::Task<bool> startRecording() override {
        recording = true;
        co_return true;
    }
    QCoro::Task<std::optional<AudioRecordingResult>> stopRecording() override {
        // Returns recordingResult whether or not a recording was started; the flag is there for
        // the test to inspect. cancelRecording changes only the flag and leaves the result.
        recording = false;
        co_return recordingResult;
    }
    void cancelRecording() override { recording = false; }
    QCoro::Task<bool> playAudio(QString url, std::function<void()> onComplete) override {
        // Must come before the new callback is stored, or stopping would complete the new play
        // instead of the old one. Playing B while A plays runs A's callback first and then logs B.
        stopAudio();
        playedUrls.push_back(url);
        // Stored before the answer is known, so a stopAudio() during a held play already runs this
        // callback.
        onAudioComplete = std::move(onComplete);
        // The gate is taken out of the field, so it holds one play; another play started meanwhile
        // gets playStarts. The local pointer keeps the completion alive during the wait.
        if (const std::shared_ptr<SharedCompletion<bool>> gate = std::exchange(pendingPlay, nullptr)) {
            auto answer = gate->wait();
            const bool started = co_await std::move(answer);
            co_return started;
        }
        co_return playStarts;
    }
    void stopAudio() override {
        // The field is emptied before the callback runs. A callback that stops again finds nothing
        // to run, and one that starts a new play does not have its new callback wiped. With
        // nothing playing this does nothing.
        if (auto done = std::exchange(onAudioComplete, {})) done();
    }
    QMetaObject::Connection subscribeAudioPosition(QObject* context, std::function<void(qint64)> onPosition) override {
        // Passing `context` ties the connection to that object: it ends when the object is
        // destroyed, or earlier through the returned handle.
        return QObject::connect(&audioPositions, &FakeAudioPositions::position, context,
                                [onPosition = std::move(onPosition)](qint64 ms) { onPosition(ms); });
    }
    QCoro::Task<std::optional<PickedImage>> pickImage() override { co_return pickedImage; }

    bool clipboardAccepts = true;
    QStringList clipboardFiles;
    QByteArray clipboardImage;
    std::optional<QString> clipboardText;
    std::optional<ClipboardImage> clipboardImageToRead;
    QHash<QString, qint64> audioDurations;
    bool recording = false;
    std::optional<AudioRecordingResult> recordingResult;
    QStringList playedUrls;
    // Holds the current play's callback. A test can call stopAudio() to finish the play, which
    // also clears this field.
    std::function<void()> onAudioComplete;
    /// The answer of the next play.
    bool playStarts = true;
    /// When set, the next play waits for this answer instead.
    std::shared_ptr<SharedCompletion<bool>> pendingPlay;
    /// Emit `position` to report the player's position.
    FakeAudioPositions audioPositions;
    std::optional<PickedImage> pickedImage;
};

class FakeRecallPurger final : public RecallPurger {
public:
    struct Applied {
        std::optional<Envelope> frame;
        QString chatId, messageId;
    };
    QCoro::Task<void> applyRecall(std::optional<Envelope> frame, const QString& chatId, const QString& messageId) override {
        applied.push_back({frame, chatId, messageId});
        // Forwards the frame only when there is one and a callback is set; a recall without a
        // frame is just recorded. The record comes first, so the callback can already see it.
        if (frame && deliveryCallback) deliveryCallback(*frame);
        co_return;
    }
    void setDeliveryCallback(DeliveryCallback callback) override { deliveryCallback = std::move(callback); }
    QList<Applied> applied;
    DeliveryCallback deliveryCallback;
};

class FakeHistorySyncPusher final : public HistorySyncPusherRole {
public:
    QCoro::Task<void> onRequest(const HistorySyncRequest&, std::optional<QString>) override {
        // The request's content is dropped and just the number of requests kept.
        ++requests;
        co_return;
    }
    void cancel() override { ++cancels; }
    int requests = 0;
    int cancels = 0;
};

class FakeHistorySyncReceiver final : public HistorySyncReceiverRole {
public:
    QCoro::Task<void> onMessage(const HistorySyncMessage&) override {
        ++messages;
        co_return;
    }
    // Takes and empties in one step: with a and b touched, the first call returns both and the
    // next returns an empty set.
    QSet<QString> takeTouchedChatIds() override { return std::exchange(touched, {}); }
    int messages = 0;
    QSet<QString> touched;
};

class FakeHistorySyncController final : public HistorySyncControllerRole {
public:
    void onProgress(const HistorySyncProgress&) override { ++progressCalls; }
    void onDone(const HistorySyncDone&) override { ++doneCalls; }
    int progressCalls = 0;
    int doneCalls = 0;
};

/// Keeps every set in memory under its preference key, in the order it was given.
class FakeChatLocalPrefs final : public ChatLocalPrefs {
public:
    // The key is the kind's prefix plus the user id, such as "chat_pinned_ids:usr_1", so users and
    // kinds stay apart. Each load must use the same prefix as its setter; an unknown key gives an
    // empty list.
    QCoro::Task<QStringList> loadPinned(const QString& u) override { co_return sets.value("chat_pinned_ids:" + u); }
    QCoro::Task<QStringList> loadHidden(const QString& u) override { co_return sets.value("chat_hidden_ids:" + u); }
    QCoro::Task<QStringList> loadMuted(const QString& u) override { co_return sets.value("chat_muted_ids:" + u); }
    QCoro::Task<QStringList> loadDeleted(const QString& u) override { co_return sets.value("chat_deleted_ids:" + u); }
    QCoro::Task<QStringList> loadPurged(const QString& u) override { co_return sets.value("chat_purged_ids:" + u); }
    QCoro::Task<void> setPinned(const QString& u, const QStringList& ids) override { return store("chat_pinned_ids:" + u, ids); }
    QCoro::Task<void> setHidden(const QString& u, const QStringList& ids) override { return store("chat_hidden_ids:" + u, ids); }
    QCoro::Task<void> setMuted(const QString& u, const QStringList& ids) override { return store("chat_muted_ids:" + u, ids); }
    QCoro::Task<void> setDeleted(const QString& u, const QStringList& ids) override { return store("chat_deleted_ids:" + u, ids); }
    QCoro::Task<void> setPurged(const QString& u, const QStringList& ids) override { return store("chat_purged_ids:" + u, ids); }
    // A test can seed or check a list here directly, using the full key with the user id.
    QHash<QString, QStringList> sets;

private:
    QCoro::Task<void> store(QString key, QStringList ids) {
        // Replaces the whole list for the key, so a caller must pass the ids to keep along with
        // the new ones.
        sets.insert(key, ids);
        co_return;
    }
};

class FakeUserBlockPrefs final : public UserBlockPrefs {
public:
    QCoro::Task<QSet<QString>> loadBlocked(const QString& userId) override { co_return blocked.value(userId); }
    QCoro::Task<void> setBlocked(const QString& userId, const QSet<QString>& ids) override {
        // Stores the full set for this user, replacing the earlier one; other users' sets are
        // unaffected.
        blocked.insert(userId, ids);
        co_return;
    }
    QHash<QString, QSet<QString>> blocked;
};

/// A service-side block list that applies pushes to itself.
class FakeUserBlockSyncRepository final : public UserBlockSyncRepository {
public:
    QCoro::Task<QSet<QString>> fetch() override {
        if (failure) std::rethrow_exception(failure);
        co_return remote;
    }
    QCoro::Task<QSet<QString>> push(const QSet<QString>& add, const QSet<QString>& remove) override {
        // An empty push stops here: it does not count, does not fail even with `failure` set, and
        // returns an empty set instead of `remote`.
        if (add.isEmpty() && remove.isEmpty()) co_return QSet<QString>();
        if (failure) std::rethrow_exception(failure);
        // Comes after the failure check, so only pushes that were applied are counted.
        ++pushes;
        // Adds first and removes second, so an id in both sets ends up absent: {a} with add {b, c}
        // and remove {a, c} leaves {b}.
        remote.unite(add).subtract(remove);
        co_return remote;
    }
    QSet<QString> remote;
    std::exception_ptr failure;
    int pushes = 0;
};

class FakeWebviewAuthCookie final : public WebviewAuthCookie {
public:
    QCoro::Task<void> sync(const std::optional<QString>& token) override {
        // A missing token and an empty one both remove the cookie, so `cookie` does not hold an
        // empty string after a sync.
        cookie = token && !token->isEmpty() ? token : std::nullopt;
        co_return;
    }
    QCoro::Task<void> syncGlimlet(const std::optional<QString>& token) override {
        glimletCookie = token && !token->isEmpty() ? token : std::nullopt;
        co_return;
    }
    QCoro::Task<void> clear() override {
        // Clears this cookie alone; the glimlet cookie has its own clear, and a full sign-out
        // check should look at both fields.
        cookie.reset();
        co_return;
    }
    QCoro::Task<void> clearGlimlet() override {
        glimletCookie.reset();
        co_return;
    }
    std::optional<QString> cookie;
    std::optional<QString> glimletCookie;
};

class FakeGlimletRuntimeRegistry final : public GlimletRuntimeRegistry {
public:
    QSet<QString> warmHosts() const override { return hosts; }
    QSet<QString> activeHosts() const override { return active; }
    void evict(const QString& host) override {
        // Logged even for a host that is in neither set, and changed() follows all the same.
        evicted.append(host);
        hosts.remove(host);
        active.remove(host);
        // Emitted after both sets are updated, so a slot that reads warmHosts() or activeHosts()
        // sees the host gone.
        Q_EMIT changed();
    }
    void evictAll() override {
        // A single "*" stands for the whole eviction; the hosts that were dropped are not listed
        // one by one.
        evicted.append(QStringLiteral("*"));
        hosts.clear();
        active.clear();
        Q_EMIT changed();
    }
    // Filling the sets directly emits nothing, so a test that needs listeners to react must emit
    // changed() itself.
    QSet<QString> hosts;
    QSet<QString> active;
    QStringList evicted;
};

/// Answers with `files`, keyed by conversation id; ensure* record their calls.
class FakeGroupAvatarCache final : public GroupAvatarCache {
public:
    std::optional<QString> readyFile(const QString& id, Brightness) const override { return lookup(id); }
    QCoro::Task<std::optional<QString>> existingFile(const QString& id, Brightness) override { co_return lookup(id); }
    QCoro::Task<std::optional<QString>> existingMinimalFile(const QString& id, Brightness) override { co_return lookup(id); }
    QCoro::Task<std::optional<QString>> ensure(const QString& id, const QStringList& members, Brightness, bool) override {
        // Notes the request but makes no avatar: an id missing from `files` still gives nullopt.
        // Brightness is ignored, so light and dark get the same file.
        ensured.push_back({id, members});
        co_return lookup(id);
    }
    QCoro::Task<std::optional<QString>> ensureMinimal(const QString& id, const QList<MinimalAvatarTile>&, Brightness,
                                                      bool) override {
        // The tiles are not kept. The entry has an empty member list and looks the same as an
        // ensure() call without members.
        ensured.push_back({id, {}});
        co_return lookup(id);
    }
    QHash<QString, QString> files;
    QList<std::pair<QString, QStringList>> ensured;

private:
    std::optional<QString> lookup(const QString& id) const {
        return files.contains(id) ? std::optional<QString>(files.value(id)) : std::nullopt;
    }
};

/// Serves local files for addresses (`files`: address to path), recording each request; the next
/// `failures` requests fail as a download would.
class FakeFileCache final : public FileCache {
public:
    QCoro::Task<QString> localFileFor(QString url) override {
        // Recorded before anything can fail, so retries are counted: with `failures` at 2, the
        // third request for a listed address succeeds and `requested` holds three entries.
        requested.push_back(url);
        // Runs before the lookup, so a request for an unlisted address uses up one of the failures
        // too.
        if (failures > 0) {
            --failures;
            throw AppException(QStringLiteral("download failed"));
        }
        if (!files.contains(url)) throw AppException(QStringLiteral("no such file"));
        co_return files.value(url);
    }
    QCoro::Task<QString> localFileFor(QString url, qint64 maxBytes, QMap<QString, QString> headers) override {
        requestedHeaders.push_back(headers);
        // The headers end here; the base class's overload gets only the address and the size
        // limit. The qualified name calls the base version directly, without virtual dispatch.
        return FileCache::localFileFor(std::move(url), maxBytes);
    }
    using FileCache::localFileFor;
    QHash<QString, QString> files;
    QStringList requested;
    /// The extra headers of each request that had a place for them.
    QList<QMap<QString, QString>> requestedHeaders;
    int failures = 0;
};

/// Records zip requests and answers with `result` or `failure`; names are passed through simply.
class FakeFileArchiver final : public FileArchiver {
public:
    QCoro::Task<ZipResult> createZip(qint64, const QString& outputPath, const QStringList& sources, ZipOptions options) override {
        // Recorded first, so cancelled and failed requests appear as well.
        requests.push_back({outputPath, sources});
        // A cancel already requested wins over `failure`. It is checked once, at the start, so
        // cancelling later has no effect on this call.
        if (options.cancel && options.cancel->isCancelled()) throw ZipCancelledException();
        if (failure) std::rethrow_exception(failure);
        // Works on a copy, so a path filled in for this request does not stay in `result` and leak
        // into the next one. A path set by the test is kept.
        ZipResult answer = result;
        if (answer.archivePath.isEmpty()) answer.archivePath = outputPath;
        co_return answer;
    }
    QString zipOutputPath(const QString& fileName, const QString& batch, const QString& base) override {
        // Only builds the string: base "/b", batch "7" and file "a.zip" give "/b/zip_out/7/a.zip".
        // No directory is created.
        return base + QStringLiteral("/zip_out/") + batch + '/' + fileName;
    }
    QString zipFileNameFor(const QString& name) const override { return name + QStringLiteral(".zip"); }
    QString composeChatDownloadName(const QString& label, qint64 timeMs, const QString& kind,
                                    const std::optional<QString>& ownName) const override {
        // A given name is used unchanged, even an empty one. Otherwise label "Team", time 1000 and
        // kind "png" give "Team_1000.png".
        return ownName.value_or(label + '_' + QString::number(timeMs) + '.' + kind);
    }
    ZipResult result;
    std::exception_ptr failure;
    QList<std::pair<QString, QStringList>> requests;
};

}  // namespace ostrel::fakes
