#pragma once

#include <memory>

namespace ostrel {

/// A token that tells whether its owner still exists. Coroutines take one before a `co_await` and
/// check it after: nothing cancels a suspended coroutine when its owner dies.
class AliveToken {
public:
    AliveToken() = default;
    explicit AliveToken(std::weak_ptr<const bool> flag) : m_flag(std::move(flag)) {}
    bool alive() const {
        auto flag = m_flag.lock();
        return flag && *flag;
    }
    explicit operator bool() const { return alive(); }

private:
    std::weak_ptr<const bool> m_flag;
};

/// Member of an owner; its tokens go dead when the owner is destroyed or calls kill().
class AliveFlag {
public:
    AliveFlag() = default;
    AliveFlag(const AliveFlag&) = delete;
    AliveFlag& operator=(const AliveFlag&) = delete;
    ~AliveFlag() { kill(); }

    AliveToken token() const { return AliveToken(m_flag); }
    void kill() { *m_flag = false; }
    bool alive() const { return *m_flag; }

private:
    std::shared_ptr<bool> m_flag = std::make_shared<bool>(true);
};

}  // namespace ostrel
