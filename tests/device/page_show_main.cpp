// Shows the capture device's property page in a window of its own until its
// standard input ends, for a screenshot from the X server. Prints
// "ready LEFT TOP RIGHT BOTTOM" (the window's client area on the desktop) once the page is
// painted. --refuse first types a bad frame rate and applies it, so the page
// shows its message. Exit status 2 with one message on a failure.
#include <windows.h>
#include <ocidl.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "../../resources/resource.h"
#include "capture_module.h"
#include "common/com_apartment.h"
#include "device_helpers.h"

namespace {

DWORD g_mainThread = 0;

DWORD WINAPI WaitForEndOfInput(void*) {
    char buffer[64];
    while (std::fgets(buffer, sizeof(buffer), stdin)) {}
    PostThreadMessageW(g_mainThread, WM_QUIT, 0, 0);
    return 0;
}

int Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "device_page_show: %s failed: 0x%08lx\n", what,
                 static_cast<unsigned long>(hr));
    return 2;
}

HRESULT CreatePage(HMODULE module, REFCLSID clsid, ComPtr<IPropertyPage>* page) {
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    if (!getClassObject) return E_UNEXPECTED;
    ComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject(clsid, IID_PPV_ARGS(&factory));
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(nullptr, IID_PPV_ARGS(page->ReleaseAndGetAddressOf()));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool refuse = argc > 1 && std::wcscmp(argv[1], L"--refuse") == 0;
    if (argc > 2 || (argc == 2 && !refuse)) {
        std::fprintf(stderr, "usage: device_page_show [--refuse]\n");
        return 2;
    }
    g_mainThread = GetCurrentThreadId();
    ScopedComApartment com(COINIT_APARTMENTTHREADED);
    CaptureModule module;
    if (!module.Loaded()) return Fail("loading the module", E_FAIL);
    DevicePin device;
    HRESULT hr = device.Create(module);
    if (FAILED(hr)) return Fail("creating the device", hr);

    ComPtr<ISpecifyPropertyPages> specify;
    if (FAILED(hr = device.filter.As(&specify))) return Fail("ISpecifyPropertyPages", hr);
    CAUUID pages = {};
    if (FAILED(hr = specify->GetPages(&pages)) || pages.cElems < 1)
        return Fail("GetPages", FAILED(hr) ? hr : E_FAIL);
    ComPtr<IPropertyPage> page;
    hr = CreatePage(module.Handle(), pages.pElems[0], &page);
    CoTaskMemFree(pages.pElems);
    if (FAILED(hr)) return Fail("creating the page", hr);

    PROPPAGEINFO info = {};
    if (FAILED(hr = page->GetPageInfo(&info))) return Fail("GetPageInfo", hr);
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);

    // A plain frame around the page, its client area the page's size plus a margin.
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = L"QVPageShow";
    RegisterClassW(&wc);
    const int margin = 8;
    RECT outer = {0, 0, info.size.cx + 2 * margin, info.size.cy + 2 * margin};
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    AdjustWindowRect(&outer, style, FALSE);
    HWND frame = CreateWindowExW(0, wc.lpszClassName, L"QVScreenCapture Desktop Properties", style,
                                 40, 40, outer.right - outer.left, outer.bottom - outer.top,
                                 nullptr, nullptr, wc.hInstance, nullptr);
    if (!frame) return Fail("CreateWindow", HRESULT_FROM_WIN32(GetLastError()));

    IUnknown* objects[] = {device.filter.Get()};
    if (FAILED(hr = page->SetObjects(1, objects))) return Fail("SetObjects", hr);
    RECT place = {margin, margin, margin + info.size.cx, margin + info.size.cy};
    if (FAILED(hr = page->Activate(frame, &place, TRUE))) return Fail("Activate", hr);
    page->Show(SW_SHOWNORMAL);
    ShowWindow(frame, SW_SHOWNORMAL);
    if (refuse) {
        HWND dialog = GetWindow(frame, GW_CHILD);
        SetDlgItemTextW(dialog, IDC_RATE, L"fast");
        page->Apply();  // refused: the message is what the picture shows
    }
    UpdateWindow(frame);
    RedrawWindow(frame, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);

    // Paint everything before saying so.
    MSG msg;
    const DWORD settle = GetTickCount() + 1500;
    while (GetTickCount() < settle) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(20);
    }
    // The client area on the desktop: the caption is drawn by the X window
    // manager, if there is one, and is no part of the page.
    RECT where = {};
    GetClientRect(frame, &where);
    MapWindowPoints(frame, nullptr, reinterpret_cast<POINT*>(&where), 2);
    std::printf("ready %ld %ld %ld %ld\n", where.left, where.top, where.right, where.bottom);
    std::fflush(stdout);

    HANDLE reader = CreateThread(nullptr, 0, WaitForEndOfInput, nullptr, 0, nullptr);
    if (reader) CloseHandle(reader);
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (page->TranslateAccelerator(&msg) == S_OK) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    page->Deactivate();
    page->SetObjects(0, nullptr);
    DestroyWindow(frame);
    return 0;
}
