#include "app/features/viewer/data/file_open_cache.h"

namespace ostrel {

const Provider<std::shared_ptr<FileOpenCache>> fileOpenCacheProvider{
    QStringLiteral("fileOpenCacheProvider"), [](Ref&) { return std::shared_ptr<FileOpenCache>(); }};

}  // namespace ostrel
