#pragma once

// The stickers the user collected from downloaded images, and how the collection is sorted. Both
// live for the whole process (they are not per user) and keep their values in the preferences.
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider.h"

#include <QStringList>
#include <memory>
#include <optional>

namespace ostrel {

class Preferences;

/// The two sticker preferences as the stores read and write them. Any call may throw (a broken
/// file, a store that went away); the stores catch it.
class StickerPrefsIo {
public:
    virtual ~StickerPrefsIo() = default;
    virtual std::optional<QStringList> readList(const QString& key) = 0;
    virtual std::optional<QString> readString(const QString& key) = 0;
    virtual void writeList(const QString& key, const QStringList& value) = 0;
    virtual void writeString(const QString& key, const QString& value) = 0;
};

/// The app's preferences file (`preferencesStoreProvider`); tests override it.
extern const Provider<std::shared_ptr<StickerPrefsIo>> stickerPrefsIoProvider;

/// File names of downloaded images marked as stickers, in the order they were marked.
class CollectedStickerStore final : public Notifier<QStringList> {
public:
    static inline const QString prefsKey = QStringLiteral("stickers.collectedFilenames");

    CollectedStickerStore(Ref ref, std::shared_ptr<StickerPrefsIo> io);

    bool isMarked(const QString& fileName) const { return state().contains(fileName); }
    void mark(const QString& fileName);
    void unmark(const QString& fileName);
    void toggle(const QString& fileName);

private:
    void publishAndSave(QStringList next);

    std::shared_ptr<StickerPrefsIo> m_io;
};

enum class StickerSortMode { added, filename };
QString toWire(StickerSortMode mode);
std::optional<StickerSortMode> stickerSortModeFromWire(const QString& name);

class StickerSortModeStore final : public Notifier<StickerSortMode> {
public:
    static inline const QString prefsKey = QStringLiteral("stickers.collectionSortMode");

    StickerSortModeStore(Ref ref, std::shared_ptr<StickerPrefsIo> io);
    void setMode(StickerSortMode mode);

private:
    std::shared_ptr<StickerPrefsIo> m_io;
};

extern const NotifierProvider<CollectedStickerStore> collectedStickerMarksProvider;
extern const NotifierProvider<StickerSortModeStore> stickerSortModeProvider;

}  // namespace ostrel
