// A moving scene for counting torn frames, and the counter. The scene is a topmost
// window over a desktop rectangle that shows a new picture every 7 ms (a period
// no frame rate of the tests is a multiple of, so that grabs meet every phase of
// it), each presented in one BitBlt of a back buffer; every row of a band at its left edge
// carries the picture's number, so a frame read in parts at different moments has
// rows of different numbers. The rest of the scene is colour bars that move with
// every picture. It runs in a process of its own (tear_scene.exe), as a client's
// screen does: under Wine a process's screen reads and its own window's
// presentation share one connection to the X server, which orders them. Keep the
// pointer off the band: its outline would read as a number.
#pragma once

#include <windows.h>

#include <string>

#include "common/unique_resource.h"

// The band's geometry in scene pixels: cells of kTearCellWidth columns, white or
// black, from the left: white, black, the number's kTearNumberBits bits (most
// significant first), black, white.
constexpr LONG kTearCellWidth = 8;
constexpr int kTearNumberBits = 16;
constexpr int kTearCells = kTearNumberBits + 4;
constexpr LONG kTearBandWidth = kTearCells * kTearCellWidth;

// The window class of tear_scene.exe's window.
inline constexpr wchar_t kTearSceneClass[] = L"QVTestTearScene";
// Whether a cell of the band is white in picture `number`.
bool TearCellIsWhite(int cell, long number);
// Picture `number` of a width x height scene into dc.
void DrawTearPicture(HDC dc, LONG width, LONG height, long number);

class TearScene {
public:
    // Starts tear_scene.exe (beside the test program) over desktopRect and waits
    // until its first picture is on the screen.
    explicit TearScene(const RECT& desktopRect, DWORD periodMs = 7);
    ~TearScene();  // ends the scene
    TearScene(const TearScene&) = delete;
    TearScene& operator=(const TearScene&) = delete;

    bool IsShown() const { return m_shown; }
    // The scene's window; null until shown.
    HWND Handle() const { return m_window; }
    const RECT& DesktopRect() const { return m_rect; }

private:
    RECT m_rect;
    UniqueHandle m_process;
    UniqueHandle m_ready, m_quit;
    HWND m_window = nullptr;
    bool m_shown = false;
};

// One delivered frame, read for brightness: RGB32 and RGB24 (rows padded to 4
// bytes, bottom row first when bottomUp), YUY2, I420 and NV12 (the luma).
struct FrameView {
    const BYTE* data;
    size_t size;
    GUID subtype;
    LONG width, height;
    bool bottomUp;  // RGB only; YUV rows are top row first
    // False when size is too small for the layout or the subtype is unknown.
    bool Valid() const;
    // 0..255 brightness of pixel (x, y), y counted from the top row.
    int Luma(LONG x, LONG y) const;
};

// Where the band lies in a frame: its left edge and cell width in frame pixels
// (a scaled frame scales them), and the frame rows to read.
struct TearBandPlace {
    double left = 0;
    double cellWidth = kTearCellWidth;
    LONG top = 0, bottom = 0;
};

// Counts frames that show more than one picture of the scene.
class TearCounter {
public:
    // Reads every row of the band in one frame.
    void Add(const FrameView& frame, const TearBandPlace& place);

    int Frames() const { return m_frames; }
    int Torn() const { return m_torn; }
    // Frames with a row that shows no picture number (covered, black, a bad layout).
    int Unreadable() const { return m_unreadable; }
    // Readable frames whose picture differs from the one of the readable frame before.
    int Moved() const { return m_moved; }
    // "300 frames: 0 torn, 0 unreadable, 297 moved", then the first torn and
    // unreadable frames.
    std::string Summary() const;

private:
    int m_frames = 0, m_torn = 0, m_unreadable = 0, m_moved = 0;
    bool m_havePrevious = false;
    long m_previous = 0;
    std::string m_firstTorn, m_firstUnreadable;
};
