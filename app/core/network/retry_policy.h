#pragma once

#include <chrono>
#include <exception>

namespace ostrel {

/// Attempts of a retried request, and the wait after failed attempt n: 200 ms × 2^(n−1).
inline constexpr int kMaxRequestAttempts = 3;
inline constexpr std::chrono::milliseconds kFirstRetryDelay{200};

/// Whether a failed request may succeed when sent again: time-outs and connection errors, and
/// answers with an HTTP status of 500 or more. Service errors (ApiException), other HTTP statuses,
/// refused certificates and cancellations are final, and so is anything that is no transport
/// failure.
bool isTransientFailure(std::exception_ptr error);

/// The wait after failed attempt `attempt` (counted from 1).
inline std::chrono::milliseconds retryDelayAfter(int attempt) { return kFirstRetryDelay * (1 << (attempt - 1)); }

}  // namespace ostrel
