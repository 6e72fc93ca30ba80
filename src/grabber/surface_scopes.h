// Scoped access to a DirectDraw surface: its device context and a locked rectangle,
// given back on scope exit. They hold no handle of their own kind (the surface gives
// both back), so they stay small local classes. Never outlive the surface they borrow.
#pragma once

#include <windows.h>

#include <ddraw.h>

// The device context of a DirectDraw surface, given back with ReleaseDC.
class ScopedSurfaceDC {
public:
    explicit ScopedSurfaceDC(IDirectDrawSurface* surface) : m_surface(surface) {
        if (m_surface->GetDC(&m_dc) != DD_OK) m_dc = nullptr;
    }
    ~ScopedSurfaceDC() {
        if (m_dc) m_surface->ReleaseDC(m_dc);
    }
    ScopedSurfaceDC(const ScopedSurfaceDC&) = delete;
    ScopedSurfaceDC& operator=(const ScopedSurfaceDC&) = delete;
    HDC Get() const { return m_dc; }
    explicit operator bool() const { return m_dc != nullptr; }

private:
    IDirectDrawSurface* m_surface;  // borrowed from the caller
    HDC m_dc = nullptr;
};

// A locked rectangle of a DirectDraw surface, unlocked on scope exit.
class ScopedSurfaceLock {
public:
    ScopedSurfaceLock(IDirectDrawSurface* surface, RECT* rect, DDSURFACEDESC* desc)
        : m_surface(surface), m_locked(surface->Lock(rect, desc, DDLOCK_WAIT, nullptr) == DD_OK) {}
    ~ScopedSurfaceLock() {
        if (m_locked) m_surface->Unlock(nullptr);
    }
    ScopedSurfaceLock(const ScopedSurfaceLock&) = delete;
    ScopedSurfaceLock& operator=(const ScopedSurfaceLock&) = delete;
    explicit operator bool() const { return m_locked; }

private:
    IDirectDrawSurface* m_surface;  // borrowed from the caller
    bool m_locked;
};
