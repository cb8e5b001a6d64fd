/*
 * Exercises the store of collected sticker marks and the store of the sort mode against
 * preferences held in memory. A fixture puts a recording double behind the preferences provider,
 * so whatever a store reads or writes goes through hash maps that the test can fill beforehand and
 * inspect afterwards. Stores are fetched through the provider container, and the tests put stored
 * values and failure flags in place before the first fetch. The write counter shows whether a
 * change reached the preferences at all, which the stored value alone could not tell.
 */
#include "app/core/stickers/sticker_stores.h"
#include "app/framework/state/providers.h"

#include <QHash>
#include <gtest/gtest.h>
#include <stdexcept>

namespace ostrel {
namespace {

/// Records what the stores write, and fails on demand.
class RecordingStickerIo final : public StickerPrefsIo {
public:
    std::optional<QStringList> readList(const QString& key) override {
        if (failReads) throw std::runtime_error("preferences unreadable");
        // A missing key gives nullopt, which keeps it distinct from a key stored with an empty
        // list.
        return lists.contains(key) ? std::optional(lists.value(key)) : std::nullopt;
    }
    std::optional<QString> readString(const QString& key) override {
        if (failReads) throw std::runtime_error("preferences unreadable");
        return strings.contains(key) ? std::optional(strings.value(key)) : std::nullopt;
    }
    void writeList(const QString& key, const QStringList& value) override {
        // Throws before the map and the counter are touched, so a failed write leaves the old
        // value in place and is not counted.
        if (failWrites) throw std::runtime_error("disk full");
        lists.insert(key, value);
        ++writes;
    }
    void writeString(const QString& key, const QString& value) override {
        if (failWrites) throw std::runtime_error("disk full");
        strings.insert(key, value);
        ++writes;
    }

    QHash<QString, QStringList> lists;
    QHash<QString, QString> strings;
    bool failReads = false;
    bool failWrites = false;
    int writes = 0;
};

struct StoresFixture {
    std::shared_ptr<RecordingStickerIo> io = std::make_shared<RecordingStickerIo>();
    // The lambda copies io while the container is being initialised. Members are initialised in
    // declaration order, so io has to stay declared above the container.
    ProviderContainer container{[this] {
        std::vector<Override> overrides;
        overrides.push_back(stickerPrefsIoProvider.overrideWithValue(std::shared_ptr<StickerPrefsIo>(io)));
        return overrides;
    }()};
    CollectedStickerStore& marks() { return container.read(collectedStickerMarksProvider); }
    StickerSortModeStore& sortMode() { return container.read(stickerSortModeProvider); }
    // QHash::value returns an empty list for a missing key, so this cannot tell "nothing written"
    // from "an empty list written"; the counter can.
    QStringList stored() const { return io->lists.value(CollectedStickerStore::prefsKey); }
};

TEST(CollectedStickerStoreTest, marks_are_kept_once_in_marking_order_and_written_only_on_change) {
    StoresFixture f;
    f.marks().mark(QStringLiteral("a.png"));
    f.marks().mark(QStringLiteral("a.png"));
    EXPECT_EQ(f.stored(), QStringList{QStringLiteral("a.png")});
    EXPECT_EQ(f.io->writes, 1);

    f.marks().unmark(QStringLiteral("unknown.png"));
    EXPECT_EQ(f.io->writes, 1);

    f.marks().mark(QStringLiteral("b.png"));
    // The list is a, b, c after this toggle, as c was unmarked. Toggling b then takes it out of
    // the middle and leaves a, c in their order.
    f.marks().toggle(QStringLiteral("c.png"));
    f.marks().toggle(QStringLiteral("b.png"));
    EXPECT_EQ(f.stored(), (QStringList{QStringLiteral("a.png"), QStringLiteral("c.png")}));
    EXPECT_TRUE(f.marks().isMarked(QStringLiteral("c.png")));
    EXPECT_FALSE(f.marks().isMarked(QStringLiteral("b.png")));
}

TEST(CollectedStickerStoreTest, a_new_store_starts_from_the_stored_list) {
    StoresFixture f;
    f.io->lists.insert(CollectedStickerStore::prefsKey, {QStringLiteral("x.gif"), QStringLiteral("y.png")});
    EXPECT_EQ(f.marks().state(), (QStringList{QStringLiteral("x.gif"), QStringLiteral("y.png")}));
}

TEST(StickerSortModeStoreTest, a_stored_mode_is_restored_and_an_unknown_name_ignored) {
    const std::pair<const char*, StickerSortMode> cases[] = {
        {"filename", StickerSortMode::filename},
        {"added", StickerSortMode::added},
        {"size", StickerSortMode::added},
        {"", StickerSortMode::added},
    };
    for (const auto& [name, mode] : cases) {
        // A fresh fixture for each name, so the mode comes from a newly built store and not from
        // the case before.
        StoresFixture f;
        f.io->strings.insert(StickerSortModeStore::prefsKey, QString::fromUtf8(name));
        EXPECT_EQ(f.sortMode().state(), mode) << name;
    }
    StoresFixture f;
    f.sortMode().setMode(StickerSortMode::added);
    // With nothing stored the mode is already added, so setting it again is no change and must not
    // write.
    EXPECT_EQ(f.io->writes, 0);
    f.sortMode().setMode(StickerSortMode::filename);
    EXPECT_EQ(f.io->strings.value(StickerSortModeStore::prefsKey), QStringLiteral("filename"));
}

TEST(StickerStoresTest, failing_preferences_are_survived_with_the_in_memory_state) {
    StoresFixture f;
    f.io->failReads = true;
    f.io->failWrites = true;
    EXPECT_TRUE(f.marks().state().isEmpty());
    EXPECT_EQ(f.sortMode().state(), StickerSortMode::added);

    f.marks().mark(QStringLiteral("a.png"));
    f.sortMode().setMode(StickerSortMode::filename);
    EXPECT_TRUE(f.marks().isMarked(QStringLiteral("a.png")));
    EXPECT_EQ(f.sortMode().state(), StickerSortMode::filename);

    // Once the file works again the next change writes the whole set.
    f.io->failWrites = false;
    // The failed write of a.png left the mark in memory only. Writing the whole list, not just the
    // new name, is what brings it to the preferences now.
    f.marks().mark(QStringLiteral("b.png"));
    EXPECT_EQ(f.stored(), (QStringList{QStringLiteral("a.png"), QStringLiteral("b.png")}));
}

}  // namespace
}  // namespace ostrel
