#pragma once

// Lets a page that creates an embedded web view recover when the creation fails with the known
// settings-cast error, which surfaces as an uncaught error rather than at the creating call.
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace ostrel {

/// Whether an error's text is the web view settings cast failure.
bool isWebViewSettingsCastFailure(const QString& errorText);

class WebViewCreationGuard {
public:
    /// Compared by identity: unregister with the pointer that was added.
    using RecoveryAction = std::shared_ptr<const std::function<void()>>;

    static WebViewCreationGuard& instance();

    /// A page about to create a web view adds its action; it unregisters it when disposed.
    void add(RecoveryAction action);
    /// Removes the first occurrence of `action`; nothing when it is not there.
    void unregister(const RecoveryAction& action);
    /// For the cast failure while an action waits: takes the most recently added one and runs it on
    /// the next turn of the event loop, never inside this call. True when it did so.
    bool maybeRecover(const QString& errorText);

private:
    std::mutex m_mutex;
    std::vector<RecoveryAction> m_actions;
};

}  // namespace ostrel
