#include "tear_scene.h"

#include <dshow.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>

#include "grabber/yuv_frame.h"
#include "test_paths.h"

namespace {

constexpr COLORREF kBars[] = {RGB(255, 255, 255), RGB(255, 255, 0), RGB(0, 255, 255),
                              RGB(0, 255, 0),     RGB(255, 0, 255), RGB(255, 0, 0),
                              RGB(0, 0, 255),     RGB(0, 0, 0)};
constexpr int kBarCount = sizeof(kBars) / sizeof(kBars[0]);
// Columns the bars move with each picture.
constexpr LONG kBarStep = 12;

void Fill(HDC dc, LONG l, LONG t, LONG r, LONG b, COLORREF colour) {
    const UniqueGdiObject brush(CreateSolidBrush(colour));
    RECT rect = {l, t, r, b};
    FillRect(dc, &rect, static_cast<HBRUSH>(brush.get()));
}

}  // namespace

bool TearCellIsWhite(int cell, long number) {
    if (cell == 0 || cell == kTearCells - 1) return true;
    if (cell == 1 || cell == kTearCells - 2) return false;
    const int bit = kTearNumberBits - 1 - (cell - 2);
    return ((number >> bit) & 1) != 0;
}

void DrawTearPicture(HDC dc, LONG w, LONG h, long number) {
    const LONG barWidth = std::max<LONG>((w - kTearBandWidth + kBarCount - 1) / kBarCount, 1);
    const LONG period = barWidth * kBarCount;
    const LONG shift = static_cast<LONG>((int64_t{number} * kBarStep) % period);
    for (int i = 0; i < kBarCount; ++i) {
        const LONG x = kTearBandWidth + (i * barWidth + shift) % period;
        Fill(dc, x, 0, x + barWidth, h, kBars[i]);
        Fill(dc, x - period, 0, x - period + barWidth, h, kBars[i]);
    }
    for (int cell = 0; cell < kTearCells; ++cell) {
        Fill(dc, cell * kTearCellWidth, 0, (cell + 1) * kTearCellWidth, h,
             TearCellIsWhite(cell, number) ? RGB(255, 255, 255) : RGB(0, 0, 0));
    }
    GdiFlush();
}

TearScene::TearScene(const RECT& desktopRect, DWORD periodMs) : m_rect(desktopRect) {
    static long serial = 0;
    const std::wstring id =
        std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
    const std::wstring names[2] = {L"QVTearSceneReady-" + id, L"QVTearSceneQuit-" + id};
    m_ready.reset(CreateEventW(nullptr, TRUE, FALSE, names[0].c_str()));
    m_quit.reset(CreateEventW(nullptr, TRUE, FALSE, names[1].c_str()));
    if (!m_ready || !m_quit) return;
    const std::wstring exe = PathBesideTest(L"tear_scene.exe");
    std::wstring command = L"\"" + exe + L"\" " + std::to_wstring(m_rect.left) + L"," +
                           std::to_wstring(m_rect.top) + L"," + std::to_wstring(m_rect.right) +
                           L"," + std::to_wstring(m_rect.bottom) + L" " +
                           std::to_wstring(periodMs) + L" " + names[0] + L" " + names[1] + L" " +
                           std::to_wstring(GetCurrentProcessId());
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
        return;
    CloseHandle(pi.hThread);
    m_process.reset(pi.hProcess);
    HANDLE waits[] = {m_ready.get(), m_process.get()};
    if (WaitForMultipleObjects(2, waits, FALSE, 30000) != WAIT_OBJECT_0) return;
    m_window = FindWindowW(kTearSceneClass, nullptr);
    m_shown = m_window != nullptr;
}

TearScene::~TearScene() {
    if (!m_process) return;
    SetEvent(m_quit.get());
    if (WaitForSingleObject(m_process.get(), 10000) != WAIT_OBJECT_0)
        TerminateProcess(m_process.get(), 1);
}

bool FrameView::Valid() const {
    if (!data || width <= 0 || height <= 0) return false;
    const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
    uint64_t need = 0;
    YuvFormat yuv;
    if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB32)) {
        need = w * 4 * h;
    } else if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB24)) {
        need = ((w * 3 + 3) & ~uint64_t{3}) * h;
    } else if (YuvFormatOfSubtype(subtype, &yuv)) {
        need = yuv == YuvFormat::Yuy2 ? w * 2 * h : w * h;
    } else {
        return false;
    }
    return size >= need;
}

int FrameView::Luma(LONG x, LONG y) const {
    const size_t w = static_cast<size_t>(width);
    YuvFormat yuv;
    if (YuvFormatOfSubtype(subtype, &yuv)) {
        if (yuv == YuvFormat::Yuy2) return data[size_t(y) * w * 2 + size_t(x) * 2];
        return data[size_t(y) * w + size_t(x)];
    }
    const bool rgb32 = IsEqualGUID(subtype, MEDIASUBTYPE_RGB32);
    const size_t stride = rgb32 ? w * 4 : (w * 3 + 3) & ~size_t{3};
    const size_t row = static_cast<size_t>(bottomUp ? height - 1 - y : y);
    const BYTE* p = data + row * stride + size_t(x) * (rgb32 ? 4 : 3);
    return (p[0] + 2 * p[1] + p[2]) / 4;
}

void TearCounter::Add(const FrameView& frame, const TearBandPlace& place) {
    ++m_frames;
    const auto unreadable = [&](const std::string& why) {
        ++m_unreadable;
        if (m_firstUnreadable.empty())
            m_firstUnreadable = "frame " + std::to_string(m_frames - 1) + ": " + why;
    };
    const LONG lastColumn =
        static_cast<LONG>(std::floor(place.left + (kTearCells - 0.5) * place.cellWidth));
    if (!frame.Valid() || place.top < 0 || place.bottom > frame.height ||
        place.top >= place.bottom || place.left < 0 || lastColumn >= frame.width) {
        unreadable("the band does not fit the frame");
        return;
    }
    long first = -1;
    for (LONG y = place.top; y < place.bottom; ++y) {
        long number = 0;
        for (int cell = 0; cell < kTearCells; ++cell) {
            const LONG x =
                static_cast<LONG>(std::floor(place.left + (cell + 0.5) * place.cellWidth));
            const bool white = frame.Luma(x, y) >= 128;
            if (cell < 2 || cell >= kTearCells - 2) {
                if (white != TearCellIsWhite(cell, 0)) {
                    unreadable("row " + std::to_string(y) + " shows no picture number (cell " +
                               std::to_string(cell) + " luma " + std::to_string(frame.Luma(x, y)) +
                               ")");
                    return;
                }
                continue;
            }
            number = number * 2 + (white ? 1 : 0);
        }
        if (first < 0) {
            first = number;
        } else if (number != first) {
            ++m_torn;
            if (m_firstTorn.empty()) {
                m_firstTorn = "frame " + std::to_string(m_frames - 1) + ": rows from " +
                              std::to_string(place.top) + " show picture " + std::to_string(first) +
                              ", row " + std::to_string(y) + " picture " + std::to_string(number);
            }
            break;
        }
    }
    if (m_havePrevious && first != m_previous) ++m_moved;
    m_havePrevious = true;
    m_previous = first;
}

std::string TearCounter::Summary() const {
    std::ostringstream text;
    text << m_frames << " frames: " << m_torn << " torn, " << m_unreadable << " unreadable, "
         << m_moved << " moved";
    if (!m_firstTorn.empty()) text << "; first torn: " << m_firstTorn;
    if (!m_firstUnreadable.empty()) text << "; first unreadable: " << m_firstUnreadable;
    return text.str();
}
