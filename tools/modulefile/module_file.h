// What a module file is built for, read from its PE header without loading it.
// A process loads only modules of its own bitness, and LoadLibrary's error for
// the others (ERROR_BAD_EXE_FORMAT) names neither the file nor the bitness.
#pragma once

#include <windows.h>

#include <string>

enum class ModuleMachine { kMissing, kNotAModule, kX86, kX64, kOther };

// The machine of the file at path; raw (when given) gets the PE header's machine
// field, 0 when there is none.
ModuleMachine ReadModuleMachine(const std::wstring& path, WORD* raw = nullptr);

// The machine this process runs as, the only one it loads modules of.
constexpr ModuleMachine OwnModuleMachine() {
    return sizeof(void*) == 8 ? ModuleMachine::kX64 : ModuleMachine::kX86;
}

// "64-bit", "32-bit", "file missing", "not a module" or "machine 0xAA64".
std::wstring ModuleMachineText(ModuleMachine machine, WORD raw = 0);

// The folder of a file path, with its last separator ("" for a bare name).
std::wstring FolderOf(const std::wstring& path);
