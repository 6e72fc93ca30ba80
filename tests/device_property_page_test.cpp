// The capture device's property page, driven as a client's property frame
// drives it: SetObjects, Activate on a window of the test's own, the controls
// set as a user sets them, Apply or Deactivate, and the settings store read
// back. Bad values are refused in the page with nothing saved; cancelling
// changes nothing; saved settings reach the device at its next start, the
// cursor and click switches at once.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>
#include <ocidl.h>
#include <olectl.h>
#include <prsht.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../resources/resource.h"
#include "capture_module.h"
#include "common/com_apartment.h"
#include "common/com_object.h"
#include "common/unique_resource.h"
#include "device/device_format.h"
#include "device/device_identity.h"
#include "device/device_settings.h"
#include "device/device_settings_store.h"
#include "device/property_page.h"
#include "device_helpers.h"
#include "graph_helpers.h"
#include "log_levels.h"

namespace {

// The stored values, raw, to show that a refused Apply wrote nothing at all.
using StoredValues = std::map<std::wstring, std::pair<DWORD, std::vector<BYTE>>>;

StoredValues ReadStore() {
    StoredValues values;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kDeviceSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return values;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD chars = 256, type = 0;
        BYTE data[1024];
        DWORD bytes = sizeof(data);
        if (RegEnumValueW(key, i, name, &chars, nullptr, &type, data, &bytes) != ERROR_SUCCESS)
            break;
        values[name] = {type, std::vector<BYTE>(data, data + bytes)};
    }
    RegCloseKey(key);
    return values;
}

DeviceSettings StoredSettings() {
    return ParseDeviceSettings(RegistrySettingsSource(), nullptr);
}

// A stored text value, or null when the value is not there (or not text).
const wchar_t* StoredText(const StoredValues& values, const wchar_t* name) {
    const auto found = values.find(name);
    if (found == values.end() || found->second.first != REG_SZ) return nullptr;
    return reinterpret_cast<const wchar_t*>(found->second.second.data());
}

std::string Shown(const wchar_t* text) {
    return text ? Narrow(text) : std::string("(none)");
}

// What the device would capture with the store as it is now.
DeviceRegionKind StoredKind() {
    return ResolveDeviceCapture(StoredSettings(), EnumerateDeviceMonitors(), nullptr).kind;
}

const char* KindName(DeviceRegionKind kind) {
    switch (kind) {
        case DeviceRegionKind::kMonitor: return "monitor";
        case DeviceRegionKind::kRegion: return "rectangle";
        case DeviceRegionKind::kFollow: return "follow";
        case DeviceRegionKind::kWindow: return "window";
    }
    return "?";
}

constexpr int kRegionChoices[] = {IDC_REGION_MONITOR, IDC_REGION_RECT, IDC_REGION_FOLLOW,
                                  IDC_REGION_WINDOW};

// Records what the page tells its frame.
class RecordingSite : public ComObject<IPropertyPageSite> {
public:
    STDMETHODIMP OnStatusChange(DWORD flags) override {
        changes.push_back(flags);
        return S_OK;
    }
    STDMETHODIMP GetLocaleID(LCID* locale) override {
        if (!locale) return E_POINTER;
        *locale = LOCALE_USER_DEFAULT;
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown** container) override {
        if (container) *container = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }
    std::vector<DWORD> changes;
};

// A top-level window of the test's own that holds the page. It also stands in
// for a property sheet: it records the sheet messages a page sends it.
class FrameWindow {
public:
    FrameWindow() {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"QVPageTestFrame";
        RegisterClassW(&wc);
        m_window = CreateWindowExW(0, wc.lpszClassName, L"page test", WS_OVERLAPPEDWINDOW, 0, 0,
                                   640, 480, nullptr, nullptr, wc.hInstance, nullptr);
        SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~FrameWindow() {
        if (m_window) DestroyWindow(m_window);
    }
    HWND Handle() const { return m_window; }
    // PSM_CHANGED and PSM_UNCHANGED with the page window they named.
    std::vector<std::pair<UINT, WPARAM>> sheetMessages;

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<FrameWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && (message == PSM_CHANGED || message == PSM_UNCHANGED))
            self->sheetMessages.push_back({message, wParam});
        return DefWindowProcW(window, message, wParam, lParam);
    }
    HWND m_window = nullptr;
};

class DevicePropertyPage : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(m_module.Loaded());
        ASSERT_EQ(Hex(S_OK), Hex(m_device.Create(m_module)));
        ASSERT_NE(m_frame.Handle(), nullptr);
        ASSERT_EQ(Hex(S_OK), Hex(m_device.filter.As(&m_store)));
    }
    void TearDown() override {
        if (m_page) {
            if (Dialog()) m_page->Deactivate();
            m_page->SetObjects(0, nullptr);
        }
    }

    // The page as a client gets it: the class the device names, from the
    // module's class factory.
    HRESULT CreatePage(ComPtr<IPropertyPage>* page) {
        ComPtr<ISpecifyPropertyPages> specify;
        HRESULT hr = m_device.filter.As(&specify);
        if (FAILED(hr)) return hr;
        CAUUID pages = {};
        hr = specify->GetPages(&pages);
        if (FAILED(hr)) return hr;
        const bool ours =
            pages.cElems == 1 && IsEqualGUID(pages.pElems[0], CLSID_QVDevicePropertyPage);
        const CLSID clsid = pages.cElems ? pages.pElems[0] : CLSID_NULL;
        CoTaskMemFree(pages.pElems);
        if (!ours) return E_FAIL;
        using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
        auto getClassObject = reinterpret_cast<GetClassObjectFn>(
            reinterpret_cast<void*>(GetProcAddress(m_module.Handle(), "DllGetClassObject")));
        if (!getClassObject) return E_UNEXPECTED;
        ComPtr<IClassFactory> factory;
        hr = getClassObject(clsid, IID_PPV_ARGS(&factory));
        if (FAILED(hr)) return hr;
        return factory->CreateInstance(nullptr, IID_PPV_ARGS(page->ReleaseAndGetAddressOf()));
    }

    // SetObjects with the device, then Activate and Show on the frame.
    HRESULT Open() {
        if (!m_page) {
            HRESULT hr = CreatePage(&m_page);
            if (FAILED(hr)) return hr;
        }
        IUnknown* objects[] = {m_device.filter.Get()};
        HRESULT hr = m_page->SetObjects(1, objects);
        if (FAILED(hr)) return hr;
        RECT rect = {0, 0, 600, 400};
        hr = m_page->Activate(Parent(), &rect, TRUE);
        if (FAILED(hr)) return hr;
        return m_page->Show(SW_SHOWNORMAL);
    }
    HWND Parent() const { return m_sheetPage ? m_sheetPage : m_frame.Handle(); }
    HWND Dialog() const { return GetWindow(Parent(), GW_CHILD); }

    void SetText(int id, const wchar_t* text) { SetDlgItemTextW(Dialog(), id, text); }
    std::wstring Text(int id) {
        wchar_t text[512] = {};
        GetDlgItemTextW(Dialog(), id, text, 512);
        return text;
    }
    void Check(int id, bool on) {
        SendDlgItemMessageW(Dialog(), id, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    // A radio button set as a program sets it, without a notification: the
    // group's others go off.
    void ChooseRegion(int id) {
        CheckRadioButton(Dialog(), IDC_REGION_MONITOR, IDC_REGION_WINDOW, id);
    }
    // A button clicked as the user clicks it, with its notification.
    void Click(int id) { SendMessageW(GetDlgItem(Dialog(), id), BM_CLICK, 0, 0); }
    bool Checked(int id) { return IsDlgButtonChecked(Dialog(), id) == BST_CHECKED; }
    bool Enabled(int id) { return IsWindowEnabled(GetDlgItem(Dialog(), id)) != FALSE; }
    // The one region choice checked, or 0 when not exactly one is.
    int RegionChecked() {
        int found = 0;
        for (int id : kRegionChoices) {
            if (!Checked(id)) continue;
            if (found) return 0;
            found = id;
        }
        return found;
    }
    void Select(int id, int index) {
        SendDlgItemMessageW(Dialog(), id, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    }
    int ItemCount(int id) {
        return static_cast<int>(SendDlgItemMessageW(Dialog(), id, CB_GETCOUNT, 0, 0));
    }
    std::wstring ItemText(int id, int index) {
        wchar_t text[256] = {};
        SendDlgItemMessageW(Dialog(), id, CB_GETLBTEXT, static_cast<WPARAM>(index),
                            reinterpret_cast<LPARAM>(text));
        return text;
    }
    // The index of the combo item whose text contains part.
    int ItemWith(int id, const wchar_t* part) {
        for (int i = 0; i < ItemCount(id); ++i) {
            if (ItemText(id, i).find(part) != std::wstring::npos) return i;
        }
        return -1;
    }

    ScopedComApartment m_com{COINIT_APARTMENTTHREADED};
    ScopedDeviceSettings m_settings;
    CaptureModule m_module;
    DevicePin m_device;
    ComPtr<IDeviceSettingsStore> m_store;
    FrameWindow m_frame;
    HWND m_sheetPage = nullptr;  // when set, the page's parent: a page of the frame as a sheet
    ComPtr<IPropertyPage> m_page;
};

TEST_F(DevicePropertyPage, NamedByTheDeviceWithTitleAndSize) {
    ASSERT_EQ(Hex(S_OK), Hex(CreatePage(&m_page)));
    PROPPAGEINFO info = {};
    ASSERT_EQ(Hex(S_OK), Hex(m_page->GetPageInfo(&info)));
    ASSERT_NE(info.pszTitle, nullptr);
    EXPECT_EQ(std::wstring(info.pszTitle), L"Capture");
    // The template is 264 x 250 dialog units: a few hundred pixels each way.
    EXPECT_GT(info.size.cx, 200);
    EXPECT_GT(info.size.cy, 150);
    EXPECT_LT(info.size.cx, 2000);
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    EXPECT_EQ(Hex(E_POINTER), Hex(m_page->GetPageInfo(nullptr)));
}

TEST_F(DevicePropertyPage, FilledFromTheStore) {
    m_settings.SetText(device_value::kRegion, L"10,20,330,200");
    m_settings.SetDword(device_value::kWidth, 160);
    m_settings.SetDword(device_value::kHeight, 90);
    m_settings.SetText(device_value::kFrameRate, L"12.5");
    m_settings.SetDword(device_value::kCursor, 0);
    m_settings.SetDword(device_value::kClicks, 1);
    m_settings.SetText(device_value::kPixelFormat, L"rgb24");
    m_settings.SetText(device_value::kRoute, L"gdi");
    ASSERT_EQ(Hex(S_OK), Hex(Open()));
    ASSERT_NE(Dialog(), nullptr);
    // Shown inside the frame (which itself stays hidden).
    EXPECT_TRUE(GetWindowLongW(Dialog(), GWL_STYLE) & WS_VISIBLE);
    EXPECT_EQ(IsDlgButtonChecked(Dialog(), IDC_REGION_RECT), BST_CHECKED);
    EXPECT_EQ(Narrow(Text(IDC_RECT)), "10,20,330,200");
    EXPECT_EQ(Narrow(Text(IDC_WIDTH)), "160");
    EXPECT_EQ(Narrow(Text(IDC_HEIGHT)), "90");
    EXPECT_EQ(Narrow(Text(IDC_RATE)), "12.5");
    EXPECT_EQ(IsDlgButtonChecked(Dialog(), IDC_CURSOR), BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(Dialog(), IDC_CLICKS), BST_CHECKED);
    EXPECT_NE(Narrow(Text(IDC_PIXEL_FORMAT)).find("RGB24"), std::string::npos);
    EXPECT_NE(Narrow(Text(IDC_ROUTE)).find("GDI"), std::string::npos);
    EXPECT_EQ(ItemCount(IDC_ROUTE), 3);
    // Every pixel format the device offers, and every real monitor with its
    // rectangle after the primary entry.
    EXPECT_EQ(ItemCount(IDC_PIXEL_FORMAT),
              static_cast<int>(DeviceSubtypes(DevicePixelFormat::kRgb32).size()));
    const std::vector<DeviceMonitor> monitors = EnumerateDeviceMonitors();
    ASSERT_EQ(ItemCount(IDC_MONITOR), static_cast<int>(monitors.size()) + 1);
    for (size_t i = 0; i < monitors.size(); ++i) {
        EXPECT_NE(ItemText(IDC_MONITOR, static_cast<int>(i + 1)).find(RegionText(monitors[i].rect)),
                  std::wstring::npos);
    }
    // Nothing changed yet.
    EXPECT_EQ(Hex(S_FALSE), Hex(m_page->IsPageDirty()));
}

// Each case sets some controls on a page opened over the defaults, applies,
// and reads the store back.
TEST_F(DevicePropertyPage, ApplyWritesTheStore) {
    struct Case {
        const char* what;
        std::function<void(DevicePropertyPage*)> set;
        std::function<void(DeviceSettings*)> expect;  // from the defaults
    };
    const Case cases[] = {
        {"every control",
         [](DevicePropertyPage* t) {
             t->ChooseRegion(IDC_REGION_RECT);
             t->SetText(IDC_RECT, L" 8, 16, 648, 376 ");
             t->SetText(IDC_WIDTH, L"320");
             t->SetText(IDC_HEIGHT, L"180");
             t->SetText(IDC_RATE, L"12.5");
             t->Select(IDC_PIXEL_FORMAT, t->ItemWith(IDC_PIXEL_FORMAT, L"RGB24"));
             t->Check(IDC_CURSOR, false);
             t->Check(IDC_CLICKS, true);
             t->Select(IDC_ROUTE, t->ItemWith(IDC_ROUTE, L"Desktop Duplication, tried"));
         },
         [](DeviceSettings* s) {
             s->route = DeviceReadRoute::kDuplication;
             s->haveRegion = true;
             s->region = {8, 16, 648, 376};
             s->width = 320;
             s->height = 180;
             s->frameRate = 12.5;
             s->pixelFormat = DevicePixelFormat::kRgb24;
             s->cursor = false;
             s->clicks = true;
         }},
        {"a monitor by number",
         [](DevicePropertyPage* t) {
             t->ChooseRegion(IDC_REGION_MONITOR);
             t->Select(IDC_MONITOR, 1);
         },
         [](DeviceSettings* s) { s->monitor = 1; }},
        {"the limits of size and rate",
         [](DevicePropertyPage* t) {
             t->SetText(IDC_WIDTH, L"7680");
             t->SetText(IDC_HEIGHT, L"36");
             t->SetText(IDC_RATE, L"100");
         },
         [](DeviceSettings* s) {
             s->width = 7680;
             s->height = 36;
             s->frameRate = 100;
         }},
        {"only a switch (no notification from BM_SETCHECK)",
         [](DevicePropertyPage* t) { t->Check(IDC_CLICKS, true); },
         [](DeviceSettings* s) { s->clicks = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ERROR_SUCCESS, ResetDeviceSettings());
        ASSERT_EQ(Hex(S_OK), Hex(Open()));
        c.set(this);
        EXPECT_EQ(Hex(S_OK), Hex(m_page->IsPageDirty()));
        ASSERT_EQ(Hex(S_OK), Hex(m_page->Apply())) << Narrow(Text(IDC_STATUS));
        EXPECT_EQ(Hex(S_FALSE), Hex(m_page->IsPageDirty()));
        EXPECT_EQ(Hex(S_OK), Hex(m_page->Deactivate()));

        DeviceSettings expected;
        c.expect(&expected);
        const DeviceSettings got = StoredSettings();
        EXPECT_EQ(got.haveRegion, expected.haveRegion);
        if (expected.haveRegion) {
            EXPECT_TRUE(EqualRect(&got.region, &expected.region));
        }
        EXPECT_EQ(got.monitor, expected.monitor);
        EXPECT_EQ(got.width, expected.width);
        EXPECT_EQ(got.height, expected.height);
        EXPECT_EQ(got.frameRate, expected.frameRate);
        EXPECT_EQ(got.cursor, expected.cursor);
        EXPECT_EQ(got.clicks, expected.clicks);
        EXPECT_EQ(got.pixelFormat, expected.pixelFormat);
        EXPECT_EQ(got.route, expected.route);
        // The device reads the same record back for its next page.
        DeviceSettings read;
        ASSERT_EQ(Hex(S_OK), Hex(m_store->ReadSettings(&read)));
        EXPECT_EQ(read.width, expected.width);
        EXPECT_EQ(read.clicks, expected.clicks);
    }
}

TEST_F(DevicePropertyPage, ChoosingAMonitorRemovesTheStoredRectangle) {
    m_settings.SetText(device_value::kRegion, L"0,0,100,100");
    ASSERT_EQ(Hex(S_OK), Hex(Open()));
    ChooseRegion(IDC_REGION_MONITOR);
    Select(IDC_MONITOR, 0);
    ASSERT_EQ(Hex(S_OK), Hex(m_page->Apply()));
    const StoredValues stored = ReadStore();
    EXPECT_EQ(stored.count(device_value::kRegion), 0u);
    EXPECT_FALSE(StoredSettings().haveRegion);
    EXPECT_EQ(StoredSettings().monitor, 0);
}

// Over a store holding every region kind at once (a window, a followed region,
// a rectangle, monitor 1), each choice writes exactly its own kind: a monitor or
// a rectangle removes the followed region and the window, a followed region
// removes the window and keeps the monitor and rectangle beneath it, a window
// drops the followed region. The device then resolves that kind, and the page
// opens on it again.
TEST_F(DevicePropertyPage, ApplyWritesExactlyTheChosenRegionKind) {
    struct Case {
        const char* what;
        std::function<void(DevicePropertyPage*)> set;
        DeviceRegionKind kind;
        LONG monitor;
        // Text values afterwards; null: removed.
        const wchar_t* region;
        const wchar_t* follow;
        const wchar_t* window;
        const wchar_t* windowArea;
    };
    const wchar_t* kRegion = L"10,20,330,200";
    const Case cases[] = {
        {"the primary monitor",
         [](DevicePropertyPage* t) {
             t->Click(IDC_REGION_MONITOR);
             t->Select(IDC_MONITOR, 0);
         },
         DeviceRegionKind::kMonitor, 0, nullptr, nullptr, nullptr, nullptr},
        {"a rectangle",
         [](DevicePropertyPage* t) {
             t->Click(IDC_REGION_RECT);
             t->SetText(IDC_RECT, L"8,16,648,376");
         },
         DeviceRegionKind::kRegion, 1, L"8,16,648,376", nullptr, nullptr, nullptr},
        {"a followed region with a dead zone",
         [](DevicePropertyPage* t) {
             t->Click(IDC_REGION_FOLLOW);
             t->SetText(IDC_FOLLOW, L" 640x360,20 ");
         },
         DeviceRegionKind::kFollow, 1, kRegion, L"640x360,20", nullptr, nullptr},
        {"a followed region, the default dead zone",
         [](DevicePropertyPage* t) {
             t->Click(IDC_REGION_FOLLOW);
             t->SetText(IDC_FOLLOW, L"400X300");
         },
         DeviceRegionKind::kFollow, 1, kRegion, L"400x300,64", nullptr, nullptr},
        {"a window by title, whole",
         [](DevicePropertyPage* t) {
             t->SetText(IDC_WINDOW, L"Notepad");
             t->Click(IDC_WINDOW_WHOLE);
         },
         DeviceRegionKind::kWindow, 1, kRegion, nullptr, L"title:Notepad", L"window"},
        {"a window by handle, its client area",
         [](DevicePropertyPage* t) {
             t->SetText(IDC_WINDOW, L"HANDLE:0x1A2B");
             t->Click(IDC_WINDOW_CLIENT);
         },
         DeviceRegionKind::kWindow, 1, kRegion, nullptr, L"handle:0x1a2b", L"client"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ERROR_SUCCESS, ResetDeviceSettings());
        m_settings.SetDword(device_value::kMonitor, 1);
        m_settings.SetText(device_value::kRegion, kRegion);
        m_settings.SetText(device_value::kFollow, L"320x200,16");
        m_settings.SetText(device_value::kWindow, L"title:Other");
        m_settings.SetText(device_value::kWindowArea, L"window");
        ASSERT_EQ(Hex(S_OK), Hex(Open()));
        ASSERT_EQ(RegionChecked(), IDC_REGION_WINDOW);
        c.set(this);
        EXPECT_EQ(Hex(S_OK), Hex(m_page->IsPageDirty()));
        ASSERT_EQ(Hex(S_OK), Hex(m_page->Apply())) << Narrow(Text(IDC_STATUS));
        EXPECT_EQ(Hex(S_FALSE), Hex(m_page->IsPageDirty()));
        EXPECT_EQ(Hex(S_OK), Hex(m_page->Deactivate()));

        const StoredValues stored = ReadStore();
        EXPECT_EQ(Shown(StoredText(stored, device_value::kRegion)), Shown(c.region));
        EXPECT_EQ(Shown(StoredText(stored, device_value::kFollow)), Shown(c.follow));
        EXPECT_EQ(Shown(StoredText(stored, device_value::kWindow)), Shown(c.window));
        EXPECT_EQ(Shown(StoredText(stored, device_value::kWindowArea)), Shown(c.windowArea));
        EXPECT_EQ(StoredSettings().monitor, c.monitor);
        EXPECT_STREQ(KindName(StoredKind()), KindName(c.kind));
        // The unconnected pin took it at once.
        DeviceCapture active = {};
        ASSERT_EQ(Hex(S_OK), Hex(m_store->GetActiveCapture(&active)));
        EXPECT_STREQ(KindName(active.kind), KindName(c.kind));

        // Opened again, the page shows the kind it saved.
        ASSERT_EQ(Hex(S_OK), Hex(Open()));
        const int expected[] = {IDC_REGION_MONITOR, IDC_REGION_RECT, IDC_REGION_FOLLOW,
                                IDC_REGION_WINDOW};
        EXPECT_EQ(RegionChecked(), expected[static_cast<int>(c.kind)]);
        EXPECT_EQ(Hex(S_FALSE), Hex(m_page->IsPageDirty()));
        EXPECT_EQ(Hex(S_OK), Hex(m_page->Deactivate()));
    }
}

// The page opens on whichever kind wins in the store, its field filled in the
// form it takes back, only that kind's controls enabled; opening and applying
// changes nothing.
TEST_F(DevicePropertyPage, OpensOnTheStoredFollowOrWindow) {
    struct Case {
        const char* what;
        std::vector<std::pair<const wchar_t*, const wchar_t*>> stored;
        int choice;
        int field;
        const char* text;
        bool wholeWindow;
    };
    const Case cases[] = {
        {"a followed region",
         {{device_value::kFollow, L"640x360,20"}},
         IDC_REGION_FOLLOW,
         IDC_FOLLOW,
         "640x360,20",
         false},
        {"a followed region, no dead zone given",
         {{device_value::kFollow, L"640x360"}},
         IDC_REGION_FOLLOW,
         IDC_FOLLOW,
         "640x360,64",
         false},
        {"a followed region over a rectangle",
         {{device_value::kFollow, L"320x200,10"}, {device_value::kRegion, L"0,0,100,100"}},
         IDC_REGION_FOLLOW,
         IDC_FOLLOW,
         "320x200,10",
         false},
        {"a window by title, whole",
         {{device_value::kWindow, L"title:Notepad"}, {device_value::kWindowArea, L"window"}},
         IDC_REGION_WINDOW,
         IDC_WINDOW,
         "Notepad",
         true},
        {"a window by handle",
         {{device_value::kWindow, L"handle:0x1A2B"}},
         IDC_REGION_WINDOW,
         IDC_WINDOW,
         "handle:0x1a2b",
         false},
        {"a title that would read as a handle",
         {{device_value::kWindow, L"title:handle:5"}},
         IDC_REGION_WINDOW,
         IDC_WINDOW,
         "title:handle:5",
         false},
        {"a window over a followed region and a rectangle",
         {{device_value::kWindow, L"title:Calc"},
          {device_value::kFollow, L"640x360"},
          {device_value::kRegion, L"0,0,100,100"}},
         IDC_REGION_WINDOW,
         IDC_WINDOW,
         "Calc",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ERROR_SUCCESS, ResetDeviceSettings());
        for (const auto& value : c.stored) m_settings.SetText(value.first, value.second);
        const StoredValues before = ReadStore();
        ASSERT_EQ(Hex(S_OK), Hex(Open()));
        EXPECT_EQ(RegionChecked(), c.choice);
        EXPECT_EQ(Narrow(Text(c.field)), c.text);
        EXPECT_EQ(Checked(IDC_WINDOW_WHOLE), c.wholeWindow);
        EXPECT_EQ(Checked(IDC_WINDOW_CLIENT), !c.wholeWindow);
        const bool window = c.choice == IDC_REGION_WINDOW;
        EXPECT_EQ(Enabled(IDC_FOLLOW), !window);
        EXPECT_EQ(Enabled(IDC_WINDOW), window);
        EXPECT_EQ(Enabled(IDC_WINDOW_WHOLE), window);
        EXPECT_FALSE(Enabled(IDC_MONITOR));
        EXPECT_FALSE(Enabled(IDC_RECT));
        EXPECT_EQ(Hex(S_FALSE), Hex(m_page->IsPageDirty()));
        ASSERT_EQ(Hex(S_OK), Hex(m_page->Apply()));
        EXPECT_TRUE(ReadStore() == before);
        EXPECT_EQ(Hex(S_OK), Hex(m_page->Deactivate()));
    }
}

// The covered box: ticked for a window chosen where none was, as the tool
// does; a window stored without the value (before there was one) shows it
// unticked and keeps it so; the choice is stored and read back, enabled only
// with the window.
TEST_F(DevicePropertyPage, TheCoveredBoxIsOnForANewWindowAndKeepsAStoredChoice) {
    struct Case {
        const char* what;
        const wchar_t* storedWindow;   // null: a monitor is stored
        const wchar_t* storedCovered;  // null: no value
        bool shown;                    // the box when the page opens
        bool untick;                   // the user unticks it
        bool saved;                    // what the store then holds
    };
    const Case cases[] = {
        {"a new window", nullptr, nullptr, true, false, true},
        {"a new window, unticked", nullptr, nullptr, true, true, false},
        {"a window stored before the value", L"title:Old", nullptr, false, false, false},
        {"a window stored covered", L"title:Old", L"1", true, false, true},
        {"a window stored covered, unticked", L"title:Old", L"1", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ERROR_SUCCESS, ResetDeviceSettings());
        if (c.storedWindow) m_settings.SetText(device_value::kWindow, c.storedWindow);
        if (c.storedCovered) m_settings.SetDword(device_value::kWindowCovered, 1);
        ASSERT_EQ(Hex(S_OK), Hex(Open()));
        EXPECT_EQ(c.shown, Checked(IDC_WINDOW_COVERED));
        EXPECT_EQ(c.storedWindow != nullptr, Enabled(IDC_WINDOW_COVERED));
        if (!c.storedWindow) {
            Click(IDC_REGION_WINDOW);
            EXPECT_TRUE(Enabled(IDC_WINDOW_COVERED));
        }
        SetText(IDC_WINDOW, L"Editor");
        if (c.untick) Click(IDC_WINDOW_COVERED);
        ASSERT_EQ(Hex(S_OK), Hex(m_page->Apply())) << Narrow(Text(IDC_STATUS));
        EXPECT_EQ(Hex(S_OK), Hex(m_page->Deactivate()));
        EXPECT_EQ(c.saved, StoredSettings().windowCovered);
        DeviceCapture active = {};
        ASSERT_EQ(Hex(S_OK), Hex(m_store->GetActiveCapture(&active)));
        EXPECT_EQ(c.saved, active.windowCovered);
        ASSERT_EQ(Hex(S_OK), Hex(Open()));
        EXPECT_EQ(c.saved, Checked(IDC_WINDOW_COVERED));
        EXPECT_EQ(Hex(S_OK), Hex(m_page->Deactivate()));
    }
}

// The fault users met: with a followed region stored, a monitor applied in the
// page was written but the followed region stayed and kept winning.
TEST_F(DevicePropertyPage, AMonitorAfterAFollowedRegionRemovesIt) {
    m_settings.SetText(device_value::kFollow, L"640x360,20");
    ASSERT_EQ(Hex(S_OK), Hex(Open()));
    ASSERT_EQ(RegionChecked(), IDC_REGION_FOLLOW);
    // A click moves the choice and the enabled controls with it.
    Click(IDC_REGION_MONITOR);
    EXPECT_EQ(RegionChecked(), IDC_REGION_MONITOR);
    EXPECT_TRUE(Enabled(IDC_MONITOR));
    EXPECT_FALSE(Enabled(IDC_FOLLOW));
    Select(IDC_MONITOR, 1);
    ASSERT_EQ(Hex(S_OK), Hex(m_page->Apply())) << Narrow(Text(IDC_STATUS));
    EXPECT_EQ(ReadStore().count(device_value::kFollow), 0u);
    EXPECT_FALSE(StoredSettings().follow);
    EXPECT_EQ(StoredSettings().monitor, 1);
    EXPECT_STREQ(KindName(StoredKind()), "monitor");
    DeviceCapture active = {};
    ASSERT_EQ(Hex(S_OK), Hex(m_store->GetActiveCapture(&active)));
    EXPECT_STREQ(KindName(active.kind), "monitor");
    EXPECT_EQ(active.monitorIndex, 1);
}

// The store checks each region kind as the text it is written as, so what it
// saves reads back the same; a record it refuses writes nothing.
TEST_F(DevicePropertyPage, TheStoreRefusesRegionKindsThatWouldNotReadBack) {
    struct Case {
        const char* what;
        std::function<void(DeviceSettings*)> set;
        bool accepted;
    };
    auto follow = [](LONG w, LONG h, LONG zone) {
        return [w, h, zone](DeviceSettings* s) {
            s->follow = true;
            s->followWidth = w;
            s->followHeight = h;
            s->followDeadZone = zone;
        };
    };
    auto title = [](std::wstring text) {
        return [text](DeviceSettings* s) {
            s->haveWindow = true;
            s->windowTitle = text;
        };
    };
    auto handle = [](ULONGLONG value) {
        return [value](DeviceSettings* s) {
            s->haveWindow = true;
            s->windowHandle = value;
        };
    };
    const Case cases[] = {
        {"follow", follow(640, 360, 179), true},
        {"follow, no dead zone", follow(640, 360, 0), true},
        {"follow, dead zone of half the height", follow(640, 360, 180), false},
        {"follow, negative dead zone", follow(640, 360, -1), false},
        {"follow, no size", follow(0, 0, 0), false},
        {"follow, too wide", follow(7681, 360, 10), false},
        {"a title", title(L"  Note pad"), true},
        {"a title of 256 characters", title(std::wstring(256, L'a')), true},
        {"a title of 257 characters", title(std::wstring(257, L'a')), false},
        {"an empty title", title(L""), false},
        {"a title ending in a blank", title(L"Notepad "), false},
        {"a title with a line break", title(L"Note\npad"), false},
        {"a title with a terminator", title(std::wstring(L"Note\0pad", 8)), false},
        {"a handle", handle(0x1a2b), true},
        {"handle 0 and no title", handle(0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ERROR_SUCCESS, ResetDeviceSettings());
        DeviceSettings record;
        c.set(&record);
        EXPECT_EQ(DeviceSettingsInRange(record), c.accepted);
        const HRESULT hr = m_store->SaveSettings(&record);
        if (!c.accepted) {
            EXPECT_EQ(Hex(E_INVALIDARG), Hex(hr));
            EXPECT_TRUE(ReadStore().empty());
            continue;
        }
        ASSERT_EQ(Hex(S_OK), Hex(hr));
        const DeviceSettings back = StoredSettings();
        EXPECT_EQ(back.follow, record.follow);
        EXPECT_EQ(back.followDeadZone, record.followDeadZone);
        EXPECT_EQ(back.haveWindow, record.haveWindow);
        EXPECT_EQ(Narrow(back.windowTitle), Narrow(record.windowTitle));
        EXPECT_EQ(back.windowHandle, record.windowHandle);
    }
}

// Each bad value is refused with a message naming its field, and the store
// stays byte for byte as it was.
TEST_F(DevicePropertyPage, BadValuesRefusedWithAMessageAndNothingSaved) {
    struct Case {
        const char* what;
        std::function<void(DevicePropertyPage*)> set;
        const char* field;  // the start of the message
    };
    auto rect = [](const wchar_t* text) {
        return [text](DevicePropertyPage* t) {
            t->ChooseRegion(IDC_REGION_RECT);
            t->SetText(IDC_RECT, text);
        };
    };
    auto size = [](const wchar_t* w, const wchar_t* h) {
        return [w, h](DevicePropertyPage* t) {
            t->SetText(IDC_WIDTH, w);
            t->SetText(IDC_HEIGHT, h);
        };
    };
    auto rate = [](const wchar_t* text) {
        return [text](DevicePropertyPage* t) { t->SetText(IDC_RATE, text); };
    };
    auto follow = [](const wchar_t* text) {
        return [text](DevicePropertyPage* t) {
            t->Click(IDC_REGION_FOLLOW);
            t->SetText(IDC_FOLLOW, text);
        };
    };
    auto window = [](std::wstring text) {
        return [text](DevicePropertyPage* t) {
            t->Click(IDC_REGION_WINDOW);
            t->SetText(IDC_WINDOW, text.c_str());
        };
    };
    const Case cases[] = {
        {"three corners", rect(L"1,2,3"), "Region"},
        {"five corners", rect(L"0,0,10,10,10"), "Region"},
        {"right left of left", rect(L"100,0,50,50"), "Region"},
        {"empty height", rect(L"0,50,100,50"), "Region"},
        {"letters", rect(L"a,b,c,d"), "Region"},
        {"beyond the coordinate range", rect(L"0,0,70000,10"), "Region"},
        {"an empty rectangle", rect(L""), "Region"},
        {"no monitor chosen",
         [](DevicePropertyPage* t) {
             t->ChooseRegion(IDC_REGION_MONITOR);
             t->Select(IDC_MONITOR, -1);
         },
         "Region"},
        {"follow: empty", follow(L""), "Follow the pointer"},
        {"follow: no height", follow(L"640"), "Follow the pointer"},
        {"follow: 0 (not a size here)", follow(L"0"), "Follow the pointer"},
        {"follow: too narrow", follow(L"63x360"), "Follow the pointer"},
        {"follow: too high", follow(L"640x4321"), "Follow the pointer"},
        {"follow: dead zone of half the height", follow(L"640x360,180"), "Follow the pointer"},
        {"follow: negative dead zone", follow(L"640x360,-1"), "Follow the pointer"},
        {"follow: comma without a dead zone", follow(L"640x360,"), "Follow the pointer"},
        {"follow: two dead zones", follow(L"640x360,20,5"), "Follow the pointer"},
        {"follow: letters", follow(L"widexhigh"), "Follow the pointer"},
        {"window: empty", window(L""), "Window"},
        {"window: blanks", window(L"   "), "Window"},
        {"window: an empty title", window(L"title:"), "Window"},
        {"window: handle 0", window(L"handle:0"), "Window"},
        {"window: handle not a number", window(L"handle:zz"), "Window"},
        {"window: negative handle", window(L"handle:-1"), "Window"},
        {"window: handle of only a prefix", window(L"handle:0x"), "Window"},
        {"window: a title of 257 characters", window(std::wstring(257, L'a')), "Window"},
        {"window: the stored form, 257 characters", window(L"title:" + std::wstring(257, L'a')),
         "Window"},
        {"only one side 0", size(L"0", L"100"), "Output size"},
        {"too narrow", size(L"63", L"100"), "Output size"},
        {"too low", size(L"100", L"35"), "Output size"},
        {"too wide", size(L"7681", L"100"), "Output size"},
        {"too high", size(L"100", L"4321"), "Output size"},
        {"not a number", size(L"abc", L"100"), "Output size"},
        {"empty", size(L"", L""), "Output size"},
        {"overflowing", size(L"99999999999999", L"100"), "Output size"},
        {"rate below 1", rate(L"0.5"), "Frame rate"},
        {"rate above 100", rate(L"101"), "Frame rate"},
        {"rate not a number", rate(L"fast"), "Frame rate"},
        {"rate with trailing text", rate(L"25fps"), "Frame rate"},
        {"rate empty", rate(L""), "Frame rate"},
        {"no pixel format", [](DevicePropertyPage* t) { t->Select(IDC_PIXEL_FORMAT, -1); },
         "Pixel format"},
    };
    m_settings.SetText(device_value::kFrameRate, L"20");
    m_settings.SetDword(device_value::kClicks, 1);
    const StoredValues before = ReadStore();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Hex(S_OK), Hex(Open()));
        // A good change beside the bad one must not be saved either.
        Check(IDC_CURSOR, false);
        c.set(this);
        EXPECT_TRUE(FAILED(m_page->Apply()));
        const std::string message = Narrow(Text(IDC_STATUS));
        EXPECT_EQ(message.rfind(c.field, 0), 0u) << message;
        EXPECT_NE(message.find("Nothing was saved"), std::string::npos) << message;
        EXPECT_EQ(Hex(S_OK), Hex(m_page->IsPageDirty()));
        EXPECT_TRUE(ReadStore() == before);
        EXPECT_EQ(Hex(S_OK), Hex(m_page->Deactivate()));
    }
}

TEST_F(DevicePropertyPage, CancelChangesNothing) {
    m_settings.SetDword(device_value::kWidth, 640);
    m_settings.SetDword(device_value::kHeight, 360);
    const StoredValues before = ReadStore();
    ASSERT_EQ(Hex(S_OK), Hex(Open()));
    SetText(IDC_WIDTH, L"320");
    SetText(IDC_HEIGHT, L"180");
    Check(IDC_CLICKS, true);
    EXPECT_EQ(Hex(S_OK), Hex(m_page->IsPageDirty()));
    ASSERT_EQ(Hex(S_OK), Hex(m_page->Deactivate()));
    EXPECT_EQ(Dialog(), nullptr);
    EXPECT_TRUE(ReadStore() == before);
    DeviceCapture active = {};
    ASSERT_EQ(Hex(S_OK), Hex(m_store->GetActiveCapture(&active)));
    EXPECT_FALSE(active.clicks);
    // Opened again, the page shows the store, not what was cancelled.
    ASSERT_EQ(Hex(S_OK), Hex(Open()));
    EXPECT_EQ(Narrow(Text(IDC_WIDTH)), "640");
    EXPECT_EQ(IsDlgButtonChecked(Dialog(), IDC_CLICKS), BST_UNCHECKED);
}

// The frame hears of the first change once, so it can enable its Apply button;
// after Apply the page is clean again.
TEST_F(DevicePropertyPage, TellsItsSiteWhenDirty) {
    ASSERT_EQ(Hex(S_OK), Hex(CreatePage(&m_page)));
    RecordingSite site;
    ASSERT_EQ(Hex(S_OK), Hex(m_page->SetPageSite(&site)));
    ASSERT_EQ(Hex(S_OK), Hex(Open()));
    EXPECT_TRUE(site.changes.empty());  // filling the controls is no change
    SetText(IDC_RATE, L"15");
    SetText(IDC_RATE, L"16");
    // A click as the user makes it: the button sends its notification.
    SendMessageW(GetDlgItem(Dialog(), IDC_CLICKS), BM_CLICK, 0, 0);
    ASSERT_EQ(site.changes.size(), 1u);
    EXPECT_TRUE(site.changes[0] & PROPPAGESTATUS_DIRTY);
    EXPECT_EQ(Hex(S_OK), Hex(m_page->IsPageDirty()));
    ASSERT_EQ(Hex(S_OK), Hex(m_page->Apply()));
    EXPECT_EQ(Hex(S_FALSE), Hex(m_page->IsPageDirty()));
    EXPECT_EQ(StoredSettings().frameRate, 16.0);
    EXPECT_TRUE(StoredSettings().clicks);
    ASSERT_EQ(Hex(S_OK), Hex(m_page->Deactivate()));
    ASSERT_EQ(Hex(S_OK), Hex(m_page->SetPageSite(nullptr)));
}

TEST_F(DevicePropertyPage, CallsOutOfOrderOrWithBadArgumentsAreRefused) {
    ASSERT_EQ(Hex(S_OK), Hex(CreatePage(&m_page)));
    RECT rect = {0, 0, 100, 100};
    EXPECT_EQ(Hex(E_UNEXPECTED), Hex(m_page->Activate(m_frame.Handle(), &rect, TRUE)));
    EXPECT_EQ(Hex(E_UNEXPECTED), Hex(m_page->Apply()));
    EXPECT_EQ(Hex(E_UNEXPECTED), Hex(m_page->Deactivate()));
    EXPECT_EQ(Hex(E_UNEXPECTED), Hex(m_page->Show(SW_SHOW)));
    EXPECT_EQ(Hex(S_FALSE), Hex(m_page->IsPageDirty()));
    EXPECT_EQ(Hex(E_POINTER), Hex(m_page->SetObjects(1, nullptr)));
    // An object that is not one of our devices.
    RecordingSite stranger;
    IUnknown* others[] = {static_cast<IPropertyPageSite*>(&stranger)};
    EXPECT_EQ(Hex(E_NOINTERFACE), Hex(m_page->SetObjects(1, others)));
    EXPECT_EQ(Hex(E_UNEXPECTED), Hex(m_page->Activate(m_frame.Handle(), &rect, TRUE)));
    // Among others, the device is found.
    IUnknown* mixed[] = {nullptr, static_cast<IPropertyPageSite*>(&stranger),
                         m_device.filter.Get()};
    ASSERT_EQ(Hex(S_OK), Hex(m_page->SetObjects(3, mixed)));
    EXPECT_EQ(Hex(E_INVALIDARG), Hex(m_page->Activate(nullptr, &rect, TRUE)));
    EXPECT_EQ(Hex(E_POINTER), Hex(m_page->Activate(m_frame.Handle(), nullptr, TRUE)));
    ASSERT_EQ(Hex(S_OK), Hex(m_page->Activate(m_frame.Handle(), &rect, TRUE)));
    EXPECT_EQ(Hex(E_UNEXPECTED), Hex(m_page->Activate(m_frame.Handle(), &rect, TRUE)));
    EXPECT_EQ(Hex(E_UNEXPECTED), Hex(m_page->SetObjects(0, nullptr)));
    RECT moved = {10, 10, 300, 200};
    EXPECT_EQ(Hex(S_OK), Hex(m_page->Move(&moved)));
    RECT where = {};
    GetWindowRect(Dialog(), &where);
    EXPECT_EQ(where.right - where.left, 290);
    ASSERT_EQ(Hex(S_OK), Hex(m_page->Deactivate()));
    EXPECT_EQ(Hex(S_OK), Hex(m_page->SetObjects(0, nullptr)));
    // The store itself checks what it is given.
    DeviceSettings bad;
    bad.frameRate = 0;
    EXPECT_EQ(Hex(E_INVALIDARG), Hex(m_store->SaveSettings(&bad)));
    EXPECT_EQ(Hex(E_POINTER), Hex(m_store->SaveSettings(nullptr)));
    EXPECT_TRUE(ReadStore().empty());
}

// Inside a property sheet (what OleCreatePropertyFrame builds), the sheet's OK
// and Apply reach the page as PSN_APPLY on its parent, and the page tells the
// sheet when it has changes: Wine's frame passes on neither itself.
TEST_F(DevicePropertyPage, AppliesFromThePropertySheetAround) {
    m_sheetPage = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 600, 400,
                                  m_frame.Handle(), nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(m_sheetPage, nullptr);
    auto notify = [this](UINT code, HWND from) {
        NMHDR header = {from, 0, code};
        return SendMessageW(m_sheetPage, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
    };
    ASSERT_EQ(Hex(S_OK), Hex(Open()));
    notify(PSN_SETACTIVE, m_frame.Handle());
    SetText(IDC_RATE, L"fast");
    SetText(IDC_RATE, L"20");
    // One PSM_CHANGED for the first change, naming the sheet's page.
    ASSERT_EQ(m_frame.sheetMessages.size(), 1u);
    EXPECT_EQ(m_frame.sheetMessages[0].first, static_cast<UINT>(PSM_CHANGED));
    EXPECT_EQ(m_frame.sheetMessages[0].second, reinterpret_cast<WPARAM>(m_sheetPage));

    // From another window than the sheet, it is not the sheet's OK.
    notify(PSN_APPLY, m_sheetPage);
    EXPECT_TRUE(ReadStore().empty());
    // A bad value keeps the sheet open on the page, with nothing saved.
    SetText(IDC_WIDTH, L"10");
    EXPECT_EQ(notify(PSN_APPLY, m_frame.Handle()), PSNRET_INVALID_NOCHANGEPAGE);
    EXPECT_EQ(Narrow(Text(IDC_STATUS)).rfind("Output size", 0), 0u);
    EXPECT_TRUE(ReadStore().empty());
    SetText(IDC_WIDTH, L"0");
    EXPECT_EQ(notify(PSN_APPLY, m_frame.Handle()), PSNRET_NOERROR);
    EXPECT_EQ(StoredSettings().frameRate, 20.0);
    ASSERT_EQ(m_frame.sheetMessages.size(), 2u);
    EXPECT_EQ(m_frame.sheetMessages[1].first, static_cast<UINT>(PSM_UNCHANGED));
    // The frame's own Apply after that finds nothing left to save.
    const StoredValues saved = ReadStore();
    ASSERT_EQ(Hex(S_OK), Hex(m_page->Apply()));
    EXPECT_TRUE(ReadStore() == saved);
    // Deactivated, the page no longer listens on the parent.
    ASSERT_EQ(Hex(S_OK), Hex(m_page->Deactivate()));
    ASSERT_EQ(ERROR_SUCCESS, ResetDeviceSettings());
    EXPECT_EQ(notify(PSN_APPLY, m_frame.Handle()), 0);
    EXPECT_TRUE(ReadStore().empty());
    DestroyWindow(m_sheetPage);
    m_sheetPage = nullptr;
}

// A store of the test's own behind the page's one interface to the device: a
// write the store refuses (a locked-down registry) is reported in the page with
// its error, and the page keeps its changes; a store that cannot be read keeps
// the page from opening.
class RefusingStore : public ComObject<IDeviceSettingsStore> {
public:
    STDMETHODIMP ReadSettings(DeviceSettings* settings) override {
        if (failRead) return E_ACCESSDENIED;
        *settings = DeviceSettings();
        return S_OK;
    }
    STDMETHODIMP SaveSettings(const DeviceSettings*) override {
        ++saves;
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    }
    STDMETHODIMP GetActiveCapture(DeviceCapture*) override { return E_NOTIMPL; }
    bool failRead = false;
    int saves = 0;
};

TEST_F(DevicePropertyPage, AStoreThatRefusesIsReportedInThePage) {
    ASSERT_EQ(Hex(S_OK), Hex(CreatePage(&m_page)));
    RefusingStore store;
    IUnknown* objects[] = {static_cast<IDeviceSettingsStore*>(&store)};
    ASSERT_EQ(Hex(S_OK), Hex(m_page->SetObjects(1, objects)));
    RECT rect = {0, 0, 600, 400};
    ASSERT_EQ(Hex(S_OK), Hex(m_page->Activate(m_frame.Handle(), &rect, TRUE)));
    SetText(IDC_RATE, L"50");
    EXPECT_EQ(Hex(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)), Hex(m_page->Apply()));
    EXPECT_EQ(store.saves, 1);
    const std::string message = Narrow(Text(IDC_STATUS));
    EXPECT_NE(message.find("could not be saved"), std::string::npos) << message;
    EXPECT_NE(message.find("0x80070005"), std::string::npos) << message;
    EXPECT_EQ(Hex(S_OK), Hex(m_page->IsPageDirty()));
    EXPECT_EQ(Narrow(Text(IDC_RATE)), "50");
    ASSERT_EQ(Hex(S_OK), Hex(m_page->Deactivate()));

    store.failRead = true;
    EXPECT_EQ(Hex(E_ACCESSDENIED), Hex(m_page->Activate(m_frame.Handle(), &rect, TRUE)));
    EXPECT_EQ(Dialog(), nullptr);
    ASSERT_EQ(Hex(S_OK), Hex(m_page->SetObjects(0, nullptr)));
}

// The monitor list through the page's seam: three monitors, one of them
// primary, and a stored monitor that is not there now.
TEST_F(DevicePropertyPage, ListsTheMonitorsItIsGiven) {
    const std::vector<DeviceMonitor> monitors = {
        {{0, 0, 1920, 1080}, false}, {{1920, 0, 3200, 720}, true}, {{-800, 0, 0, 600}, false}};
    auto* page =
        new CDevicePropertyPage(nullptr, m_module.Handle(), [monitors] { return monitors; });
    m_page.Reset();
    ASSERT_EQ(Hex(S_OK), Hex(page->NonDelegatingQueryInterface(
                             IID_IPropertyPage, reinterpret_cast<void**>(m_page.GetAddressOf()))));
    m_settings.SetDword(device_value::kMonitor, 5);
    ASSERT_EQ(Hex(S_OK), Hex(Open()));
    ASSERT_EQ(ItemCount(IDC_MONITOR), 5);
    EXPECT_EQ(Narrow(ItemText(IDC_MONITOR, 0)), "Primary monitor: 1920,0,3200,720");
    EXPECT_EQ(Narrow(ItemText(IDC_MONITOR, 2)), "Monitor 2: 1920,0,3200,720 (primary)");
    EXPECT_EQ(Narrow(ItemText(IDC_MONITOR, 3)), "Monitor 3: -800,0,0,600");
    // The absent monitor stays chosen: opening and applying keeps it.
    EXPECT_NE(Narrow(Text(IDC_MONITOR)).find("Monitor 5: not present"), std::string::npos);
    Check(IDC_CLICKS, true);
    ASSERT_EQ(Hex(S_OK), Hex(m_page->Apply()));
    EXPECT_EQ(StoredSettings().monitor, 5);
    // Choosing one shows its rectangle as a start for a rectangle of one's own.
    Select(IDC_MONITOR, 3);
    SendMessageW(Dialog(), WM_COMMAND, MAKEWPARAM(IDC_MONITOR, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(GetDlgItem(Dialog(), IDC_MONITOR)));
    EXPECT_EQ(Narrow(Text(IDC_RECT)), "-800,0,0,600");
    ASSERT_EQ(Hex(S_OK), Hex(m_page->Apply()));
    EXPECT_EQ(StoredSettings().monitor, 3);
    EXPECT_FALSE(StoredSettings().haveRegion);
}

// Saved while the graph runs: the switches at once, the region at the next
// start. Saved while stopped and unconnected: the pin offers the new format.
TEST_F(DevicePropertyPage, SavedSettingsReachTheDevice) {
    m_settings.SetText(device_value::kRegion, L"0,0,320,180");
    m_settings.SetDword(device_value::kCursor, 1);
    // Not on the page: kept as stored through an apply.
    m_settings.SetText(device_value::kScreenRead, L"strips");
    // Made again, so it reads the settings above.
    ASSERT_EQ(Hex(S_OK), Hex(m_device.Create(m_module)));
    ASSERT_EQ(Hex(S_OK), Hex(m_device.filter.As(&m_store)));
    {
        GrabberGraph graph;
        ASSERT_EQ(Hex(S_OK), Hex(graph.Build(m_device.filter.Get())));
        ASSERT_EQ(Hex(S_OK), Hex(graph.Connect()));
        ASSERT_EQ(Hex(S_OK), Hex(RemoveClock(graph.Graph())));
        ASSERT_EQ(Hex(S_OK), Hex(graph.Run()));
        ASSERT_TRUE(graph.Collector().WaitFor(2, 10000));

        ASSERT_EQ(Hex(S_OK), Hex(Open()));
        SetText(IDC_RECT, L"100,100,420,280");
        Check(IDC_CURSOR, false);
        Check(IDC_CLICKS, true);
        ASSERT_EQ(Hex(S_OK), Hex(m_page->Apply())) << Narrow(Text(IDC_STATUS));
        DeviceCapture active = {};
        ASSERT_EQ(Hex(S_OK), Hex(m_store->GetActiveCapture(&active)));
        EXPECT_FALSE(active.cursor);
        EXPECT_TRUE(active.clicks);
        EXPECT_EQ(active.source.left, 0);  // the region waits for the next start

        ASSERT_EQ(Hex(S_OK), Hex(graph.Stop()));
        ASSERT_EQ(Hex(S_OK), Hex(m_store->GetActiveCapture(&active)));
        EXPECT_EQ(active.source.left, 0);
        graph.Collector().Clear();
        ASSERT_EQ(Hex(S_OK), Hex(graph.Run()));
        ASSERT_EQ(Hex(S_OK), Hex(m_store->GetActiveCapture(&active)));
        EXPECT_EQ(active.source.left, 100);
        EXPECT_EQ(active.source.bottom, 280);
        EXPECT_FALSE(active.cursor);
        EXPECT_EQ(active.screenRead, DeviceScreenRead::kStrips);
        // Still delivering, in the connected format.
        EXPECT_TRUE(graph.Collector().WaitFor(2, 10000));
        EXPECT_EQ(active.width, 320);
        ASSERT_EQ(Hex(S_OK), Hex(m_page->Deactivate()));
    }
    // Unconnected and stopped: the next client is offered the new size at once.
    ASSERT_EQ(Hex(S_OK), Hex(Open()));
    SetText(IDC_WIDTH, L"640");
    SetText(IDC_HEIGHT, L"360");
    Select(IDC_PIXEL_FORMAT, ItemWith(IDC_PIXEL_FORMAT, L"RGB24"));
    ASSERT_EQ(Hex(S_OK), Hex(m_page->Apply())) << Narrow(Text(IDC_STATUS));
    AM_MEDIA_TYPE* type = nullptr;
    ASSERT_EQ(Hex(S_OK), Hex(m_device.config->GetFormat(&type)));
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
    EXPECT_EQ(vih->bmiHeader.biWidth, 640);
    EXPECT_EQ(std::abs(vih->bmiHeader.biHeight), 360);
    EXPECT_TRUE(IsEqualGUID(type->subtype, MEDIASUBTYPE_RGB24));
    CoTaskMemFree(type->pbFormat);
    CoTaskMemFree(type);
}

}  // namespace
