// The capture device's registration: the module's second class, in the video
// capture category where clients look, with the name, class and description they
// read, and its property page's class beside it; removed again by
// unregistration, with the filter's own entries untouched.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>
#include <ocidl.h>
#include <wrl/client.h>

#include <string>

#include "QVScreenCapture.h"
#include "baseclasses/class_factory.h"
#include "capture_module.h"
#include "common/com_apartment.h"
#include "device/device_identity.h"
#include "log_levels.h"

namespace {

// Gives a GUID in its registry form, braces included. That form is 38 characters (32 hex digits, 4
// hyphens, 2 braces), so 39 is the smallest buffer that also holds the terminator; with less,
// StringFromGUID2 writes nothing and the text would stay empty.
std::wstring GuidText(REFGUID guid) {
    wchar_t text[39] = {};
    StringFromGUID2(guid, text, 39);
    return text;
}

// Path under HKEY_CLASSES_ROOT of a class's entry in a filter category, ready for Read.
std::wstring Instance(REFCLSID category, REFCLSID clsid) {
    return L"CLSID\\" + GuidText(category) + L"\\Instance\\" + GuidText(clsid);
}

// The legacy filter category, where the filter itself stays.
const CLSID kLegacyFilterCategory = {
    0x083863f1, 0x70de, 0x11d0, {0xbd, 0x40, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86}};

std::wstring Read(const std::wstring& key, const wchar_t* value) {
    wchar_t data[512] = {};
    DWORD bytes = sizeof(data) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), value, RRF_RT_REG_SZ, nullptr, data, &bytes) !=
        ERROR_SUCCESS)
        return L"<none>";
    return data;
}

TEST(DeviceRegistration, TheSecondTemplateIsTheDeviceWithoutALegacyRecord) {
    ASSERT_EQ(g_cTemplates, 4);
    // Templates are found by position, so the count is asserted first: reordering or shortening
    // the table must fail here and not read the wrong entry.
    const CFactoryTemplate& device = g_Templates[1];
    ASSERT_NE(device.m_ClsID, nullptr);
    EXPECT_EQ(Narrow(GuidText(*device.m_ClsID)), Narrow(GuidText(CLSID_QVScreenCaptureDevice)));
    EXPECT_STREQ(device.m_Name, kDeviceFriendlyName);
    // It registers in the video-capture category itself, never in the legacy one.
    EXPECT_EQ(device.m_pAMovieSetup_Filter, nullptr);
    EXPECT_NE(Narrow(GuidText(CLSID_QVScreenCaptureDevice)),
              Narrow(GuidText(CLSID_QVScreenCapture)));
}

TEST(DeviceRegistration, TheThirdTemplateIsThePropertyPageAsAComClassOnly) {
    ASSERT_EQ(g_cTemplates, 4);
    const CFactoryTemplate& page = g_Templates[2];
    ASSERT_NE(page.m_ClsID, nullptr);
    EXPECT_EQ(Narrow(GuidText(*page.m_ClsID)), Narrow(GuidText(CLSID_QVDevicePropertyPage)));
    EXPECT_STREQ(page.m_Name, kDevicePropertyPageName);
    EXPECT_EQ(page.m_pAMovieSetup_Filter, nullptr);
}

TEST(DeviceRegistration, RegisterAddsTheCategoryEntryAndUnregisterRemovesIt) {
    ScopedComApartment com;
    CaptureModule module;
    ASSERT_TRUE(module.Loaded());
    using Entry = HRESULT(STDAPICALLTYPE*)();
    // The cast goes through void* because compilers may warn about a direct cast between function
    // pointer types of different signatures.
    auto reg = reinterpret_cast<Entry>(
        reinterpret_cast<void*>(GetProcAddress(module.Handle(), "DllRegisterServer")));
    auto unreg = reinterpret_cast<Entry>(
        reinterpret_cast<void*>(GetProcAddress(module.Handle(), "DllUnregisterServer")));
    ASSERT_TRUE(reg && unreg);
    const std::wstring device =
        Instance(CLSID_VideoInputDeviceCategory, CLSID_QVScreenCaptureDevice);
    const std::wstring filter = Instance(kLegacyFilterCategory, CLSID_QVScreenCapture);
    const std::wstring page = L"CLSID\\" + GuidText(CLSID_QVDevicePropertyPage);
    // Taken before the first registration, since afterwards the answer would always be yes; the
    // end of the test uses it to put the machine back.
    const bool wasRegistered = Read(device, L"FriendlyName") != L"<none>";

    // Twice: a second registration replaces the first.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(reg(), S_OK) << round;
        EXPECT_EQ(Narrow(Read(device, L"FriendlyName")), Narrow(kDeviceFriendlyName));
        EXPECT_EQ(Narrow(Read(device, L"CLSID")), Narrow(GuidText(CLSID_QVScreenCaptureDevice)));
        EXPECT_EQ(Narrow(Read(device, L"Description")), Narrow(kDeviceDescription));
        EXPECT_NE(
            Read(L"CLSID\\" + GuidText(CLSID_QVScreenCaptureDevice) + L"\\InprocServer32", nullptr),
            L"<none>");
        // The page's class, which property frames create by CoCreateInstance.
        EXPECT_EQ(Narrow(Read(page, nullptr)), Narrow(kDevicePropertyPageName));
        EXPECT_NE(Read(page + L"\\InprocServer32", nullptr), L"<none>");
        // Creating the page goes through the class entry just written, so it shows that the path
        // stored there really loads a server, which reading the value alone would not.
        Microsoft::WRL::ComPtr<IPropertyPage> created;
        EXPECT_EQ(CoCreateInstance(CLSID_QVDevicePropertyPage, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&created)),
                  S_OK);
        // Released within the round, so that no page object is still held when the class is
        // registered again or removed.
        created.Reset();
        // The filter keeps its own registration, and only that.
        EXPECT_EQ(Narrow(Read(filter, L"FriendlyName")), Narrow(QV_FILTER_NAME));
        // The filter must not show up in the capture category, where only the device belongs.
        EXPECT_EQ(
            Read(Instance(CLSID_VideoInputDeviceCategory, CLSID_QVScreenCapture), L"FriendlyName"),
            L"<none>");
    }
    ASSERT_EQ(unreg(), S_OK);
    EXPECT_EQ(Read(device, L"FriendlyName"), L"<none>");
    EXPECT_EQ(
        Read(L"CLSID\\" + GuidText(CLSID_QVScreenCaptureDevice) + L"\\InprocServer32", nullptr),
        L"<none>");
    // Unregistering works on the module as a whole: the filter's entry goes together with the
    // device's and the page's.
    EXPECT_EQ(Read(filter, L"FriendlyName"), L"<none>");
    EXPECT_EQ(Read(page + L"\\InprocServer32", nullptr), L"<none>");
    EXPECT_EQ(Read(page, nullptr), L"<none>");
    EXPECT_EQ(unreg(), S_OK) << "nothing left to remove";
    // Registers again where the device was registered before the test, which has just removed
    // those entries.
    if (wasRegistered) {
        EXPECT_EQ(reg(), S_OK);
    }
}

}  // namespace
