// A double of Desktop Duplication for the tests: a platform that lists the
// outputs a test stages and opens scripted IDXGIOutputDuplication objects, which
// hand out real Direct3D 11 textures (Wine's d3d11 creates, copies and maps them
// pixel-exactly) with the rectangles, pointer reports and results of a table
// of steps. Every call that breaks the duplication's contract (an acquire while
// a frame is held, a release or a rectangle read without one) is recorded.
#pragma once

#include <windows.h>

#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "duplication/duplication_platform.h"

// An upright desktop image of a test: 32-bit B, G, R, X, top row first.
struct TestDesktop {
    LONG width = 0;
    LONG height = 0;
    std::vector<uint32_t> pixels;

    TestDesktop() = default;
    TestDesktop(LONG w, LONG h, uint32_t fill = 0)
        : width(w), height(h), pixels(size_t(w) * h, fill) {}
    uint32_t& At(LONG x, LONG y) { return pixels[size_t(y) * width + x]; }
    uint32_t At(LONG x, LONG y) const { return pixels[size_t(y) * width + x]; }
    // Every pixel a function of its place and seed, so that a pixel out of
    // place shows.
    static TestDesktop Pattern(LONG w, LONG h, uint32_t seed);
    void Fill(const RECT& r, uint32_t colour);
};

// The desktop turned clockwise by the rotation, as the duplication hands it.
TestDesktop TurnForSurface(const TestDesktop& upright, DXGI_MODE_ROTATION rotation);

// A pointer shape as the duplication hands it.
struct ScriptedShape {
    UINT type = DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR;
    UINT width = 0, height = 0, pitch = 0;
    POINT hotSpot = {};
    std::vector<BYTE> bytes;
};

struct DuplicationStep {
    HRESULT acquire = S_OK;  // AcquireNextFrame's answer; a failure hands out nothing
    bool present = true;     // a new image: LastPresentTime is not 0
    UINT accumulated = 1;
    // The surface this frame hands out; null: the one of the step before.
    Microsoft::WRL::ComPtr<ID3D11Texture2D> surface;
    std::vector<DXGI_OUTDUPL_MOVE_RECT> moves;
    std::vector<RECT> dirty;
    bool pointerReport = false;  // LastMouseUpdateTime is not 0
    POINT position = {};
    bool visible = true;
    std::shared_ptr<ScriptedShape> shape;
    UINT shapeSizeShortBy = 0;     // PointerShapeBufferSize reported this many bytes short
    UINT metadataSizeShortBy = 0;  // TotalMetadataBufferSize reported this many bytes short
    HRESULT rects = S_OK;          // the rectangle reads' answer when not S_OK
    HRESULT release = S_OK;        // ReleaseFrame's answer for this frame
};

struct DuplicationScript {
    UINT width = 0, height = 0;  // the surface, unrotated
    DXGI_FORMAT format = DXGI_FORMAT_B8G8R8A8_UNORM;
    DXGI_MODE_ROTATION rotation = DXGI_MODE_ROTATION_IDENTITY;
    std::vector<DuplicationStep> steps;  // after the last, every acquire times out
    // After the last step, the steps from this one again, forever (the benchmark's).
    size_t repeatFrom = SIZE_MAX;
};

// What one scripted duplication saw.
struct DuplicationRecord {
    std::vector<std::string> faults;  // contract breaks, in order
    std::vector<UINT> dirtySizes;     // buffer sizes GetFrameDirtyRects was given
    std::vector<UINT> moveSizes;
    std::vector<UINT> shapeSizes;
    std::vector<UINT> timeouts;  // AcquireNextFrame's timeouts
    int acquired = 0;            // frames handed out
    int released = 0;
    bool alive = true;  // the duplication object still exists
};

class ScriptedPlatform : public DuplicationPlatform {
public:
    // device: the one every CreateDevice hands out (made by the fixture, so the
    // test's textures live on it).
    explicit ScriptedPlatform(Microsoft::WRL::ComPtr<ID3D11Device> device);

    // The outputs ListOutputs gives, as they are when it is called.
    std::vector<DuplicationOutput> outputs;
    HRESULT listResult = S_OK;
    HRESULT deviceResult = S_OK;
    ULONG whiteLevel = 0;
    ULONGLONG now = 1000;
    int listed = 0;  // ListOutputs calls
    int devices = 0;

    // The next opens of output name: a script each, or a failure.
    void QueueOpen(const std::wstring& name, const DuplicationScript& script);
    void QueueFailure(const std::wstring& name, HRESULT hr);
    // Records of the duplications opened for name, in order.
    const std::vector<std::shared_ptr<DuplicationRecord>>& Opened(const std::wstring& name);
    int OpenCalls(const std::wstring& name) const;
    // Every contract break of every duplication.
    std::vector<std::string> AllFaults() const;

    HRESULT ListOutputs(std::vector<DuplicationOutput>* list) override;
    HRESULT CreateDevice(const LUID& adapter,
                         Microsoft::WRL::ComPtr<ID3D11Device>* device) override;
    HRESULT Duplicate(const DuplicationOutput& output, ID3D11Device* device,
                      Microsoft::WRL::ComPtr<IDXGIOutputDuplication>* duplication) override;
    ULONG SdrWhiteLevel(const DuplicationOutput&) override { return whiteLevel; }
    ULONGLONG NowMs() override { return now; }

private:
    struct Open {
        HRESULT result;
        DuplicationScript script;
    };
    Microsoft::WRL::ComPtr<ID3D11Device> m_device;
    std::map<std::wstring, std::deque<Open>> m_queue;
    std::map<std::wstring, std::vector<std::shared_ptr<DuplicationRecord>>> m_opened;
    std::map<std::wstring, int> m_openCalls;
};

// A device on Wine's d3d11, and textures on it.
Microsoft::WRL::ComPtr<ID3D11Device> MakeTestDevice();
// A default-usage texture holding image (already in surface orientation) as
// B8G8R8A8; null on failure.
Microsoft::WRL::ComPtr<ID3D11Texture2D> MakeSurface(ID3D11Device* device, const TestDesktop& image);
// An R16G16B16A16_FLOAT texture of width x height from halves (4 a pixel).
Microsoft::WRL::ComPtr<ID3D11Texture2D> MakeHalfSurface(ID3D11Device* device, UINT width,
                                                        UINT height,
                                                        const std::vector<uint16_t>& halves);
// An output of the staged layout.
DuplicationOutput StagedOutput(const std::wstring& name, const RECT& desktop, LONG adapter = 1);
