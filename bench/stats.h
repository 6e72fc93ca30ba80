// Order statistics of timing samples. Never averages away the tail: p95 and max
// are reported beside the median.
#pragma once

#include <cstddef>
#include <vector>

struct Summary {
    size_t count = 0;
    double median = 0;
    double p95 = 0;
    double max = 0;
    double mean = 0;
};

// Nearest-rank percentile (p in 0..100) of unsorted samples; 0 for none.
double Percentile(std::vector<double> samples, double p);
Summary Summarize(const std::vector<double>& samples);
