#include "module_file.h"

#include <cwchar>

#include "common/unique_resource.h"

ModuleMachine ReadModuleMachine(const std::wstring& path, WORD* raw) {
    if (raw) *raw = 0;
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                0, nullptr));
    if (!file) return ModuleMachine::kMissing;
    IMAGE_DOS_HEADER dos = {};
    DWORD read = 0;
    if (!ReadFile(file.get(), &dos, sizeof(dos), &read, nullptr) || read != sizeof(dos) ||
        dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0)
        return ModuleMachine::kNotAModule;
    if (SetFilePointer(file.get(), dos.e_lfanew, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return ModuleMachine::kNotAModule;
    struct {
        DWORD signature;
        IMAGE_FILE_HEADER header;
    } pe = {};
    if (!ReadFile(file.get(), &pe, sizeof(pe), &read, nullptr) || read != sizeof(pe) ||
        pe.signature != IMAGE_NT_SIGNATURE)
        return ModuleMachine::kNotAModule;
    if (raw) *raw = pe.header.Machine;
    if (pe.header.Machine == IMAGE_FILE_MACHINE_AMD64) return ModuleMachine::kX64;
    if (pe.header.Machine == IMAGE_FILE_MACHINE_I386) return ModuleMachine::kX86;
    return ModuleMachine::kOther;
}

std::wstring ModuleMachineText(ModuleMachine machine, WORD raw) {
    switch (machine) {
        case ModuleMachine::kMissing: return L"file missing";
        case ModuleMachine::kNotAModule: return L"not a module";
        case ModuleMachine::kX86: return L"32-bit";
        case ModuleMachine::kX64: return L"64-bit";
        case ModuleMachine::kOther: break;
    }
    wchar_t text[32];
    swprintf(text, 32, L"machine 0x%04X", static_cast<unsigned>(raw));
    return text;
}

std::wstring FolderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}
