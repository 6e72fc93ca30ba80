/*
 * Gets a class factory for the capture filter, creates the filter and its pin from it, and then
 * configures that pin. CreateCaptureFilter takes the factory from a named module, from COM's
 * registration, or from the module file next to this program, and attaches the host before
 * creating the instance. ConfigureCapture needs the pin this leaves in CaptureFilter, so it must
 * come second. Failures travel as an HRESULT plus a message, built up by the helpers.
 */
#include "capture_source.h"

#include <vector>

#include "QVScreenCapture.h"
#include "hresult_text.h"
#include "module_file.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr wchar_t kModuleFile[] = L"QVScreenCapture.ax";
constexpr wchar_t kRecorderFile[] = L"qvrecord.exe";

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// Builds the path from this program's own folder: "C:\tools\qvrecord.exe" has its last slash at 8,
// so the first 9 characters, "C:\tools\", are kept and file is appended. If the program's path
// cannot be read, the bare file name is returned.
std::wstring BesideThisProgram(const wchar_t* file) {
    std::vector<wchar_t> self(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (n == 0) return file;
        // A result equal to the buffer size means the path was truncated, so the buffer is doubled
        // and the call repeated until the path fits with its terminator.
        if (n < self.size()) break;
        self.resize(self.size() * 2);
    }
    std::wstring path(self.data());
    const size_t slash = path.find_last_of(L"\\/");
    return path.substr(0, slash == std::wstring::npos ? 0 : slash + 1) + file;
}

std::wstring FullPath(const std::wstring& path) {
    // With no buffer the call returns the length needed, terminator included, which sizes the
    // vector below. On failure the path is returned as given.
    const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::vector<wchar_t> full(n);
    if (GetFullPathNameW(path.c_str(), n, full.data(), nullptr) == 0) return path;
    return full.data();
}

// The module file COM loads for the class, from its InprocServer32 key.
std::wstring RegisteredModulePath() {
    wchar_t clsid[64] = {};
    StringFromGUID2(CLSID_QVScreenCapture, clsid, 64);
    const std::wstring key = std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32";
    wchar_t value[MAX_PATH * 2] = {};
    DWORD bytes = sizeof(value) - sizeof(wchar_t);
    // The null value name reads the key's default value, which is where COM keeps the module's
    // path.
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value,
                     &bytes) != ERROR_SUCCESS)
        return L"";
    return value;
}

// Why a module of another machine cannot load here, and what to use instead: the
// module of this bitness beside this program, or the recorder beside the module.
std::wstring OtherBitnessText(const std::wstring& module) {
    WORD raw = 0;
    const ModuleMachine machine = ReadModuleMachine(module, &raw);
    // An empty result means that bitness does not explain the failure; the caller then shows the
    // system's error text instead.
    if (machine == OwnModuleMachine() || machine == ModuleMachine::kMissing ||
        machine == ModuleMachine::kNotAModule)
        return L"";
    const std::wstring own = ModuleMachineText(OwnModuleMachine());
    std::wstring text = L"it is a " + ModuleMachineText(machine, raw) + L" module, and this " +
                        std::wstring(kRecorderFile) + L" is " + own +
                        L" (a program loads modules of its own bitness only)";
    const std::wstring beside = BesideThisProgram(kModuleFile);
    if (_wcsicmp(beside.c_str(), module.c_str()) != 0 &&
        ReadModuleMachine(beside) == OwnModuleMachine())
        text += L"; use the " + own + L" module " + beside;
    const std::wstring recorder = FolderOf(module) + kRecorderFile;
    // The recorder is suggested only if the file exists and its machine matches the module's, so
    // the message does not point to a program that would fail the same way.
    if (machine != ModuleMachine::kOther && ReadModuleMachine(recorder) == machine)
        text += L"; or record with the " + ModuleMachineText(machine) + L" recorder " + recorder;
    return text;
}

// Asks the module's DllGetClassObject directly, so no registration is needed. error must not be
// null here, and *module is set only on success.
HRESULT FactoryFromModule(const std::wstring& path, HMODULE* module, ComPtr<IClassFactory>* factory,
                          std::wstring* error) {
    // LOAD_WITH_ALTERED_SEARCH_PATH needs an absolute path; with it, the module's dependencies are
    // looked for in the module's own folder first.
    const std::wstring full = FullPath(path);
    HMODULE loaded = LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!loaded) {
        // Saved at once, because the file checks in OtherBitnessText may change the thread's last
        // error.
        const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        const std::wstring bitness = OtherBitnessText(full);
        // The system's text for this error has an unfilled "%1".
        *error = L"cannot load " + full + L": " + (bitness.empty() ? HrText(hr) : bitness);
        return hr;
    }
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(loaded, "DllGetClassObject")));
    if (!getClassObject) {
        *error = full + L" exports no DllGetClassObject: not a COM module";
        return E_NOINTERFACE;
    }
    HRESULT hr = getClassObject(CLSID_QVScreenCapture, IID_IClassFactory,
                                reinterpret_cast<void**>(factory->ReleaseAndGetAddressOf()));
    if (FAILED(hr)) {
        *error = full + L" has no class factory for the capture filter: " + HrText(hr);
        return hr;
    }
    *module = loaded;
    return S_OK;
}

// The host is optional: a missing export or a refusal only sets a warning, and the filter is still
// created. Without a host or a module handle nothing happens and no warning is given.
void AttachHost(HMODULE module, IUnknown* host, std::wstring* warning) {
    if (!host || !module) return;
    auto setHost = reinterpret_cast<PFN_QVSetHost>(
        reinterpret_cast<void*>(GetProcAddress(module, "QVSetHost")));
    if (!setHost) {
        *warning = L"the module exports no QVSetHost: its log is not shown";
        return;
    }
    const HRESULT hr = setHost(host, 0);
    if (FAILED(hr))
        *warning = L"QVSetHost failed: " + HrText(hr) + L"; the module's log is not shown";
}

}  // namespace

HRESULT CreateCaptureFilter(const std::wstring& modulePath, IUnknown* host, CaptureFilter* capture,
                            std::wstring* error) {
    // Gives the messages somewhere to go when the caller passes no error string, so the code below
    // can write to *error unchecked.
    std::wstring ignored;
    if (!error) error = &ignored;
    if (!capture) return E_POINTER;
    ComPtr<IClassFactory> factory;
    HMODULE module = nullptr;
    HRESULT hr;
    if (!modulePath.empty()) {
        hr = FactoryFromModule(modulePath, &module, &factory, error);
        if (FAILED(hr)) return hr;
        capture->origin = L"module " + FullPath(modulePath);
    } else {
        hr = CoGetClassObject(CLSID_QVScreenCapture, CLSCTX_INPROC_SERVER, nullptr,
                              IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()));
        if (SUCCEEDED(hr)) {
            const std::wstring registered = RegisteredModulePath();
            // COM has already loaded the module at this point, so its handle is looked up rather
            // than loaded again, and no reference is added. If the registered path finds nothing,
            // the bare file name is tried; if that fails too, module stays null and the host is
            // not attached.
            if (!registered.empty()) module = GetModuleHandleW(registered.c_str());
            if (!module) module = GetModuleHandleW(kModuleFile);
            capture->origin = L"registered filter " +
                              (registered.empty() ? std::wstring(kModuleFile) : registered);
        } else {
            const std::wstring beside = BesideThisProgram(kModuleFile);
            std::wstring detail;
            hr = FactoryFromModule(beside, &module, &factory, &detail);
            if (FAILED(hr)) {
                *error = L"the capture filter is not registered and " + detail;
                return hr;
            }
            capture->origin = L"module " + beside + L" (not registered)";
        }
    }
    capture->module = module;

    std::wstring warning;
    AttachHost(module, host, &warning);
    // GetAddressOf does not release what the pointer holds, so capture must come in with filter
    // and pin empty.
    hr = factory->CreateInstance(nullptr, IID_IBaseFilter,
                                 reinterpret_cast<void**>(capture->filter.GetAddressOf()));
    if (FAILED(hr)) {
        *error =
            L"the capture filter could not be created (" + capture->origin + L"): " + HrText(hr);
        return hr;
    }
    hr = capture->filter->FindPin(QV_PIN_NAME, capture->pin.GetAddressOf());
    if (FAILED(hr)) {
        *error = L"the capture filter has no pin \"Capture\": " + HrText(hr);
        return hr;
    }
    // On success *error may still carry this warning, so callers must judge by the HRESULT and not
    // by whether the text is empty.
    if (!warning.empty()) *error = warning;
    return S_OK;
}

// Talks to the pin alone, through two of its interfaces, and stops at the first refusal. Settings
// accepted before a later failure are not rolled back.
HRESULT ConfigureCapture(CaptureFilter* capture, const RecordOptions& options,
                         const AM_MEDIA_TYPE& type, std::wstring* error) {
    std::wstring ignored;
    if (!error) error = &ignored;
    if (!capture || !capture->pin) return E_POINTER;
    ComPtr<IQVStatus> status;
    HRESULT hr = capture->pin.As(&status);
    if (FAILED(hr)) {
        *error = L"the capture pin offers no IQVStatus: " + HrText(hr);
        return hr;
    }
    CaptureSettings settings = {};
    settings.sourceRect = options.sourceRect;
    // Starts at the origin, so right and bottom equal the output size: 1280 by 720 gives {0, 0,
    // 1280, 720}.
    settings.destRect = {0, 0, options.outWidth, options.outHeight};
    settings.drawCursor = options.drawCursor ? 1 : 0;
    settings.multiMonitor = options.multiMonitor ? 1 : 0;
    settings.hold = 0;
    settings.showClicks = options.showClicks ? 1 : 0;
    hr = status->SetStatus(&settings, 0, QV_STATUS_CAPTURE_SETTINGS);
    if (FAILED(hr)) {
        *error = L"IQVStatus::SetStatus refused the capture settings: " + HrText(hr);
        return hr;
    }
    ComPtr<IAMStreamConfig> config;
    hr = capture->pin.As(&config);
    if (FAILED(hr)) {
        *error = L"the capture pin offers no IAMStreamConfig: " + HrText(hr);
        return hr;
    }
    // SetFormat takes a non-const pointer, hence the cast; type still belongs to the caller.
    hr = config->SetFormat(const_cast<AM_MEDIA_TYPE*>(&type));
    if (FAILED(hr)) {
        *error = L"IAMStreamConfig::SetFormat refused the format: " + HrText(hr);
        return hr;
    }
    return S_OK;
}
