#include "staged_display.h"

#include <mutex>

namespace {

std::mutex g_mutex;
DisplayLayout g_layout;
bool g_fails = false;
ULONGLONG g_now = 1000;
int g_reads = 0;
int g_signatureReads = 0;

bool StagedRead(DisplayLayout* layout) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_reads;
    if (g_fails) return false;
    *layout = g_layout;
    return true;
}

bool StagedSignature(DisplaySignature* signature) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_signatureReads;
    if (g_fails) return false;
    *signature = SignatureOf(g_layout);
    return true;
}

ULONGLONG StagedNow() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_now;
}

const DisplayPlatform kStagedPlatform = {StagedRead, StagedSignature, StagedNow};

}  // namespace

StagedDisplay::StagedDisplay(const DisplayLayout& layout, ULONGLONG pollMs) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_layout = layout;
        g_fails = false;
        g_now = 1000;
        g_reads = 0;
        g_signatureReads = 0;
    }
    m_watch.reset(new DisplayWatch(kStagedPlatform, pollMs, false));
}

StagedDisplay::~StagedDisplay() = default;

void StagedDisplay::SetLayout(const DisplayLayout& layout) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_layout = layout;
}

void StagedDisplay::SetReadFails(bool fails) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_fails = fails;
}

void StagedDisplay::Advance(ULONGLONG ms) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_now += ms;
}

int StagedDisplay::Reads() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_reads;
}

int StagedDisplay::SignatureReads() const {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_signatureReads;
}

DisplayLayout StagedDisplay::Single(const RECT& rect) {
    return Monitors({rect});
}

DisplayLayout StagedDisplay::Monitors(std::initializer_list<RECT> rects) {
    DisplayLayout layout;
    bool first = true;
    uintptr_t handle = 0x100;
    for (const RECT& r : rects) {
        layout.monitors.push_back({reinterpret_cast<HMONITOR>(handle++), r, first});
        if (first) {
            layout.desktop = r;
        } else {
            UnionRect(&layout.desktop, &layout.desktop, &r);
        }
        first = false;
    }
    return layout;
}
