// Devices added by name: the names the list takes and refuses, each device's
// own class, category entry and settings key, the module's factory creating the
// device a class names with that device's settings, and the module's
// registration taking all of them along.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <string>
#include <vector>

#include "capture_module.h"
#include "common/com_apartment.h"
#include "device/device_identity.h"
#include "device/device_list.h"
#include "device_helpers.h"
#include "graph_helpers.h"
#include "log_levels.h"
#include "test_paths.h"

namespace {

std::wstring GuidText(REFGUID guid) {
    // A GUID in text form is 38 characters with its braces and hyphens, plus the terminator.
    wchar_t text[39] = {};
    StringFromGUID2(guid, text, 39);
    return text;
}

std::wstring ReadClassesText(const std::wstring& key, const wchar_t* value) {
    wchar_t data[1024] = {};
    // The size is in bytes and leaves out the last character, so the zeroed array stays terminated
    // whatever is read.
    DWORD bytes = sizeof(data) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_REG_SZ, nullptr, data, &bytes) !=
        ERROR_SUCCESS)
        return L"<none>";
    return data;
}

std::wstring CategoryEntry(REFCLSID clsid) {
    return L"CLSID\\" + GuidText(CLSID_VideoInputDeviceCategory) + L"\\Instance\\" +
           GuidText(clsid);
}

// COM keeps the module's path in the default value of InprocServer32, hence the null name.
std::wstring ServerOf(REFCLSID clsid) {
    return ReadClassesText(L"CLSID\\" + GuidText(clsid) + L"\\InprocServer32", nullptr);
}

void SetSetting(const std::wstring& key, const wchar_t* name, DWORD value) {
    RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_DWORD, &value, sizeof(value));
}

// Removes every added device before and after a test; the first device's
// settings are kept aside.
class AddedDevices : public ::testing::Test {
protected:
    // Clearing first as well covers devices left by a run that broke off before its TearDown.
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    // The list is read once, before the first removal, so removing entries does not disturb the
    // loop.
    static void Clear() {
        for (const DeviceEntry& e : ReadAddedDevices()) RemoveDevice(e.name);
    }
    // Uses EXPECT because a fatal assertion cannot leave a function that returns a value; after a
    // failure the test goes on with whatever the entry holds.
    DeviceEntry Add(const std::wstring& name) {
        DeviceEntry entry;
        EXPECT_EQ(Hex(S_OK), Hex(AddDevice(name, ModulePath(), &entry))) << Narrow(name);
        return entry;
    }
    // Built before SetUp and destroyed after TearDown, so the apartment is open during both
    // clearings.
    ScopedComApartment m_com{COINIT_APARTMENTTHREADED};
    ScopedDeviceSettings m_firstSettings;
};

TEST(DeviceNames, WhichNamesANewDeviceMayHave) {
    struct Case {
        const wchar_t* name;
        const char* problem;  // part of the reason, or null when the name is fine
    };
    // The 32 and 33 character names sit on either side of the length limit, and the lower-case
    // reserved names show that case does not matter there.
    const Case cases[] = {
        {L"Left", nullptr},
        {L"Monitor 2", nullptr},
        {L"a-b_C 9", nullptr},
        {L"x", nullptr},
        {L"12345678901234567890123456789012", nullptr},  // 32 characters
        {L"", "cannot be empty"},
        {L"123456789012345678901234567890123", "at most 32 characters"},
        {L"left\\right", "only letters"},
        {L"a/b", "only letters"},
        {L"what?", "only letters"},
        {L"tab\there", "only letters"},
        {L"dot.ini", "only letters"},
        {L"caf\u00e9", "only letters"},
        {L" padded", "start or end with a space"},
        {L"padded ", "start or end with a space"},
        {L"NUL", "reserved"},
        {L"com1", "reserved"},
        {L"desktop", "reserved"},
    };
    for (const Case& c : cases) {
        const std::string problem = Narrow(DeviceNameProblem(c.name));
        SCOPED_TRACE(Narrow(c.name));
        if (!c.problem) {
            EXPECT_EQ(problem, "");
        } else {
            // Only a part of the reason is compared, so the rest of its wording may change.
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        }
    }
}

TEST_F(AddedDevices, AddRegistersItsOwnClassCategoryEntryAndKeys) {
    const DeviceEntry left = Add(L"Left");
    const DeviceEntry right = Add(L"Right Half");
    EXPECT_FALSE(IsEqualCLSID(left.clsid, right.clsid));
    for (const DeviceEntry* e : {&left, &right}) {
        SCOPED_TRACE(Narrow(e->name));
        // An added device must not take over the first device's class, or the two could not be
        // told apart by the factory.
        EXPECT_FALSE(IsEqualCLSID(e->clsid, CLSID_QVScreenCaptureDevice));
        EXPECT_EQ(Narrow(e->friendlyName), "QVScreenCapture " + Narrow(e->name));
        EXPECT_EQ(Narrow(e->settingsKey), "Software\\QVScreenCapture\\Devices\\" + Narrow(e->name));
        EXPECT_EQ(Narrow(ServerOf(e->clsid)), Narrow(ModulePath()));
        EXPECT_EQ(Narrow(ReadClassesText(L"CLSID\\" + GuidText(e->clsid) + L"\\InprocServer32",
                                         L"ThreadingModel")),
                  "Both");
        const std::wstring instance = CategoryEntry(e->clsid);
        EXPECT_EQ(Narrow(ReadClassesText(instance, L"FriendlyName")), Narrow(e->friendlyName));
        EXPECT_EQ(Narrow(ReadClassesText(instance, L"CLSID")), Narrow(GuidText(e->clsid)));
        EXPECT_EQ(Narrow(ReadClassesText(instance, L"DevicePath")), Narrow(e->devicePath));
        DeviceEntry found;
        ASSERT_TRUE(FindAddedDevice(e->clsid, &found));
        EXPECT_EQ(found.name, e->name);
    }
    // In name order, found by name in any case.
    const std::vector<DeviceEntry> all = ReadAddedDevices();
    // Fatal, since the next line needs an element to read.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(Narrow(all[0].name), "Left");
    DeviceEntry byName;
    EXPECT_TRUE(FindAddedDeviceByName(L"right half", &byName));
    EXPECT_TRUE(IsEqualCLSID(byName.clsid, right.clsid));

    // Removal ignores case too: LEFT removes the device added as Left.
    ASSERT_EQ(Hex(S_OK), Hex(RemoveDevice(L"LEFT")));
    EXPECT_EQ(ReadClassesText(CategoryEntry(left.clsid), L"FriendlyName"), L"<none>");
    EXPECT_EQ(ServerOf(left.clsid), L"<none>");
    EXPECT_FALSE(FindAddedDevice(left.clsid, nullptr));
    EXPECT_TRUE(FindAddedDevice(right.clsid, nullptr)) << "the other device stays";
}

TEST_F(AddedDevices, BadNamesAndDuplicatesAddNothing) {
    Add(L"Left");
    // The name differs from the existing one only in case and still counts as a duplicate.
    EXPECT_EQ(Hex(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)),
              Hex(AddDevice(L"left", ModulePath(), nullptr)));
    for (const wchar_t* bad : {L"", L"a\\b", L"Desktop", L"NUL"}) {
        EXPECT_EQ(Hex(E_INVALIDARG), Hex(AddDevice(bad, ModulePath(), nullptr))) << Narrow(bad);
    }
    EXPECT_EQ(Hex(E_INVALIDARG), Hex(AddDevice(L"Other", L"", nullptr)));
    // Only the Left added at the start remains, so none of the refused calls left an entry behind.
    EXPECT_EQ(ReadAddedDevices().size(), 1u);
    EXPECT_EQ(Hex(HRESULT_FROM_WIN32(ERROR_NOT_FOUND)), Hex(RemoveDevice(L"Other")));
}

// Each device reads its own key: a table of settings, each device created
// through the module's factory by its class, and no device sees another's.
TEST_F(AddedDevices, EachDeviceRunsWithItsOwnSettings) {
    CaptureModule module;
    ASSERT_TRUE(module.Loaded());
    struct Case {
        DeviceEntry entry;
        DWORD width, height, fps;
    };
    std::vector<Case> cases = {
        {FirstDeviceEntry(), 640, 360, 25},
        {Add(L"Left"), 320, 180, 10},
        {Add(L"Right"), 1280, 720, 50},
    };
    auto store = [](const Case& c) {
        SetSetting(c.entry.settingsKey, L"Width", c.width);
        SetSetting(c.entry.settingsKey, L"Height", c.height);
        SetSetting(c.entry.settingsKey, L"FrameRate", c.fps);
    };
    // A fatal assertion in here leaves only the lambda, so the remaining cases are still checked.
    // Each call creates a new device.
    auto check = [&](const Case& c) {
        SCOPED_TRACE(Narrow(c.entry.friendlyName));
        DevicePin device;
        ASSERT_EQ(Hex(S_OK), Hex(device.Create(module, c.entry.clsid)));
        CLSID clsid = {};
        ComPtr<IPersist> persist;
        ASSERT_EQ(Hex(S_OK), Hex(device.filter.As(&persist)));
        ASSERT_EQ(Hex(S_OK), Hex(persist->GetClassID(&clsid)));
        EXPECT_EQ(Narrow(GuidText(clsid)), Narrow(GuidText(c.entry.clsid)));
        AM_MEDIA_TYPE* type = nullptr;
        ASSERT_EQ(Hex(S_OK), Hex(device.config->GetFormat(&type)));
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
        EXPECT_EQ(vih->bmiHeader.biWidth, static_cast<LONG>(c.width));
        EXPECT_EQ(vih->bmiHeader.biHeight, static_cast<LONG>(c.height));
        // Frame time is in 100 ns units: 25 fps gives 10000000 / 25 = 400000, and 50 fps gives
        // 200000.
        EXPECT_EQ(vih->AvgTimePerFrame, 10000000 / static_cast<LONGLONG>(c.fps));
        // The caller owns the returned type; the format block goes first because its pointer lives
        // in the structure freed next.
        CoTaskMemFree(type->pbFormat);
        CoTaskMemFree(type);
    };
    // Everything is stored before any device is created: if devices shared a key, all would show
    // the last values written, 1280 by 720 at 50.
    for (const Case& c : cases) store(c);
    for (const Case& c : cases) check(c);
    // A change to one device leaves the others as they were.
    cases[1].width = 800;
    // The frame rate stays at 10, so the second check also shows that a changed size leaves it
    // alone.
    cases[1].height = 450;
    store(cases[1]);
    for (const Case& c : cases) check(c);

    // A class that is no device of the list is refused.
    DevicePin none;
    EXPECT_EQ(Hex(CLASS_E_CLASSNOTAVAILABLE),
              Hex(none.Create(module, CLSID_VideoInputDeviceCategory)));
}

TEST_F(AddedDevices, RegistrationTakesAddedDevicesAlongAndUnregistrationRemovesThemAll) {
    CaptureModule module;
    ASSERT_TRUE(module.Loaded());
    using Entry = HRESULT(STDAPICALLTYPE*)();
    auto reg = reinterpret_cast<Entry>(
        reinterpret_cast<void*>(GetProcAddress(module.Handle(), "DllRegisterServer")));
    auto unreg = reinterpret_cast<Entry>(
        reinterpret_cast<void*>(GetProcAddress(module.Handle(), "DllUnregisterServer")));
    ASSERT_TRUE(reg && unreg);
    // Noted before anything changes, so the end of the test can put the first device's
    // registration back.
    const bool wasRegistered = ServerOf(CLSID_QVScreenCaptureDevice) != L"<none>";

    // A device added while the module lay elsewhere moves with the module.
    DeviceEntry moved;
    ASSERT_EQ(Hex(S_OK), Hex(AddDevice(L"Moved", L"C:\\old\\QVScreenCapture.ax", &moved)));
    const DeviceEntry other = Add(L"Other");
    ASSERT_EQ(Hex(S_OK), Hex(reg()));
    EXPECT_EQ(Narrow(ServerOf(moved.clsid)), Narrow(ModulePath()));
    EXPECT_EQ(Narrow(ReadClassesText(CategoryEntry(moved.clsid), L"FriendlyName")),
              "QVScreenCapture Moved");

    // Gives the device a setting of its own, to be looked for after unregistration.
    SetSetting(other.settingsKey, L"FrameRate", 12);
    ASSERT_EQ(Hex(S_OK), Hex(unreg()));
    EXPECT_TRUE(ReadAddedDevices().empty());
    // The cast gives both pointers the same const type, which the braced list needs to deduce its
    // element type.
    for (const DeviceEntry* e : {static_cast<const DeviceEntry*>(&moved), &other}) {
        EXPECT_EQ(ServerOf(e->clsid), L"<none>") << Narrow(e->name);
        EXPECT_EQ(ReadClassesText(CategoryEntry(e->clsid), L"FriendlyName"), L"<none>");
    }
    EXPECT_EQ(ServerOf(CLSID_QVScreenCaptureDevice), L"<none>");
    // Users' settings are theirs: unregistration leaves them.
    DWORD fps = 0, bytes = sizeof(fps);
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, other.settingsKey.c_str(), L"FrameRate",
                           RRF_RT_REG_DWORD, nullptr, &fps, &bytes),
              ERROR_SUCCESS);
    // TearDown would not reach this key, as the device is no longer in the list it walks, so the
    // test removes it here.
    RegDeleteTreeW(HKEY_CURRENT_USER, other.settingsKey.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, other.settingsKey.c_str());
    // A second unregistration in a row must succeed as well.
    EXPECT_EQ(Hex(S_OK), Hex(unreg())) << "nothing left to remove";
    if (wasRegistered) {
        EXPECT_EQ(Hex(S_OK), Hex(reg()));
    }
}

}  // namespace
