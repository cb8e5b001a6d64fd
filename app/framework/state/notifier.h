#pragma once

// A state holder owned by the container: a QObject holding one immutable state and emitting
// changed() each time it is replaced. Its provider's watchers rebuild and its listeners are called
// on every change.
//
//   class CounterNotifier final : public Notifier<int> {
//   public:
//       explicit CounterNotifier(Ref ref) : Notifier(std::move(ref), 0) {}
//       void increment() { setState(state() + 1); }
//   };
#include "app/framework/async/alive.h"
#include "app/framework/state/ref.h"

#include <QObject>
#include <memory>

namespace ostrel {

class NotifierBase;

namespace detail {
/// What the container does to a notifier it owns.
struct NotifierHooks {
    static void attach(NotifierBase& notifier, const Ref& ref);
    /// Ends the notifier's life: its alive token goes dead at once; the object itself is deleted
    /// on the next turn (it may be in the middle of one of its own methods), or at once when the
    /// whole container is torn down.
    static void retire(NotifierBase* notifier, bool teardown);
};
}  // namespace detail

class NotifierBase : public QObject {
    Q_OBJECT

public:
    ~NotifierBase() override;

    /// The Ref of the build that made this notifier; inert once the notifier was disposed.
    const Ref& ref() const { return m_ref; }
    /// Goes dead when the notifier is disposed. A coroutine of the notifier copies it before a
    /// `co_await` and checks it after, before touching the notifier again.
    AliveToken aliveToken() const { return m_alive.token(); }

Q_SIGNALS:
    void changed();

protected:
    /// `ref` is only needed by notifiers that use it while being constructed; the container hands
    /// every notifier its Ref right after the build anyway.
    explicit NotifierBase(Ref ref = {});

private:
    friend struct detail::NotifierHooks;

    Ref m_ref;
    AliveFlag m_alive;
};

template <typename S>
class Notifier : public NotifierBase {
public:
    using State = S;

    const S& state() const { return *m_state; }
    /// The current state, kept valid for the holder even after later replacements.
    std::shared_ptr<const S> stateSnapshot() const { return m_state; }

protected:
    explicit Notifier(S initial = S{}) : m_state(std::make_shared<S>(std::move(initial))) {}
    explicit Notifier(Ref ref, S initial = S{})
        : NotifierBase(std::move(ref)), m_state(std::make_shared<S>(std::move(initial))) {}

    /// Replaces the state and emits changed().
    void setState(S next) {
        m_state = std::make_shared<S>(std::move(next));
        Q_EMIT changed();
    }

    /// The current state to build the next one from, for setState right after: moved out when no
    /// snapshot shares it, so its containers grow in place instead of being copied; else a copy.
    /// state() must not be read between the two calls.
    S takeState() {
        if (m_state.use_count() == 1) return std::move(*m_state);
        return *m_state;
    }

private:
    // Never changed while shared: only takeState moves from it, and only as its sole owner.
    std::shared_ptr<S> m_state;
};

}  // namespace ostrel
