// One owner type for every kind of Windows handle the code takes: a traits class
// says what "none" is and how to give the handle back. Never frees a handle twice
// and never frees one it was not given.
#pragma once

#include <windows.h>

#include <utility>

template <typename Traits>
class UniqueResource {
public:
    using Handle = typename Traits::Handle;

    UniqueResource() = default;
    explicit UniqueResource(Handle handle) : m_handle(handle) {}
    ~UniqueResource() { reset(); }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : m_handle(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    Handle get() const { return m_handle; }
    bool valid() const { return !Traits::IsNone(m_handle); }
    explicit operator bool() const { return valid(); }
    Handle release() { return std::exchange(m_handle, Traits::None()); }
    void reset(Handle handle = Traits::None()) {
        const Handle old = std::exchange(m_handle, handle);
        if (!Traits::IsNone(old)) Traits::Free(old);
    }
    // For APIs that return a handle through an out-parameter; frees the old one.
    Handle* put() {
        reset();
        return &m_handle;
    }

private:
    Handle m_handle = Traits::None();
};

namespace unique_resource_traits {

template <typename H, BOOL(WINAPI* FreeFn)(H)>
struct NullIsNone {
    using Handle = H;
    static Handle None() { return nullptr; }
    static bool IsNone(Handle h) { return h == nullptr; }
    static void Free(Handle h) { FreeFn(h); }
};

// CreateFile answers INVALID_HANDLE_VALUE, not null, for a failure.
struct FileHandle {
    using Handle = HANDLE;
    static Handle None() { return INVALID_HANDLE_VALUE; }
    static bool IsNone(Handle h) { return h == INVALID_HANDLE_VALUE || h == nullptr; }
    static void Free(Handle h) { CloseHandle(h); }
};

struct RegKey {
    using Handle = HKEY;
    static Handle None() { return nullptr; }
    static bool IsNone(Handle h) { return h == nullptr; }
    static void Free(Handle h) { RegCloseKey(h); }
};

template <typename H>
struct GdiObject {
    using Handle = H;
    static Handle None() { return nullptr; }
    static bool IsNone(Handle h) { return h == nullptr; }
    static void Free(Handle h) { DeleteObject(h); }
};

// A DC of the whole screen, from GetDC(nullptr).
struct ScreenDC {
    using Handle = HDC;
    static Handle None() { return nullptr; }
    static bool IsNone(Handle h) { return h == nullptr; }
    static void Free(Handle h) { ReleaseDC(nullptr, h); }
};

}  // namespace unique_resource_traits

// Kernel objects: events, threads, processes, mappings.
using UniqueHandle = UniqueResource<unique_resource_traits::NullIsNone<HANDLE, CloseHandle>>;
using UniqueFile = UniqueResource<unique_resource_traits::FileHandle>;
using UniqueRegKey = UniqueResource<unique_resource_traits::RegKey>;
// A memory DC from CreateCompatibleDC.
using UniqueDC = UniqueResource<unique_resource_traits::NullIsNone<HDC, DeleteDC>>;
using UniqueScreenDC = UniqueResource<unique_resource_traits::ScreenDC>;
using UniqueBitmap = UniqueResource<unique_resource_traits::GdiObject<HBITMAP>>;
using UniqueGdiObject = UniqueResource<unique_resource_traits::GdiObject<HGDIOBJ>>;
using UniqueIcon = UniqueResource<unique_resource_traits::NullIsNone<HICON, DestroyIcon>>;
using UniqueModule = UniqueResource<unique_resource_traits::NullIsNone<HMODULE, FreeLibrary>>;

// Selects an object into a DC and puts the previous one back on scope exit, so
// the object can be deleted afterwards.
class ScopedSelectObject {
public:
    ScopedSelectObject(HDC dc, HGDIOBJ object) : m_dc(dc), m_previous(SelectObject(dc, object)) {}
    ~ScopedSelectObject() {
        if (Selected()) SelectObject(m_dc, m_previous);
    }
    ScopedSelectObject(const ScopedSelectObject&) = delete;
    ScopedSelectObject& operator=(const ScopedSelectObject&) = delete;
    bool Selected() const { return m_previous && m_previous != HGDI_ERROR; }

private:
    HDC m_dc;  // borrowed from the caller
    HGDIOBJ m_previous;
};
