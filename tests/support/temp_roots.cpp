/*
 * Redirects the process-wide application folders while an object lives. Two lifetimes must not
 * overlap, because the first destructor to run resets the roots for both.
 */
#include "tests/support/temp_roots.h"

namespace ostrel::test {

TempRoots::TempRoots() {
    m_roots = PathRoots{.support = m_dir.filePath(QStringLiteral("support")),
                        .cache = m_dir.filePath(QStringLiteral("cache")),
                        .downloads = m_dir.filePath(QStringLiteral("downloads")),
                        .temp = m_dir.filePath(QStringLiteral("tmp"))};
    AppPaths::overrideRoots(m_roots);
}

TempRoots::~TempRoots() { AppPaths::resetRoots(); }

}  // namespace ostrel::test
