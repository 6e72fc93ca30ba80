// The YUV conversion benchmark: cost of converting one BGRX frame to YUY2, I420 and
// NV12 at every kernel level, as ratios to a memcpy of the same source bytes timed
// in the same run. Prints a markdown report; asserts nothing about speed.
#include <windows.h>
#include <intrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "grabber/yuv_convert.h"
#include "stats.h"

namespace {

constexpr int kRounds = 5;
// The read route reads the screen in strips of this many rows.
constexpr LONG kStripRows = 64;

struct Frame {
    LONG width, height;
    std::vector<BYTE> bgrx;
    std::vector<BYTE> copy;
    std::vector<BYTE> yuv;
};

struct Case {
    std::string name;
    YuvFormat format;
    YuvKernelLevel level;
    bool copyOnly, inStrips;
    std::vector<double> ms;
};

double NowMs() {
    static const double perMs = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return double(f.QuadPart) / 1000.0;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / perMs;
}

std::string CpuBrand() {
    int regs[4] = {};
    __cpuid(regs, 0x80000000);
    if (static_cast<unsigned>(regs[0]) < 0x80000004u) return "unknown CPU";
    char brand[49] = {};
    for (int i = 0; i < 3; ++i) {
        __cpuid(regs, 0x80000002 + i);
        std::memcpy(brand + i * 16, regs, 16);
    }
    std::string s = brand;
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

const char* FormatName(YuvFormat f) {
    return f == YuvFormat::Yuy2 ? "YUY2" : f == YuvFormat::I420 ? "I420" : "NV12";
}

// A bottom-up frame as a DIB holds it, with noise in every byte so no kernel sees
// a flat picture.
BgrxRows Rows(const Frame& f, LONG first, LONG count) {
    const size_t stride = size_t(f.width) * 4;
    const size_t offset = size_t(f.height - first - count) * stride;
    return {f.bgrx.data() + offset, f.bgrx.size() - offset, stride, f.width, count, true};
}

HRESULT RunOnce(Frame& f, const Case& c) {
    if (c.copyOnly) {
        std::memcpy(f.copy.data(), f.bgrx.data(), f.bgrx.size());
        return S_OK;
    }
    const YuvImage image = {f.yuv.data(), f.yuv.size(), c.format, f.width, f.height};
    if (!c.inStrips) return ConvertBgrxFrameToYuv(Rows(f, 0, f.height), image, c.level);
    for (LONG first = 0; first < f.height; first += kStripRows) {
        const LONG count = std::min(kStripRows, f.height - first);
        const HRESULT hr = ConvertBgrxToYuv(Rows(f, first, count), image, first, c.level);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

bool BenchSize(LONG width, LONG height, int frames, std::string& report) {
    Frame f{width, height, std::vector<BYTE>(size_t(width) * height * 4),
            std::vector<BYTE>(size_t(width) * height * 4),
            std::vector<BYTE>(size_t(width) * height * 2)};
    uint32_t seed = 12345;
    for (BYTE& b : f.bgrx) {
        seed = seed * 1664525u + 1013904223u;
        b = BYTE(seed >> 24);
    }

    std::vector<Case> cases = {{"memcpy of the BGRX frame (floor)",
                                YuvFormat::Yuy2,
                                YuvKernelLevel::Scalar,
                                true,
                                false,
                                {}}};
    for (YuvFormat format : {YuvFormat::Yuy2, YuvFormat::I420, YuvFormat::Nv12}) {
        for (YuvKernelLevel level :
             {YuvKernelLevel::Scalar, YuvKernelLevel::Ssse3, YuvKernelLevel::Avx2}) {
            if (!CpuRunsYuvKernelLevel(level)) continue;
            cases.push_back({std::string(FormatName(format)) + ", " + YuvKernelLevelName(level) +
                                 ", whole frame",
                             format,
                             level,
                             false,
                             false,
                             {}});
        }
        const YuvKernelLevel best = BestYuvKernelLevel();
        cases.push_back({std::string(FormatName(format)) + ", " + YuvKernelLevelName(best) +
                             ", strips of " + std::to_string(kStripRows) + " rows",
                         format,
                         best,
                         false,
                         true,
                         {}});
    }

    // Warm up every buffer and kernel, then interleave the cases round by round so
    // a change of machine load hits all of them alike.
    for (Case& c : cases) {
        if (FAILED(RunOnce(f, c))) {
            std::fprintf(stderr, "yuv_bench: %s failed at %ldx%ld\n", c.name.c_str(), width,
                         height);
            return false;
        }
    }
    for (int round = 0; round < kRounds; ++round) {
        for (Case& c : cases) {
            for (int i = 0; i < (frames + kRounds - 1) / kRounds; ++i) {
                const double start = NowMs();
                RunOnce(f, c);
                c.ms.push_back(NowMs() - start);
            }
        }
    }

    const double floor = Summarize(cases[0].ms).median;
    char line[256];
    std::snprintf(line, sizeof(line), "\n### %ldx%ld (source %.1f MB)\n\n", width, height,
                  f.bgrx.size() / 1e6);
    report += line;
    report += "| case | median ms | p95 ms | x memcpy | within 2x |\n|---|---:|---:|---:|---|\n";
    for (const Case& c : cases) {
        const Summary s = Summarize(c.ms);
        const double ratio = floor > 0 ? s.median / floor : 0;
        std::snprintf(line, sizeof(line), "| %s | %.3f | %.3f | %.2f | %s |\n", c.name.c_str(),
                      s.median, s.p95, ratio,
                      c.copyOnly     ? ""
                      : ratio <= 2.0 ? "yes"
                                     : "no");
        report += line;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
        } else {
            std::fprintf(stderr, "usage: qv_yuv_bench [--smoke]\n");
            return 2;
        }
    }
    std::string report = "## YUV conversion benchmark\n\n";
    report += "- CPU: " + CpuBrand() +
              "; best kernel level: " + YuvKernelLevelName(BestYuvKernelLevel()) + "\n";
    report += "- times are wall-clock per frame (QueryPerformanceCounter), " +
              std::to_string(kRounds) +
              " interleaved rounds after one warm-up call per case; ratios divide medians\n";
    report +=
        "- source: bottom-up BGRX noise, buffers allocated once; memcpy copies the whole source "
        "into a "
        "second frame-sized buffer\n";
    const bool ok = smoke
                        ? BenchSize(66, 6, 5, report)
                        : BenchSize(1920, 1080, 250, report) && BenchSize(3840, 2160, 100, report);
    std::fputs(report.c_str(), stdout);
    return ok ? 0 : 1;
}
