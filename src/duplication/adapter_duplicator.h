// One adapter of the duplication: its Direct3D 11 device and the outputs of it
// in use. A lost device takes the device and every duplication of the adapter
// down; the next update makes them again, and meanwhile each output's copy
// keeps its last image. Not thread-safe: the controller serialises every call.
#pragma once

#include <windows.h>

#include <d3d11.h>
#include <wrl/client.h>

#include <memory>
#include <vector>

#include "duplication/duplication_platform.h"
#include "duplication/output_duplicator.h"

class AdapterDuplicator {
public:
    AdapterDuplicator(DuplicationPlatform& platform, const LUID& adapter);
    ~AdapterDuplicator();
    AdapterDuplicator(const AdapterDuplicator&) = delete;
    AdapterDuplicator& operator=(const AdapterDuplicator&) = delete;

    const LUID& Luid() const { return m_luid; }
    // The output of this name, made when new (its listing taken either way).
    OutputDuplicator& OutputFor(const DuplicationOutput& output);
    // Drops every output not named in names.
    void KeepOnly(const std::vector<std::wstring>& names);
    std::vector<std::unique_ptr<OutputDuplicator>>& Outputs() { return m_outputs; }

    // Updates one of its outputs, making the device first when it has none.
    // S_OK or the output's open failure as OutputDuplicator::Update gives it; a
    // device that cannot be made fails an output that never had an image.
    HRESULT Update(OutputDuplicator& output, UINT timeoutMs);
    // Every duplication and the device go; the outputs and their copies stay.
    void Close();

private:
    DuplicationPlatform& m_platform;
    const LUID m_luid;
    Microsoft::WRL::ComPtr<ID3D11Device> m_device;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> m_context;
    std::vector<std::unique_ptr<OutputDuplicator>> m_outputs;
};
