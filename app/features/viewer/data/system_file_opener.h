#pragma once

// Opening a local file in the desktop's default application.
#include "app/framework/state/provider.h"

#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

struct OpenResult {
    enum class Type { done, fileNotFound, noAppToOpen, error };
    Type type = Type::done;
    QString message;
    friend bool operator==(const OpenResult&, const OpenResult&) = default;
};

class SystemFileOpener {
public:
    virtual ~SystemFileOpener() = default;
    virtual QCoro::Task<OpenResult> open(QString path) = 0;
};

/// `xdg-open` with the path as its only argument: exit 0 is done, 2 file not found, 3 no
/// application; any other exit is an error with the first line of its error output. Still
/// running after 10 s counts as done (some openers stay until the application exits).
class XdgFileOpener final : public SystemFileOpener {
public:
    explicit XdgFileOpener(QString program = QStringLiteral("xdg-open")) : m_program(std::move(program)) {}
    QCoro::Task<OpenResult> open(QString path) override;

private:
    QString m_program;
};

extern const Provider<std::shared_ptr<SystemFileOpener>> systemFileOpenerProvider;

}  // namespace ostrel
