// Settings files: their values go through the registry's checks (a table of
// lines, with the same notes for bad ones), and while a device's file exists
// the device runs with it instead of its registry key, without touching other
// devices.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <fstream>
#include <string>
#include <vector>

#include "baseclasses/unknown.h"
#include "capture_module.h"
#include "common/com_apartment.h"
#include "device/capture_device.h"
#include "device/device_identity.h"
#include "device/device_list.h"
#include "device/device_settings_store.h"
#include "device/device_store.h"
#include "device_helpers.h"
#include "graph_helpers.h"
#include "log_levels.h"
#include "test_grabbers.h"
#include "test_paths.h"

namespace {

// %APPDATA% pointed at a fresh folder for the test, and put back afterwards.
class ScopedAppData {
public:
    ScopedAppData() {
        wchar_t old[MAX_PATH] = {};
        m_hadOld = GetEnvironmentVariableW(L"APPDATA", old, MAX_PATH) > 0;
        m_old = old;
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        m_folder = std::wstring(temp) + L"qv-appdata-" + std::to_wstring(GetCurrentProcessId());
        Remove();
        CreateDirectoryW(m_folder.c_str(), nullptr);
        SetEnvironmentVariableW(L"APPDATA", m_folder.c_str());
    }
    ~ScopedAppData() {
        Remove();
        SetEnvironmentVariableW(L"APPDATA", m_hadOld ? m_old.c_str() : nullptr);
    }
    const std::wstring& Folder() const { return m_folder; }

private:
    void Remove() { RemoveTree(m_folder); }
    static void RemoveTree(const std::wstring& folder) {
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name == L"." || name == L"..") continue;
                const std::wstring path = folder + L"\\" + name;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveTree(path);
                else
                    DeleteFileW(path.c_str());
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
        RemoveDirectoryW(folder.c_str());
    }
    std::wstring m_folder, m_old;
    bool m_hadOld = false;
};

void WriteText(const std::wstring& path, const std::string& text) {
    const size_t slash = path.rfind(L'\\');
    for (size_t s = path.find(L'\\', 3); s != std::wstring::npos && s <= slash;
         s = path.find(L'\\', s + 1))
        CreateDirectoryW(path.substr(0, s).c_str(), nullptr);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

std::string Notes(const std::vector<std::wstring>& notes) {
    std::string all;
    for (const auto& n : notes) all += Narrow(n) + "\n";
    return all;
}

TEST(DeviceIni, ValuesGoThroughTheRegistrysChecks) {
    ScopedAppData appData;
    const std::wstring path = appData.Folder() + L"\\test.ini";
    struct Case {
        const char* lines;
        const char* note;  // part of the one note, or null for none
        bool (*check)(const DeviceSettings&);
    };
    const Case cases[] = {
        {"Width=1280\r\nHeight=720\r\n", nullptr,
         [](const DeviceSettings& s) { return s.width == 1280 && s.height == 720; }},
        {"; a comment\r\n  framerate = 29.97  \r\n", nullptr,
         [](const DeviceSettings& s) { return s.frameRate == 29.97; }},
        {"FrameRate=60\r\n", nullptr, [](const DeviceSettings& s) { return s.frameRate == 60; }},
        {"Region=-100,-50,540,310\r\nMonitor=2\r\n", nullptr,
         [](const DeviceSettings& s) {
             return s.haveRegion && s.region.left == -100 && s.region.bottom == 310 &&
                    s.monitor == 2;
         }},
        {"Cursor=0\r\nClicks=1\r\nPixelFormat=RGB24\r\n", nullptr,
         [](const DeviceSettings& s) {
             return !s.cursor && s.clicks && s.pixelFormat == DevicePixelFormat::kRgb24;
         }},
        {"Width=100000\r\nHeight=100000\r\n", "is outside",
         [](const DeviceSettings& s) { return s.width == 7680 && s.height == 4320; }},
        {"FrameRate=500\r\n", "is outside 1 to 100",
         [](const DeviceSettings& s) { return s.frameRate == 100; }},
        {"FrameRate=fast\r\n", "expected a number",
         [](const DeviceSettings& s) { return s.frameRate == 30; }},
        {"Cursor=yes\r\n", "expected a DWORD 0 or 1",
         [](const DeviceSettings& s) { return s.cursor; }},
        {"Monitor=-1\r\n", "expected a DWORD monitor number",
         [](const DeviceSettings& s) { return s.monitor == 0; }},
        {"Region=1,2,3\r\n", "expected text left,top,right,bottom",
         [](const DeviceSettings& s) { return !s.haveRegion; }},
        {"Width=99999999999\r\nHeight=720\r\n", "expected DWORD values",
         [](const DeviceSettings& s) { return s.width == 0; }},
        {"PixelFormat=42\r\n", "expected rgb32",
         [](const DeviceSettings& s) { return s.pixelFormat == DevicePixelFormat::kRgb32; }},
        {"Unknown=1\r\nno equals sign\r\n", nullptr,
         [](const DeviceSettings& s) { return s.width == 0 && s.frameRate == 30; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        WriteText(path, std::string("[Device]\r\n") + c.lines + "[Other]\r\nWidth=64\r\n");
        std::vector<std::wstring> notes;
        const DeviceSettings s = ParseDeviceSettings(IniSettingsSource(path), &notes);
        EXPECT_TRUE(c.check(s));
        if (c.note) {
            ASSERT_EQ(notes.size(), 1u) << Notes(notes);
            EXPECT_NE(Notes(notes).find(c.note), std::string::npos) << Notes(notes);
        } else {
            EXPECT_TRUE(notes.empty()) << Notes(notes);
        }
    }
    // No file: no values at all.
    SettingValue value;
    EXPECT_FALSE(IniSettingsSource(appData.Folder() + L"\\none.ini").Read(L"Width", &value));
}

LONG DeliveredWidth(const CaptureModule& module, REFCLSID clsid) {
    DevicePin device;
    if (FAILED(device.Create(module, clsid))) return -1;
    AM_MEDIA_TYPE* type = nullptr;
    if (FAILED(device.config->GetFormat(&type))) return -1;
    const LONG width = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->bmiHeader.biWidth;
    CoTaskMemFree(type->pbFormat);
    CoTaskMemFree(type);
    return width;
}

TEST(DeviceIni, AFileOverridesTheRegistryOfItsDeviceOnly) {
    ScopedComApartment com(COINIT_APARTMENTTHREADED);
    ScopedAppData appData;
    ScopedDeviceSettings first;
    CaptureModule module;
    ASSERT_TRUE(module.Loaded());
    for (const DeviceEntry& e : ReadAddedDevices()) RemoveDevice(e.name);
    DeviceEntry added;
    ASSERT_EQ(Hex(S_OK), Hex(AddDevice(L"Filed", ModulePath(), &added)));

    first.SetDword(L"Width", 1024);
    first.SetDword(L"Height", 576);
    const DWORD w = 800, h = 450;
    RegSetKeyValueW(HKEY_CURRENT_USER, added.settingsKey.c_str(), L"Width", REG_DWORD, &w, 4);
    RegSetKeyValueW(HKEY_CURRENT_USER, added.settingsKey.c_str(), L"Height", REG_DWORD, &h, 4);
    EXPECT_EQ(DeliveredWidth(module, CLSID_QVScreenCaptureDevice), 1024);
    EXPECT_EQ(DeliveredWidth(module, added.clsid), 800);

    // The first device's file: only the first device changes, and a value the
    // file leaves out takes its default, not the registry's.
    const std::wstring firstIni = DeviceIniPath(FirstDeviceEntry());
    EXPECT_EQ(Narrow(firstIni), Narrow(appData.Folder() + L"\\QVScreenCapture\\Device.ini"));
    WriteText(firstIni, "[Device]\r\nWidth=320\r\nHeight=180\r\n");
    EXPECT_EQ(DeliveredWidth(module, CLSID_QVScreenCaptureDevice), 320);
    EXPECT_EQ(DeliveredWidth(module, added.clsid), 800);
    WriteText(firstIni, "[Device]\r\n");
    EXPECT_EQ(DeliveredWidth(module, CLSID_QVScreenCaptureDevice), DesktopSize().cx);

    // The added device's own file.
    const std::wstring addedIni = DeviceIniPath(added);
    EXPECT_EQ(Narrow(addedIni),
              Narrow(appData.Folder() + L"\\QVScreenCapture\\Devices\\Filed.ini"));
    WriteText(addedIni, "[Device]\r\nWidth=640\r\nHeight=360\r\n");
    EXPECT_EQ(DeliveredWidth(module, added.clsid), 640);

    // Gone again: the registry applies.
    DeleteFileW(firstIni.c_str());
    DeleteFileW(addedIni.c_str());
    EXPECT_EQ(DeliveredWidth(module, CLSID_QVScreenCaptureDevice), 1024);
    EXPECT_EQ(DeliveredWidth(module, added.clsid), 800);
    EXPECT_EQ(Hex(S_OK), Hex(RemoveDevice(L"Filed")));
}

TEST(DeviceIni, CopyOfAKeyKeepsItsValues) {
    ScopedAppData appData;
    ScopedDeviceSettings first;
    first.SetDword(L"Width", 1024);
    first.SetDword(L"Height", 576);
    first.SetText(L"Region", L"-10,0,1014,576");
    const std::wstring ini = DeviceIniPath(FirstDeviceEntry());
    ASSERT_EQ(CopyKeyToIni(FirstDeviceEntry().settingsKey, ini), ERROR_SUCCESS);
    ASSERT_EQ(WriteIniSetting(ini, L"FrameRate", L"12.5"), ERROR_SUCCESS);
    std::vector<std::wstring> notes, origin(1);
    const DeviceSettings s = ReadDeviceSettingsOf(FirstDeviceEntry(), &notes, &origin[0]);
    EXPECT_TRUE(notes.empty()) << Notes(notes);
    EXPECT_EQ(Narrow(origin[0]), "file " + Narrow(ini));
    EXPECT_EQ(s.width, 1024);
    EXPECT_EQ(s.height, 576);
    EXPECT_TRUE(s.haveRegion);
    EXPECT_EQ(s.region.left, -10);
    EXPECT_EQ(s.frameRate, 12.5);
    // Null text removes a value.
    ASSERT_EQ(WriteIniSetting(ini, L"Width", nullptr), ERROR_SUCCESS);
    SettingValue value;
    EXPECT_FALSE(IniSettingsSource(ini).Read(L"Width", &value));
}

// A file the tools create keeps text in any script: a window title outside the
// code page reads back as written, beside a file written by hand in ANSI.
TEST(DeviceIni, AWindowTitleInAnyScriptSurvivesTheFile) {
    ScopedAppData appData;
    ScopedDeviceSettings first;
    const std::wstring ini = DeviceIniPath(FirstDeviceEntry());
    ASSERT_EQ(CopyKeyToIni(FirstDeviceEntry().settingsKey, ini), ERROR_SUCCESS);
    const std::wstring title =
        L"Gr\u00FC\u00DFe \u2013 \u6771\u4EAC \u0417\u0430\u043C\u0435\u0442\u043A\u0438";
    ASSERT_EQ(WriteIniSetting(ini, L"Window", (L"title:" + title).c_str()), ERROR_SUCCESS);
    ASSERT_EQ(WriteIniSetting(ini, L"FrameRate", L"15"), ERROR_SUCCESS);
    std::vector<std::wstring> notes;
    const DeviceSettings s = ReadDeviceSettingsOf(FirstDeviceEntry(), &notes, nullptr);
    EXPECT_TRUE(notes.empty()) << Notes(notes);
    EXPECT_TRUE(s.haveWindow);
    EXPECT_TRUE(s.windowTitle == title) << Narrow(s.windowTitle);
    EXPECT_EQ(s.frameRate, 15.0);

    // A hand-written ANSI file still reads.
    WriteText(ini, "[Device]\r\nWindow=title:Notes\r\nFrameRate=20\r\n");
    notes.clear();
    const DeviceSettings ansi = ReadDeviceSettingsOf(FirstDeviceEntry(), &notes, nullptr);
    EXPECT_TRUE(notes.empty()) << Notes(notes);
    EXPECT_TRUE(ansi.windowTitle == L"Notes") << Narrow(ansi.windowTitle);
    EXPECT_EQ(ansi.frameRate, 20.0);
}

// A whole record written over a file holding every region kind leaves exactly
// the record's kind in the file (the monitor and region beneath a followed
// region or a window kept), and the registry untouched.
TEST(DeviceIni, AWrittenRecordLeavesOnlyItsRegionKind) {
    struct Case {
        const char* what;
        void (*set)(DeviceSettings*);
        DeviceRegionKind kind;
        // Text values afterwards; null: removed.
        const char* region;
        const char* follow;
        const char* window;
        const char* windowArea;
    };
    const Case cases[] = {
        {"a monitor", [](DeviceSettings* s) { s->monitor = 1; }, DeviceRegionKind::kMonitor,
         nullptr, nullptr, nullptr, nullptr},
        {"a rectangle",
         [](DeviceSettings* s) {
             s->haveRegion = true;
             s->region = {8, 16, 648, 376};
         },
         DeviceRegionKind::kRegion, "8,16,648,376", nullptr, nullptr, nullptr},
        {"a followed region over a rectangle",
         [](DeviceSettings* s) {
             s->haveRegion = true;
             s->region = {0, 0, 100, 100};
             s->follow = true;
             s->followWidth = 640;
             s->followHeight = 360;
             s->followDeadZone = 20;
         },
         DeviceRegionKind::kFollow, "0,0,100,100", "640x360,20", nullptr, nullptr},
        {"a window (a followed region beside it dropped)",
         [](DeviceSettings* s) {
             s->follow = true;
             s->followWidth = 640;
             s->followHeight = 360;
             s->haveWindow = true;
             s->windowTitle = L"Notepad";
             s->windowClient = false;
         },
         DeviceRegionKind::kWindow, nullptr, nullptr, "title:Notepad", "window"},
    };
    ScopedAppData appData;
    ScopedDeviceSettings first;
    const DeviceEntry entry = FirstDeviceEntry();
    const std::wstring ini = DeviceIniPath(entry);
    auto text = [&ini](const wchar_t* name) {
        SettingValue value;
        if (!IniSettingsSource(ini).Read(name, &value) || value.type != REG_SZ)
            return std::string("(none)");
        return Narrow(reinterpret_cast<const wchar_t*>(value.data.data()));
    };
    auto shown = [](const char* expected) { return std::string(expected ? expected : "(none)"); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(ini,
                  "[Device]\r\nMonitor=2\r\nRegion=1,2,3,4\r\nFollow=320x200\r\n"
                  "Window=title:Other\r\nWindowArea=client\r\n");
        DeviceSettings record;
        c.set(&record);
        ASSERT_TRUE(DeviceSettingsInRange(record));
        ASSERT_EQ(WriteDeviceSettingsOf(entry, record), ERROR_SUCCESS);
        EXPECT_EQ(text(L"Region"), shown(c.region));
        EXPECT_EQ(text(L"Follow"), shown(c.follow));
        EXPECT_EQ(text(L"Window"), shown(c.window));
        EXPECT_EQ(text(L"WindowArea"), shown(c.windowArea));
        std::vector<std::wstring> notes;
        const DeviceSettings back = ReadDeviceSettingsOf(entry, &notes);
        EXPECT_TRUE(notes.empty()) << Notes(notes);
        EXPECT_EQ(back.monitor, record.monitor);
        EXPECT_EQ(
            static_cast<int>(ResolveDeviceCapture(back, {{{0, 0, 1280, 720}, true}}, nullptr).kind),
            static_cast<int>(c.kind));
        SettingValue value;
        EXPECT_FALSE(RegistrySettingsSource(entry.settingsKey).Read(L"Monitor", &value));
    }
}
std::string ReadBytes(const std::wstring& path) {
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char chunk[65536];
    DWORD read = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0)
        bytes.append(chunk, read);
    CloseHandle(file);
    return bytes;
}

std::string Utf16LeBytes(const std::string& ascii) {
    std::string bytes;
    for (char c : ascii) bytes += std::string{c, '\0'};
    return bytes;
}

// The device made in this process, for its log.
HRESULT MakeDevice(ComPtr<IBaseFilter>* filter) {
    HRESULT hr = S_OK;
    CUnknown* object = CCaptureDevice::CreateInstance(nullptr, &hr, TestGrabbers());
    if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    object->NonDelegatingAddRef();
    if (SUCCEEDED(hr))
        hr = object->NonDelegatingQueryInterface(IID_IBaseFilter,
                                                 reinterpret_cast<void**>(filter->GetAddressOf()));
    object->NonDelegatingRelease();
    return hr;
}

// What the file says is what the device delivers and what ReadDeviceSettingsOf
// (qvdevice show) reports, whatever the file's encoding, and a line too long to be
// a setting costs only itself, with a note in both and in the device's log.
TEST(DeviceIni, TheDeviceReadsTheWholeFileInAnyEncoding) {
    ScopedComApartment com(COINIT_APARTMENTTHREADED);
    ScopedAppData appData;
    ScopedDeviceSettings first;
    CaptureModule module;
    ASSERT_TRUE(module.Loaded());
    const std::string values = "FrameRate=15\r\nWidth=640\r\nHeight=360\r\n";
    const struct {
        const char* what;
        std::string bytes;
        const char* note;  // a part of the one note, or null for none
    } cases[] = {
        {"UTF-16 without a byte-order mark", Utf16LeBytes("[Device]\r\n" + values), nullptr},
        {"a 1 MB line before the values",
         "[Device]\r\nWindow=title:" + std::string(1000000, 'a') + "\r\n" + values,
         "line 2 (Window) is 1000013 characters long, more than 4096: not read"},
    };
    const std::wstring ini = DeviceIniPath(FirstDeviceEntry());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(ini, c.bytes);
        std::vector<std::wstring> notes;
        const DeviceSettings s = ReadDeviceSettingsOf(FirstDeviceEntry(), &notes, nullptr);
        EXPECT_EQ(s.frameRate, 15.0);
        EXPECT_EQ(s.width, 640);
        EXPECT_EQ(s.height, 360);
        EXPECT_FALSE(s.haveWindow);
        if (c.note) {
            ASSERT_EQ(notes.size(), 1u) << Notes(notes);
            EXPECT_NE(Notes(notes).find("settings file " + Narrow(ini) + ": " + c.note),
                      std::string::npos)
                << Notes(notes);
        } else {
            EXPECT_TRUE(notes.empty()) << Notes(notes);
        }

        DevicePin device;
        ASSERT_EQ(Hex(S_OK), Hex(device.Create(module)));
        AM_MEDIA_TYPE* type = nullptr;
        ASSERT_EQ(Hex(S_OK), Hex(device.config->GetFormat(&type)));
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
        EXPECT_EQ(vih->bmiHeader.biWidth, 640);
        EXPECT_EQ(vih->AvgTimePerFrame, 666667);
        CoTaskMemFree(type->pbFormat);
        CoTaskMemFree(type);

        if (!c.note) continue;
        const std::vector<std::wstring> log = LogOf([] {
            ComPtr<IBaseFilter> filter;
            EXPECT_EQ(Hex(S_OK), Hex(MakeDevice(&filter)));
        });
        EXPECT_EQ(CountContaining(log, std::wstring(c.note, c.note + strlen(c.note))), 1u);
    }
}

// A write leaves the file's other lines as they were and the file in UTF-16; a
// file it could not write back whole is left alone and the write fails.
TEST(DeviceIni, WritesKeepAHandWrittenFileOrChangeNothing) {
    ScopedAppData appData;
    ScopedDeviceSettings first;
    const DeviceEntry entry = FirstDeviceEntry();
    const std::wstring ini = DeviceIniPath(entry);
    // UTF-8 as Notepad saves it: no mark.
    WriteText(ini,
              "; mine\r\n[Device]\r\nWindow=title:Gr\xC3\xBC\xC3\x9F"
              "e\r\nFrameRate=20\r\n");
    ASSERT_EQ(WriteIniSetting(ini, L"FrameRate", L"25"), ERROR_SUCCESS);
    const std::string bytes = ReadBytes(ini);
    EXPECT_EQ(bytes, "\xFF\xFE" + Utf16LeBytes("; mine\r\n[Device]\r\nWindow=title:Gr") +
                         std::string("\xFC\0\xDF\0", 4) + Utf16LeBytes("e\r\nFrameRate=25\r\n"));
    EXPECT_FALSE(FileExists(ini + L".new"));
    std::vector<std::wstring> notes;
    const DeviceSettings s = ReadDeviceSettingsOf(entry, &notes, nullptr);
    EXPECT_TRUE(notes.empty()) << Notes(notes);
    EXPECT_TRUE(s.windowTitle == L"Gr\u00FC\u00DFe") << Narrow(s.windowTitle);
    EXPECT_EQ(s.frameRate, 25.0);

    const std::string kept = "[Device]\r\nWindow=title:" + std::string(5000, 'a') + "\r\n";
    WriteText(ini, kept);
    EXPECT_EQ(WriteIniSetting(ini, L"FrameRate", L"25"), ERROR_INVALID_DATA);
    EXPECT_EQ(WriteDeviceSettingsOf(entry, DeviceSettings()), ERROR_INVALID_DATA);
    EXPECT_EQ(ReadBytes(ini), kept);
    EXPECT_EQ(WriteIniSetting(DeviceIniPath(entry) + L"2", L"Window", L"title:a\r\nFrameRate=9"),
              ERROR_INVALID_PARAMETER);
}

}  // namespace
