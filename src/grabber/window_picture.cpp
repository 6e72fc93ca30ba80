// WindowPicture: one request at a time handed to the painting thread under a
// slim lock. The picture is only read while the thread is idle, and a late
// picture is never handed out: the next Paint draws a new one.
#include "grabber/window_picture.h"

#include <climits>
#include <cstdint>
#include <new>

#include "grabber/dpi_awareness.h"
#include "grabber/readback_dib.h"

namespace {

// Written before each paint at a grid of points: GDI writes 0 into the fourth
// byte, so a point that still holds this was not painted.
constexpr uint32_t kUnpainted = 0x5A0B0C0Du;
constexpr LONG kProbeGrid = 8;

uint32_t* PixelAt(BYTE* bits, LONG width, LONG x, LONG y) {
    return reinterpret_cast<uint32_t*>(bits + (static_cast<size_t>(y) * width + x) * 4);
}

LONG ProbeAt(LONG i, LONG extent) {
    return static_cast<LONG>((int64_t{2 * i + 1} * extent) / (2 * kProbeGrid));
}

// Prepares dib at the size, marks the probes, has the window paint into it and
// tells whether it did.
WindowPaint PaintInto(PrintWindowFn print, HWND window, UINT flags, LONG w, LONG h,
                      ReadBackDib* dib) {
    if (!dib->Prepare(w, h)) return WindowPaint::kFailed;
    BYTE* bits = const_cast<BYTE*>(dib->Bits());
    GdiFlush();
    for (LONG i = 0; i < kProbeGrid; ++i)
        for (LONG j = 0; j < kProbeGrid; ++j)
            *PixelAt(bits, w, ProbeAt(j, w), ProbeAt(i, h)) = kUnpainted;
    if (!print(window, dib->Dc(), flags)) return WindowPaint::kFailed;
    GdiFlush();
    for (LONG i = 0; i < kProbeGrid; ++i)
        for (LONG j = 0; j < kProbeGrid; ++j)
            if (*PixelAt(bits, w, ProbeAt(j, w), ProbeAt(i, h)) != kUnpainted)
                return WindowPaint::kPainted;
    return WindowPaint::kNothing;
}

}  // namespace

struct WindowPicture::Shared {
    explicit Shared(PrintWindowFn fn) : print(fn) {}
    void Release() {
        if (InterlockedDecrement(&refs) == 0) delete this;
    }

    LONG refs = 1;
    const PrintWindowFn print;
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    // Under lock: the request, and whether the thread is drawing it.
    bool pending = false;
    bool busy = false;
    bool quit = false;
    HWND window = nullptr;
    UINT flags = 0;
    LONG width = 0, height = 0;
    WindowPaint result = WindowPaint::kFailed;
    // Touched only by the thread while busy, and by the owner while not.
    ReadBackDib dib;
    HMODULE module = nullptr;  // keeps the code the thread runs loaded
};

WindowPicture::WindowPicture(PrintWindowFn print) : m_print(print ? print : PrintWindow) {}

WindowPicture::~WindowPicture() {
    if (!m_shared) return;
    bool idle = false;
    AcquireSRWLockExclusive(&m_shared->lock);
    m_shared->quit = true;
    idle = !m_shared->busy;
    ReleaseSRWLockExclusive(&m_shared->lock);
    WakeAllConditionVariable(&m_shared->changed);
    // An idle thread ends at once; waiting for it keeps a normal stop clean.
    if (m_thread && idle) WaitForSingleObject(m_thread.get(), INFINITE);
    m_shared->Release();
}

bool WindowPicture::Start() {
    if (!m_shared) m_shared = new (std::nothrow) Shared(m_print);
    return m_shared != nullptr;
}

bool WindowPicture::StartThread() {
    if (m_thread) return true;
    if (m_threadRefused) return false;
    m_threadRefused = true;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&WindowPicture::Main), &m_shared->module))
        return false;
    InterlockedIncrement(&m_shared->refs);
    m_thread.reset(CreateThread(nullptr, 0, Main, m_shared, 0, nullptr));
    if (!m_thread) {
        InterlockedDecrement(&m_shared->refs);
        FreeLibrary(m_shared->module);
        m_shared->module = nullptr;
        return false;
    }
    m_threadRefused = false;
    return true;
}

DWORD WINAPI WindowPicture::Main(void* parameter) {
    auto* shared = static_cast<Shared*>(parameter);
    const HMODULE module = shared->module;
    // Sizes in physical pixels, as the grab reads the window's area.
    const ScopedPhysicalPixels physical(RealDpiPlatform().resolve());
    AcquireSRWLockExclusive(&shared->lock);
    for (;;) {
        while (!shared->pending && !shared->quit)
            SleepConditionVariableSRW(&shared->changed, &shared->lock, INFINITE, 0);
        if (shared->quit) break;
        shared->pending = false;
        const HWND window = shared->window;
        const UINT flags = shared->flags;
        const LONG w = shared->width, h = shared->height;
        ReleaseSRWLockExclusive(&shared->lock);

        const WindowPaint result = PaintInto(shared->print, window, flags, w, h, &shared->dib);

        AcquireSRWLockExclusive(&shared->lock);
        shared->result = result;
        shared->busy = false;
        WakeAllConditionVariable(&shared->changed);
    }
    ReleaseSRWLockExclusive(&shared->lock);
    shared->Release();
    FreeLibraryAndExitThread(module, 0);
}

WindowPaint WindowPicture::Paint(HWND window, bool client, LONG width, LONG height, DWORD waitMs) {
    m_have = false;
    if (width <= 0 || height <= 0 || int64_t{width} * 4 > INT_MAX / height)
        return WindowPaint::kFailed;
    if (!Start()) return WindowPaint::kNoThread;
    Shared& s = *m_shared;
    AcquireSRWLockExclusive(&s.lock);
    if (s.busy) {
        ReleaseSRWLockExclusive(&s.lock);
        return WindowPaint::kBusy;
    }
    const UINT flags = kPrintFullContent | (client ? kPrintClientOnly : 0);
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
        // A window of this thread is painted by a direct call: another thread's
        // PrintWindow would wait for this one to take its message.
        ReleaseSRWLockExclusive(&s.lock);
        const WindowPaint result = PaintInto(s.print, window, flags, width, height, &s.dib);
        m_have = result == WindowPaint::kPainted;
        return result;
    }
    if (!StartThread()) {
        ReleaseSRWLockExclusive(&s.lock);
        return WindowPaint::kNoThread;
    }
    s.window = window;
    s.flags = flags;
    s.width = width;
    s.height = height;
    s.pending = true;
    s.busy = true;
    WakeAllConditionVariable(&s.changed);
    const ULONGLONG start = GetTickCount64();
    while (s.busy) {
        const ULONGLONG waited = GetTickCount64() - start;
        if (waited >= waitMs) break;
        SleepConditionVariableSRW(&s.changed, &s.lock, static_cast<DWORD>(waitMs - waited), 0);
    }
    const bool done = !s.busy;
    const WindowPaint result = s.result;
    ReleaseSRWLockExclusive(&s.lock);
    if (!done) return WindowPaint::kBusy;
    m_have = result == WindowPaint::kPainted;
    return result;
}

FrameImage WindowPicture::Image() const {
    if (!m_have || !m_shared) return {nullptr, 0, 0, 0};
    const ReadBackDib& dib = m_shared->dib;
    return {const_cast<BYTE*>(dib.Bits()), int64_t{dib.Width()} * 4, dib.Width(), dib.Height()};
}
