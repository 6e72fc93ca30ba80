#include "duplication_double.h"

#include <cstring>

#include "common/com_object.h"

using Microsoft::WRL::ComPtr;

template <>
struct ComParents<IDXGIOutputDuplication> {
    static bool Matches(REFIID riid) { return IsEqualIID(riid, __uuidof(IDXGIObject)); }
};

namespace {

class ScriptedDuplication : public ComObject<IDXGIOutputDuplication> {
public:
    ScriptedDuplication(const DuplicationScript& script, std::shared_ptr<DuplicationRecord> record)
        : m_script(script), m_record(std::move(record)) {}
    ~ScriptedDuplication() override {
        if (m_holding) Fault("destroyed while a frame is held");
        m_record->alive = false;
    }

    // IDXGIObject
    STDMETHODIMP SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
    STDMETHODIMP SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }
    STDMETHODIMP GetPrivateData(REFGUID, UINT*, void*) override { return E_NOTIMPL; }
    STDMETHODIMP GetParent(REFIID, void** parent) override {
        if (parent) *parent = nullptr;
        return E_NOINTERFACE;
    }

    STDMETHODIMP_(void) GetDesc(DXGI_OUTDUPL_DESC* desc) override {
        *desc = {};
        desc->ModeDesc.Width = m_script.width;
        desc->ModeDesc.Height = m_script.height;
        desc->ModeDesc.Format = m_script.format;
        desc->Rotation = m_script.rotation;
    }

    STDMETHODIMP AcquireNextFrame(UINT timeout, DXGI_OUTDUPL_FRAME_INFO* info,
                                  IDXGIResource** resource) override {
        m_record->timeouts.push_back(timeout);
        if (!info || !resource) return E_INVALIDARG;
        *resource = nullptr;
        *info = {};
        if (m_holding) {
            Fault("AcquireNextFrame while a frame is held");
            return DXGI_ERROR_INVALID_CALL;
        }
        if (m_next >= m_script.steps.size() && m_script.repeatFrom < m_script.steps.size())
            m_next = m_script.repeatFrom;
        if (m_next >= m_script.steps.size()) return DXGI_ERROR_WAIT_TIMEOUT;
        m_step = &m_script.steps[m_next++];
        if (m_step->surface) m_surface = m_step->surface;
        if (FAILED(m_step->acquire) || m_step->acquire == DXGI_ERROR_WAIT_TIMEOUT)
            return m_step->acquire;
        m_holding = true;
        ++m_record->acquired;
        ++m_clock;
        if (m_step->present) info->LastPresentTime.QuadPart = m_clock;
        info->AccumulatedFrames = m_step->present ? m_step->accumulated : 0;
        const UINT metadata = MoveBytes() + DirtyBytes();
        info->TotalMetadataBufferSize =
            m_step->present ? metadata - std::min(metadata, m_step->metadataSizeShortBy) : 0;
        if (m_step->pointerReport) {
            info->LastMouseUpdateTime.QuadPart = m_clock;
            info->PointerPosition.Position = m_step->position;
            info->PointerPosition.Visible = m_step->visible;
        }
        if (m_step->shape) {
            const UINT bytes = static_cast<UINT>(m_step->shape->bytes.size());
            info->PointerShapeBufferSize = bytes - std::min(bytes, m_step->shapeSizeShortBy);
        }
        if (m_surface) m_surface.As(&m_resource);
        *resource = m_resource.Get();
        if (*resource) (*resource)->AddRef();
        return S_OK;
    }

    STDMETHODIMP GetFrameDirtyRects(UINT size, RECT* buffer, UINT* required) override {
        m_record->dirtySizes.push_back(size);
        return CopyOut(m_step ? m_step->dirty.data() : nullptr, DirtyBytes(), size, buffer,
                       required, "GetFrameDirtyRects");
    }
    STDMETHODIMP GetFrameMoveRects(UINT size, DXGI_OUTDUPL_MOVE_RECT* buffer,
                                   UINT* required) override {
        m_record->moveSizes.push_back(size);
        return CopyOut(m_step ? m_step->moves.data() : nullptr, MoveBytes(), size, buffer, required,
                       "GetFrameMoveRects");
    }
    STDMETHODIMP GetFramePointerShape(UINT size, void* buffer, UINT* required,
                                      DXGI_OUTDUPL_POINTER_SHAPE_INFO* shapeInfo) override {
        m_record->shapeSizes.push_back(size);
        if (!m_holding) {
            Fault("GetFramePointerShape without a frame");
            return DXGI_ERROR_INVALID_CALL;
        }
        if (!required || !shapeInfo) return E_INVALIDARG;
        const ScriptedShape* shape = m_step->shape.get();
        if (!shape) {
            *required = 0;
            return S_OK;
        }
        const UINT bytes = static_cast<UINT>(shape->bytes.size());
        *required = bytes;
        if (size < bytes) return DXGI_ERROR_MORE_DATA;
        std::memcpy(buffer, shape->bytes.data(), bytes);
        *shapeInfo = {shape->type, shape->width, shape->height, shape->pitch, shape->hotSpot};
        return S_OK;
    }
    STDMETHODIMP MapDesktopSurface(DXGI_MAPPED_RECT*) override { return DXGI_ERROR_UNSUPPORTED; }
    STDMETHODIMP UnMapDesktopSurface() override { return DXGI_ERROR_INVALID_CALL; }
    STDMETHODIMP ReleaseFrame() override {
        if (!m_holding) {
            Fault("ReleaseFrame without a frame");
            return DXGI_ERROR_INVALID_CALL;
        }
        m_holding = false;
        ++m_record->released;
        return m_step->release;
    }

private:
    UINT MoveBytes() const {
        return m_step ? static_cast<UINT>(m_step->moves.size() * sizeof(DXGI_OUTDUPL_MOVE_RECT))
                      : 0;
    }
    UINT DirtyBytes() const {
        return m_step ? static_cast<UINT>(m_step->dirty.size() * sizeof(RECT)) : 0;
    }
    void Fault(const char* what) { m_record->faults.push_back(what); }

    HRESULT CopyOut(const void* data, UINT bytes, UINT size, void* buffer, UINT* required,
                    const char* call) {
        if (!m_holding) {
            Fault((std::string(call) + " without a frame").c_str());
            return DXGI_ERROR_INVALID_CALL;
        }
        if (!required) return E_INVALIDARG;
        if (FAILED(m_step->rects)) return m_step->rects;
        *required = bytes;
        if (size < bytes) return DXGI_ERROR_MORE_DATA;
        if (bytes) std::memcpy(buffer, data, bytes);
        return S_OK;
    }

    DuplicationScript m_script;
    std::shared_ptr<DuplicationRecord> m_record;
    size_t m_next = 0;
    const DuplicationStep* m_step = nullptr;
    ComPtr<ID3D11Texture2D> m_surface;
    ComPtr<IDXGIResource> m_resource;
    bool m_holding = false;
    LONGLONG m_clock = 0;
};

}  // namespace

TestDesktop TestDesktop::Pattern(LONG w, LONG h, uint32_t seed) {
    TestDesktop image(w, h);
    for (LONG y = 0; y < h; ++y) {
        for (LONG x = 0; x < w; ++x) {
            const uint32_t v = (uint32_t(x) * 2654435761u) ^ (uint32_t(y) * 40503u) ^ (seed * 97u);
            image.At(x, y) = 0xFF000000u | (v & 0x00FFFFFFu);
        }
    }
    return image;
}

void TestDesktop::Fill(const RECT& r, uint32_t colour) {
    for (LONG y = std::max(r.top, 0L); y < std::min(r.bottom, height); ++y) {
        for (LONG x = std::max(r.left, 0L); x < std::min(r.right, width); ++x) At(x, y) = colour;
    }
}

TestDesktop TurnForSurface(const TestDesktop& upright, DXGI_MODE_ROTATION rotation) {
    int quarters = 0;
    if (rotation == DXGI_MODE_ROTATION_ROTATE90) quarters = 1;
    if (rotation == DXGI_MODE_ROTATION_ROTATE180) quarters = 2;
    if (rotation == DXGI_MODE_ROTATION_ROTATE270) quarters = 3;
    TestDesktop image = upright;
    for (int q = 0; q < quarters; ++q) {
        // A quarter turn clockwise: the left column becomes the top row.
        TestDesktop turned(image.height, image.width);
        for (LONG y = 0; y < image.height; ++y) {
            for (LONG x = 0; x < image.width; ++x)
                turned.At(image.height - 1 - y, x) = image.At(x, y);
        }
        image = std::move(turned);
    }
    return image;
}

ScriptedPlatform::ScriptedPlatform(ComPtr<ID3D11Device> device) : m_device(std::move(device)) {}

void ScriptedPlatform::QueueOpen(const std::wstring& name, const DuplicationScript& script) {
    m_queue[name].push_back({S_OK, script});
}

void ScriptedPlatform::QueueFailure(const std::wstring& name, HRESULT hr) {
    m_queue[name].push_back({hr, {}});
}

const std::vector<std::shared_ptr<DuplicationRecord>>& ScriptedPlatform::Opened(
    const std::wstring& name) {
    return m_opened[name];
}

int ScriptedPlatform::OpenCalls(const std::wstring& name) const {
    const auto found = m_openCalls.find(name);
    return found == m_openCalls.end() ? 0 : found->second;
}

std::vector<std::string> ScriptedPlatform::AllFaults() const {
    std::vector<std::string> all;
    for (const auto& [name, records] : m_opened) {
        for (const auto& record : records)
            all.insert(all.end(), record->faults.begin(), record->faults.end());
    }
    return all;
}

HRESULT ScriptedPlatform::ListOutputs(std::vector<DuplicationOutput>* list) {
    ++listed;
    if (FAILED(listResult)) return listResult;
    *list = outputs;
    return S_OK;
}

HRESULT ScriptedPlatform::CreateDevice(const LUID&, ComPtr<ID3D11Device>* device) {
    ++devices;
    if (FAILED(deviceResult)) return deviceResult;
    *device = m_device;
    return S_OK;
}

HRESULT ScriptedPlatform::Duplicate(const DuplicationOutput& output, ID3D11Device* device,
                                    ComPtr<IDXGIOutputDuplication>* duplication) {
    ++m_openCalls[output.name];
    if (device != m_device.Get()) return E_INVALIDARG;
    auto& queue = m_queue[output.name];
    if (queue.empty()) return DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;
    const Open next = queue.front();
    queue.pop_front();
    if (FAILED(next.result)) return next.result;
    auto record = std::make_shared<DuplicationRecord>();
    m_opened[output.name].push_back(record);
    *duplication = MakeComObject<ScriptedDuplication>(next.script, record);
    return *duplication ? S_OK : E_OUTOFMEMORY;
}

ComPtr<ID3D11Device> MakeTestDevice() {
    ComPtr<ID3D11Device> device;
    D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                      nullptr, 0, D3D11_SDK_VERSION, &device, nullptr, nullptr);
    return device;
}

namespace {

ComPtr<ID3D11Texture2D> MakeTexture(ID3D11Device* device, UINT width, UINT height,
                                    DXGI_FORMAT format, const void* bits, UINT pitch) {
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    const D3D11_SUBRESOURCE_DATA data = {bits, pitch, 0};
    ComPtr<ID3D11Texture2D> texture;
    if (!device || FAILED(device->CreateTexture2D(&desc, &data, &texture))) return {};
    return texture;
}

}  // namespace

ComPtr<ID3D11Texture2D> MakeSurface(ID3D11Device* device, const TestDesktop& image) {
    return MakeTexture(device, image.width, image.height, DXGI_FORMAT_B8G8R8A8_UNORM,
                       image.pixels.data(), image.width * 4);
}

ComPtr<ID3D11Texture2D> MakeHalfSurface(ID3D11Device* device, UINT width, UINT height,
                                        const std::vector<uint16_t>& halves) {
    if (halves.size() != size_t(width) * height * 4) return {};
    return MakeTexture(device, width, height, DXGI_FORMAT_R16G16B16A16_FLOAT, halves.data(),
                       width * 8);
}

DuplicationOutput StagedOutput(const std::wstring& name, const RECT& desktop, LONG adapter) {
    DuplicationOutput output;
    output.name = name;
    output.adapter = {static_cast<DWORD>(adapter), 0};
    output.desktop = desktop;
    return output;
}
