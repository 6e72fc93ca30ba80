// OutputDuplicator: open, acquire, release, and the copy of what a frame
// changed. A frame is held from its acquisition until the next update, as the
// duplication works best when the frame is given back just before the next
// one is asked for.
#include "duplication/output_duplicator.h"

#include <algorithm>

namespace {

using Microsoft::WRL::ComPtr;

bool IsEightBit(DXGI_FORMAT format) {
    return format == DXGI_FORMAT_B8G8R8A8_UNORM || format == DXGI_FORMAT_B8G8R8A8_UNORM_SRGB ||
           format == DXGI_FORMAT_B8G8R8X8_UNORM;
}

// A list the duplication fills, grown to the size it asks for when the buffer
// was short. E_UNEXPECTED when it asks for no more than it had, or for too much.
template <typename T, typename Get>
HRESULT ReadList(const Get& get, UINT hintBytes, std::vector<T>* list, size_t* count) {
    const size_t hint = (size_t{hintBytes} + sizeof(T) - 1) / sizeof(T);
    if (list->size() < hint) list->resize(hint);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const UINT bytes = static_cast<UINT>(list->size() * sizeof(T));
        UINT required = 0;
        const HRESULT hr = get(bytes, list->empty() ? nullptr : list->data(), &required);
        if (hr == DXGI_ERROR_MORE_DATA) {
            if (required <= bytes || required > OutputDuplicator::kMaxMetadataBytes)
                return E_UNEXPECTED;
            list->resize((size_t{required} + sizeof(T) - 1) / sizeof(T));
            continue;
        }
        if (FAILED(hr)) return hr;
        *count = std::min(size_t{required} / sizeof(T), list->size());
        return S_OK;
    }
    return E_UNEXPECTED;
}

LONGLONG Stamp() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

}  // namespace

bool IsDeviceLoss(HRESULT hr) {
    return hr == DXGI_ERROR_DEVICE_REMOVED || hr == DXGI_ERROR_DEVICE_RESET ||
           hr == DXGI_ERROR_DEVICE_HUNG || hr == DXGI_ERROR_DRIVER_INTERNAL_ERROR;
}

OutputDuplicator::OutputDuplicator(DuplicationPlatform& platform, const DuplicationOutput& output)
    : m_platform(platform), m_output(output) {}

OutputDuplicator::~OutputDuplicator() {
    Close();
}

RECT OutputDuplicator::ImageRect() const {
    if (!m_copy.HasImage()) return {};
    return {m_output.desktop.left, m_output.desktop.top, m_output.desktop.left + m_copy.Width(),
            m_output.desktop.top + m_copy.Height()};
}

bool OutputDuplicator::TakeLoss() {
    const bool lost = m_lost;
    m_lost = false;
    return lost;
}

void OutputDuplicator::Close() {
    if (m_holding && m_duplication) m_duplication->ReleaseFrame();
    m_holding = false;
    m_duplication.Reset();
    m_staging.Reset();
    m_stagingDesc = {};
}

void OutputDuplicator::Forget() {
    Close();
    m_copy.Clear();
    m_everOpened = false;
    m_openResult = S_OK;
    m_retryAt = 0;
    m_pointer = {};
    m_shape = {};
    m_shapeStamp = 0;
}

HRESULT OutputDuplicator::Open(ID3D11Device* device) {
    const ULONGLONG now = m_platform.NowMs();
    if (FAILED(m_openResult) && now < m_retryAt) return m_openResult;
    ComPtr<IDXGIOutputDuplication> duplication;
    HRESULT hr = m_platform.Duplicate(m_output, device, &duplication);
    if (SUCCEEDED(hr) && !duplication) hr = E_UNEXPECTED;
    if (FAILED(hr)) {
        m_openResult = hr;
        m_retryAt = now + kReopenMs;
        return hr;
    }
    DXGI_OUTDUPL_DESC desc = {};
    duplication->GetDesc(&desc);
    m_rotation = desc.Rotation;
    // Asked once an open: DisplayConfig is far too slow for every frame.
    m_white = m_output.hdr ? m_platform.SdrWhiteLevel(m_output) : kDefaultSdrWhiteLevel;
    m_duplication = duplication;
    m_holding = false;
    m_wholeNext = true;
    m_everOpened = true;
    m_openResult = S_OK;
    return S_OK;
}

HRESULT OutputDuplicator::Lost(HRESULT hr) {
    Close();
    m_lost = true;
    return IsDeviceLoss(hr) ? hr : S_OK;
}

HRESULT OutputDuplicator::Update(ID3D11Device* device, ID3D11DeviceContext* context,
                                 UINT timeoutMs) {
    m_lastUsed = m_platform.NowMs();
    if (!m_duplication) {
        const HRESULT opened = Open(device);
        if (FAILED(opened)) return m_everOpened ? S_OK : opened;
    }
    if (m_holding) {
        m_holding = false;
        const HRESULT released = m_duplication->ReleaseFrame();
        if (FAILED(released)) return Lost(released);
    }
    DXGI_OUTDUPL_FRAME_INFO info = {};
    ComPtr<IDXGIResource> resource;
    const UINT wait = m_copy.HasImage() ? timeoutMs : std::max(timeoutMs, kFirstImageWaitMs);
    HRESULT hr = m_duplication->AcquireNextFrame(wait, &info, &resource);
    if (hr == DXGI_ERROR_WAIT_TIMEOUT) return S_OK;
    if (FAILED(hr)) return Lost(hr);
    m_holding = true;
    hr = ReadPointer(info);
    if (FAILED(hr)) return Lost(hr);
    // No new image (the pointer alone moved): the copy stands.
    if (info.LastPresentTime.QuadPart == 0 || !resource) return S_OK;
    hr = ReadFrame(context, info, resource.Get());
    return FAILED(hr) ? Lost(hr) : S_OK;
}

HRESULT OutputDuplicator::ReadPointer(const DXGI_OUTDUPL_FRAME_INFO& info) {
    if (info.LastMouseUpdateTime.QuadPart != 0) {
        m_pointer.updated = info.LastMouseUpdateTime.QuadPart;
        m_pointer.visible = info.PointerPosition.Visible != FALSE;
        // The position means nothing while the pointer is hidden.
        if (m_pointer.visible) m_pointer.position = info.PointerPosition.Position;
    }
    if (info.PointerShapeBufferSize == 0) return S_OK;
    DXGI_OUTDUPL_POINTER_SHAPE_INFO shape = {};
    size_t bytes = 0;
    const HRESULT hr = ReadList(
        [&](UINT size, BYTE* buffer, UINT* required) {
            return m_duplication->GetFramePointerShape(size, buffer, required, &shape);
        },
        std::min(info.PointerShapeBufferSize, kMaxMetadataBytes), &m_shapeBytes, &bytes);
    // A shape that cannot be had or read keeps the last one.
    if (hr == E_UNEXPECTED) return S_OK;
    if (FAILED(hr)) return hr;
    PointerImage image;
    if (SUCCEEDED(
            DecodePointerShape(shape, m_shapeBytes.data(), static_cast<UINT>(bytes), &image))) {
        m_shape = std::move(image);
        m_shapeStamp = Stamp();
    }
    return S_OK;
}

bool OutputDuplicator::ReadRects(const DXGI_OUTDUPL_FRAME_INFO& info, HRESULT* lost) {
    const UINT hint = std::min(info.TotalMetadataBufferSize, kMaxMetadataBytes);
    size_t moves = 0, dirty = 0;
    HRESULT hr = ReadList(
        [&](UINT size, DXGI_OUTDUPL_MOVE_RECT* buffer, UINT* required) {
            return m_duplication->GetFrameMoveRects(size, buffer, required);
        },
        hint, &m_moves, &moves);
    if (SUCCEEDED(hr)) {
        hr = ReadList(
            [&](UINT size, RECT* buffer, UINT* required) {
                return m_duplication->GetFrameDirtyRects(size, buffer, required);
            },
            hint, &m_dirty, &dirty);
    }
    if (hr == E_UNEXPECTED) return false;
    if (FAILED(hr)) {
        *lost = hr;
        return false;
    }
    m_moves.resize(moves);
    m_dirty.resize(dirty);
    return true;
}

HRESULT OutputDuplicator::PrepareStaging(ID3D11Texture2D* frame, SurfaceGeometry* geometry) {
    D3D11_TEXTURE2D_DESC desc = {};
    frame->GetDesc(&desc);
    const bool half = desc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT;
    if (!half && !IsEightBit(desc.Format)) return E_UNEXPECTED;
    if (desc.Width == 0 || desc.Height == 0 || desc.Width > DesktopCopy::kMaxSide ||
        desc.Height > DesktopCopy::kMaxSide)
        return E_UNEXPECTED;
    if (half) m_tone.Build(m_white);
    *geometry = {static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height), m_rotation};
    if (m_staging && m_stagingDesc.Width == desc.Width && m_stagingDesc.Height == desc.Height &&
        m_stagingDesc.Format == desc.Format)
        return S_OK;
    ComPtr<ID3D11Device> device;
    frame->GetDevice(&device);
    if (!device) return E_UNEXPECTED;
    D3D11_TEXTURE2D_DESC staging = {};
    staging.Width = desc.Width;
    staging.Height = desc.Height;
    staging.MipLevels = 1;
    staging.ArraySize = 1;
    staging.Format = desc.Format;
    staging.SampleDesc.Count = 1;
    staging.Usage = D3D11_USAGE_STAGING;
    staging.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    m_staging.Reset();
    const HRESULT hr = device->CreateTexture2D(&staging, nullptr, &m_staging);
    if (FAILED(hr)) return hr;
    m_stagingDesc = staging;
    return S_OK;
}

HRESULT OutputDuplicator::CopyWhole(ID3D11DeviceContext* context, ID3D11Texture2D* frame,
                                    const SurfaceGeometry& geometry) {
    context->CopyResource(m_staging.Get(), frame);
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    const HRESULT hr = context->Map(m_staging.Get(), 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(hr)) return hr;
    // The last image stays until the new one can be read.
    const SurfaceGeometry& kept = m_copy.Geometry();
    bool ready = m_copy.Width() > 0 && kept.width == geometry.width &&
                 kept.height == geometry.height && kept.rotation == geometry.rotation;
    if (!ready) ready = m_copy.Reset(geometry);
    if (ready) {
        m_copy.CopyWhole(
            {static_cast<const BYTE*>(mapped.pData), mapped.RowPitch, m_stagingDesc.Format},
            m_tone);
    }
    context->Unmap(m_staging.Get(), 0);
    if (!ready) return E_OUTOFMEMORY;
    m_wholeNext = false;
    return S_OK;
}

HRESULT OutputDuplicator::ReadFrame(ID3D11DeviceContext* context,
                                    const DXGI_OUTDUPL_FRAME_INFO& info, IDXGIResource* resource) {
    ComPtr<ID3D11Texture2D> frame;
    HRESULT hr = resource->QueryInterface(IID_PPV_ARGS(&frame));
    if (FAILED(hr)) return hr;
    SurfaceGeometry geometry;
    hr = PrepareStaging(frame.Get(), &geometry);
    if (FAILED(hr)) return hr;
    const SurfaceGeometry& kept = m_copy.Geometry();
    const bool same = m_copy.HasImage() && kept.width == geometry.width &&
                      kept.height == geometry.height && kept.rotation == geometry.rotation;
    if (m_wholeNext || !same) return CopyWhole(context, frame.Get(), geometry);
    HRESULT lost = S_OK;
    if (!ReadRects(info, &lost))
        return FAILED(lost) ? lost : CopyWhole(context, frame.Get(), geometry);
    // Only the dirty rectangles travel to the staging texture; moves are made
    // on the copy itself, before them.
    size_t copied = 0;
    for (RECT& r : m_dirty) {
        if (!ClipToSurface(r, geometry, &r)) continue;
        const D3D11_BOX box = {static_cast<UINT>(r.left),  static_cast<UINT>(r.top),    0,
                               static_cast<UINT>(r.right), static_cast<UINT>(r.bottom), 1};
        context->CopySubresourceRegion(m_staging.Get(), 0, box.left, box.top, 0, frame.Get(), 0,
                                       &box);
        m_dirty[copied++] = r;
    }
    m_dirty.resize(copied);
    m_copy.ApplyMoves(m_moves.data(), m_moves.size());
    if (m_dirty.empty()) return S_OK;
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    hr = context->Map(m_staging.Get(), 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(hr)) return hr;
    const MappedSurface surface = {static_cast<const BYTE*>(mapped.pData), mapped.RowPitch,
                                   m_stagingDesc.Format};
    for (const RECT& r : m_dirty) m_copy.CopyRect(surface, r, m_tone);
    context->Unmap(m_staging.Get(), 0);
    return S_OK;
}
