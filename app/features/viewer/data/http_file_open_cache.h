#pragma once

// The file-open cache kept in the signed-in user's HTTP file cache: a copy seeded from a file this
// device sent sits in the very slot a later download of its address would fill, so opening the
// file finds it without fetching it again.
#include "app/features/viewer/data/file_open_cache.h"
#include "app/framework/state/provider.h"

#include <functional>
#include <memory>

namespace ostrel {

class HttpFileCache;

class HttpFileOpenCache final : public FileOpenCache {
public:
    /// `resolveUrl` makes a service path absolute, as the file cache's slots are keyed.
    HttpFileOpenCache(std::shared_ptr<HttpFileCache> files, std::function<QString(const QString&)> resolveUrl);

    QCoro::Task<void> seedFromLocalFile(const QString& url, const QString& localPath) override;
    bool isCached(const QString& url) const override;

private:
    std::shared_ptr<HttpFileCache> m_files;
    std::function<QString(const QString&)> m_resolveUrl;
};

/// Installs HttpFileOpenCache over fileCacheProvider into fileOpenCacheProvider.
Override fileOpenCacheOverride();

}  // namespace ostrel
