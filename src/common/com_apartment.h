// A COM apartment for the scope of a thread's work. Uninitialises only what its
// own CoInitializeEx call initialised.
#pragma once

#include <windows.h>
#include <objbase.h>

class ScopedComApartment {
public:
    explicit ScopedComApartment(DWORD model = COINIT_MULTITHREADED)
        : m_result(CoInitializeEx(nullptr, model)) {}
    ~ScopedComApartment() {
        if (SUCCEEDED(m_result)) CoUninitialize();
    }
    ScopedComApartment(const ScopedComApartment&) = delete;
    ScopedComApartment& operator=(const ScopedComApartment&) = delete;

    // S_OK or S_FALSE when the thread is in the apartment; RPC_E_CHANGED_MODE
    // when it was already in another one (COM still usable, not ours to end).
    HRESULT result() const { return m_result; }
    bool ok() const { return SUCCEEDED(m_result); }

private:
    HRESULT m_result;
};
