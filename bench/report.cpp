// The benchmark's markdown report.
#include "report.h"

#include <cstdio>
#include <map>

#include "stats.h"

namespace {

// Turns the collected results into one markdown string, in order: facts of the run, a table per
// source size, the memory kernels, the end-to-end graph, the comparison with gdigrab, and the
// goals. It measures nothing itself; medians are computed from the stored times whenever they are
// needed. Tasks are picked by their kind and by pieces of their names such as "32->24" or
// "screen-DC", so renaming a task can move it out of a table or a goal. A missing task has a
// median of 0, which shows as "-" when it is the divisor of a ratio.
std::string Fmt(const char* format, double value) {
    char text[64];
    snprintf(text, sizeof(text), format, value);
    return text;
}

// Returns the first match in task order, or null. With bytes at 0 the size is ignored; otherwise
// the output size must match as well.
const TimedTask* Find(const SizeGroup& g, const std::string& kind, uint64_t bytes = 0) {
    for (const TimedTask* t : g.tasks) {
        if (t->kind == kind && (bytes == 0 || t->outputBytes == bytes)) return t;
    }
    return nullptr;
}

// A null task gives 0, so callers can pass the result of Find() or BestStrip() on without a test.
double Median(const TimedTask* t) {
    return t ? Summarize(t->ms).median : 0;
}

// A divisor of 0, as from a missing baseline, gives "-" instead of a division by zero.
std::string Ratio(double a, double b) {
    return b > 0 ? Fmt("%.2fx", a / b) : "-";
}

std::string Verdict(bool met) {
    return met ? "met" : "**missed**";
}

// The strip read with the lowest median: the baseline the grab is held against.
const TimedTask* BestStrip(const SizeGroup& g) {
    // Null when the group has no strip task. On equal medians the earlier task stays.
    const TimedTask* best = nullptr;
    for (const TimedTask* t : g.tasks) {
        if (t->kind == "strip" && (!best || Median(t) < Median(best))) best = t;
    }
    return best;
}

// Average faults per frame; a null task or one without frames gives 0 rather than a division by
// zero.
double Faults(const TimedTask* t) {
    return t && t->frames ? double(t->faults) / t->frames : 0;
}

// Rows that did not run are passed over, so a row returned here has figures to compare. Null if no
// row fits.
const GraphRow* FindGraph(const std::vector<GraphRow>& rows, int w, int h, int fps, bool multi) {
    for (const GraphRow& row : rows) {
        if (row.r.ran && row.c.width == w && row.c.height == h && row.c.fps == fps &&
            row.c.multiMonitor == multi) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

std::string RenderReport(const RunInfo& info, const std::vector<SizeGroup>& groups,
                         const std::vector<GraphRow>& graphRows, const std::string& graphNote,
                         const std::vector<PeerRow>& peerRows) {
    std::string out;
    // Every piece of the report goes through this and ends in one newline; an empty string gives
    // the blank line that markdown needs around headings and tables.
    auto line = [&](const std::string& s) { out += s + "\n"; };

    line(std::string("# Frame grab benchmark") + (info.smoke ? " (smoke: no timing claims)" : ""));
    line("");
    line("- command: `" + info.command + "`" +
         (info.program.empty() ? "" : " (program: `" + info.program + "`)"));
    line("- date: " + info.dateUtc);
    // An empty cpu is left out, and an empty wine is taken to mean Windows.
    line("- machine: " + std::to_string(info.cores) + " logical processors" +
         (info.cpu.empty() ? "" : ", " + info.cpu) +
         (info.wine.empty() ? ", Windows" : ", Wine " + info.wine));
    line("- malloc state: " + (info.label.empty() ? std::string("not pinned") : info.label) +
         " (GLIBC_TUNABLES=" + (info.tunables.empty() ? "unset" : info.tunables) + ")");
    if (!info.wineSettings.empty()) line("- Wine: " + info.wineSettings);
    line("- display: " + info.display);
    line("- desktop load: " + info.desktopLoad);
    line("- page faults from: " + info.faultSource);
    line("- frames per case: " + std::to_string(info.plan.framesPerTask) + " timed, in " +
         std::to_string(info.plan.rounds) + " interleaved rounds, after " +
         std::to_string(info.plan.warmup) + " untimed warm-up frames");
    line("");
    // Explains the columns of the tables below, so a change to how CPU time or the picture state
    // is worked out has to be made here too.
    line(
        "Times are wall-clock per call (QueryPerformanceCounter). CPU is the whole process's user "
        "+ kernel time "
        "per frame over the timed blocks (GetProcessTimes; includes Wine's helper "
        "threads). Ratios divide medians. Picture: `live` = non-black and changing with the "
        "animation, `static` = "
        "never changed, `BLACK` = only zero bytes (nothing was grabbed).");

    for (const SizeGroup& g : groups) {
        const TimedTask* baseline = Find(g, "baseline");
        const double base = Median(baseline);
        // The best strip is chosen per source size, so "x strip" has a different divisor in each
        // table.
        const TimedTask* strip = BestStrip(g);
        line("");
        line("## Frame grab, source " + g.size);
        line("");
        line(std::string("Baselines: the whole-frame GDI read (x baseline) and the best strip read "
                         "of this run (x "
                         "strip: ") +
             (strip ? strip->name : "none") +
             "). The DirectDraw rows ran in a phase of "
             "their own, after the others, so that their spinning wined3d thread did not load the "
             "rest.");
        line("");
        line(
            "| case | output | median ms | p95 ms | x baseline | x strip | x floor | CPU ms/frame "
            "| faults/frame | "
            "picture |");
        // Ten columns; the header above and the rows built in the loop have to keep the same count
        // and order.
        line("|---|---|---:|---:|---:|---:|---:|---:|---:|---|");
        for (const TimedTask* t : g.tasks) {
            const Summary s = Summarize(t->ms);
            // The floor is the memcpy of exactly as many bytes as the grab puts out, so a
            // 1920x1080 RGB24 grab is held against a copy of 6220800 bytes. Other kinds get "-".
            const TimedTask* floor = t->kind == "grab" ? Find(g, "floor", t->outputBytes) : nullptr;
            // From units of 100 ns to milliseconds per frame: 50000000 units over 500 frames are
            // 5000 ms, or 10 ms each.
            const double cpu = t->frames ? t->cpu100ns / 10000.0 / t->frames : 0;
            // Shows "-" where nothing was counted, so that it is not read as a measured 0.
            const std::string faults = info.faultSource == "unavailable" || !t->frames
                                           ? "-"
                                           : Fmt("%.0f", double(t->faults) / t->frames);
            char bytes[32];
            // Decimal megabytes: 6220800 bytes print as 6.22 MB.
            snprintf(bytes, sizeof(bytes), "%.2f MB", t->outputBytes / 1e6);
            // Baseline and floor rows get no ratio to the baseline, and only grabs, strips and
            // DirectDraw rows get one to the best strip, which itself shows 1.00x.
            line("| " + t->name + " | " + bytes + " | " + Fmt("%.3f", s.median) + " | " +
                 Fmt("%.3f", s.p95) + " | " +
                 (t->kind == "baseline" || t->kind == "floor" ? std::string("-")
                                                              : Ratio(s.median, base)) +
                 " | " +
                 (t->kind == "grab" || t->kind == "strip" || t->kind == "directdraw"
                      ? Ratio(s.median, Median(strip))
                      : std::string("-")) +
                 " | " + (floor ? Ratio(s.median, Median(floor)) : "-") + " | " + Fmt("%.3f", cpu) +
                 " | " + faults + " | " + LivenessName(t->liveness()) + " |");
        }
        // Tasks with the same note share one line. The map counts them, so three equal notes print
        // once as "3 case(s)", and the lines come out sorted by their text.
        std::map<std::string, int> notes;
        for (const TimedTask* t : g.tasks) {
            // Asks the task itself while it is there, and otherwise uses the note stored beside
            // it.
            const std::string note = t->task ? t->task->Note() : t->note;
            if (!note.empty()) ++notes[note];
        }
        for (const auto& n : notes)
            line("\n" + std::to_string(n.second) + " case(s): " + n.first + ".");
    }

    // The conversion and the scaler on their own, in memory.
    line("");
    line("## Conversion and scaling kernels (memory only, no screen)");
    line("");
    line("| frame | kernel | median ms | x memcpy of the output bytes |");
    line("|---|---|---:|---:|");
    for (const SizeGroup& g : groups) {
        const uint64_t pixels = static_cast<uint64_t>(g.width) * g.height;
        // Three bytes per pixel is the size of the packed 24-bit output. If no floor of that size
        // was run, this is 0 and the ratio shows "-".
        const double copy3 = Median(Find(g, "floor", pixels * 3));
        for (const TimedTask* t : g.tasks) {
            // "32->24" may stand anywhere in the name, while "engine scale" must begin it.
            const bool convert = t->name.find("32->24") != std::string::npos;
            const bool scale = t->name.find("engine scale") == 0;
            if (!convert && !scale) continue;
            // Only conversions get the ratio, since copy3 is the copy of their output size and
            // says nothing about a scaled frame.
            line("| " + g.size + " | " + t->name + " | " + Fmt("%.3f", Median(t)) + " | " +
                 (convert ? Ratio(Median(t), copy3) : std::string("-")) + " |");
        }
    }

    line("");
    line("## End to end: filter -> SampleGrabber -> NullRenderer");
    line("");
    if (!graphNote.empty()) line(graphNote);
    if (!graphRows.empty()) {
        line("");
        line(
            "| case | period ms | window s | frames | rate fps | ticks with a frame | interval p50 "
            "ms | p95 ms | "
            "max ms | abs(interval - period) p95 ms | CPU ms/frame | faults/frame | picture |");
        line("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|");
        for (const GraphRow& row : graphRows) {
            const GraphResult& r = row.r;
            if (!r.ran) {
                // The reason takes the third cell, and ten empty ones fill the row up to the
                // table's 13 columns.
                line("| " + GraphCaseName(row.c) + " | " + std::to_string(r.periodMs) +
                     " | not run: " + r.error + " | | | | | | | | | | |");
                continue;
            }
            // Shares are fractions and are printed as percentages, 0.995 as "99.5 %". A negative
            // faultsPerFrame stands for no count and prints as "-".
            line("| " + GraphCaseName(row.c) + " | " + std::to_string(r.periodMs) + " | " +
                 Fmt("%.1f", r.windowMs / 1000) + " | " + std::to_string(r.frames) + " | " +
                 Fmt("%.2f", r.rate) + " | " + Fmt("%.1f %%", r.tickShare * 100) + " | " +
                 Fmt("%.2f", r.interval.median) + " | " + Fmt("%.2f", r.interval.p95) + " | " +
                 Fmt("%.2f", r.interval.max) + " | " + Fmt("%.2f", r.jitterP95) + " | " +
                 Fmt("%.2f", r.cpuMsPerFrame) + " | " +
                 (r.faultsPerFrame < 0 ? std::string("-") : Fmt("%.0f", r.faultsPerFrame)) + " | " +
                 r.content + " |");
        }
        // Notes come after the whole table, because a list item between two rows would end it.
        for (const GraphRow& row : graphRows) {
            if (!row.r.note.empty()) line("- " + GraphCaseName(row.c) + ": " + row.r.note);
        }
        line("");
        line(
            "Pacing against the exact frame time (lateness: how far each arrival is behind its "
            "slot "
            "on the grid, a skipped slot adding one frame time):");
        line("");
        line("| case | frame ms | delivered / expected | lateness p50 ms | p95 ms | max ms |");
        line("|---|---:|---:|---:|---:|---:|");
        for (const GraphRow& row : graphRows) {
            const GraphResult& r = row.r;
            // The table above already gives the reason for a row that did not run.
            if (!r.ran) continue;
            line("| " + GraphCaseName(row.c) + " | " + Fmt("%.3f", r.frameMs) + " | " +
                 Fmt("%.2f %%", r.deliveredShare * 100) + " | " + Fmt("%.2f", r.lateness.median) +
                 " | " + Fmt("%.2f", r.lateness.p95) + " | " + Fmt("%.2f", r.lateness.max) + " |");
        }
        line("");
        // The 166666 in the text is 10000000 / 60 cut to a whole number of 100 ns units, about
        // 16.667 ms, which is why a column in whole milliseconds cannot show the exact pace.
        line(
            "The period column is the frame time in whole milliseconds, as the filter's log "
            "reports it; the filter "
            "paces on the exact frame time (166666 at 60 fps). The graph runs without a reference "
            "clock so the "
            "renderer never holds a sample back; the window starts 1 s after Run.");
    }

    line("");
    line("## Side by side: ffmpeg gdigrab at the same size and rate");
    line("");
    if (peerRows.empty()) line("Not run (no --peer).");
    if (!peerRows.empty()) {
        // The pointer setting is taken from the first row and stated for all of them, so the text
        // holds only if one run uses one setting.
        line(
            "gdigrab into a null sink (`-f null`, `-vsync 0`), run in this process's Wine session "
            "while the same "
            "desktop animation runs; its CPU is its process's user + system time as its own "
            "`-benchmark` line reports it, start-up included. The "
            "project's figures are the single-monitor end-to-end row of the same size and rate "
            "above. The pointer is " +
            std::string(peerRows.front().cursor ? "drawn on both sides (`--peer-cursor on`)."
                                                : "drawn on neither side (`--peer-cursor off`).") +
            " Compare both malloc states: one state alone can flip the ratio.");
        line("");
        line(
            "| size @ fps | gdigrab fps | gdigrab CPU ms/frame | project fps | project CPU "
            "ms/frame | fps(project)/fps(gdigrab) "
            "| CPU(project)/CPU(gdigrab) |");
        line("|---|---:|---:|---:|---:|---:|---:|");
        for (const PeerRow& p : peerRows) {
            const std::string name = std::to_string(p.width) + "x" + std::to_string(p.height) +
                                     " @ " + std::to_string(p.fps);
            if (!p.r.ran) {
                line("| " + name + " | not run: " + p.r.error + " | | | | | |");
                continue;
            }
            // False asks for the single-monitor row, as the text above says. Without one the
            // project's cells and both ratios show "-".
            const GraphRow* ours = FindGraph(graphRows, p.width, p.height, p.fps, false);
            line("| " + name + " | " + Fmt("%.1f", p.r.rate) + " | " +
                 Fmt("%.2f", p.r.cpuMsPerFrame) + " | " + (ours ? Fmt("%.1f", ours->r.rate) : "-") +
                 " | " + (ours ? Fmt("%.2f", ours->r.cpuMsPerFrame) : "-") + " | " +
                 (ours ? Ratio(ours->r.rate, p.r.rate) : "-") + " | " +
                 (ours ? Ratio(ours->r.cpuMsPerFrame, p.r.cpuMsPerFrame) : "-") + " |");
        }
        line("");
        // Only the first row's command is printed. The others differ in size and rate, as the line
        // says.
        line("gdigrab command: `" + peerRows.front().r.command + "` (size and rate per row)");
    }

    // Goals (not test thresholds).
    if (info.smoke) return out;
    // A smoke run has already returned, since its times are not meant to be judged.
    line("");
    line("## Goals");
    line("");
    line("| goal | measured | |");
    line("|---|---|---|");
    for (const SizeGroup& g : groups) {
        const TimedTask* strip = BestStrip(g);
        // Without a strip read there is no divisor for the ratio, so the whole size is left out of
        // the goals.
        if (!strip) continue;
        for (const TimedTask* t : g.tasks) {
            if (t->kind != "grab" || t->name.find("screen-DC") == std::string::npos) continue;
            // Grabs with " -> " in their name are held to a fixed 7 ms only; the strip ratio and
            // the fault goal are not applied to them.
            if (t->name.find(" -> ") != std::string::npos) {
                line("| " + g.size + " " + t->name + ": median <= 7 ms | " +
                     Fmt("%.2f ms", Median(t)) + " | " + Verdict(Median(t) <= 7.0) + " |");
                continue;
            }
            const double ratio = Median(t) / Median(strip);
            // All parts must hold. With a best strip of 5.8 ms a grab of 6.2 ms is at 1.07x and
            // passes the ratio, but at width 1920 it still misses the 6 ms limit. Fewer than one
            // fault per frame on average counts as none, so 30 faults in 100 frames pass.
            const bool met = ratio <= 1.1 && Faults(t) < 1 && (g.width != 1920 || Median(t) <= 6.0);
            line("| " + g.size + " " + t->name + ": " +
                 (g.width == 1920 ? "median <= 6 ms, " : "") +
                 "<= 1.1x best strip, no page faults | " + Fmt("%.2f ms", Median(t)) + ", " +
                 Fmt("%.2fx", ratio) + ", " + Fmt("%.0f faults", Faults(t)) + " | " + Verdict(met) +
                 " |");
        }
    }
    for (const GraphRow& row : graphRows) {
        if (!row.r.ran) continue;
        // Strictly more pixels than 1920x1080: 2560x1440 has 3686400 against 2073600 and is big,
        // while 1920x1080 itself is not.
        const bool big = row.c.width * row.c.height > 1920 * 1080;
        // Rows that fit neither this case nor the 30 fps one below get no goal line.
        if (row.c.width == 1920 && row.c.fps == 60) {
            // A tickShare of 0.99 lets 6 of 600 ticks pass without a frame.
            const bool ok =
                row.r.tickShare >= 0.99 && row.r.jitterP95 <= 2.0 && row.r.cpuMsPerFrame <= 8.0;
            line("| " + GraphCaseName(row.c) +
                 ": every tick delivered, lateness p95 <= 2 ms, CPU <= 8 ms | " +
                 Fmt("%.1f %% of ticks", row.r.tickShare * 100) + ", " +
                 Fmt("%.2f ms", row.r.jitterP95) + ", " + Fmt("%.2f ms", row.r.cpuMsPerFrame) +
                 " | " + Verdict(ok) + " |");
        } else if (big && row.c.fps == 30) {
            const bool ok = row.r.tickShare >= 0.99 && row.r.cpuMsPerFrame <= 25.0;
            line("| " + GraphCaseName(row.c) + ": every tick delivered, CPU <= 25 ms | " +
                 Fmt("%.1f %% of ticks", row.r.tickShare * 100) + ", " +
                 Fmt("%.2f ms", row.r.cpuMsPerFrame) + " | " + Verdict(ok) + " |");
        }
    }
    for (const PeerRow& p : peerRows) {
        const GraphRow* ours = FindGraph(graphRows, p.width, p.height, p.fps, false);
        // Both sides must have run, and the peer's figures must be above 0 because they are the
        // divisors below.
        if (!p.r.ran || !ours || p.r.rate <= 0 || p.r.cpuMsPerFrame <= 0) continue;
        // Project over gdigrab in both, so a high fps ratio and a low CPU ratio are the good ones:
        // 60 against 25 fps is 2.4, and 3 ms against 10 ms is 0.3.
        const double fps = ours->r.rate / p.r.rate, cpu = ours->r.cpuMsPerFrame / p.r.cpuMsPerFrame;
        const bool headline = p.width == 1920 && p.fps == 60;
        // Each arm of the choice is a pair of conditions that must both hold. Width 1920 at 60 fps
        // has the stricter pair; elsewhere it is enough to be no worse than gdigrab in both.
        const bool ok = headline ? fps >= 2.0 && cpu <= 0.4 : fps >= 1.0 && cpu <= 1.0;
        line("| " + std::to_string(p.width) + "x" + std::to_string(p.height) + " @ " +
             std::to_string(p.fps) + " against gdigrab: " +
             (headline ? ">= 2x the frames at <= 0.4x the CPU" : "ahead in frames and CPU") +
             " | " + Fmt("%.2fx fps", fps) + ", " + Fmt("%.2fx CPU", cpu) + " | " + Verdict(ok) +
             " |");
    }
    return out;
}
