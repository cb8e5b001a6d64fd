#pragma once

// The eight tools the app carries out itself for an agent that runs on a model endpoint: its
// memory files, reading, listing and searching the bound project and the files sent to it, and
// copying a received file into the project. Every access stays inside a few roots and skips
// credential-like files; every answer and refusal is plain text written for the model.
#include "app/core/services/local_agent/mcp_tool_spec.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json_fwd.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// A tool that could not do what it was asked; the message is meant for the model.
class AgentToolFailure : public AppException {
public:
    using AppException::AppException;
};

class ApiAgentToolset {
public:
    /// `inbox` is the folder of the files that came with this turn.
    ApiAgentToolset(QString workdir, std::optional<QString> inbox);
    ~ApiAgentToolset();

    /// The eight tools, in the order they are offered to a model.
    static const QList<McpToolSpec>& toolDescriptions();
    static bool handles(const QString& name);

    /// The tool's answer. Throws AgentToolFailure with a text for the model. File work runs on a
    /// worker thread, so a large project or a costly pattern never holds the caller's loop.
    QCoro::Task<QString> invoke(QString name, Json arguments);

    /// The last path segment names a credential-like file.
    static bool isSecretPath(const QString& path);
    /// The resolved path when it lies inside the project or the inbox and is not a credential.
    /// Throws AgentToolFailure.
    QString resolveReadable(const QString& path) const;
    /// The resolved path when it lies inside the memory folder. Throws AgentToolFailure.
    QString resolveMemory(const QString& path) const;

    /// Trimmed, links resolved on the deepest part of the path that exists (a dangling link is
    /// followed to its target), "." and ".." folded. A relative path stays relative.
    static QString canonicalPath(const QString& path);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace ostrel
