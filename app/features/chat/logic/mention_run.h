#pragma once

#include <QHashFunctions>
#include <QString>

namespace ostrel {

/// Where an inserted mention sits in the composer text, in UTF-16 code units: `start` is the "@",
/// `end` is just after the last character of the name (never the space typed after it).
struct MentionRun {
    int start = 0;
    int end = 0;
    QString userId;
    QString display;

    MentionRun shifted(int delta) const { return {start + delta, end + delta, userId, display}; }
    friend bool operator==(const MentionRun&, const MentionRun&) = default;
};

inline size_t qHash(const MentionRun& run, size_t seed = 0) {
    return qHashMulti(seed, run.start, run.end, run.userId, run.display);
}

}  // namespace ostrel
