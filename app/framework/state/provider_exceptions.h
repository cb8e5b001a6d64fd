#pragma once

#include "app/framework/errors/app_exception.h"

namespace ostrel {

/// A misuse of the provider container or a failure inside it.
class ProviderException : public AppException {
public:
    using AppException::AppException;
};

/// A provider that depends on itself, directly or through others.
class CircularDependencyException : public ProviderException {
public:
    using ProviderException::ProviderException;
};

/// A read or watch through a Ref whose provider was disposed (or rebuilt) in the meantime. Code
/// that resumes after a wait meets this instead of touching a state that no longer exists.
class DisposedRefException : public ProviderException {
public:
    using ProviderException::ProviderException;
};

/// The container was disposed: it answers no more reads, and pending waits end with this.
class ProviderDisposedException : public ProviderException {
public:
    using ProviderException::ProviderException;
};

}  // namespace ostrel
