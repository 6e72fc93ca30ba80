// The benchmark's markdown report.
#include "report.h"

#include <cstdio>
#include <map>

#include "stats.h"

namespace {

std::string Fmt(const char* format, double value) {
    char text[64];
    snprintf(text, sizeof(text), format, value);
    return text;
}

const TimedTask* Find(const SizeGroup& g, const std::string& kind, uint64_t bytes = 0) {
    for (const TimedTask* t : g.tasks) {
        if (t->kind == kind && (bytes == 0 || t->outputBytes == bytes)) return t;
    }
    return nullptr;
}

const TimedTask* FindNamed(const SizeGroup& g, const std::string& name) {
    for (const TimedTask* t : g.tasks) {
        if (t->name == name) return t;
    }
    return nullptr;
}

double Median(const TimedTask* t) { return t ? Summarize(t->ms).median : 0; }

std::string Ratio(double a, double b) { return b > 0 ? Fmt("%.2fx", a / b) : "-"; }

std::string Verdict(bool met) { return met ? "met" : "**missed**"; }

}  // namespace

std::string RenderReport(const RunInfo& info, const std::vector<SizeGroup>& groups,
                         const std::vector<GraphRow>& graphRows, const std::string& graphNote) {
    std::string out;
    auto line = [&](const std::string& s) { out += s + "\n"; };

    line(std::string("# Frame grab benchmark") + (info.smoke ? " (smoke: no timing claims)" : ""));
    line("");
    line("- command: `" + info.command + "`" + (info.program.empty() ? "" : " (program: `" + info.program + "`)"));
    line("- date: " + info.dateUtc);
    line("- machine: " + std::to_string(info.cores) + " logical processors" +
         (info.cpu.empty() ? "" : ", " + info.cpu) + (info.wine.empty() ? ", Windows" : ", Wine " + info.wine));
    line("- malloc state: " + (info.label.empty() ? std::string("not pinned") : info.label) +
         " (GLIBC_TUNABLES=" + (info.tunables.empty() ? "unset" : info.tunables) + ")");
    if (!info.wineSettings.empty()) line("- Wine: " + info.wineSettings);
    line("- display: " + info.display);
    line("- desktop load: " + info.desktopLoad);
    line("- page faults from: " + info.faultSource);
    line("- frames per case: " + std::to_string(info.plan.framesPerTask) + " timed, in " +
         std::to_string(info.plan.rounds) + " interleaved rounds, after " + std::to_string(info.plan.warmup) +
         " untimed warm-up frames");
    line("");
    line("Times are wall-clock per call (QueryPerformanceCounter). CPU is the whole process's user + kernel time "
         "per frame over the timed blocks (GetProcessTimes; includes Wine's helper "
         "threads). Ratios divide medians. Picture: `live` = non-black and changing with the animation, `static` = "
         "never changed, `BLACK` = only zero bytes (nothing was grabbed).");

    for (const SizeGroup& g : groups) {
        const TimedTask* baseline = Find(g, "baseline");
        const double base = Median(baseline);
        line("");
        line("## Frame grab, source " + g.size);
        line("");
        line("| case | output | median ms | p95 ms | x baseline | x floor | CPU ms/frame | faults/frame | picture |");
        line("|---|---|---:|---:|---:|---:|---:|---:|---|");
        for (const TimedTask* t : g.tasks) {
            const Summary s = Summarize(t->ms);
            const TimedTask* floor = t->kind == "grab" ? Find(g, "floor", t->outputBytes) : nullptr;
            const double cpu = t->frames ? t->cpu100ns / 10000.0 / t->frames : 0;
            const std::string faults =
                info.faultSource == "unavailable" || !t->frames ? "-" : Fmt("%.0f", double(t->faults) / t->frames);
            char bytes[32];
            snprintf(bytes, sizeof(bytes), "%.2f MB", t->outputBytes / 1e6);
            line("| " + t->name + " | " + bytes + " | " + Fmt("%.3f", s.median) + " | " + Fmt("%.3f", s.p95) + " | " +
                 (t->kind == "grab" || t->kind == "reference" ? Ratio(s.median, base) : "-") + " | " +
                 (floor ? Ratio(s.median, Median(floor)) : "-") + " | " + Fmt("%.3f", cpu) + " | " + faults + " | " +
                 LivenessName(t->liveness()) + " |");
        }
        std::map<std::string, int> notes;
        for (const TimedTask* t : g.tasks) {
            const std::string note = t->task->Note();
            if (!note.empty()) ++notes[note];
        }
        for (const auto& n : notes) line("\n" + std::to_string(n.second) + " case(s): " + n.first + ".");
    }

    // The conversion on its own: the engine's WriteFrame and two reference kernels
    // against memcpy of the output bytes.
    line("");
    line("## 32-bit to 24-bit conversion (memory only, no screen)");
    line("");
    line("| frame | engine WriteFrame ms | naive ms | SSSE3 ms | memcpy of output bytes ms | engine / memcpy | "
         "naive / memcpy | SSSE3 / memcpy |");
    line("|---|---:|---:|---:|---:|---:|---:|---:|");
    for (const SizeGroup& g : groups) {
        const uint64_t pixels = static_cast<uint64_t>(g.width) * g.height;
        const double engine = Median(FindNamed(g, "engine WriteFrame 32->24"));
        const double naive = Median(FindNamed(g, "convert 32->24 naive"));
        const double ssse3 = Median(FindNamed(g, "convert 32->24 SSSE3"));
        const double copy3 = Median(Find(g, "floor", pixels * 3));
        line("| " + g.size + " | " + Fmt("%.3f", engine) + " | " + Fmt("%.3f", naive) + " | " + Fmt("%.3f", ssse3) +
             " | " + Fmt("%.3f", copy3) + " | " + Ratio(engine, copy3) + " | " + Ratio(naive, copy3) + " | " +
             Ratio(ssse3, copy3) + " |");
    }

    line("");
    line("## End to end: filter -> SampleGrabber -> NullRenderer");
    line("");
    if (!graphNote.empty()) line(graphNote);
    if (!graphRows.empty()) {
        line("");
        line("| case | period ms | window s | frames | rate fps | ticks with a frame | interval p50 ms | p95 ms | "
             "max ms | abs(interval - period) p95 ms | CPU ms/frame | faults/frame | picture |");
        line("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|");
        for (const GraphRow& row : graphRows) {
            const GraphResult& r = row.r;
            if (!r.ran) {
                line("| " + GraphCaseName(row.c) + " | " + std::to_string(r.periodMs) + " | not run: " + r.error +
                     " | | | | | | | | | | |");
                continue;
            }
            line("| " + GraphCaseName(row.c) + " | " + std::to_string(r.periodMs) + " | " + Fmt("%.1f", r.windowMs / 1000) +
                 " | " + std::to_string(r.frames) + " | " + Fmt("%.2f", r.rate) + " | " + Fmt("%.1f %%", r.tickShare * 100) +
                 " | " + Fmt("%.2f", r.interval.median) + " | " + Fmt("%.2f", r.interval.p95) + " | " +
                 Fmt("%.2f", r.interval.max) + " | " + Fmt("%.2f", r.jitterP95) + " | " + Fmt("%.2f", r.cpuMsPerFrame) +
                 " | " + (r.faultsPerFrame < 0 ? std::string("-") : Fmt("%.0f", r.faultsPerFrame)) + " | " + r.content +
                 " |");
        }
        for (const GraphRow& row : graphRows) {
            if (!row.r.note.empty()) line("- " + GraphCaseName(row.c) + ": " + row.r.note);
        }
        line("");
        line("The timer period is the frame time divided by 10000, truncated: 60 fps asks for 166666 and ticks every "
             "16 ms (62.5 per second). The graph runs without a reference clock so the renderer never holds a sample "
             "back; the window starts 1 s after Run.");
    }

    // Goals for the fast path (not test thresholds).
    if (info.smoke) return out;
    line("");
    line("## Goals for the fast path");
    line("");
    line("| goal | measured | |");
    line("|---|---|---|");
    for (const SizeGroup& g : groups) {
        const double base = Median(Find(g, "baseline"));
        for (int lock = 0; lock < 2; ++lock) {
            const TimedTask* worst = nullptr;
            for (const TimedTask* t : g.tasks) {
                if (t->kind != "grab" || t->name.find(lock ? " lock" : " DC") == std::string::npos) continue;
                if (t->name.find("cursor") != std::string::npos) continue;
                if (!worst || Median(t) > Median(worst)) worst = t;
            }
            if (!worst || base <= 0) continue;
            const double limit = lock ? 1.3 : 1.15;
            const double ratio = Median(worst) / base;
            line(std::string("| ") + g.size + (lock ? " lock path" : " DC path") + ", cursor off, every case <= " +
                 Fmt("%.2f", limit) + "x baseline | worst " + Fmt("%.2fx", ratio) + " (" + worst->name + ") | " +
                 Verdict(ratio <= limit) + " |");
        }
        const uint64_t pixels = static_cast<uint64_t>(g.width) * g.height;
        const double engine = Median(FindNamed(g, "engine WriteFrame 32->24"));
        const double copy3 = Median(Find(g, "floor", pixels * 3));
        if (engine > 0 && copy3 > 0) {
            line("| " + g.size + " 32->24 conversion (engine WriteFrame) <= 2x memcpy of the output bytes | " +
                 Fmt("%.2fx", engine / copy3) + " | " + Verdict(engine / copy3 <= 2.0) + " |");
        }
    }
    std::map<std::string, double> baselineBySize;
    for (const SizeGroup& g : groups) baselineBySize[g.size] = Median(Find(g, "baseline"));
    for (const GraphRow& row : graphRows) {
        if (!row.r.ran || row.c.fps != 60) continue;
        const std::string size = std::to_string(row.c.width) + "x" + std::to_string(row.c.height);
        if (row.c.width == 1280) {
            const bool ok = row.r.tickShare >= 0.99 && row.r.jitterP95 <= 2.0;
            line("| " + GraphCaseName(row.c) + ": >= 99 % ticks with a frame, jitter p95 <= 2 ms | " +
                 Fmt("%.1f %%", row.r.tickShare * 100) + ", " + Fmt("%.2f ms", row.r.jitterP95) + " | " + Verdict(ok) +
                 " |");
        } else if (row.c.width == 1920) {
            const double base = baselineBySize.count(size) ? baselineBySize[size] : 0;
            if (base <= 0) continue;
            double reachable = 1000.0 / base;
            const double tickRate = 1000.0 / row.r.periodMs;
            if (reachable > tickRate) reachable = tickRate;
            line("| " + GraphCaseName(row.c) + ": >= 90 % of the rate the GDI baseline alone reaches (" +
                 Fmt("%.1f fps", reachable) + ") | " + Fmt("%.1f fps", row.r.rate) + " = " +
                 Fmt("%.0f %%", row.r.rate / reachable * 100) + " | " + Verdict(row.r.rate >= 0.9 * reachable) + " |");
        }
    }
    return out;
}
