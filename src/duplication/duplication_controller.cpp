// DuplicationController: the listing, the outputs a read touches brought up to
// date through their adapters, and idle outputs let go.
#include "duplication/duplication_controller.h"

#include <algorithm>

namespace {

bool SameLuid(const LUID& a, const LUID& b) {
    return a.LowPart == b.LowPart && a.HighPart == b.HighPart;
}

bool Overlap(const RECT& a, const RECT& b, RECT* out) {
    const RECT r = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                    std::min(a.bottom, b.bottom)};
    if (r.left >= r.right || r.top >= r.bottom) return false;
    *out = r;
    return true;
}

// What a system without the call answers; unlike a busy or a secure desktop it
// does not pass.
bool IsUnsupported(HRESULT hr) {
    return hr == E_NOTIMPL || hr == E_NOINTERFACE || hr == DXGI_ERROR_UNSUPPORTED;
}

void Include(RECT* bounds, const RECT& r) {
    if (bounds->left >= bounds->right) {
        *bounds = r;
        return;
    }
    *bounds = {std::min(bounds->left, r.left), std::min(bounds->top, r.top),
               std::max(bounds->right, r.right), std::max(bounds->bottom, r.bottom)};
}

}  // namespace

DuplicationController::DuplicationController(DuplicationPlatform& platform)
    : m_platform(platform) {}

DuplicationController::~DuplicationController() {
    Clear();
}

void DuplicationController::AddUser() {
    CAutoLock lock(&m_lock);
    ++m_users;
}

void DuplicationController::RemoveUser() {
    CAutoLock lock(&m_lock);
    if (m_users > 0 && --m_users == 0) Clear();
}

void DuplicationController::Clear() {
    m_adapters.clear();
    m_outputs.clear();
    m_listed = false;
    m_relist = false;
}

size_t DuplicationController::OpenOutputs() {
    CAutoLock lock(&m_lock);
    size_t open = 0;
    for (auto& adapter : m_adapters) {
        for (auto& output : adapter->Outputs()) open += output->IsOpen() ? 1 : 0;
    }
    return open;
}

HRESULT DuplicationController::ListOutputs() {
    std::vector<DuplicationOutput> outputs;
    const HRESULT hr = m_platform.ListOutputs(&outputs);
    if (FAILED(hr)) return hr;
    m_outputs = std::move(outputs);
    // Outputs that are gone go with their duplications; the others keep theirs.
    for (auto& adapter : m_adapters) {
        std::vector<std::wstring> names;
        for (const DuplicationOutput& o : m_outputs) {
            if (SameLuid(o.adapter, adapter->Luid())) names.push_back(o.name);
        }
        adapter->KeepOnly(names);
    }
    m_adapters.erase(std::remove_if(m_adapters.begin(), m_adapters.end(),
                                    [](const std::unique_ptr<AdapterDuplicator>& adapter) {
                                        return adapter->Outputs().empty();
                                    }),
                     m_adapters.end());
    m_listed = true;
    m_relist = false;
    return S_OK;
}

AdapterDuplicator& DuplicationController::AdapterFor(const LUID& luid) {
    for (auto& adapter : m_adapters) {
        if (SameLuid(adapter->Luid(), luid)) return *adapter;
    }
    m_adapters.push_back(std::make_unique<AdapterDuplicator>(m_platform, luid));
    return *m_adapters.back();
}

void DuplicationController::CloseIdle(ULONGLONG now) {
    for (auto& adapter : m_adapters) {
        bool open = false;
        for (auto& output : adapter->Outputs()) {
            if (now - output->LastUsedMs() > kIdleCloseMs) output->Forget();
            open = open || output->IsOpen();
        }
        if (!open) adapter->Close();
    }
}

HRESULT DuplicationController::Read(const RECT& source, LONG display, UINT timeoutMs,
                                    const ViewFn& use) {
    CAutoLock lock(&m_lock);
    if (!m_listed || m_relist || display != m_display) {
        const HRESULT hr = ListOutputs();
        // A listing that fails later keeps the one before.
        if (FAILED(hr) && !m_listed) return hr;
        m_display = display;
    }
    DuplicationView view;
    LONGLONG newestReport = 0, newestShape = 0;
    for (const DuplicationOutput& listed : m_outputs) {
        RECT on;
        if (!Overlap(source, listed.desktop, &on)) continue;
        for (const auto& [name, refusal] : m_unsupported) {
            if (name == listed.name) return refusal;
        }
        ++view.outputs;
        AdapterDuplicator& adapter = AdapterFor(listed.adapter);
        OutputDuplicator& output = adapter.OutputFor(listed);
        const HRESULT hr = adapter.Update(output, timeoutMs);
        if (FAILED(hr)) {
            if (IsUnsupported(hr)) m_unsupported.emplace_back(listed.name, hr);
            return hr;
        }
        if (output.TakeLoss()) m_relist = true;
        const RECT image = output.ImageRect();
        RECT part;
        if (Overlap(source, image, &part)) {
            const int64_t pitch = output.Copy().Pitch();
            const BYTE* bits = output.Copy().Bits() + int64_t{part.top - image.top} * pitch +
                               int64_t{part.left - image.left} * 4;
            view.parts.push_back({part, bits, pitch});
            Include(&view.bounds, part);
        } else {
            view.complete = false;
        }
        const OutputPointer& pointer = output.Pointer();
        if (pointer.updated != 0 && pointer.updated >= newestReport) {
            newestReport = pointer.updated;
            view.pointer.known = true;
            view.pointer.visible = pointer.visible;
            view.pointer.position = {listed.desktop.left + pointer.position.x,
                                     listed.desktop.top + pointer.position.y};
        }
    }
    for (auto& adapter : m_adapters) {
        for (auto& output : adapter->Outputs()) {
            if (output->ShapeStamp() == 0 || output->ShapeStamp() < newestShape) continue;
            newestShape = output->ShapeStamp();
            view.pointer.shape = &output->Shape();
        }
    }
    use(view);
    CloseIdle(m_platform.NowMs());
    return view.complete ? S_OK : S_FALSE;
}
