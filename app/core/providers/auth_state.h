#pragma once

#include "app/core/models/user.h"

#include <QString>
#include <optional>

namespace ostrel {

/// Who is signed in, and the loading and error state the sign-in pages show.
struct AuthState {
    std::optional<User> user;
    /// True exactly while a user is signed in.
    bool isAuthenticated = false;
    /// A sign-in request is running.
    bool isLoading = false;
    /// The text of the last failed request.
    std::optional<QString> error;
    /// Seconds until a new code may be requested.
    std::optional<int> retryAfterSeconds;
    /// The service's code of that failure.
    std::optional<int> errorCode;

    /// `user` and `isLoading` keep their values when not given; the error fields are always
    /// replaced, so leaving them out clears them. `isAuthenticated` never changes here.
    struct Changes {
        std::optional<User> user;
        std::optional<bool> isLoading;
        std::optional<QString> error;
        std::optional<int> errorCode;
        std::optional<int> retryAfterSeconds;
    };
    AuthState copyWith(Changes changes) const {
        AuthState next = *this;
        if (changes.user) next.user = std::move(changes.user);
        if (changes.isLoading) next.isLoading = *changes.isLoading;
        next.error = std::move(changes.error);
        next.errorCode = changes.errorCode;
        next.retryAfterSeconds = changes.retryAfterSeconds;
        return next;
    }

    static AuthState signedIn(User user) { return AuthState{std::move(user), true, false, {}, {}, {}}; }

    friend bool operator==(const AuthState&, const AuthState&) = default;
};

}  // namespace ostrel
