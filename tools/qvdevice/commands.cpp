// qvdevice's commands. The settings are checked with the same parser the device
// uses, so what the tool accepts is what the device delivers.
#include "commands.h"

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <cmath>
#include <cstring>
#include <cwctype>
#include <map>

#include "QVScreenCapture.h"
#include "common/com_apartment.h"
#include "common/scoped_media_type.h"
#include "common/unique_resource.h"
#include "device/device_identity.h"
#include "device/device_settings.h"

using Microsoft::WRL::ComPtr;

namespace {

const wchar_t kUsage[] =
    L"usage: qvdevice COMMAND\n"
    L"  show                      the stored settings and what the device captures with them\n"
    L"  set NAME VALUE [...]      change settings (per user), e.g. set fps 60 size 1280x720\n"
    L"      monitor N             capture monitor N as 'monitors' numbers them (0: the primary)\n"
    L"      region L,T,R,B        capture this desktop rectangle (negative allowed); 'none' clears "
    L"it\n"
    L"      size WxH | 0          output size, 0: the region's own size\n"
    L"      fps RATE              frames per second, 1 to 100\n"
    L"      cursor on|off         draw the mouse pointer\n"
    L"      clicks on|off         mark left-button presses with a ring\n"
    L"      format rgb32|rgb24    the pixel format offered first\n"
    L"      follow WxH[,D] | off  a WxH region that follows the pointer, moving when it comes\n"
    L"                            within D pixels of an edge (default 64)\n"
    L"      window title:PART | handle:0xHEX | none\n"
    L"                            capture one window, letterboxed into the output size\n"
    L"      window-area client|window  its client area (default) or the whole window\n"
    L"  reset                     every setting back to its default\n"
    L"  monitors                  the desktop's monitors\n"
    L"  doctor                    what is registered, and what a client will see\n";

// The mapper's legacy filter category, where the filter itself is registered.
const CLSID kLegacyFilterCategory = {
    0x083863f1, 0x70de, 0x11d0, {0xbd, 0x40, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86}};

// A frame time's rate as people write it: 30, 29.97, 60.
std::wstring RateOf(LONGLONG frameTime) {
    if (frameTime <= 0) return L"?";
    return RateText(std::round(1e10 / static_cast<double>(frameTime)) / 1000.0);
}

// Clients of this bitness load modules of this bitness only.
const wchar_t* const kOwnBitness = sizeof(void*) == 8 ? L"64-bit" : L"32-bit";

int Usage(std::wostream& err, const std::wstring& message) {
    err << L"qvdevice: " << message << L"\n";
    return kExitUsage;
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::wstring GuidText(REFGUID guid) {
    wchar_t text[39] = {};
    StringFromGUID2(guid, text, 39);
    return text;
}

bool ParseSwitchText(const std::wstring& text, DWORD* on) {
    const std::wstring t = Lower(text);
    if (t == L"on" || t == L"1") {
        *on = 1;
        return true;
    }
    if (t == L"off" || t == L"0") {
        *on = 0;
        return true;
    }
    return false;
}

// One pending registry write of `set`.
struct Write {
    std::wstring name;
    bool text = false;
    std::wstring textValue;
    DWORD dwordValue = 0;
    bool remove = false;
};

int Set(const std::vector<std::wstring>& args, std::wostream& out, std::wostream& err) {
    if (args.size() < 3 || (args.size() - 1) % 2 != 0)
        return Usage(err, L"set: expected NAME VALUE pairs (see qvdevice help)");
    std::vector<Write> writes;
    for (size_t i = 1; i + 1 < args.size(); i += 2) {
        const std::wstring name = Lower(args[i]);
        const std::wstring& value = args[i + 1];
        if (name == L"monitor") {
            wchar_t* end = nullptr;
            const long n = std::wcstol(value.c_str(), &end, 10);
            const size_t count = EnumerateDeviceMonitors().size();
            if (value.empty() || *end != L'\0' || n < 0 || static_cast<size_t>(n) > count)
                return Usage(err, L"set monitor " + value + L": expected 0 to " +
                                      std::to_wstring(count) + L" (see qvdevice monitors)");
            writes.push_back({device_value::kMonitor, false, L"", static_cast<DWORD>(n)});
            // A monitor replaces a region set before.
            writes.push_back({device_value::kRegion, false, L"", 0, true});
        } else if (name == L"region") {
            RECT r;
            if (Lower(value) == L"none") {
                writes.push_back({device_value::kRegion, false, L"", 0, true});
            } else if (ParseRegionText(value, &r)) {
                writes.push_back({device_value::kRegion, true, RegionText(r)});
            } else {
                return Usage(err, L"set region " + value +
                                      L": expected left,top,right,bottom in desktop pixels with "
                                      L"right > left and bottom > top");
            }
        } else if (name == L"size") {
            LONG w = 0, h = 0;
            if (!ParseSizeText(value, &w, &h)) {
                return Usage(err, L"set size " + value + L": expected WxH from " +
                                      std::to_wstring(kDeviceMinWidth) + L"x" +
                                      std::to_wstring(kDeviceMinHeight) + L" to " +
                                      std::to_wstring(kDeviceMaxWidth) + L"x" +
                                      std::to_wstring(kDeviceMaxHeight) + L", or 0");
            }
            writes.push_back({device_value::kWidth, false, L"", static_cast<DWORD>(w)});
            writes.push_back({device_value::kHeight, false, L"", static_cast<DWORD>(h)});
        } else if (name == L"fps") {
            double rate = 0;
            if (!ParseRateText(value, &rate))
                return Usage(err, L"set fps " + value + L": expected a number from 1 to 100");
            writes.push_back({device_value::kFrameRate, true, RateText(rate)});
        } else if (name == L"cursor" || name == L"clicks") {
            DWORD on = 0;
            if (!ParseSwitchText(value, &on))
                return Usage(err, L"set " + name + L" " + value + L": expected on or off");
            writes.push_back({name == L"cursor" ? device_value::kCursor : device_value::kClicks,
                              false, L"", on});
        } else if (name == L"format") {
            DevicePixelFormat format;
            if (!ParsePixelFormatText(value, &format))
                return Usage(err, L"set format " + value + L": expected rgb32 or rgb24");
            writes.push_back({device_value::kPixelFormat, true, PixelFormatText(format)});
        } else if (name == L"follow") {
            LONG w = 0, h = 0, zone = 0;
            if (Lower(value) == L"off" || Lower(value) == L"none") {
                writes.push_back({device_value::kFollow, false, L"", 0, true});
            } else if (ParseFollowText(value, &w, &h, &zone)) {
                writes.push_back({device_value::kFollow, true, FollowText(w, h, zone)});
            } else {
                return Usage(err, L"set follow " + value +
                                      L": expected WxH or WxH,D with a size the device delivers "
                                      L"and a dead zone below half of it, or off");
            }
        } else if (name == L"window") {
            std::wstring title;
            ULONGLONG handle = 0;
            if (Lower(value) == L"none") {
                writes.push_back({device_value::kWindow, false, L"", 0, true});
            } else if (ParseWindowText(value, &title, &handle)) {
                writes.push_back({device_value::kWindow, true, WindowText(title, handle)});
            } else {
                return Usage(
                    err, L"set window " + value + L": expected title:PART, handle:0xHEX or none");
            }
        } else if (name == L"window-area") {
            const std::wstring area = Lower(value);
            if (area != L"client" && area != L"window")
                return Usage(err, L"set window-area " + value + L": expected client or window");
            writes.push_back({device_value::kWindowArea, true, area});
        } else {
            return Usage(err, L"set " + args[i] +
                                  L": unknown setting (monitor, region, size, fps, cursor, clicks, "
                                  L"format, follow, window, window-area)");
        }
    }
    for (const Write& w : writes) {
        const LONG status = w.remove ? DeleteDeviceSetting(w.name.c_str())
                            : w.text ? WriteDeviceSettingText(w.name.c_str(), w.textValue)
                                     : WriteDeviceSettingDword(w.name.c_str(), w.dwordValue);
        if (status != ERROR_SUCCESS) {
            err << L"qvdevice: cannot write HKCU\\" << kDeviceSettingsKey << L"\\" << w.name
                << L": error " << status << L"\n";
            return kExitProblem;
        }
    }
    out << L"saved; clients see the change when they next open the device\n";
    return kExitOk;
}

void PrintRect(std::wostream& out, const RECT& r) {
    out << RegionText(r) << L" (" << (r.right - r.left) << L"x" << (r.bottom - r.top) << L")";
}

int Show(std::wostream& out) {
    std::vector<std::wstring> notes;
    const DeviceSettings s = ParseDeviceSettings(RegistrySettingsSource(), &notes);
    const DeviceCapture c = ResolveDeviceCapture(s, EnumerateDeviceMonitors(), &notes);
    out << L"settings (HKCU\\" << kDeviceSettingsKey << L"):\n";
    if (s.haveWindow) {
        out << L"  window   " << WindowText(s.windowTitle, s.windowHandle) << L" ("
            << (s.windowClient ? L"client area" : L"whole window") << L")\n";
    } else if (s.follow) {
        out << L"  follow   " << FollowText(s.followWidth, s.followHeight, s.followDeadZone)
            << L" (size, dead zone)\n";
    } else if (s.haveRegion) {
        out << L"  region   ";
        PrintRect(out, s.region);
        out << L"\n";
    } else {
        out << L"  monitor  " << s.monitor << (s.monitor == 0 ? L" (the primary)" : L"") << L"\n";
    }
    out << L"  size     ";
    if (s.width == 0)
        out << L"0 (the region's)\n";
    else
        out << s.width << L"x" << s.height << L"\n";
    out << L"  fps      " << RateText(s.frameRate) << L"\n";
    out << L"  cursor   " << (s.cursor ? L"on" : L"off") << L"\n";
    out << L"  clicks   " << (s.clicks ? L"on" : L"off") << L"\n";
    out << L"  format   " << PixelFormatText(s.pixelFormat) << L"\n";
    out << L"captures:\n  source   ";
    PrintRect(out, c.source);
    out << L"\n  output   " << c.width << L"x" << c.height << L" " << PixelFormatText(c.pixelFormat)
        << L" at " << RateOf(c.frameTime) << L" fps\n";
    for (const std::wstring& note : notes) out << L"note: " << note << L"\n";
    return kExitOk;
}

int Monitors(std::wostream& out) {
    const std::vector<DeviceMonitor> monitors = EnumerateDeviceMonitors();
    int n = 1;
    for (const DeviceMonitor& m : monitors) {
        out << n++ << L": ";
        PrintRect(out, m.rect);
        out << (m.primary ? L" primary" : L"") << L"\n";
    }
    if (monitors.empty()) out << L"no monitors\n";
    return kExitOk;
}

// Machine of a PE file: "64-bit", "32-bit", or why it is neither.
std::wstring Bitness(const std::wstring& path) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                0, nullptr));
    if (!file) return L"file missing";
    IMAGE_DOS_HEADER dos = {};
    DWORD read = 0;
    if (!ReadFile(file.get(), &dos, sizeof(dos), &read, nullptr) || read != sizeof(dos) ||
        dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0)
        return L"not a module";
    if (SetFilePointer(file.get(), dos.e_lfanew, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return L"not a module";
    struct {
        DWORD signature;
        IMAGE_FILE_HEADER header;
    } pe = {};
    if (!ReadFile(file.get(), &pe, sizeof(pe), &read, nullptr) || read != sizeof(pe) ||
        pe.signature != IMAGE_NT_SIGNATURE)
        return L"not a module";
    if (pe.header.Machine == IMAGE_FILE_MACHINE_AMD64) return L"64-bit";
    if (pe.header.Machine == IMAGE_FILE_MACHINE_I386) return L"32-bit";
    return L"machine " + std::to_wstring(pe.header.Machine);
}

std::wstring ReadString(const std::wstring& key, const wchar_t* value) {
    wchar_t data[1024] = {};
    DWORD bytes = sizeof(data) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value,
                     RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, data,
                     &bytes) != ERROR_SUCCESS)
        return L"";
    return data;
}

// The COM server and category entry of one class; false when a client would not
// find or load it.
bool ReportClass(std::wostream& out, const wchar_t* what, REFCLSID clsid, REFCLSID category,
                 const wchar_t* categoryName) {
    const std::wstring classKey = L"CLSID\\" + GuidText(clsid);
    const std::wstring server = ReadString(classKey + L"\\InprocServer32", nullptr);
    out << what << L" " << GuidText(clsid) << L"\n";
    bool ok = true;
    if (server.empty()) {
        out << L"  server     not registered (run regsvr32 QVScreenCapture.ax, elevated)\n";
        ok = false;
    } else {
        const std::wstring bits = Bitness(server);
        out << L"  server     " << server << L" (" << bits << L", threading "
            << ReadString(classKey + L"\\InprocServer32", L"ThreadingModel") << L")\n";
        // A module loads only into a process of its own bitness.
        if (bits != kOwnBitness) ok = false;
    }
    const std::wstring instance =
        L"CLSID\\" + GuidText(category) + L"\\Instance\\" + GuidText(clsid);
    const std::wstring name = ReadString(instance, L"FriendlyName");
    if (name.empty()) {
        out << L"  category   " << categoryName << L": not registered\n";
        ok = false;
    } else {
        out << L"  category   " << categoryName << L" as \"" << name << L"\"\n";
    }
    return ok;
}

const wchar_t* SubtypeName(REFGUID subtype) {
    if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB32)) return L"RGB32";
    if (IsEqualGUID(subtype, MEDIASUBTYPE_RGB24)) return L"RGB24";
    return L"other";
}

void PrintType(std::wostream& out, const AM_MEDIA_TYPE& type) {
    out << SubtypeName(type.subtype);
    if (type.cbFormat >= sizeof(VIDEOINFOHEADER) && type.pbFormat) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
        out << L" " << vih->bmiHeader.biWidth << L"x" << vih->bmiHeader.biHeight << L" at "
            << RateOf(vih->AvgTimePerFrame) << L" fps, " << vih->bmiHeader.biSizeImage << L" bytes";
    }
}

// What a client sees: the names in the video-capture category, and the device's
// pin as ffmpeg reads it.
bool ReportClientView(std::wostream& out) {
    bool ok = true;
    out << L"clients list (video capture devices):\n";
    ComPtr<ICreateDevEnum> devices;
    ComPtr<IEnumMoniker> monikers;
    bool listed = false;
    if (SUCCEEDED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&devices))) &&
        devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0) == S_OK) {
        ComPtr<IMoniker> moniker;
        while (monikers->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
            ComPtr<IPropertyBag> bag;
            if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)))) continue;
            VARIANT name;
            VariantInit(&name);
            if (SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR) {
                out << L"  \"" << name.bstrVal << L"\"\n";
                listed = listed || std::wstring(name.bstrVal) == kDeviceFriendlyName;
            }
            VariantClear(&name);
        }
    }
    if (!listed) {
        out << L"  (the device is not among them)\n";
        ok = false;
    }

    ComPtr<IBaseFilter> filter;
    HRESULT hr = CoCreateInstance(CLSID_QVScreenCaptureDevice, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_PPV_ARGS(&filter));
    if (FAILED(hr)) {
        out << L"device: cannot be created, error 0x" << std::hex << static_cast<unsigned long>(hr)
            << std::dec << L"\n";
        return false;
    }
    ComPtr<IPin> pin;
    ComPtr<IAMStreamConfig> config;
    ComPtr<IKsPropertySet> properties;
    if (FAILED(filter->FindPin(kDevicePinName, &pin)) || FAILED(pin.As(&config)) ||
        FAILED(pin.As(&properties))) {
        out << L"device: its pin \"" << kDevicePinName << L"\" or its interfaces are missing\n";
        return false;
    }
    GUID category = GUID_NULL;
    DWORD returned = 0;
    const bool capture =
        SUCCEEDED(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category,
                                  sizeof(category), &returned)) &&
        IsEqualGUID(category, PIN_CATEGORY_CAPTURE);
    out << L"device pin \"" << kDevicePinName << L"\": "
        << (capture ? L"capture category" : L"NOT a capture pin") << L"\n";
    ok = ok && capture;
    int count = 0, size = 0;
    config->GetNumberOfCapabilities(&count, &size);
    out << L"  caps       " << count << L" records of " << size << L" bytes\n";
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* raw = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps = {};
        if (config->GetStreamCaps(i, &raw, reinterpret_cast<BYTE*>(&caps)) != S_OK) continue;
        ScopedMediaType type(raw);
        out << L"  " << SubtypeName(type.get()->subtype) << L"      " << caps.MinOutputSize.cx
            << L"x" << caps.MinOutputSize.cy << L" to " << caps.MaxOutputSize.cx << L"x"
            << caps.MaxOutputSize.cy << L", " << RateOf(caps.MaxFrameInterval) << L" to "
            << RateOf(caps.MinFrameInterval) << L" fps\n";
    }
    AM_MEDIA_TYPE* raw = nullptr;
    if (SUCCEEDED(config->GetFormat(&raw))) {
        ScopedMediaType type(raw);
        out << L"  default    ";
        PrintType(out, *type.get());
        out << L"\n";
    }
    return ok;
}

int Doctor(std::wostream& out) {
    ScopedComApartment apartment(COINIT_MULTITHREADED);
    // Each build reads its own registry view, as clients of its bitness do.
    constexpr int kBits = sizeof(void*) * 8;
    out << L"qvdevice is a " << kBits << L"-bit program: it reads the " << kBits
        << L"-bit registry view, as " << kBits << L"-bit clients do\n";
    bool ok = ReportClass(out, L"device", CLSID_QVScreenCaptureDevice,
                          CLSID_VideoInputDeviceCategory, L"video capture");
    // The filter is for host programs; its state is reported, not required.
    ReportClass(out, L"filter", CLSID_QVScreenCapture, kLegacyFilterCategory,
                L"DirectShow filters");
    ok = ReportClientView(out) && ok;
    out << (ok ? L"ok: clients can open the device\n"
               : L"problem: clients will not see or open the device\n");
    return ok ? kExitOk : kExitProblem;
}

}  // namespace

int RunQvDevice(const std::vector<std::wstring>& args, std::wostream& out, std::wostream& err) {
    if (args.empty()) {
        err << kUsage;
        return kExitUsage;
    }
    const std::wstring command = Lower(args[0]);
    if (command == L"help" || command == L"--help" || command == L"-h" || command == L"/?") {
        out << kUsage;
        return kExitOk;
    }
    if (command == L"set") return Set(args, out, err);
    if (args.size() > 1) return Usage(err, command + L": takes no arguments, got " + args[1]);
    if (command == L"show") return Show(out);
    if (command == L"reset") {
        const LONG status = ResetDeviceSettings();
        if (status != ERROR_SUCCESS) {
            err << L"qvdevice: cannot remove HKCU\\" << kDeviceSettingsKey << L": error " << status
                << L"\n";
            return kExitProblem;
        }
        out << L"every setting is back to its default\n";
        return kExitOk;
    }
    if (command == L"monitors") return Monitors(out);
    if (command == L"doctor") return Doctor(out);
    return Usage(err, args[0] + L": unknown command (show, set, reset, monitors, doctor, help)");
}
