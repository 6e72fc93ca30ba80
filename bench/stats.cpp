// Order statistics of timing samples.
#include "stats.h"

#include <algorithm>
#include <cmath>
#include <numeric>

double Percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(samples.size())));
    if (rank < 1) rank = 1;
    if (rank > samples.size()) rank = samples.size();
    return samples[rank - 1];
}

Summary Summarize(const std::vector<double>& samples) {
    Summary s;
    s.count = samples.size();
    if (samples.empty()) return s;
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    auto at = [&](double p) {
        size_t rank =
            static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
        rank = std::min(std::max<size_t>(rank, 1), sorted.size());
        return sorted[rank - 1];
    };
    s.median = at(50);
    s.p95 = at(95);
    s.max = sorted.back();
    s.mean =
        std::accumulate(sorted.begin(), sorted.end(), 0.0) / static_cast<double>(sorted.size());
    return s;
}
