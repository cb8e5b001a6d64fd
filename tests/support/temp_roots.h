#pragma once

#include "app/framework/paths/app_paths.h"

#include <QTemporaryDir>

namespace ostrel::test {

/// Points every application folder into one temporary folder for the lifetime of the object, and
/// back to the defaults afterwards.
class TempRoots {
public:
    TempRoots();
    ~TempRoots();
    TempRoots(const TempRoots&) = delete;
    TempRoots& operator=(const TempRoots&) = delete;

    QString path() const { return m_dir.path(); }
    const PathRoots& roots() const { return m_roots; }

private:
    QTemporaryDir m_dir;
    PathRoots m_roots;
};

}  // namespace ostrel::test
