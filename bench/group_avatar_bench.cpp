// Group avatars, offscreen: composing one 150 × 150 tile to PNG bytes (drawn and encoded on a
// worker thread, as the cache does) from four decoded 300 × 300 pictures (the production style)
// and from four letters on their own colours (the minimal style); and groupAvatarFileProvider
// asked for the production picture of 1,000 groups, answered from the cache object's memory, and
// from disk by a new cache object (one file lookup per group, no network).
#include "app/core/providers/group_avatar_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/group_avatar/folder_group_avatar_cache.h"
#include "app/core/services/group_avatar/group_avatar_composer.h"
#include "app/core/theme/minimal_avatar_colors.h"
#include "app/framework/async/run_task.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/state/providers.h"
#include "bench/bench_main.h"

#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

using namespace ostrel;

constexpr int kGroups = 1000;

/// A photograph-like picture: a gradient and a shape, at the largest size the cache decodes.
QImage memberPicture(int seed) {
    QImage image(FolderGroupAvatarCache::maxDecodedShortSidePx, FolderGroupAvatarCache::maxDecodedShortSidePx,
                 QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, image.width(), image.height());
    gradient.setColorAt(0, QColor::fromHsv((seed * 70) % 360, 160, 220));
    gradient.setColorAt(1, QColor::fromHsv((seed * 70 + 120) % 360, 200, 120));
    painter.fillRect(image.rect(), gradient);
    painter.setBrush(QColor::fromHsv((seed * 70 + 200) % 360, 120, 240));
    painter.drawEllipse(image.rect().adjusted(60, 40, -60, -40));
    return image;
}

void BM_ComposeProductionTile(benchmark::State& state) {
    const GroupAvatarPalette& palette = GroupAvatarPalette::of(Brightness::light);
    QList<MemberCellSource> cells;
    for (int i = 0; i < 4; ++i) cells.push_back(MemberCellSource::ofImage(memberPicture(i)));
    for (auto _ : state) benchmark::DoNotOptimize(runTask(composeGroupAvatarPng(palette.tile, cells)));
}
BENCHMARK(BM_ComposeProductionTile)->Unit(benchmark::kMillisecond);

void BM_ComposeMinimalTile(benchmark::State& state) {
    const GroupAvatarPalette& palette = GroupAvatarPalette::of(Brightness::dark);
    QList<MemberCellSource> cells;
    const QString letters[] = {QStringLiteral("A"), QStringLiteral("明"), QStringLiteral("k"), QStringLiteral("Z")};
    for (int i = 0; i < 4; ++i) {
        const MinimalAvatarPair pair = MinimalAvatarColors::forSeed(letters[i], Brightness::dark);
        cells.push_back(MemberCellSource::ofLetter(letters[i], pair.background, pair.foreground));
    }
    for (auto _ : state) benchmark::DoNotOptimize(runTask(composeGroupAvatarPng(palette.tile, cells)));
}
BENCHMARK(BM_ComposeMinimalTile)->Unit(benchmark::kMillisecond);

/// 1,000 production pictures on disk, under a temporary cache folder.
class GroupAvatarFolder {
public:
    GroupAvatarFolder() {
        AppPaths::overrideRoots({m_dir.path() + QStringLiteral("/support"), m_dir.path() + QStringLiteral("/cache"),
                                 m_dir.path() + QStringLiteral("/downloads"), m_dir.path() + QStringLiteral("/tmp")});
        const GroupAvatarPalette& palette = GroupAvatarPalette::of(Brightness::light);
        const QByteArray png = runTask(composeGroupAvatarPng(palette.tile, {MemberCellSource::ofImage(memberPicture(0))}));
        for (int i = 0; i < kGroups; ++i) {
            ids.push_back(QStringLiteral("cnv_group%1").arg(i));
            writeFileAtomically(FolderGroupAvatarCache::folderPath() + u'/' + ids.last() + QStringLiteral("_light.png"), png);
        }
    }
    ~GroupAvatarFolder() { AppPaths::resetRoots(); }

    QStringList ids;

private:
    QTemporaryDir m_dir;
};

QCoro::Task<int> askForEveryGroup(ProviderContainer& container, QStringList ids) {
    int found = 0;
    for (const QString& id : ids) {
        auto asking = container.future(groupAvatarFileProvider({id, Brightness::light, false}));
        const std::optional<QString> file = co_await std::move(asking);
        found += file ? 1 : 0;
    }
    co_return found;
}

// The cache has no REST client: every picture is on disk, so none is asked for.
void BM_FileProviderFromMemory(benchmark::State& state) {
    GroupAvatarFolder folder;
    const auto cache = std::make_shared<FolderGroupAvatarCache>(nullptr, nullptr);
    {
        ProviderContainer warm({groupAvatarCacheProvider.overrideWithValue(std::shared_ptr<GroupAvatarCache>(cache))});
        if (runTask(askForEveryGroup(warm, folder.ids)) != kGroups) state.SkipWithError("a picture was not found");
    }
    for (auto _ : state) {
        ProviderContainer container({groupAvatarCacheProvider.overrideWithValue(std::shared_ptr<GroupAvatarCache>(cache))});
        benchmark::DoNotOptimize(runTask(askForEveryGroup(container, folder.ids)));
    }
    state.SetItemsProcessed(state.iterations() * kGroups);
}
BENCHMARK(BM_FileProviderFromMemory)->Unit(benchmark::kMillisecond);

void BM_FileProviderFromDisk(benchmark::State& state) {
    GroupAvatarFolder folder;
    for (auto _ : state) {
        const auto cache = std::make_shared<FolderGroupAvatarCache>(nullptr, nullptr);
        ProviderContainer container({groupAvatarCacheProvider.overrideWithValue(std::shared_ptr<GroupAvatarCache>(cache))});
        if (runTask(askForEveryGroup(container, folder.ids)) != kGroups) state.SkipWithError("a picture was not found");
    }
    state.SetItemsProcessed(state.iterations() * kGroups);
}
BENCHMARK(BM_FileProviderFromDisk)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithWidgets(argc, argv); }
