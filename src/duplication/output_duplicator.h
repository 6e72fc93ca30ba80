// The duplication of one output: the IDXGIOutputDuplication, the staging texture
// its frames are read through, the kept copy of the output's image and the
// pointer as the output last reported it. Any failure of the duplication tears
// it down; the next update opens it again, and meanwhile the copy keeps the last
// image. Not thread-safe: the controller serialises every call.
#pragma once

#include <windows.h>

#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <vector>

#include "duplication/desktop_copy.h"
#include "duplication/duplication_platform.h"
#include "duplication/hdr_tone_map.h"
#include "duplication/pointer_shape.h"

// Whether a failure means the device must go (removed, reset), not only the
// duplication.
bool IsDeviceLoss(HRESULT hr);

// The pointer as one output reported it: position relative to the output's
// top-left, of the shape's top-left corner.
struct OutputPointer {
    LONGLONG updated = 0;  // LastMouseUpdateTime of the report; 0: none yet
    bool visible = false;
    POINT position = {};
};

class OutputDuplicator {
public:
    // How long an update waits for the first image of an output it has none of.
    static constexpr UINT kFirstImageWaitMs = 100;
    // A failed open is tried again after this long.
    static constexpr ULONGLONG kReopenMs = 100;
    // Move and dirty rectangles, and pointer shapes, are refused beyond this size.
    static constexpr UINT kMaxMetadataBytes = 16u << 20;

    OutputDuplicator(DuplicationPlatform& platform, const DuplicationOutput& output);
    ~OutputDuplicator();
    OutputDuplicator(const OutputDuplicator&) = delete;
    OutputDuplicator& operator=(const OutputDuplicator&) = delete;

    const DuplicationOutput& Output() const { return m_output; }
    // The same output listed anew (its place may have moved).
    void SetOutput(const DuplicationOutput& output) { m_output = output; }

    // One frame: opens the duplication when it is closed and a try is due,
    // gives back the frame held since the last update, acquires what changed
    // (waiting at most timeoutMs, or kFirstImageWaitMs for a first image) and
    // brings the copy and the pointer up to date. S_OK: the copy is the output's
    // latest image, or its last one while the duplication is lost or reopening.
    // A failure: the duplication could not be opened since this object was
    // made (that failure), or the device is lost (IsDeviceLoss; the duplication
    // is closed and the owner must make the device again).
    HRESULT Update(ID3D11Device* device, ID3D11DeviceContext* context, UINT timeoutMs);
    // Ends the duplication and its textures; the copy stays.
    void Close();
    // Close, and the copy goes too: the output is taken as never opened.
    void Forget();
    bool IsOpen() const { return m_duplication != nullptr; }
    // True once after an update that lost the duplication (the layout may have
    // changed: the owner lists the outputs again).
    bool TakeLoss();

    const DesktopCopy& Copy() const { return m_copy; }
    // Where the copy lies on the desktop; empty without an image.
    RECT ImageRect() const;
    const OutputPointer& Pointer() const { return m_pointer; }
    // The last shape this output handed over, and a stamp that orders shapes
    // across outputs (0: none yet).
    const PointerImage& Shape() const { return m_shape; }
    LONGLONG ShapeStamp() const { return m_shapeStamp; }

    ULONGLONG LastUsedMs() const { return m_lastUsed; }

private:
    HRESULT Open(ID3D11Device* device);
    // Tears the duplication down after hr; the result Update gives.
    HRESULT Lost(HRESULT hr);
    HRESULT ReadPointer(const DXGI_OUTDUPL_FRAME_INFO& info);
    HRESULT ReadFrame(ID3D11DeviceContext* context, const DXGI_OUTDUPL_FRAME_INFO& info,
                      IDXGIResource* resource);
    HRESULT PrepareStaging(ID3D11Texture2D* frame, SurfaceGeometry* geometry);
    HRESULT CopyWhole(ID3D11DeviceContext* context, ID3D11Texture2D* frame,
                      const SurfaceGeometry& geometry);
    // The frame's move and dirty rectangles into m_moves and m_dirty; false
    // when they cannot be had (the frame is then copied whole).
    bool ReadRects(const DXGI_OUTDUPL_FRAME_INFO& info, HRESULT* lost);

    DuplicationPlatform& m_platform;
    DuplicationOutput m_output;
    Microsoft::WRL::ComPtr<IDXGIOutputDuplication> m_duplication;
    Microsoft::WRL::ComPtr<ID3D11Texture2D> m_staging;
    D3D11_TEXTURE2D_DESC m_stagingDesc = {};
    DXGI_MODE_ROTATION m_rotation = DXGI_MODE_ROTATION_IDENTITY;
    bool m_holding = false;   // a frame is acquired and not yet given back
    bool m_wholeNext = true;  // the next image is copied whole (after an open)
    bool m_everOpened = false;
    bool m_lost = false;
    HRESULT m_openResult = S_OK;
    ULONGLONG m_retryAt = 0;
    ULONGLONG m_lastUsed = 0;
    DesktopCopy m_copy;
    ToneMapTable m_tone;
    ULONG m_white = kDefaultSdrWhiteLevel;
    OutputPointer m_pointer;
    PointerImage m_shape;
    LONGLONG m_shapeStamp = 0;
    std::vector<DXGI_OUTDUPL_MOVE_RECT> m_moves;
    std::vector<RECT> m_dirty;
    std::vector<BYTE> m_shapeBytes;
};
