/*
 * Runs the user's shell once to print its environment, picks out the proxy variables and caches
 * them. capture answers from the cache, joins a run in progress or starts runShell, which works
 * only on the shared cache and its own arguments, so a run does not depend on the object that
 * started it.
 */
#include "app/core/services/local_agent/login_shell_proxy_env.h"

#include "app/framework/time/scheduler.h"

namespace ostrel {

LoginShellProxyEnv::LoginShellProxyEnv(std::shared_ptr<Scheduler> scheduler, QProcessEnvironment appEnvironment,
                                       std::chrono::milliseconds shellBound, ProcessBounds processBounds)
    : m_scheduler(std::move(scheduler)),
      m_appEnvironment(std::move(appEnvironment)),
      m_shellBound(shellBound),
      m_processBounds(processBounds) {}

QCoro::Task<ProxyVariables> LoginShellProxyEnv::capture() {
    const std::shared_ptr<Cache> cache = m_cache;
    // The age must be below the lifetime: a result captured at 100000 ms serves until 159999, and
    // at 160000 the shell runs again.
    if (cache->variables && m_scheduler->nowMs() - cache->capturedAtMs < kCacheLifetime.count())
        co_return ProxyVariables(*cache->variables);  // QCoro moves from an lvalue given to co_return: give it a copy
    if (cache->running) {
        // A copy, because runShell resets cache->running before it resolves the completion.
        const SharedCompletion<ProxyVariables> running = *cache->running;
        auto waiting = running.wait();
        ProxyVariables variables = co_await waiting;
        co_return variables;
    }
    const QString shell = m_appEnvironment.value(QStringLiteral("SHELL"));
    ProcessLaunch launch{.program = shell.isEmpty() ? QStringLiteral("/bin/sh") : shell,
                     .arguments = {QStringLiteral("-lic"), QStringLiteral("env")},
                     .environment = m_appEnvironment};
    // A QCoro task starts at once, so cache->running is set before another capture can look.
    auto running = runShell(cache, m_scheduler, std::move(launch), m_shellBound, m_processBounds);
    ProxyVariables variables = co_await std::move(running);
    co_return variables;
}

QCoro::Task<ProxyVariables> LoginShellProxyEnv::runShell(std::shared_ptr<Cache> cache,
                                                         std::shared_ptr<Scheduler> scheduler, ProcessLaunch launch,
                                                         std::chrono::milliseconds bound,
                                                         ProcessBounds processBounds) {
    SharedCompletion<ProxyVariables> done;
    cache->running = done;
    auto running = runProcess(std::move(launch), bound, scheduler, {.bounds = processBounds});
    const ProcessRunResult result = co_await std::move(running);
    ProxyVariables variables;
    if (!result.error && !result.timedOut && result.exitCode == 0) variables = parse(result.standardOutput);
    // A failed run caches an empty map. Cache and `running` are settled before the waiters are
    // resolved, so one that calls capture again finds the finished answer.
    cache->variables = variables;
    cache->capturedAtMs = scheduler->nowMs();
    cache->running.reset();
    done.resolve(variables);
    co_return variables;
}

ProxyVariables LoginShellProxyEnv::parse(const QString& text) {
    ProxyVariables variables;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        const qsizetype equals = line.indexOf(u'=');
        // Skips lines without "=" (-1) and those with no name before it (0).
        if (equals <= 0) continue;
        const QString name = line.left(equals).toString();
        if (!kLoginShellProxyNames.contains(name)) continue;
        const QString value = line.mid(equals + 1).trimmed().toString();
        // An empty value does not erase one from an earlier line.
        if (value.isEmpty()) continue;
        variables.insert(name, value);
    }
    return variables;
}

}  // namespace ostrel
