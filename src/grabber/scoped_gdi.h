// Scoped owners of the GDI and DirectDraw resources a frame read-back takes, so that
// every early return gives back what it took. Never outlive the objects they borrow.
#pragma once

#include <windows.h>

#include <ddraw.h>

// A memory device context, deleted with DeleteDC.
class ScopedDC {
public:
    explicit ScopedDC(HDC dc) : m_dc(dc) {}
    ~ScopedDC() {
        if (m_dc) DeleteDC(m_dc);
    }
    ScopedDC(const ScopedDC&) = delete;
    ScopedDC& operator=(const ScopedDC&) = delete;
    HDC Get() const { return m_dc; }
    explicit operator bool() const { return m_dc != nullptr; }

private:
    HDC m_dc;
};

// A GDI object (a DIB section here), deleted with DeleteObject.
class ScopedGdiObject {
public:
    explicit ScopedGdiObject(HGDIOBJ object) : m_object(object) {}
    ~ScopedGdiObject() {
        if (m_object) DeleteObject(m_object);
    }
    ScopedGdiObject(const ScopedGdiObject&) = delete;
    ScopedGdiObject& operator=(const ScopedGdiObject&) = delete;
    HGDIOBJ Get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    HGDIOBJ m_object;
};

// Selects an object into a DC and puts the previous one back, so the object can be
// deleted afterwards.
class ScopedSelectObject {
public:
    ScopedSelectObject(HDC dc, HGDIOBJ object) : m_dc(dc), m_previous(SelectObject(dc, object)) {}
    ~ScopedSelectObject() {
        if (m_previous && m_previous != HGDI_ERROR) SelectObject(m_dc, m_previous);
    }
    ScopedSelectObject(const ScopedSelectObject&) = delete;
    ScopedSelectObject& operator=(const ScopedSelectObject&) = delete;
    bool Selected() const { return m_previous && m_previous != HGDI_ERROR; }

private:
    HDC m_dc;
    HGDIOBJ m_previous;
};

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
