/*
 * Turns pixels into a counted palette in three stages. Equal colours are folded into weighted
 * points, converted to CIELAB and given their nearest starting centre. Rounds then reassign points
 * and recompute weighted means, until a later round moves nothing or the round limit is reached.
 * Centres that hold pixels are finally converted back to sRGB. Colours, weights, points and
 * assignments share one index, so their order must stay in step.
 */
#include "app/core/theme/color/quantizer_wsmeans.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel::color {

namespace {

constexpr int kMaxIterations = 10;
// Smaller gains in CIELAB distance are not worth another round.
constexpr double kMinMovement = 3.0;

double distanceSquared(const Vec3& a, const Vec3& b) {
    const double dl = a[0] - b[0], da = a[1] - b[1], db = a[2] - b[2];
    return dl * dl + da * da + db * db;
}

}  // namespace

QuantizerResult QuantizerWsmeans::quantize(std::span<const Argb> pixels, std::span<const Argb> startingClusters,
                                           int maxColors) {
    std::vector<Argb> colors;
    std::vector<qint64> weights;
    QHash<Argb, qsizetype> indexOfColor;
    for (Argb pixel : pixels) {
        // Forcing alpha to opaque makes pixels that differ only in alpha count as one colour.
        const Argb opaque = pixel | 0xFF000000u;
        auto it = indexOfColor.find(opaque);
        if (it == indexOfColor.end()) {
            indexOfColor.insert(opaque, qsizetype(colors.size()));
            colors.push_back(opaque);
            weights.push_back(1);
        } else {
            ++weights[size_t(*it)];
        }
    }
    if (colors.empty() || maxColors < 1) return {};

    std::vector<Vec3> points;
    points.reserve(colors.size());
    for (Argb color : colors) points.push_back(labFromArgb(color));

    const std::span<const Argb> seeds = startingClusters.empty() ? std::span<const Argb>(colors) : startingClusters;
    // The smallest limit wins: 128 allowed colours, 40 distinct ones and 12 seeds give 12
    // clusters. It also keeps the seed loop within bounds.
    const size_t clusterCount = std::min({size_t(maxColors), colors.size(), seeds.size()});
    std::vector<Vec3> clusters;
    clusters.reserve(clusterCount);
    for (size_t i = 0; i < clusterCount; ++i) clusters.push_back(labFromArgb(seeds[i]));

    // Every point starts at its nearest centre, so the outcome does not depend on a random draw.
    std::vector<size_t> assignment(points.size(), 0);
    for (size_t i = 0; i < points.size(); ++i) {
        double best = std::numeric_limits<double>::infinity();
        for (size_t j = 0; j < clusterCount; ++j) {
            const double d = distanceSquared(points[i], clusters[j]);
            if (d < best) {
                best = d;
                assignment[i] = j;
            }
        }
    }

    std::vector<qint64> populations(clusterCount, 0);
    std::vector<double> centreDistances(clusterCount * clusterCount, 0.0);
    for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
        for (size_t a = 0; a < clusterCount; ++a) {
            for (size_t b = a + 1; b < clusterCount; ++b) {
                const double d = distanceSquared(clusters[a], clusters[b]);
                // Centres move at the end of each round, so the table is rebuilt here. Both halves
                // are filled because the search below reads the row of a point's current centre.
                centreDistances[a * clusterCount + b] = d;
                centreDistances[b * clusterCount + a] = d;
            }
        }

        int moved = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            const size_t current = assignment[i];
            const double currentDistance = distanceSquared(points[i], clusters[current]);
            double best = currentDistance;
            size_t bestCluster = current;
            for (size_t j = 0; j < clusterCount; ++j) {
                // Squared distances: a centre 2d away from the current one cannot be within d.
                if (j == current || centreDistances[current * clusterCount + j] >= 4.0 * currentDistance) continue;
                const double d = distanceSquared(points[i], clusters[j]);
                if (d < best) {
                    best = d;
                    bestCluster = j;
                }
            }
            // The gain is measured on plain distances, hence the roots. A point going from 10 to 8
            // away stays put, while one going from 10 to 6 moves, so a point may end up away from
            // its nearest centre.
            if (bestCluster != current && std::abs(std::sqrt(best) - std::sqrt(currentDistance)) > kMinMovement) {
                assignment[i] = bestCluster;
                ++moved;
            }
        }
        // The first round must go on even when nothing moved: the centres are still raw seeds and
        // the populations still zero. Breaking later is fine, as populations and means already
        // match the unchanged assignment.
        if (moved == 0 && iteration != 0) break;

        std::vector<Vec3> sums(clusterCount, Vec3{0, 0, 0});
        std::fill(populations.begin(), populations.end(), 0);
        for (size_t i = 0; i < points.size(); ++i) {
            const size_t cluster = assignment[i];
            populations[cluster] += weights[i];
            for (int k = 0; k < 3; ++k) sums[cluster][k] += points[i][k] * double(weights[i]);
        }
        for (size_t j = 0; j < clusterCount; ++j) {
            // An empty cluster keeps its place and may still win points later.
            if (populations[j] == 0) continue;
            // Dividing by pixels rather than by distinct colours lets a common shade pull the
            // centre: lightness 20 with 3 pixels and 60 with 1 average to 30.
            for (int k = 0; k < 3; ++k) clusters[j][k] = sums[j][k] / double(populations[j]);
        }
    }

    QuantizerResult result;
    for (size_t j = 0; j < clusterCount; ++j) {
        if (populations[j] == 0) continue;
        const Argb argb = argbFromLab(clusters[j]);
        // Two centres may round to one sRGB colour: it stands for the pixels of both.
        auto same = std::find_if(result.begin(), result.end(), [argb](const ColorCount& c) { return c.argb == argb; });
        // Merging keeps the earlier entry's place, so the order still follows the clusters and the
        // counts still add up to all the pixels.
        if (same != result.end()) {
            same->count += populations[j];
        } else {
            result.push_back({argb, populations[j]});
        }
    }
    return result;
}

}  // namespace ostrel::color
