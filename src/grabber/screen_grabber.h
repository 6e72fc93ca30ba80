// The capture engine a capture pin owns: capture geometry and settings, display
// selection and the grab of one frame into a sample buffer. Never writes beyond the
// buffer it is given and never reads beyond a locked surface or its DIB section.
#pragma once

#include <windows.h>

#include <ddraw.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "duplication/pointer_shape.h"
#include "grabber/cursor_overlay.h"
#include "grabber/dpi_awareness.h"
#include "grabber/frame_layout.h"
#include "grabber/frame_scaler.h"
#include "grabber/note_label.h"
#include "grabber/overlay_images.h"
#include "grabber/readback_dib.h"
#include "grabber/screen_reader.h"
#include "grabber/system_cursor.h"
#include "grabber/yuv_frame.h"

// How a grab reads the screen. Duplication reads the kept copies of Desktop
// Duplication (Windows 8 and later), which change only where the desktop did.
// ScreenDc reads the screen DC of the virtual desktop with GDI and scales and
// draws the overlay on the CPU; it keeps no DirectDraw object alive. DirectDraw
// reads the monitor table's primary surfaces, for desktops the screen-DC
// conversion does not read as exactly (other than 32 bits a pixel). Gdi takes
// ScreenDc on a 32-bit desktop and DirectDraw elsewhere. Auto takes Duplication
// where it opens and Gdi for the grabber's life where it does not; a
// Duplication request also reads through Gdi meanwhile, but tries again every
// kDuplicationRetryMs.
enum class ReadRoute { Auto, ScreenDc, DirectDraw, Duplication, Gdi };

class MonitorCtrl;
class DuplicationController;
struct DuplicationView;
class DisplayWatch;
struct DisplayLayout;

// Geometry of a source that reaches off the desktop. The part of source inside
// bounds, and the part of a w x h frame it scales to (rounded outwards); false when
// none of it is inside.
struct VisiblePart {
    RECT source;
    RECT frame;
};
bool FindVisiblePart(const RECT& source, const RECT& bounds, LONG w, LONG h, VisiblePart* out);
// The part of source on the virtual desktop; false when none of it is.
bool VisibleOnDesktop(const RECT& source, RECT* visible);

// What a grabber borrows from its owner for its whole life.
struct GrabberContext {
    MonitorCtrl* monitors;  // the table it selects its display from; null: no display
    HMODULE iconModule;     // holds the overlay's icon resources; null: no images
    OverlayInput input;     // where the overlay reads pointer and button from
    // Tells of display changes; null: the display is taken to stay as it was.
    DisplayWatch* display = nullptr;
    // How the grab gets physical pixels; null: the real call.
    const DpiPlatform* dpi = nullptr;
    // Desktop Duplication for the process; null: the route is not tried.
    DuplicationController* duplication = nullptr;
};

// Not thread-safe: every member is guarded by its owner, which keeps configuration
// and grabs apart (the capture pin calls it only under its stream lock).
class ScreenGrabber {
public:
    ScreenGrabber(const GrabberContext& context, LONG width, LONG height);
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    void SetSourceRect(const RECT& rect);
    void SetSourceRect(LONG left, LONG top, LONG right, LONG bottom);
    // SetSourceRect for a selected grabber whose source moves from frame to frame.
    // On the DirectDraw route its surfaces stay while the source keeps its size and
    // its monitor; a source surface of the old size goes, and a source on another
    // monitor selects the display again (surfaces of one DirectDraw object do not
    // blit into another's).
    void MoveSource(const RECT& rect);
    // The rectangle read: the one set, or the primary monitor while the monitor
    // that held it is gone (multi-monitor mode, after a display change).
    RECT GetSourceRect() const { return m_sourceRect; }
    bool IsOnFallback() const { return m_onFallback; }
    void SetDestRect(const RECT& rect);
    RECT GetDestRect() const { return m_destRect; }

    void SetDrawCursor(bool on) { m_drawCursor = on; }
    bool GetDrawCursor() const { return m_drawCursor; }
    void SetShowClicks(bool on) { m_showClicks = on; }
    bool GetShowClicks() const { return m_showClicks; }
    void SetMultiMonitor(bool on) { m_multiMonitor = on; }
    bool GetMultiMonitor() const { return m_multiMonitor; }
    void SetClickStep(LONG step) { m_clickStep = step; }
    LONG GetClickStep() const { return m_clickStep; }
    void SetHold(bool on) { m_hold = on; }
    bool GetHold() const { return m_hold; }
    // Row order of the frames: bottom row first (the default, a type with a positive
    // biHeight) or top row first (a negative biHeight).
    void SetBottomUp(bool on) { m_bottomUp = on; }
    bool GetBottomUp() const { return m_bottomUp; }

    // The route the next SelectDisplay chooses from; GetReadRoute() is the one it
    // chose (Auto before any SelectDisplay): ScreenDc, DirectDraw or Duplication.
    void SetReadRoute(ReadRoute route) { m_routeRequest = route; }
    ReadRoute GetReadRoute() const { return m_route; }
    static constexpr ULONGLONG kDuplicationRetryMs = 1000;
    // Why Desktop Duplication is not read: S_OK while it is (or was never
    // tried), else the failure that sent the grabber to Gdi.
    HRESULT GetDuplicationResult() const { return m_duplicationResult; }
    // What a run learnt about the routes, for the owner's next grabber of the
    // same run: the duplication's refusal and the route logged, so that one
    // neither asks again nor logs again. Set before SelectDisplay.
    struct RouteHistory {
        HRESULT duplication = S_OK;
        ULONGLONG retryAt = 0;
        bool logged = false;
        ReadRoute route = ReadRoute::Auto;
    };
    // A new run of the owner's stream: the route is logged again, and a
    // duplication refused in the last run is asked again at the next grab.
    void NewRun();
    RouteHistory GetRouteHistory() const;
    void SetRouteHistory(const RouteHistory& history);
    // The display serial of an owner that follows the display watch itself (a
    // grabber given none): a new one has the duplication list its outputs again.
    void SetDisplaySerial(LONG serial) {
        if (!m_context.display) m_displaySerial = serial;
    }
    // How the screen-DC route reads a frame: whole (the default: one moment of the
    // screen) or in strips (can tear; see ScreenRead).
    void SetScreenRead(ScreenRead mode) { m_screenReader.SetMode(mode); }
    ScreenRead GetScreenRead() const { return m_screenReader.Mode(); }
    // Rows per strip of a strip read, and per band a whole read's rows are
    // converted in (the benchmark's choice).
    void SetStripRows(LONG rows) { m_screenReader.SetStripRows(rows); }
    // Cached: the frame's rows are stored through the cache even where the frame
    // is larger than it (the benchmark's comparison; Auto by default).
    void SetFrameStores(FrameStores stores) { m_frameStores = stores; }

    // On the DirectDraw route: takes one use of the monitor table and borrows the DirectDraw object
    // and primary surface of the monitor to capture from. A failure leaves the grabber without
    // them, and every grab then writes nothing. On the screen-DC route: in multi-monitor mode the
    // source must lie on one monitor, as the table's lookup asks, else every grab writes nothing;
    // the table is not touched.
    void SelectDisplay(const GUID& subtype);
    // Reads one frame into buffer (size bytes): RGB24 rows padded to 4 bytes, YUY2,
    // I420 and NV12 as yuv_convert.h lays them out (always top row first), other
    // subtypes 32-bit; RGB rows in the order GetBottomUp says. Writes every byte, so
    // the caller need not clear it: what the frame does not cover is zero (black in
    // YUV), and a grab that reads no frame (hold, no surface, a failed lock or DC)
    // leaves it all black.
    void GrabFrame(BYTE* buffer, LONG size);
    // A frame from a picture of the source rectangle the owner already has (a
    // window's own rendering) in place of a read of the screen, on any route:
    // scaled into the destination, note (when not empty) and overlay drawn in,
    // converted as GrabFrame converts. Writes every byte; a picture of another
    // size than the source, or hold, gives black.
    void GrabPicture(const FrameImage& picture, const std::wstring& note, BYTE* buffer, LONG size);

    // State, for the owner's diagnostics and the tests.
    bool IsScaled() const { return m_scaled; }
    double GetScaleX() const { return m_scaleX; }
    double GetScaleY() const { return m_scaleY; }
    const GUID& GetSubtype() const { return m_subtype; }
    IDirectDraw* GetDirectDraw() const { return m_directDraw; }
    IDirectDrawSurface* GetPrimarySurface() const { return m_primarySurface; }
    IDirectDrawSurface* GetFrameSurface() const { return m_frameSurface.Get(); }
    IDirectDrawSurface* GetSourceSurface() const { return m_sourceSurface.Get(); }
    bool GetIconsLoaded() const { return m_iconsLoaded; }
    OverlayState GetOverlayState() const;
    const ReadBackDib& GetReadBackDib() const { return m_readBackDib; }
    const ReadBackDib& GetScreenDib() const { return m_screenReader.Dib(); }

private:
    void UpdateScale();
    // Drops every surface and the borrowed objects, before a new selection.
    void DropSurfaces();
    // Before each grab: a display change seen by the watch refreshes the monitor
    // table, moves a source whose monitor went away to the primary (and back when
    // it returns) and selects the display again.
    void FollowDisplay();
    // New offscreen surfaces in the pixel format of template_ (the primary surface).
    using SurfacePtr = Microsoft::WRL::ComPtr<IDirectDrawSurface>;
    SurfacePtr CreateFrameSurface(IDirectDrawSurface* template_);
    SurfacePtr CreateSourceSurface(IDirectDrawSurface* template_);
    SurfacePtr CreateOffscreenSurface(IDirectDrawSurface* template_, int64_t width, int64_t height);
    // The grab proper: true when it wrote every byte of buffer, false when it wrote
    // none (GrabFrame then blacks the buffer).
    bool ReadFrame(BYTE* buffer, LONG size);
    // The screen-DC route (screen_grabber_screen_dc.cpp).
    bool SelectScreenArea() const;
    bool ReadFrameFromScreen(BYTE* buffer, LONG size);
    // pointer: where the pointer was, or null when its position could not be had.
    // shape: the duplication's pointer, drawn in place of the cursor image with
    // its top-left at shapeAt (a desktop point). frame holds the frame's rows
    // from frameTop on.
    void DrawCursorInto(const FrameImage& frame, const POINT* pointer,
                        const PointerImage* shape = nullptr, POINT shapeAt = {}, LONG frameTop = 0);
    // The cursor image's scale for a pointer there (its monitor's DPI over 96).
    double CursorScaleAt(POINT pointer);
    // Above 100 % (screen_grabber_sharp_cursor.cpp): the system's own cursor at
    // the size it draws it there and the rings drawn at that scale, in place of
    // the stretched images; false when the system's image cannot be had (the
    // caller then stretches). The cursor's rectangle in the frame, and the
    // rows a frame's overlay may touch.
    bool SharpCursorRect(POINT pointer, double scale, RECT* dest);
    bool SharpOverlayRows(POINT pointer, double scale, int64_t* top, int64_t* bottom);
    bool DrawSharpOverlay(const FrameImage& frame, POINT pointer, double scale);
    bool DrawSharpOnSurface(POINT pointer, double scale);
    // The ring of this frame's step at the press, when one runs; false when none.
    bool NextSharpRing(bool cursorShown, POINT pointer, double scale, ScaledRing* ring);
    // Polls the left button: true for a press the overlay has not seen yet.
    bool PollPress();
    bool ReadUnscaledInBands(BYTE* buffer, LONG size);
    // A black frame of the destination in the subtype's layout, every byte.
    void WriteBlack(BYTE* buffer, LONG size) const;
    // GrabPicture's frame (screen_grabber_picture.cpp); false when it wrote none.
    bool WritePicture(const FrameImage& picture, const std::wstring& note, BYTE* buffer, LONG size);
    // Reads the source and scales it into m_scaledFrame (w x h) band by band.
    bool ReadScaledInBands(LONG w, LONG h);
    // The Desktop Duplication route (screen_grabber_duplication.cpp).
    bool TryDuplication();
    void RefuseDuplication(HRESULT hr);
    void LogRoute();
    bool ReadFrameFromDuplication(BYTE* buffer, LONG size);
    bool WriteDuplicated(const DuplicationView& view, LONG w, LONG h, BYTE* buffer, LONG size);
    bool WriteDuplicatedInBands(const BYTE* bits, int64_t pitch, const DuplicationView& view,
                                BYTE* buffer, LONG size);
    // Fills m_frameSurface from the primary surface; false when the grab must stop.
    bool CopyIntoFrameSurface();
    // The two read-backs of m_frameSurface, with ReadFrame's result.
    bool ReadBackLocked(BYTE* buffer, LONG size);
    bool ReadBackThroughDC(BYTE* buffer, LONG size);
    // The last step of every route: a 32-bit (or, on DirectDraw, any readable) image
    // into the subtype's layout.
    bool WriteImage(const SourceImage& image, LONG width, LONG height, BYTE* buffer, LONG size);
    // The cursor and click overlay (cursor_overlay.cpp).
    void LoadIconSurfaces();
    void DrawCursor();
    void DetectClick(const RECT& source, const RECT* dest);
    void DrawClick(const RECT& source);
    void DrawClickScaled(const RECT& dest, const RECT& source, DDBLTFX& fx);

    const GrabberContext m_context;
    IDirectDrawSurface* m_primarySurface = nullptr;  // borrowed from the monitor table
    Microsoft::WRL::ComPtr<IDirectDrawSurface> m_frameSurface;
    Microsoft::WRL::ComPtr<IDirectDrawSurface> m_sourceSurface;
    IDirectDraw* m_directDraw = nullptr;  // borrowed from the monitor table
    Microsoft::WRL::ComPtr<IDirectDrawSurface> m_iconSurfaces[6];
    RECT m_sourceRect = {};
    RECT m_destRect = {};
    GUID m_subtype;
    bool m_yuv = false;  // m_subtype is one of the YUV layouts, m_yuvFormat
    YuvFormat m_yuvFormat = YuvFormat::Yuy2;
    std::vector<BYTE> m_yuvBand;  // 32-bit rows of a band the conversion reads
    bool m_drawCursor = false;
    bool m_showClicks = false;
    bool m_multiMonitor = true;
    LONG m_clickStep = 0;
    bool m_buttonDown = false;
    bool m_waitForRelease = true;
    bool m_scaled = false;
    LONG m_cursorX = 0;
    LONG m_cursorY = 0;
    LONG m_clickX = 0;
    LONG m_clickY = 0;
    RECT m_clickSourceRect = {};
    RECT m_clickDestRect = {};
    bool m_hold = true;
    bool m_iconsLoaded = false;
    double m_scaleX = 1.0;
    double m_scaleY = 1.0;
    bool m_clickActive = false;
    bool m_bottomUp = true;
    FrameStores m_frameStores = FrameStores::Auto;
    // The use of the monitor table is taken once, by the first SelectDisplay, and
    // given back only if it was taken.
    bool m_holdsMonitorUse = false;
    // The device-context read-back's DIB, kept across frames of one size.
    ReadBackDib m_readBackDib;
    ReadRoute m_routeRequest = ReadRoute::Auto;
    ReadRoute m_route = ReadRoute::Auto;
    bool m_screenSelected = false;  // the screen-DC route has an area to read
    ScreenReader m_screenReader;
    FrameScaler m_scaler;
    std::vector<BYTE> m_scaledFrame;  // 32-bit, destination size, kept across frames
    OverlayImages m_overlayImages;
    NoteLabel m_note;
    RECT m_configuredSource = {};  // as set; m_sourceRect differs on fallback
    bool m_onFallback = false;
    LONG m_displaySerial = 0;
    bool m_displayKnown = false;
    std::unique_ptr<DisplayLayout> m_layout;  // as the last grab saw it
    DpiPlatform::SetThreadContextFn m_setDpiContext = nullptr;
    PointerDpiScale m_pointerDpi;  // the cursor image's size on the pointer's monitor
    HRESULT m_duplicationResult = S_OK;
    ULONGLONG m_duplicationRetryAt = 0;
    bool m_routeLogged = false;
    bool m_reselect = false;         // NewRun: select again at the next grab
    bool m_screenAreaKnown = false;  // m_screenSelected worked out on the duplication route
    ReadRoute m_loggedRoute = ReadRoute::Auto;
    std::vector<BYTE> m_composed;  // 32-bit: the duplication's parts of a source they do not fill
    std::vector<BYTE> m_band;      // 32-bit rows under the overlay, from a kept copy
    SystemCursor m_systemCursor;   // the cursor drawn above 100 %
    bool m_clickSharp = false;     // the running ring is drawn at a scale, at m_clickAt
    POINT m_clickAt = {};          // the press, in desktop pixels
    double m_clickScale = 1.0;     // the pointer's monitor scale at the press
};
