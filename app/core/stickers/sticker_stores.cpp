/*
 * Backs the sticker collection and its sort mode with preferences. Each store reads its key once,
 * in its constructor, and afterwards works from its in-memory state. A change is published first
 * and written second. Reads and writes pass through guardStickerPrefs, so a throwing preference
 * store does not break the caller.
 */
#include "app/core/stickers/sticker_stores.h"

#include "app/core/providers/preferences_store_provider.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/prefs/preferences.h"

#include <QDebug>
#include <exception>

namespace ostrel {

namespace {

class PreferencesStickerIo final : public StickerPrefsIo {
public:
    explicit PreferencesStickerIo(std::shared_ptr<Preferences> preferences) : m_preferences(std::move(preferences)) {}
    std::optional<QStringList> readList(const QString& key) override { return m_preferences->getStringList(key); }
    std::optional<QString> readString(const QString& key) override { return m_preferences->getString(key); }
    void writeList(const QString& key, const QStringList& value) override { m_preferences->setStringList(key, value); }
    void writeString(const QString& key, const QString& value) override { m_preferences->setString(key, value); }

private:
    // Shared ownership keeps the preferences alive for as long as this adapter is.
    std::shared_ptr<Preferences> m_preferences;
};

// A sticker preference that cannot be read or written costs the user at most the collection of
// this run; it must never take the app down, so the failure is logged and the in-memory state
// stays as it is.
template <typename F>
void guardStickerPrefs(const char* what, const QString& key, F&& body) {
    try {
        body();
    } catch (...) {
        // The exception must be fetched inside the handler, as std::current_exception gives null
        // once it has been left.
        qWarning().noquote() << "[stickers]" << what << key << "failed:" << describeException(std::current_exception());
    }
}

}  // namespace

const Provider<std::shared_ptr<StickerPrefsIo>> stickerPrefsIoProvider{
    QStringLiteral("stickerPrefsIoProvider"), [](Ref& ref) -> std::shared_ptr<StickerPrefsIo> {
        return std::make_shared<PreferencesStickerIo>(*ref.watch(preferencesStoreProvider));
    }};

CollectedStickerStore::CollectedStickerStore(Ref ref, std::shared_ptr<StickerPrefsIo> io)
    : Notifier(std::move(ref)), m_io(std::move(io)) {
    // The state is set as the last step, so a read that throws leaves the initial state. Repeated
    // names keep their first place: a, b, a becomes a, b.
    guardStickerPrefs("reading", prefsKey, [this] {
        const std::optional<QStringList> stored = m_io->readList(prefsKey);
        if (!stored || stored->isEmpty()) return;
        QStringList unique;
        for (const QString& name : *stored) {
            if (!unique.contains(name)) unique.append(name);
        }
        setState(std::move(unique));
    });
}

void CollectedStickerStore::mark(const QString& fileName) {
    // Marking twice changes nothing, which keeps names unique and saves a needless write.
    if (isMarked(fileName)) return;
    QStringList next = state();
    next.append(fileName);
    publishAndSave(std::move(next));
}

void CollectedStickerStore::unmark(const QString& fileName) {
    if (!isMarked(fileName)) return;
    QStringList next = state();
    next.removeAll(fileName);
    publishAndSave(std::move(next));
}

void CollectedStickerStore::toggle(const QString& fileName) {
    if (isMarked(fileName)) {
        unmark(fileName);
    } else {
        mark(fileName);
    }
}

// The new list is published before it is written, so a failed write still leaves it in use for
// this run. Capturing next by reference works because the guard runs the body before it returns.
void CollectedStickerStore::publishAndSave(QStringList next) {
    setState(next);
    guardStickerPrefs("writing", prefsKey, [this, &next] { m_io->writeList(prefsKey, next); });
}

QString toWire(StickerSortMode mode) {
    return mode == StickerSortMode::filename ? QStringLiteral("filename") : QStringLiteral("added");
}

// Reads back what toWire writes. The match is exact, so "Filename" gives none.
std::optional<StickerSortMode> stickerSortModeFromWire(const QString& name) {
    if (name == QLatin1String("added")) return StickerSortMode::added;
    if (name == QLatin1String("filename")) return StickerSortMode::filename;
    return std::nullopt;
}

StickerSortModeStore::StickerSortModeStore(Ref ref, std::shared_ptr<StickerPrefsIo> io)
    : Notifier(std::move(ref), StickerSortMode::added), m_io(std::move(io)) {
    guardStickerPrefs("reading", prefsKey, [this] {
        const std::optional<QString> stored = m_io->readString(prefsKey);
        if (!stored) return;
        // A stored text that names no mode is ignored, and the sorting stays at added.
        if (const auto mode = stickerSortModeFromWire(*stored)) setState(*mode);
    });
}

void StickerSortModeStore::setMode(StickerSortMode mode) {
    // Choosing the current mode neither notifies nor writes.
    if (mode == state()) return;
    setState(mode);
    guardStickerPrefs("writing", prefsKey, [this, mode] { m_io->writeString(prefsKey, toWire(mode)); });
}

// Both stores get their io from stickerPrefsIoProvider, so overriding that one provider redirects
// them both.
const NotifierProvider<CollectedStickerStore> collectedStickerMarksProvider{
    QStringLiteral("collectedStickerMarksProvider"),
    [](Ref& ref) { return std::make_unique<CollectedStickerStore>(ref, *ref.watch(stickerPrefsIoProvider)); }};

const NotifierProvider<StickerSortModeStore> stickerSortModeProvider{
    QStringLiteral("stickerSortModeProvider"),
    [](Ref& ref) { return std::make_unique<StickerSortModeStore>(ref, *ref.watch(stickerPrefsIoProvider)); }};

}  // namespace ostrel
