// What a host of either bitness relies on: the module matches the process, its
// entry points resolve by their plain names, and the 64-bit and 32-bit modules
// register side by side, each in its own registry view, without touching the
// other.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "QVScreenCapture.h"
#include "common/unique_resource.h"
#include "log_levels.h"
#include "test_paths.h"

namespace {

constexpr bool kIs64Bit = sizeof(void*) == 8;

std::wstring Lower(std::wstring text) {
    if (!text.empty()) CharLowerBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

TEST(ModuleBitness, ModuleMatchesTheProcess) {
    UniqueModule module(LoadLibraryW(ModulePath().c_str()));
    ASSERT_TRUE(module) << "LoadLibraryW failed: " << GetLastError();
    const auto* base = reinterpret_cast<const BYTE*>(module.get());
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    EXPECT_EQ(nt->FileHeader.Machine,
              kIs64Bit ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386);
}

// 32-bit stdcall names are decorated (_Name@bytes) unless the module's export
// table says otherwise; hosts look the entry points up by their plain names.
TEST(ModuleBitness, EntryPointsResolveByPlainNameOnly) {
    struct Export {
        const char* name;
        int argumentBytes;
    } exports[] = {
        {"DllGetClassObject", 12},  {"DllCanUnloadNow", 0}, {"DllRegisterServer", 0},
        {"DllUnregisterServer", 0}, {"QVSetHost", 8},
    };
    UniqueModule module(LoadLibraryW(ModulePath().c_str()));
    ASSERT_TRUE(module) << "LoadLibraryW failed: " << GetLastError();
    for (const Export& e : exports) {
        EXPECT_NE(GetProcAddress(module.get(), e.name), nullptr) << e.name;
        const std::string suffix = "@" + std::to_string(e.argumentBytes);
        for (const std::string& decorated : {e.name + suffix, "_" + (e.name + suffix)}) {
            EXPECT_EQ(GetProcAddress(module.get(), decorated.c_str()), nullptr)
                << "also exported as " << decorated;
        }
    }
}

// ---------------------------------------------------------------------------------
// Both modules registered with regsvr32 of their own bitness.

std::wstring GuidText(REFGUID guid) {
    wchar_t text[39] = {};
    StringFromGUID2(guid, text, 39);
    return text;
}

// The mapper's default category, where the filter's entry is kept.
const CLSID kLegacyFilterCategory = {
    0x083863f1, 0x70de, 0x11d0, {0xbd, 0x40, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86}};

const std::wstring kClassKey = L"CLSID\\" + GuidText(CLSID_QVScreenCapture);
const std::wstring kMapperKey = L"CLSID\\" + GuidText(kLegacyFilterCategory) + L"\\Instance\\" +
                                GuidText(CLSID_QVScreenCapture);

REGSAM ViewFlag(bool sixtyFour) {
    return sixtyFour ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

// The module path registered for the filter in one view, or "" when there is
// none.
std::wstring RegisteredServer(bool sixtyFour) {
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (kClassKey + L"\\InprocServer32").c_str(), 0,
                      KEY_READ | ViewFlag(sixtyFour), key.put()) != ERROR_SUCCESS) {
        return L"";
    }
    wchar_t data[MAX_PATH + 1] = {};
    DWORD size = sizeof(data) - sizeof(wchar_t);
    if (RegQueryValueExW(key.get(), nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(data),
                         &size) != ERROR_SUCCESS) {
        return L"<no value>";
    }
    return data;
}

bool MapperListed(bool sixtyFour) {
    UniqueRegKey key;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, kMapperKey.c_str(), 0, KEY_READ | ViewFlag(sixtyFour),
                         key.put()) == ERROR_SUCCESS;
}

void ForceRemove(bool sixtyFour) {
    for (const std::wstring& path : {kClassKey, kMapperKey}) {
        const size_t slash = path.find_last_of(L'\\');
        UniqueRegKey parent;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.substr(0, slash).c_str(), 0,
                          KEY_ALL_ACCESS | ViewFlag(sixtyFour), parent.put()) == ERROR_SUCCESS) {
            RegDeleteTreeW(parent.get(), path.substr(slash + 1).c_str());
        }
    }
}

// regsvr32 of the given bitness: a 32-bit process reaches the 64-bit system
// folder only through "sysnative".
std::wstring Regsvr32(bool sixtyFour) {
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    const wchar_t* folder = kIs64Bit ? (sixtyFour ? L"system32" : L"syswow64")
                                     : (sixtyFour ? L"sysnative" : L"system32");
    return std::wstring(windows) + L"\\" + folder + L"\\regsvr32.exe";
}

// Exit code of the program, or a negative number when it did not run or end.
long RunProgram(std::wstring commandLine) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return -static_cast<long>(GetLastError());
    }
    UniqueHandle processHandle(process.hProcess);
    UniqueHandle threadHandle(process.hThread);
    if (WaitForSingleObject(processHandle.get(), 120000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(processHandle.get(), &code);
    return static_cast<long>(code);
}

struct SideBySideCase {
    const char* name;
    bool unregisterSixtyFour;  // which of the two is unregistered again
};

class SideBySideRegistration : public ::testing::TestWithParam<SideBySideCase> {
protected:
    void SetUp() override {
        m_modules[kIs64Bit] = FullPath(ModulePath());
        // The other build's folder, beside this one: bin/ holds the 64-bit
        // programs, bin32/ the 32-bit ones.
        m_modules[!kIs64Bit] = FullPath(PathBesideTest(kIs64Bit ? L"..\\bin32\\QVScreenCapture.ax"
                                                                : L"..\\bin\\QVScreenCapture.ax"));
        if (GetFileAttributesW(m_modules[!kIs64Bit].c_str()) == INVALID_FILE_ATTRIBUTES) {
            GTEST_SKIP() << "no module of the other bitness at " << Narrow(m_modules[!kIs64Bit]);
        }
        for (bool sixtyFour : {false, true}) {
            ASSERT_EQ(RegisteredServer(sixtyFour), L"")
                << "an earlier test left the filter registered";
        }
    }
    void TearDown() override {
        for (bool sixtyFour : {false, true}) {
            RunProgram(Command(sixtyFour, L"/s /u"));
            ForceRemove(sixtyFour);
        }
    }
    std::wstring Command(bool sixtyFour, const wchar_t* switches) const {
        return L"\"" + Regsvr32(sixtyFour) + L"\" " + switches + L" \"" + m_modules[sixtyFour] +
               L"\"";
    }
    static std::wstring FullPath(const std::wstring& path) {
        wchar_t full[MAX_PATH] = {};
        DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
        return n > 0 && n < MAX_PATH ? std::wstring(full, n) : path;
    }

    std::wstring m_modules[2];  // [0]: 32-bit, [1]: 64-bit
};

TEST_P(SideBySideRegistration, UnregisteringOneLeavesTheOther) {
    for (bool sixtyFour : {false, true}) {
        ASSERT_EQ(RunProgram(Command(sixtyFour, L"/s")), 0) << Narrow(Command(sixtyFour, L"/s"));
    }
    for (bool sixtyFour : {false, true}) {
        EXPECT_EQ(Lower(RegisteredServer(sixtyFour)), Lower(m_modules[sixtyFour]))
            << (sixtyFour ? "64" : "32") << "-bit view: each view names the module of its bitness";
        EXPECT_TRUE(MapperListed(sixtyFour)) << (sixtyFour ? "64" : "32") << "-bit view";
    }

    const bool removed = GetParam().unregisterSixtyFour;
    ASSERT_EQ(RunProgram(Command(removed, L"/s /u")), 0) << Narrow(Command(removed, L"/s /u"));
    EXPECT_EQ(RegisteredServer(removed), L"");
    EXPECT_FALSE(MapperListed(removed));
    EXPECT_EQ(Lower(RegisteredServer(!removed)), Lower(m_modules[!removed]))
        << "the other view is untouched";
    EXPECT_TRUE(MapperListed(!removed)) << "the other view keeps its mapper entry";
}

INSTANTIATE_TEST_SUITE_P(, SideBySideRegistration,
                         ::testing::Values(SideBySideCase{"Unregister64", true},
                                           SideBySideCase{"Unregister32", false}),
                         [](const ::testing::TestParamInfo<SideBySideCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
