// AdapterDuplicator: the device made on demand and dropped with all its
// duplications when it is lost.
#include "duplication/adapter_duplicator.h"

#include <algorithm>
#include <new>

AdapterDuplicator::AdapterDuplicator(DuplicationPlatform& platform, const LUID& adapter)
    : m_platform(platform), m_luid(adapter) {}

AdapterDuplicator::~AdapterDuplicator() {
    // The duplications go before the device they were made with.
    m_outputs.clear();
    m_context.Reset();
    m_device.Reset();
}

OutputDuplicator& AdapterDuplicator::OutputFor(const DuplicationOutput& output) {
    for (auto& known : m_outputs) {
        if (known->Output().name != output.name) continue;
        known->SetOutput(output);
        return *known;
    }
    m_outputs.push_back(std::make_unique<OutputDuplicator>(m_platform, output));
    return *m_outputs.back();
}

void AdapterDuplicator::KeepOnly(const std::vector<std::wstring>& names) {
    m_outputs.erase(std::remove_if(m_outputs.begin(), m_outputs.end(),
                                   [&](const std::unique_ptr<OutputDuplicator>& output) {
                                       return std::find(names.begin(), names.end(),
                                                        output->Output().name) == names.end();
                                   }),
                    m_outputs.end());
}

void AdapterDuplicator::Close() {
    for (auto& output : m_outputs) output->Close();
    m_context.Reset();
    m_device.Reset();
}

HRESULT AdapterDuplicator::Update(OutputDuplicator& output, UINT timeoutMs) {
    if (!m_device) {
        Microsoft::WRL::ComPtr<ID3D11Device> device;
        HRESULT hr = m_platform.CreateDevice(m_luid, &device);
        if (SUCCEEDED(hr) && !device) hr = E_UNEXPECTED;
        if (FAILED(hr)) return output.Copy().HasImage() ? S_OK : hr;
        m_device = device;
        m_device->GetImmediateContext(&m_context);
    }
    const HRESULT hr = output.Update(m_device.Get(), m_context.Get(), timeoutMs);
    if (FAILED(hr) && !IsDeviceLoss(hr)) {
        // A device no duplication uses holds memory for nothing.
        bool open = false;
        for (auto& known : m_outputs) open = open || known->IsOpen();
        if (!open) Close();
        return hr;
    }
    if (!IsDeviceLoss(hr)) return hr;
    Close();
    return output.Copy().HasImage() ? S_OK : hr;
}
