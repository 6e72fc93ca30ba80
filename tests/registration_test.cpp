// Self-registration with COM and the DirectShow filter mapper, read back from the
// registry and the mapper. Every test leaves the registry as it found it.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "QVScreenCapture.h"
#include "baseclasses/class_factory.h"
#include "baseclasses/dll_setup.h"
#include "common/com_apartment.h"
#include "common/unique_resource.h"
#include "mfsource/camera_factory.h"
#include "ring/camera_link.h"
#include "test_paths.h"

using Microsoft::WRL::ComPtr;

namespace {

std::string Hr(HRESULT hr) {
    char text[16];
    snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}
#define EXPECT_HR(expected, actual) EXPECT_EQ(Hr(expected), Hr(actual))
#define ASSERT_HR(expected, actual) ASSERT_EQ(Hr(expected), Hr(actual))

std::wstring GuidText(REFGUID guid) {
    wchar_t text[39] = {};
    StringFromGUID2(guid, text, 39);
    return text;
}

std::wstring Lower(std::wstring text) {
    if (!text.empty()) CharLowerBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

std::wstring ClassKey(REFCLSID clsid) {
    return L"CLSID\\" + GuidText(clsid);
}

// The mapper's default category, where FilterMapper2 keeps filters registered
// without a category.
const CLSID kLegacyFilterCategory = {
    0x083863f1, 0x70de, 0x11d0, {0xbd, 0x40, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86}};

std::wstring MapperInstanceKey(REFCLSID clsid) {
    return ClassKey(kLegacyFilterCategory) + L"\\Instance\\" + GuidText(clsid);
}

// Removes whatever a failed test left of a class, so one fault does not spread to the
// tests after it or to other programs sharing the prefix.
void ForceRemove(REFCLSID clsid) {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey(clsid).c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, MapperInstanceKey(clsid).c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"Filter\\" + GuidText(clsid)).c_str());
}

bool KeyExists(const std::wstring& path) {
    UniqueRegKey key;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// The string value, or a text that says why there is none.
std::wstring ReadString(const std::wstring& path, const wchar_t* valueName) {
    wchar_t data[1024] = {};
    DWORD size = sizeof(data) - sizeof(wchar_t);
    DWORD type = 0;
    LONG status =
        RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), valueName, RRF_RT_ANY, &type, data, &size);
    if (status != ERROR_SUCCESS) return L"<error " + std::to_wstring(status) + L">";
    if (type != REG_SZ) return L"<type " + std::to_wstring(type) + L">";
    return data;
}

void SetString(const std::wstring& path, const wchar_t* valueName, const std::wstring& text) {
    UniqueRegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(
        RegSetValueExW(key.get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
}

// The filter-mapper data of one registered filter, decoded from its "FilterData".
struct PinData {
    DWORD flags = 0;
    std::vector<std::pair<GUID, GUID>> types;
};
struct FilterData {
    DWORD version = 0;
    DWORD merit = 0;
    std::vector<PinData> pins;
};

// Decodes the mapper's binary filter record: a header (version, merit, pin count,
// reserved), then per pin a tagged block with its flags and counts followed by its
// media types, whose GUIDs sit at offsets from the start of the record.
bool DecodeFilterData(const std::vector<BYTE>& blob, FilterData& out, std::string& why) {
    auto dword = [&](size_t at, DWORD& value) {
        if (at + 4 > blob.size()) return false;
        memcpy(&value, blob.data() + at, 4);
        return true;
    };
    auto guid = [&](DWORD at, GUID& value) {
        if (static_cast<size_t>(at) + sizeof(GUID) > blob.size()) return false;
        memcpy(&value, blob.data() + at, sizeof(GUID));
        return true;
    };
    DWORD pinCount = 0;
    if (!dword(0, out.version) || !dword(4, out.merit) || !dword(8, pinCount)) {
        why = "header cut short";
        return false;
    }
    size_t at = 16;
    for (DWORD p = 0; p < pinCount && p < 16; ++p) {
        PinData pin;
        DWORD instances = 0, typeCount = 0, mediumCount = 0, category = 0;
        if (!dword(at + 4, pin.flags) || !dword(at + 8, instances) || !dword(at + 12, typeCount) ||
            !dword(at + 16, mediumCount) || !dword(at + 20, category)) {
            why = "pin " + std::to_string(p) + " cut short";
            return false;
        }
        at += 24;
        for (DWORD t = 0; t < typeCount && t < 16; ++t, at += 16) {
            DWORD majorAt = 0, minorAt = 0;
            std::pair<GUID, GUID> type;
            if (!dword(at + 8, majorAt) || !dword(at + 12, minorAt) || !guid(majorAt, type.first) ||
                !guid(minorAt, type.second)) {
                why = "media type " + std::to_string(t) + " of pin " + std::to_string(p) +
                      " cut short";
                return false;
            }
            pin.types.push_back(type);
        }
        at += 4 * static_cast<size_t>(mediumCount);
        out.pins.push_back(pin);
    }
    return true;
}

struct MapperEntry {
    std::wstring name;
    std::vector<BYTE> filterData;
};

// The filters that IFilterMapper2 lists with the given CLSID, for a search by one
// pin type in the given direction and a merit floor.
std::vector<MapperEntry> FindInMapper(REFCLSID clsid, DWORD merit, bool output, REFGUID subtype) {
    std::vector<MapperEntry> found;
    ScopedComApartment com(COINIT_APARTMENTTHREADED);
    ComPtr<IFilterMapper2> mapper;
    HRESULT hr =
        CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                         reinterpret_cast<void**>(mapper.GetAddressOf()));
    EXPECT_HR(S_OK, hr) << "creating FilterMapper2";
    if (FAILED(hr)) return found;
    const GUID types[2] = {MEDIATYPE_Video, subtype};
    ComPtr<IEnumMoniker> monikers;
    hr = mapper->EnumMatchingFilters(monikers.GetAddressOf(), 0, TRUE, merit, output ? FALSE : TRUE,
                                     output ? 0 : 1, output ? nullptr : types, nullptr, nullptr,
                                     FALSE, output ? TRUE : FALSE, output ? 1 : 0,
                                     output ? types : nullptr, nullptr, nullptr);
    EXPECT_HR(S_OK, hr) << "EnumMatchingFilters";
    if (FAILED(hr) || !monikers) return found;
    const std::wstring wanted = GuidText(clsid);
    ComPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        ComPtr<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                          reinterpret_cast<void**>(bag.GetAddressOf())))) {
            continue;
        }
        VARIANT value;
        VariantInit(&value);
        bool ours = SUCCEEDED(bag->Read(L"CLSID", &value, nullptr)) && value.vt == VT_BSTR &&
                    _wcsicmp(value.bstrVal, wanted.c_str()) == 0;
        VariantClear(&value);
        if (!ours) continue;
        MapperEntry entry;
        if (SUCCEEDED(bag->Read(L"FriendlyName", &value, nullptr)) && value.vt == VT_BSTR) {
            entry.name = value.bstrVal;
        }
        VariantClear(&value);
        if (SUCCEEDED(bag->Read(L"FilterData", &value, nullptr)) &&
            value.vt == (VT_ARRAY | VT_UI1)) {
            void* bytes = nullptr;
            if (SUCCEEDED(SafeArrayAccessData(value.parray, &bytes))) {
                LONG lower = 0, upper = -1;
                SafeArrayGetLBound(value.parray, 1, &lower);
                SafeArrayGetUBound(value.parray, 1, &upper);
                const BYTE* first = static_cast<const BYTE*>(bytes);
                entry.filterData.assign(first, first + (upper - lower + 1));
                SafeArrayUnaccessData(value.parray);
            }
        }
        VariantClear(&value);
        found.push_back(entry);
    }
    return found;
}

std::vector<MapperEntry> FindOutputFilter(REFCLSID clsid) {
    return FindInMapper(clsid, 0, true, MEDIASUBTYPE_RGB24);
}

// Checks the mapper's record of a filter registered from our setup records.
void ExpectCaptureFilterData(const std::vector<BYTE>& blob) {
    FilterData data;
    std::string why;
    ASSERT_TRUE(DecodeFilterData(blob, data, why)) << why << " (" << blob.size() << " bytes)";
    EXPECT_EQ(data.version, 2u) << "the mapper stores its version-2 form";
    EXPECT_EQ(data.merit, static_cast<DWORD>(MERIT_DO_NOT_USE));
    ASSERT_EQ(data.pins.size(), 1u);
    EXPECT_EQ(data.pins[0].flags, static_cast<DWORD>(REG_PINFLAG_B_OUTPUT))
        << "output, not rendered, no zero or many instances";
    ASSERT_EQ(data.pins[0].types.size(), 1u);
    EXPECT_EQ(GuidText(data.pins[0].types[0].first), GuidText(MEDIATYPE_Video));
    EXPECT_EQ(GuidText(data.pins[0].types[0].second), GuidText(MEDIASUBTYPE_RGB24));
}

// Runs a program and answers its exit code, or a negative number when it did not run.
long RunProgram(std::wstring commandLine) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return -static_cast<long>(GetLastError());
    }
    const UniqueHandle thread(process.hThread);
    const UniqueHandle child(process.hProcess);
    DWORD waited = WaitForSingleObject(child.get(), 120000);
    DWORD code = 0;
    GetExitCodeProcess(child.get(), &code);
    return waited == WAIT_OBJECT_0 ? static_cast<long>(code) : -1;
}

std::wstring Regsvr32(const wchar_t* switches) {
    return std::wstring(L"\"C:\\windows\\system32\\regsvr32.exe\" ") + switches + L" \"" +
           ModulePath() + L"\"";
}

// ---------------------------------------------------------------------------------
// The built module, registered through its exports or through regsvr32.

using EntryPoint = HRESULT(STDAPICALLTYPE*)();

class ModuleRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        m_module.reset(LoadLibraryW(ModulePath().c_str()));
        ASSERT_TRUE(m_module) << "LoadLibraryW failed: " << GetLastError();
        m_register = Resolve("DllRegisterServer");
        m_unregister = Resolve("DllUnregisterServer");
        ASSERT_NE(m_register, nullptr);
        ASSERT_NE(m_unregister, nullptr);
        ASSERT_FALSE(KeyExists(ClassKey(CLSID_QVScreenCapture)))
            << "an earlier test left the filter registered";
    }
    void TearDown() override {
        if (m_unregister) {
            EXPECT_HR(S_OK, m_unregister());
        }
        EXPECT_FALSE(KeyExists(ClassKey(CLSID_QVScreenCapture)));
        EXPECT_FALSE(KeyExists(MapperInstanceKey(CLSID_QVScreenCapture)));
        ForceRemove(CLSID_QVScreenCapture);
        EXPECT_FALSE(KeyExists(ClassKey(CLSID_QVCameraSource)));
        ForceRemove(CLSID_QVCameraSource);
        m_module.reset();
    }
    EntryPoint Resolve(const char* name) {
        return reinterpret_cast<EntryPoint>(
            reinterpret_cast<void*>(GetProcAddress(m_module.get(), name)));
    }
    void ExpectRegistered() {
        const std::wstring key = ClassKey(CLSID_QVScreenCapture);
        EXPECT_EQ(ReadString(key, nullptr), QV_FILTER_NAME);
        // Windows paths compare without case.
        EXPECT_EQ(Lower(ReadString(key + L"\\InprocServer32", nullptr)), Lower(ModulePath()));
        EXPECT_EQ(ReadString(key + L"\\InprocServer32", L"ThreadingModel"), L"Both");

        std::vector<MapperEntry> found = FindOutputFilter(CLSID_QVScreenCapture);
        ASSERT_EQ(found.size(), 1u) << "the mapper lists the filter once as an RGB24 source";
        EXPECT_EQ(found[0].name, QV_FILTER_NAME);
        ExpectCaptureFilterData(found[0].filterData);
    }

    UniqueModule m_module;
    EntryPoint m_register = nullptr;
    EntryPoint m_unregister = nullptr;
};

TEST_F(ModuleRegistration, ExportWritesComKeysAndMapperEntry) {
    ASSERT_HR(S_OK, m_register());
    ExpectRegistered();
}

TEST_F(ModuleRegistration, TheCameraSourceIsAComClassInNoDirectShowCategory) {
    ASSERT_HR(S_OK, m_register());
    const std::wstring key = ClassKey(CLSID_QVCameraSource);
    EXPECT_EQ(ReadString(key, nullptr), kCameraSourceName);
    EXPECT_EQ(Lower(ReadString(key + L"\\InprocServer32", nullptr)), Lower(ModulePath()));
    EXPECT_EQ(ReadString(key + L"\\InprocServer32", L"ThreadingModel"), L"Both");
    EXPECT_FALSE(KeyExists(MapperInstanceKey(CLSID_QVCameraSource))) << "not a filter";
    // CLSID_VideoInputDeviceCategory: the Frame Server's camera lists it, not the module.
    const CLSID videoInput = {
        0x860bb310, 0x5d01, 0x11d0, {0xbd, 0x3b, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86}};
    EXPECT_FALSE(
        KeyExists(ClassKey(videoInput) + L"\\Instance\\" + GuidText(CLSID_QVCameraSource)));
    ASSERT_HR(S_OK, m_unregister());
    EXPECT_FALSE(KeyExists(key));
}

TEST_F(ModuleRegistration, Regsvr32RegistersAndUnregisters) {
    ASSERT_EQ(RunProgram(Regsvr32(L"/s")), 0) << "regsvr32 /s";
    ExpectRegistered();
    ASSERT_EQ(RunProgram(Regsvr32(L"/s /u")), 0) << "regsvr32 /s /u";
    EXPECT_FALSE(KeyExists(ClassKey(CLSID_QVScreenCapture)));
    EXPECT_TRUE(FindOutputFilter(CLSID_QVScreenCapture).empty());
}

TEST_F(ModuleRegistration, MapperMatchesOnlyAnRgb24OutputAtItsMerit) {
    ASSERT_HR(S_OK, m_register());
    EXPECT_EQ(
        FindInMapper(CLSID_QVScreenCapture, MERIT_DO_NOT_USE, true, MEDIASUBTYPE_RGB24).size(), 1u)
        << "listed at a floor equal to its merit";
    EXPECT_TRUE(
        FindInMapper(CLSID_QVScreenCapture, MERIT_DO_NOT_USE + 1, true, MEDIASUBTYPE_RGB24).empty())
        << "not listed above its merit";
    EXPECT_TRUE(FindInMapper(CLSID_QVScreenCapture, 0, true, MEDIASUBTYPE_RGB32).empty())
        << "its pin is registered for RGB24 only";
    EXPECT_TRUE(FindInMapper(CLSID_QVScreenCapture, 0, false, MEDIASUBTYPE_RGB24).empty())
        << "it has no input pin";
}

TEST_F(ModuleRegistration, RegisteringTwiceLeavesOneRegistrationAndRewritesTheKeys) {
    ASSERT_HR(S_OK, m_register());
    const std::wstring key = ClassKey(CLSID_QVScreenCapture);
    SetString(key, nullptr, L"stale name");
    SetString(key + L"\\InprocServer32", nullptr, L"C:\\stale\\old.ax");
    SetString(key + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
    ASSERT_HR(S_OK, m_register());
    ExpectRegistered();
}

TEST_F(ModuleRegistration, UnregisterRemovesTheWholeClassTree) {
    ASSERT_HR(S_OK, m_register());
    const std::wstring key = ClassKey(CLSID_QVScreenCapture);
    SetString(key + L"\\InprocServer32\\Extra\\Deeper", L"Added", L"by someone else");
    SetString(key + L"\\Sibling", nullptr, L"also added");
    ASSERT_TRUE(KeyExists(key + L"\\InprocServer32\\Extra\\Deeper"));

    EXPECT_HR(S_OK, m_unregister());
    EXPECT_FALSE(KeyExists(key));
    EXPECT_FALSE(KeyExists(MapperInstanceKey(CLSID_QVScreenCapture)));
    EXPECT_TRUE(FindOutputFilter(CLSID_QVScreenCapture).empty());
}

TEST_F(ModuleRegistration, UnregisterWhenNotRegisteredSucceeds) {
    EXPECT_HR(S_OK, m_unregister());
    EXPECT_HR(S_OK, m_unregister());
    EXPECT_FALSE(KeyExists(ClassKey(CLSID_QVScreenCapture))) << "unregistering creates nothing";
}

// ---------------------------------------------------------------------------------
// The registration routine over tables of its own, for this test program.

// {6F1A3C52-8E27-4B0D-9C61-2D7E4A90B1C3}: a class that exists only in these tests.
const CLSID kProbeClsid = {
    0x6f1a3c52, 0x8e27, 0x4b0d, {0x9c, 0x61, 0x2d, 0x7e, 0x4a, 0x90, 0xb1, 0xc3}};
const wchar_t kProbeName[] = L"QV Registration Probe";

const AMOVIESETUP_MEDIATYPE kProbeType = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24};
AMOVIESETUP_PIN PinWith(const wchar_t* name, const AMOVIESETUP_MEDIATYPE* types) {
    return {const_cast<LPWSTR>(name), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, L"Input", 1, types};
}
AMOVIESETUP_FILTER FilterWith(const CLSID* clsid, const wchar_t* name,
                              const AMOVIESETUP_PIN* pins) {
    return {clsid, name, MERIT_DO_NOT_USE, 1, pins};
}
const AMOVIESETUP_PIN kProbePin = PinWith(L"Capture", &kProbeType);
const AMOVIESETUP_FILTER kProbeFilter = FilterWith(&kProbeClsid, kProbeName, &kProbePin);
const CFactoryTemplate kProbeTemplate = {kProbeName, &kProbeClsid, nullptr, nullptr, &kProbeFilter};

HRESULT NoFilterMapper2(REFCLSID clsid, REFIID iid, void** out) {
    if (clsid == CLSID_FilterMapper2) {
        *out = nullptr;
        return REGDB_E_CLASSNOTREG;
    }
    return CreateInProcObject(clsid, iid, out);
}

HRESULT NoMapperAtAll(REFCLSID, REFIID, void** out) {
    *out = nullptr;
    return REGDB_E_CLASSNOTREG;
}

HINSTANCE ThisProgram() {
    return GetModuleHandleW(nullptr);
}

class TableRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(KeyExists(ClassKey(kProbeClsid))) << "an earlier test left the probe class";
    }
    void TearDown() override {
        EXPECT_HR(S_OK, RegisterFactoryTemplates(ThisProgram(), &kProbeTemplate, 1, FALSE));
        EXPECT_FALSE(KeyExists(ClassKey(kProbeClsid)));
        EXPECT_FALSE(KeyExists(MapperInstanceKey(kProbeClsid)));
        ForceRemove(kProbeClsid);
    }
    static std::wstring ProgramPath() {
        wchar_t path[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        return path;
    }
};

TEST_F(TableRegistration, ClassWithoutSetupDataIsRegisteredWithComOnly) {
    const CFactoryTemplate comOnly = {kProbeName, &kProbeClsid, nullptr, nullptr, nullptr};
    ASSERT_HR(S_OK, RegisterFactoryTemplates(ThisProgram(), &comOnly, 1, TRUE));
    EXPECT_EQ(ReadString(ClassKey(kProbeClsid), nullptr), kProbeName);
    EXPECT_EQ(ReadString(ClassKey(kProbeClsid) + L"\\InprocServer32", nullptr), ProgramPath());
    EXPECT_TRUE(FindOutputFilter(kProbeClsid).empty()) << "no mapper entry";
    EXPECT_FALSE(KeyExists(MapperInstanceKey(kProbeClsid)));
    EXPECT_HR(S_OK, RegisterFactoryTemplates(ThisProgram(), &comOnly, 1, FALSE));
    EXPECT_FALSE(KeyExists(ClassKey(kProbeClsid)));
}

TEST_F(TableRegistration, OlderMapperRegistersTheSameFilter) {
    RegistrationPlatform oldOnly;
    oldOnly.createObject = NoFilterMapper2;
    ASSERT_HR(S_OK, RegisterFactoryTemplates(ThisProgram(), &kProbeTemplate, 1, TRUE, oldOnly));
    ASSERT_HR(S_OK, RegisterFactoryTemplates(ThisProgram(), &kProbeTemplate, 1, TRUE, oldOnly))
        << "a second registration replaces the first";

    // The old mapper's unregistration before it registers must leave the COM keys.
    EXPECT_EQ(ReadString(ClassKey(kProbeClsid), nullptr), kProbeName);
    EXPECT_EQ(ReadString(ClassKey(kProbeClsid) + L"\\InprocServer32", nullptr), ProgramPath());
    EXPECT_EQ(ReadString(ClassKey(kProbeClsid) + L"\\InprocServer32", L"ThreadingModel"), L"Both");

    std::vector<MapperEntry> found = FindOutputFilter(kProbeClsid);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, kProbeName);
    EXPECT_EQ(FindInMapper(kProbeClsid, MERIT_DO_NOT_USE + 1, true, MEDIASUBTYPE_RGB24).size(), 0u)
        << "registered with its merit";
    EXPECT_TRUE(FindInMapper(kProbeClsid, 0, false, MEDIASUBTYPE_RGB24).empty()) << "output pin";

    ASSERT_HR(S_OK, RegisterFactoryTemplates(ThisProgram(), &kProbeTemplate, 1, FALSE, oldOnly));
    EXPECT_FALSE(KeyExists(ClassKey(kProbeClsid)));
    EXPECT_TRUE(FindOutputFilter(kProbeClsid).empty());
}

TEST_F(TableRegistration, WithoutAMapperTheComKeysStayAndTheFailureIsReported) {
    RegistrationPlatform none;
    none.createObject = NoMapperAtAll;
    EXPECT_HR(REGDB_E_CLASSNOTREG,
              RegisterFactoryTemplates(ThisProgram(), &kProbeTemplate, 1, TRUE, none));
    EXPECT_EQ(ReadString(ClassKey(kProbeClsid), nullptr), kProbeName) << "earlier steps stay";
    EXPECT_HR(REGDB_E_CLASSNOTREG,
              RegisterFactoryTemplates(ThisProgram(), &kProbeTemplate, 1, FALSE, none));
    EXPECT_TRUE(KeyExists(ClassKey(kProbeClsid)))
        << "keys are removed only after the mapper has unregistered the filter";
}

TEST_F(TableRegistration, ModulePathFailureWritesNothing) {
    // Committed memory that belongs to no module.
    void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(page, nullptr);
    HINSTANCE notAModule = static_cast<HINSTANCE>(page);
    for (BOOL registering : {TRUE, FALSE}) {
        EXPECT_HR(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
                  RegisterFactoryTemplates(notAModule, &kProbeTemplate, 1, registering))
            << "registering " << registering;
        EXPECT_FALSE(KeyExists(ClassKey(kProbeClsid)));
    }
    VirtualFree(page, 0, MEM_RELEASE);
}

TEST_F(TableRegistration, RegistryFailureIsReportedAsWin32Error) {
    // A volatile class key refuses the lasting InprocServer32 key below it.
    UniqueRegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, ClassKey(kProbeClsid).c_str(), 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_WRITE, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    key.reset();
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE),
              RegisterFactoryTemplates(ThisProgram(), &kProbeTemplate, 1, TRUE));
    EXPECT_TRUE(FindOutputFilter(kProbeClsid).empty()) << "registration stopped before the mapper";
}

TEST_F(TableRegistration, WithoutTheModuleHandleNothingIsWritten) {
    // This program never ran the module's entry point, so the handle is not set and
    // registration must not fall back to the program's own path.
    ASSERT_EQ(g_hModule, nullptr);
    EXPECT_HR(E_UNEXPECTED, AMovieDllRegisterServer2(TRUE));
    EXPECT_HR(E_UNEXPECTED, AMovieDllRegisterServer2(FALSE));
    EXPECT_FALSE(KeyExists(ClassKey(CLSID_QVScreenCapture)));
}

TEST_F(TableRegistration, ComStateOfTheCallingThreadIsKept) {
    {
        // Not initialised before: registration initialises and uninitialises COM once.
        ASSERT_HR(S_OK, RegisterFactoryTemplates(ThisProgram(), &kProbeTemplate, 1, TRUE));
        ScopedComApartment free(COINIT_MULTITHREADED);
        EXPECT_HR(S_OK, free.result()) << "registration left an apartment on the thread";
    }
    {
        // Already in the multithreaded apartment: registration still works and the
        // thread stays where it was.
        ScopedComApartment free(COINIT_MULTITHREADED);
        ASSERT_HR(S_OK, free.result());
        ASSERT_HR(S_OK, RegisterFactoryTemplates(ThisProgram(), &kProbeTemplate, 1, FALSE));
        EXPECT_FALSE(KeyExists(ClassKey(kProbeClsid)));
        ASSERT_HR(S_OK, RegisterFactoryTemplates(ThisProgram(), &kProbeTemplate, 1, TRUE));
        EXPECT_EQ(FindOutputFilter(kProbeClsid).size(), 1u);
        ScopedComApartment again(COINIT_MULTITHREADED);
        EXPECT_HR(S_FALSE, again.result()) << "the thread is still in the multithreaded apartment";
    }
}

// Malformed tables are refused before anything is written.
struct MalformedCase {
    const char* name;
    CFactoryTemplate tmpl;
};

// The probe's records with one field spoiled each.
const CLSID kOtherClsid = {
    0x6f1a3c53, 0x8e27, 0x4b0d, {0x9c, 0x61, 0x2d, 0x7e, 0x4a, 0x90, 0xb1, 0xc3}};
const AMOVIESETUP_MEDIATYPE kNoMajorType = {nullptr, &MEDIASUBTYPE_RGB24};
const AMOVIESETUP_PIN kNoNamePin = PinWith(nullptr, &kProbeType);
const AMOVIESETUP_PIN kNoTypesPin = PinWith(L"Capture", nullptr);
const AMOVIESETUP_PIN kNoMajorPin = PinWith(L"Capture", &kNoMajorType);
const AMOVIESETUP_FILTER kOtherClsidFilter = FilterWith(&kOtherClsid, kProbeName, &kProbePin);
const AMOVIESETUP_FILTER kNoClsidFilter = FilterWith(nullptr, kProbeName, &kProbePin);
const AMOVIESETUP_FILTER kNoNameFilter = FilterWith(&kProbeClsid, nullptr, &kProbePin);
const AMOVIESETUP_FILTER kNoPinsFilter = FilterWith(&kProbeClsid, kProbeName, nullptr);
const AMOVIESETUP_FILTER kNoNamePinFilter = FilterWith(&kProbeClsid, kProbeName, &kNoNamePin);
const AMOVIESETUP_FILTER kNoTypesPinFilter = FilterWith(&kProbeClsid, kProbeName, &kNoTypesPin);
const AMOVIESETUP_FILTER kNoMajorFilter = FilterWith(&kProbeClsid, kProbeName, &kNoMajorPin);

void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.name;
}

class MalformedTable : public TableRegistration,
                       public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedTable, IsRefusedAndWritesNothing) {
    const CFactoryTemplate& tmpl = GetParam().tmpl;
    for (BOOL registering : {TRUE, FALSE}) {
        EXPECT_HR(E_INVALIDARG, RegisterFactoryTemplates(ThisProgram(), &tmpl, 1, registering))
            << "registering " << registering;
        EXPECT_FALSE(KeyExists(ClassKey(kProbeClsid)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedTable,
    ::testing::Values(
        MalformedCase{"NoClassId", {kProbeName, nullptr, nullptr, nullptr, nullptr}},
        MalformedCase{"NoName", {nullptr, &kProbeClsid, nullptr, nullptr, nullptr}},
        MalformedCase{"SetupForAnotherClass",
                      {kProbeName, &kProbeClsid, nullptr, nullptr, &kOtherClsidFilter}},
        MalformedCase{"SetupWithoutClassId",
                      {kProbeName, &kProbeClsid, nullptr, nullptr, &kNoClsidFilter}},
        MalformedCase{"SetupWithoutName",
                      {kProbeName, &kProbeClsid, nullptr, nullptr, &kNoNameFilter}},
        MalformedCase{"PinCountWithoutPins",
                      {kProbeName, &kProbeClsid, nullptr, nullptr, &kNoPinsFilter}},
        MalformedCase{"PinWithoutName",
                      {kProbeName, &kProbeClsid, nullptr, nullptr, &kNoNamePinFilter}},
        MalformedCase{"TypeCountWithoutTypes",
                      {kProbeName, &kProbeClsid, nullptr, nullptr, &kNoTypesPinFilter}},
        MalformedCase{"TypeWithoutMajorType",
                      {kProbeName, &kProbeClsid, nullptr, nullptr, &kNoMajorFilter}}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(TableRegistration, BadArgumentsAreRefused) {
    EXPECT_HR(E_INVALIDARG, RegisterFactoryTemplates(ThisProgram(), nullptr, 1, TRUE));
    EXPECT_HR(E_INVALIDARG, RegisterFactoryTemplates(ThisProgram(), &kProbeTemplate, -1, TRUE));
    EXPECT_HR(E_INVALIDARG, RegisterFactoryTemplates(nullptr, &kProbeTemplate, 1, TRUE));
    EXPECT_HR(S_OK, RegisterFactoryTemplates(ThisProgram(), nullptr, 0, TRUE)) << "an empty table";
    EXPECT_FALSE(KeyExists(ClassKey(kProbeClsid)));
}

// ---------------------------------------------------------------------------------
// The module's own records, which the mapper's stored form does not keep in full
// (it has no pin names).

TEST(SetupRecords, DescribeTheCaptureFilter) {
    // The filter first; the capture device and its property page follow it
    // (device_registration_test), then the camera's media source.
    ASSERT_EQ(g_cTemplates, 4);
    const CFactoryTemplate& camera = g_Templates[3];
    ASSERT_NE(camera.m_ClsID, nullptr);
    EXPECT_EQ(GuidText(*camera.m_ClsID), GuidText(CLSID_QVCameraSource));
    EXPECT_STREQ(camera.m_Name, kCameraSourceName);
    EXPECT_EQ(camera.m_pAMovieSetup_Filter, nullptr) << "a COM class only";
    const CFactoryTemplate& tmpl = g_Templates[0];
    EXPECT_STREQ(tmpl.m_Name, QV_FILTER_NAME);
    ASSERT_NE(tmpl.m_ClsID, nullptr);
    EXPECT_EQ(GuidText(*tmpl.m_ClsID), GuidText(CLSID_QVScreenCapture));
    const AMOVIESETUP_FILTER* filter = tmpl.m_pAMovieSetup_Filter;
    ASSERT_NE(filter, nullptr);
    ASSERT_NE(filter->clsID, nullptr);
    EXPECT_EQ(GuidText(*filter->clsID), GuidText(CLSID_QVScreenCapture));
    EXPECT_STREQ(filter->strName, QV_FILTER_NAME);
    EXPECT_EQ(filter->dwMerit, 0x00200000u);
    ASSERT_EQ(filter->nPins, 1u);
    const AMOVIESETUP_PIN& pin = filter->lpPin[0];
    EXPECT_STREQ(pin.strName, L"Capture");
    EXPECT_FALSE(pin.bRendered);
    EXPECT_TRUE(pin.bOutput);
    EXPECT_FALSE(pin.bZero);
    EXPECT_FALSE(pin.bMany);
    ASSERT_NE(pin.clsConnectsToFilter, nullptr);
    EXPECT_EQ(GuidText(*pin.clsConnectsToFilter), GuidText(CLSID_NULL));
    EXPECT_STREQ(pin.strConnectsToPin, L"Input");
    ASSERT_EQ(pin.nMediaTypes, 1u);
    EXPECT_EQ(GuidText(*pin.lpMediaType[0].clsMajorType), GuidText(MEDIATYPE_Video));
    EXPECT_EQ(GuidText(*pin.lpMediaType[0].clsMinorType), GuidText(MEDIASUBTYPE_RGB24));
}

}  // namespace
