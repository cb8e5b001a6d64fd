/*
 * Reduces pixels to a few mean colours by repeatedly cutting a box of histogram cells in two. The
 * histogram gathers count, channel sums and squared sums per cell, then turns them into prefix
 * sums, so the totals of a box come from eight lookups whatever its size. The main loop cuts the
 * box with the most variance, trying the planes on all three axes, and stores the upper half in
 * the next free slot. It stops when the slots are used up or no box has variance left, then
 * averages each box.
 */
#include "app/core/theme/color/quantizer_wu.h"

#include <QHash>
#include <cmath>

namespace ostrel::color {

namespace {

constexpr int kIndexBits = 5;
// With 5 bits the cells run from 1 to 32 and slot 0 stays empty, giving 33 slots per axis.
constexpr int kSide = (1 << kIndexBits) + 1;  // one extra slot so every prefix sum starts at 0
constexpr int kTotal = kSide * kSide * kSide;

constexpr int indexOf(int r, int g, int b) { return (r * kSide + g) * kSide + b; }

enum class Axis { red, green, blue };

// A box of histogram cells: lower bounds exclusive, upper bounds inclusive.
struct Box {
    int r0 = 0, r1 = 0, g0 = 0, g1 = 0, b0 = 0, b1 = 0;
    // Number of cells, not pixels. A box of one cell cannot be cut, so quantize gives it zero
    // variance whatever its pixels.
    int volume = 0;
};

struct Cut {
    // Stays -1 when no plane leaves pixels on both sides.
    int position = -1;
    double score = 0;
};

class Histogram {
public:
    explicit Histogram(std::span<const Argb> pixels)
        : weights(kTotal, 0), sumR(kTotal, 0), sumG(kTotal, 0), sumB(kTotal, 0), sumSquares(kTotal, 0) {
        QHash<Argb, qint64> counts;
        // Counting distinct colours first means the moments below are added once per colour,
        // multiplied by its count.
        for (Argb pixel : pixels) ++counts[pixel | 0xFF000000u];
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            const int red = redOf(it.key()), green = greenOf(it.key()), blue = blueOf(it.key());
            const int shift = 8 - kIndexBits;
            // The + 1 keeps slot 0 free: channel 0 lands in slot 1, and 255 becomes 31 after the
            // shift and lands in slot 32.
            const int index = indexOf((red >> shift) + 1, (green >> shift) + 1, (blue >> shift) + 1);
            const double count = double(it.value());
            weights[index] += count;
            sumR[index] += red * count;
            // Sums use the full 8-bit values, so the final means are finer than the 5-bit cells.
            sumG[index] += green * count;
            sumB[index] += blue * count;
            sumSquares[index] += (double(red) * red + double(green) * green + double(blue) * blue) * count;
        }
        // This has to come last: volume() and everything built on it expect prefix sums, and a
        // cell added afterwards would be missing from the sums beyond it.
        for (auto* moment : {&weights, &sumR, &sumG, &sumB, &sumSquares}) accumulate(*moment);
    }

    // Sum of `moment` over the cells of `box`, from the three-dimensional prefix sums.
    static double volume(const Box& box, const std::vector<double>& m) {
        // Inclusion and exclusion over the eight corners: slabs below each lower bound are taken
        // away, and parts removed twice are added back. Lower bounds are exclusive, so they index
        // the prefix sums directly, without a - 1.
        return m[indexOf(box.r1, box.g1, box.b1)] - m[indexOf(box.r1, box.g1, box.b0)] -
               m[indexOf(box.r1, box.g0, box.b1)] + m[indexOf(box.r1, box.g0, box.b0)] -
               m[indexOf(box.r0, box.g1, box.b1)] + m[indexOf(box.r0, box.g1, box.b0)] +
               m[indexOf(box.r0, box.g0, box.b1)] - m[indexOf(box.r0, box.g0, box.b0)];
    }

    // The part of volume() that depends only on the lower bound along `axis`, and the part that
    // the upper bound contributes when it sits at `position`: a cut's lower half is their sum.
    static double bottom(const Box& box, Axis axis, const std::vector<double>& m) {
        // These are the four terms of volume() that contain the lower bound of the chosen axis,
        // with their signs kept.
        switch (axis) {
        case Axis::red:
            return -m[indexOf(box.r0, box.g1, box.b1)] + m[indexOf(box.r0, box.g1, box.b0)] +
                   m[indexOf(box.r0, box.g0, box.b1)] - m[indexOf(box.r0, box.g0, box.b0)];
        case Axis::green:
            return -m[indexOf(box.r1, box.g0, box.b1)] + m[indexOf(box.r1, box.g0, box.b0)] +
                   m[indexOf(box.r0, box.g0, box.b1)] - m[indexOf(box.r0, box.g0, box.b0)];
        case Axis::blue:
            return -m[indexOf(box.r1, box.g1, box.b0)] + m[indexOf(box.r1, box.g0, box.b0)] +
                   m[indexOf(box.r0, box.g1, box.b0)] - m[indexOf(box.r0, box.g0, box.b0)];
        }
        return 0;
    }

    static double top(const Box& box, Axis axis, int position, const std::vector<double>& m) {
        // The other four terms, with the upper bound replaced by the position. At the box's own
        // upper bound, bottom() plus top() equals volume().
        switch (axis) {
        case Axis::red:
            return m[indexOf(position, box.g1, box.b1)] - m[indexOf(position, box.g1, box.b0)] -
                   m[indexOf(position, box.g0, box.b1)] + m[indexOf(position, box.g0, box.b0)];
        case Axis::green:
            return m[indexOf(box.r1, position, box.b1)] - m[indexOf(box.r1, position, box.b0)] -
                   m[indexOf(box.r0, position, box.b1)] + m[indexOf(box.r0, position, box.b0)];
        case Axis::blue:
            return m[indexOf(box.r1, box.g1, position)] - m[indexOf(box.r1, box.g0, position)] -
                   m[indexOf(box.r0, box.g1, position)] + m[indexOf(box.r0, box.g0, position)];
        }
        return 0;
    }

    // Squared error around the mean, as the sum of squares minus the squared sum over the count.
    // Two pixels with red 10 and 20 and no green or blue give 500 - 900 / 2 = 50. The box must
    // hold pixels, since the count is the divisor; split() only makes halves that do.
    double variance(const Box& box) const {
        const double r = volume(box, sumR), g = volume(box, sumG), b = volume(box, sumB);
        return volume(box, sumSquares) - (r * r + g * g + b * b) / volume(box, weights);
    }

    // The cut along `axis` that leaves the two halves with the largest summed squared means
    // weighted by population, i.e. the smallest total variance.
    Cut bestCut(const Box& box, Axis axis, int first, int last, double wholeR, double wholeG, double wholeB,
                double wholeW) const {
        // The lower bound is the same for each candidate plane, so its share is computed once,
        // outside the loop.
        const double baseR = bottom(box, axis, sumR), baseG = bottom(box, axis, sumG);
        const double baseB = bottom(box, axis, sumB), baseW = bottom(box, axis, weights);
        Cut best;
        // Starting one above the lower bound and stopping before the upper one leaves each half at
        // least one layer of cells; bounds 0 and 32 try 1 to 31.
        for (int i = first; i < last; ++i) {
            double r = baseR + top(box, axis, i, sumR);
            double g = baseG + top(box, axis, i, sumG);
            double b = baseB + top(box, axis, i, sumB);
            double w = baseW + top(box, axis, i, weights);
            // An empty half is no real cut and would divide by zero. A later position may still
            // take in pixels, so the search goes on.
            if (w == 0) continue;
            double score = (r * r + g * g + b * b) / w;
            r = wholeR - r;
            g = wholeG - g;
            b = wholeB - b;
            w = wholeW - w;
            if (w == 0) continue;
            // The sum of squares is the same for every cut, so only this term matters. One pixel
            // of red 0 and one of red 200 score 40000 when parted, against 20000 together.
            score += (r * r + g * g + b * b) / w;
            // The strict comparison keeps the lowest position among equal scores.
            if (score > best.score) best = {i, score};
        }
        return best;
    }

    // Splits `one` in two, keeping the lower half in `one` and putting the upper half in `two`.
    bool split(Box& one, Box& two) const {
        const double wholeR = volume(one, sumR), wholeG = volume(one, sumG);
        const double wholeB = volume(one, sumB), wholeW = volume(one, weights);
        const Cut red = bestCut(one, Axis::red, one.r0 + 1, one.r1, wholeR, wholeG, wholeB, wholeW);
        const Cut green = bestCut(one, Axis::green, one.g0 + 1, one.g1, wholeR, wholeG, wholeB, wholeW);
        const Cut blue = bestCut(one, Axis::blue, one.b0 + 1, one.b1, wholeR, wholeG, wholeB, wholeW);

        Axis axis;
        if (red.score >= green.score && red.score >= blue.score) {
            // Only red needs this check. Scores start at 0, so green or blue is chosen only by
            // beating red, which takes a position that was really found. When no axis has a cut,
            // all tie at 0 and end up here.
            if (red.position < 0) return false;
            axis = Axis::red;
        } else if (green.score >= red.score && green.score >= blue.score) {
            axis = Axis::green;
        } else {
            axis = Axis::blue;
        }

        // The bounds must be copied before the switch narrows `one`, or the upper half would lose
        // its far side.
        two.r1 = one.r1;
        two.g1 = one.g1;
        two.b1 = one.b1;
        two.r0 = one.r0;
        two.g0 = one.g0;
        two.b0 = one.b0;
        switch (axis) {
        case Axis::red:
            // Both halves share the number because upper bounds are inclusive and lower ones
            // exclusive: cutting 0 to 32 at 12 gives cells 1-12 and 13-32, with none counted
            // twice.
            one.r1 = red.position;
            two.r0 = red.position;
            break;
        case Axis::green:
            one.g1 = green.position;
            two.g0 = green.position;
            break;
        case Axis::blue:
            one.b1 = blue.position;
            two.b0 = blue.position;
            break;
        }
        for (Box* box : {&one, &two}) box->volume = (box->r1 - box->r0) * (box->g1 - box->g0) * (box->b1 - box->b0);
        return true;
    }

    std::vector<double> weights, sumR, sumG, sumB, sumSquares;

private:
    // Prefix sums along each axis in turn turn cell values into sums over the box from the origin.
    static void accumulate(std::vector<double>& m) {
        // Rising order matters: the slot below already holds its running sum when it is added.
        // Each later pass works on the finished result of the one before.
        for (int r = 1; r < kSide; ++r)
            for (int g = 0; g < kSide; ++g)
                for (int b = 0; b < kSide; ++b) m[indexOf(r, g, b)] += m[indexOf(r - 1, g, b)];
        for (int r = 0; r < kSide; ++r)
            for (int g = 1; g < kSide; ++g)
                for (int b = 0; b < kSide; ++b) m[indexOf(r, g, b)] += m[indexOf(r, g - 1, b)];
        for (int r = 0; r < kSide; ++r)
            for (int g = 0; g < kSide; ++g)
                for (int b = 1; b < kSide; ++b) m[indexOf(r, g, b)] += m[indexOf(r, g, b - 1)];
    }
};

}  // namespace

std::vector<Argb> QuantizerWu::quantize(std::span<const Argb> pixels, int maxColors) {
    if (pixels.empty() || maxColors < 1) return {};
    const Histogram histogram(pixels);

    std::vector<Box> boxes(maxColors);
    std::vector<double> variances(maxColors, 0.0);
    boxes[0] = {0, kSide - 1, 0, kSide - 1, 0, kSide - 1, (kSide - 1) * (kSide - 1) * (kSide - 1)};
    // Holds if the loop fills every slot; an early stop lowers it.
    int boxCount = maxColors;
    int next = 0;
    for (int i = 1; i < maxColors; ++i) {
        if (histogram.split(boxes[next], boxes[i])) {
            variances[next] = boxes[next].volume > 1 ? histogram.variance(boxes[next]) : 0.0;
            variances[i] = boxes[i].volume > 1 ? histogram.variance(boxes[i]) : 0.0;
        } else {
            // A box that cannot be cut leaves the running, and stepping back reuses the slot that
            // stayed unfilled. Without the zero the same box would be picked again forever.
            variances[next] = 0.0;
            --i;
        }
        // Split the box with the most variance next; stop once no box has any left.
        next = 0;
        double most = variances[0];
        for (int k = 1; k <= i; ++k) {
            if (variances[k] > most) {
                most = variances[k];
                next = k;
            }
        }
        if (most <= 0.0) {
            // Slots 0 to i are in use at this point; after a failed split, i has already been
            // stepped back.
            boxCount = i + 1;
            break;
        }
    }

    std::vector<Argb> colors;
    for (int i = 0; i < boxCount; ++i) {
        const double weight = Histogram::volume(boxes[i], histogram.weights);
        // Keeps the means below from dividing by zero.
        if (weight <= 0) continue;
        colors.push_back(argbFromRgb(int(std::lround(Histogram::volume(boxes[i], histogram.sumR) / weight)),
                                     int(std::lround(Histogram::volume(boxes[i], histogram.sumG) / weight)),
                                     int(std::lround(Histogram::volume(boxes[i], histogram.sumB) / weight))));
    }
    return colors;
}

}  // namespace ostrel::color
