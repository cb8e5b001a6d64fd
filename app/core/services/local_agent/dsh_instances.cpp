/*
 * Finds out whether a harness answers at a URL and keeps one attachment to it for callers to
 * share. `ensure` joins an attach under way, reuses the current instance if it still answers, or
 * starts `dshRunAttach`, whose result reaches the waiters through `DshPendingAttach`. An attached
 * instance holds the RPC client, the event socket and a relay, and its `mount` writes the relay's
 * endpoint and token into the harness's patch file. `dispose` must run to take that block out
 * again. The state is touched between suspensions, so it is checked again after an await.
 */
#include "app/core/services/local_agent/dsh_instances.h"

#include "app/core/services/local_agent/dsh_mcp_relay.h"
#include "app/core/services/local_agent/dsh_patch_file.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/json/json.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <coroutine>
#include <exception>
#include <vector>

namespace ostrel {

namespace {

constexpr auto kDshIdentifyTimeout = std::chrono::milliseconds(1500);

// Trailing slashes go, but the size test keeps a lone "/" from becoming empty.
QString dshJoinPart(QString part) {
    while (part.size() > 1 && part.endsWith(u'/')) part.chop(1);
    return part;
}

// Trims before joining so that no doubled slash arises: "/home/a/.dsh/" and "profiles" give
// "/home/a/.dsh/profiles".
QString dshJoin(const QStringList& parts) {
    QStringList trimmed;
    for (const QString& part : parts) trimmed.append(dshJoinPart(part));
    return trimmed.join(u'/');
}

}  // namespace

// Serves both as the first contact in `attach` and as the later check in `alive`. A home missing
// from the answer is no failure, since `dshProfilePatchPath` has other places to look.
QCoro::Task<std::optional<DshHostIdentity>> dshIdentify(std::shared_ptr<DshRpcClient> rpc) {
    try {
        QCoro::Task<Json> describing = rpc->call(QStringLiteral("host.describe"), Json::object(), kDshIdentifyTimeout);
        const Json described = co_await describing;
        const QString version = jsonString(described, "version");
        if (version.isEmpty()) co_return std::nullopt;
        const QString home = jsonString(described, "home");
        co_return DshHostIdentity{version, home.isEmpty() ? std::nullopt : std::optional<QString>(home)};
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// An empty reported home or DSH_HOME counts as absent. With only the user home "/home/a" known,
// the result is "/home/a/.dsh/profiles/web/rudodo.patch.yml"; with nothing known there is no path,
// and the instance works without ever mounting.
std::optional<QString> dshProfilePatchPath(const std::optional<QString>& reportedHome,
                                           const QProcessEnvironment& environment, const QString& userHome) {
    const QStringList tail{QStringLiteral("profiles"), QStringLiteral("web"), QStringLiteral("rudodo.patch.yml")};
    if (reportedHome && !reportedHome->isEmpty()) return dshJoin(QStringList{*reportedHome} + tail);
    const QString dshHome = environment.value(QStringLiteral("DSH_HOME"));
    if (!dshHome.isEmpty()) return dshJoin(QStringList{dshHome} + tail);
    if (!userHome.isEmpty()) return dshJoin(QStringList{userHome, QStringLiteral(".dsh")} + tail);
    return std::nullopt;
}

QCoro::Task<std::shared_ptr<DshInstance>> DshInstance::attach(QUrl base, std::optional<HostToolSurface> surface,
                                                              Deps deps) {
    auto rpc = std::make_shared<DshRpcClient>(base, deps.scheduler);
    QCoro::Task<std::optional<DshHostIdentity>> identifying = dshIdentify(rpc);
    const std::optional<DshHostIdentity> identity = co_await identifying;
    if (!identity) {
        rpc->close();
        co_return std::shared_ptr<DshInstance>();
    }
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // HOME decides whenever it is set, even to an empty value; USERPROFILE counts only when HOME
    // is not set at all.
    const QString userHome = environment.contains(QStringLiteral("HOME")) ? environment.value(QStringLiteral("HOME"))
                                                                          : environment.value(QStringLiteral("USERPROFILE"));
    std::shared_ptr<DshInstance> instance(new DshInstance());
    instance->m_base = base;
    instance->m_rpc = rpc;
    instance->m_version = identity->version;
    instance->m_patchPath = dshProfilePatchPath(identity->home, environment, userHome);
    // The relay starts only after the harness has identified itself, so a failed identification
    // leaves no token on the server. It must exist before `adoptSurface`, which hands it the
    // surface and mounts its endpoint.
    instance->m_relay = DshMcpRelay::start(*deps.server, deps.scheduler);
    instance->m_deps = deps;
    QCoro::Task<void> adopting = instance->adoptSurface(surface);
    co_await adopting;
    co_return instance;
}

// Destruction does not touch the patch file; only `dispose` takes the block out.
DshInstance::~DshInstance() = default;

// Asks the harness anew on each call instead of remembering an answer. A disposed instance is
// never alive, whatever the harness would say.
QCoro::Task<bool> DshInstance::alive() {
    if (m_disposed) co_return false;
    QCoro::Task<std::optional<DshHostIdentity>> identifying = dshIdentify(m_rpc);
    const std::optional<DshHostIdentity> identity = co_await identifying;
    co_return identity.has_value();
}

QCoro::Task<std::shared_ptr<DshMuxChannel>> DshInstance::mux() {
    if (m_mux && !m_mux->isClosed()) co_return std::shared_ptr<DshMuxChannel>(m_mux);  // QCoro moves from an lvalue given to co_return: give it a copy
    if (m_mux) m_mux->close();
    m_mux.reset();
    QCoro::Task<std::shared_ptr<DshMuxChannel>> connecting = DshMuxChannel::connect(m_base, m_deps.scheduler);
    std::shared_ptr<DshMuxChannel> channel = co_await connecting;
    // Stored only after the connection succeeded, so a failed connect leaves no channel behind and
    // the next call tries again.
    m_mux = channel;
    co_return channel;
}

// Without a surface the relay keeps the upstream it had. A mount that failed is tried again on
// each later call that brings a surface, because `m_mounted` is still false.
QCoro::Task<void> DshInstance::adoptSurface(std::optional<HostToolSurface> surface) {
    if (!surface || m_disposed) co_return;
    m_relay->setUpstream(*surface);
    if (!m_mounted) mount();
}

// Without a mounted block the harness has not been told of this relay, so the answer is an
// immediate false instead of a wait for the whole bound.
QCoro::Task<bool> DshInstance::toolSurfaceReady() {
    if (!m_patchPath || !m_mounted) co_return false;
    QCoro::Task<bool> waiting = m_relay->waitHandshake();
    co_return co_await waiting;
}

void DshInstance::mount() {
    if (!m_patchPath) return;
    // The harness owns its profile folders: the block goes only into one that exists.
    if (!QFileInfo(QFileInfo(*m_patchPath).absolutePath()).isDir()) return;
    QFile file(*m_patchPath);
    QString text;
    if (file.exists()) {
        // A missing file counts as empty text, but one that exists and can't be read is left
        // alone; writing then would lose the owner's own settings.
        if (!file.open(QIODevice::ReadOnly)) return;
        text = QString::fromUtf8(file.readAll());
        file.close();
    }
    if (dshWritePatchFile(*m_patchPath, dshPatchWithOstrelBlock(text, dshMcpPatchYaml(m_relay->endpoint(), m_relay->token()))))
        m_mounted = true;
}

// Reads the file afresh, so edits made since the mount are kept. It does not ask `m_mounted`
// first.
void DshInstance::unmount() {
    if (!m_patchPath) return;
    QFile file(*m_patchPath);
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return;
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    if (dshWritePatchFile(*m_patchPath, dshPatchWithoutOstrelBlock(text))) m_mounted = false;
}

QCoro::Task<void> DshInstance::dispose() {
    if (m_disposed) co_return;
    // Set before the teardown, so that a second call returns at once and `adoptSurface` can't
    // mount the block again.
    m_disposed = true;
    if (m_mux) m_mux->close();
    m_rpc->close();
    unmount();
    m_relay->close();
}

/// One attach that every concurrent `ensure` waits for.
struct DshPendingAttach {
    bool done = false;
    std::shared_ptr<DshInstance> instance;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;

    // The waiters are moved out of the list first and resumed as microtasks, so none of them runs
    // inside this loop. `done` lets a later awaiter pass without suspending.
    void finish() {
        done = true;
        for (const std::coroutine_handle<> waiter : std::exchange(waiters, {}))
            postMicrotask(qApp, [waiter] { waiter.resume(); });
    }
};

// Holds the pending attach by shared ownership, because `dshRunAttach` drops it from the state
// before the waiters read the result. A stored error is rethrown to each waiter.
struct DshPendingAwaiter {
    std::shared_ptr<DshPendingAttach> pending;
    bool await_ready() const { return pending->done; }
    void await_suspend(std::coroutine_handle<> handle) { pending->waiters.push_back(handle); }
    std::shared_ptr<DshInstance> await_resume() const {
        if (pending->error) std::rethrow_exception(pending->error);
        return pending->instance;
    }
};

// Coroutines hold this by shared pointer, so one that is suspended keeps its state even when the
// `DshInstances` object is destroyed.
struct DshInstances::State {
    DshInstance::Deps deps;
    std::shared_ptr<DshInstance> current;
    std::shared_ptr<DshPendingAttach> pending;
};

DshInstances::DshInstances(DshInstance::Deps deps) : m_state(std::make_shared<State>()) { m_state->deps = deps; }

DshInstances::~DshInstances() = default;

QCoro::Task<void> dshRunAttach(std::shared_ptr<DshInstances::State> state, std::shared_ptr<DshPendingAttach> pending,
                               QUrl base, std::optional<HostToolSurface> surface) {
    try {
        QCoro::Task<std::shared_ptr<DshInstance>> attaching = DshInstance::attach(base, surface, state->deps);
        pending->instance = co_await attaching;
        // Null when no harness answered; the next `ensure` then finds no current instance and
        // attaches anew.
        state->current = pending->instance;
    } catch (...) {
        pending->error = std::current_exception();
    }
    // Cleared before the waiters wake, so an `ensure` that follows does not join a finished
    // attach.
    if (state->pending == pending) state->pending.reset();
    pending->finish();
}

QCoro::Task<std::shared_ptr<DshInstance>> DshInstances::ensure(QUrl base, std::optional<HostToolSurface> surface) {
    std::shared_ptr<State> state = m_state;
    if (std::shared_ptr<DshPendingAttach> pending = state->pending) {
        DshPendingAwaiter waiting{pending};
        std::shared_ptr<DshInstance> attached = co_await waiting;
        // The joined attach was made with another caller's surface, so this caller's own is
        // adopted here. If the attach found nothing, or the harness has stopped since, control
        // falls through to a fresh try.
        if (attached) {
            QCoro::Task<bool> checking = attached->alive();
            if (co_await checking) {
                QCoro::Task<void> adopting = attached->adoptSurface(surface);
                co_await adopting;
                co_return attached;
            }
        }
    }
    if (std::shared_ptr<DshInstance> current = state->current) {
        QCoro::Task<bool> checking = current->alive();
        if (co_await checking) {
            QCoro::Task<void> adopting = current->adoptSurface(surface);
            co_await adopting;
            co_return current;
        }
        // Another caller may have replaced `current` during the await, and its newer instance must
        // stay.
        if (state->current == current) state->current.reset();
        QCoro::Task<void> disposing = current->dispose();
        co_await disposing;
    }
    // Looked at again because another `ensure` may have begun an attach during the awaits above;
    // this way both share it.
    if (!state->pending) {
        state->pending = std::make_shared<DshPendingAttach>();
        fireAndForget(dshRunAttach(state, state->pending, base, surface), QStringLiteral("harness attach"));
    }
    DshPendingAwaiter waiting{state->pending};
    co_return co_await waiting;
}

QCoro::Task<void> DshInstances::shutdown() {
    // Emptied before the await, so a second shutdown finds nothing to dispose.
    std::shared_ptr<DshInstance> current = std::exchange(m_state->current, nullptr);
    if (!current) co_return;
    QCoro::Task<void> disposing = current->dispose();
    co_await disposing;
}

}  // namespace ostrel
