// Ownership of AM_MEDIA_TYPE values handed across COM boundaries: the contents
// (format block in task memory, pUnk) and, for ScopedMediaType, the task-memory
// record itself. Never frees a block twice.
#pragma once

#include <windows.h>
#include <dshow.h>

// Frees a media type's format block and releases its pUnk; the record remains.
inline void FreeMediaTypeContents(AM_MEDIA_TYPE& mt) {
    if (mt.cbFormat != 0 || mt.pbFormat) CoTaskMemFree(mt.pbFormat);
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

// An AM_MEDIA_TYPE* from CoTaskMemAlloc, as GetFormat, GetStreamCaps and the
// media-type enumerators hand out; freed whole on scope exit.
class ScopedMediaType {
public:
    ScopedMediaType() = default;
    explicit ScopedMediaType(AM_MEDIA_TYPE* mt) : m_mt(mt) {}
    ~ScopedMediaType() { reset(); }
    ScopedMediaType(const ScopedMediaType&) = delete;
    ScopedMediaType& operator=(const ScopedMediaType&) = delete;
    ScopedMediaType(ScopedMediaType&& other) noexcept : m_mt(other.release()) {}
    ScopedMediaType& operator=(ScopedMediaType&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    AM_MEDIA_TYPE* get() const { return m_mt; }
    AM_MEDIA_TYPE* operator->() const { return m_mt; }
    AM_MEDIA_TYPE& operator*() const { return *m_mt; }
    explicit operator bool() const { return m_mt != nullptr; }
    AM_MEDIA_TYPE* release() {
        AM_MEDIA_TYPE* mt = m_mt;
        m_mt = nullptr;
        return mt;
    }
    void reset(AM_MEDIA_TYPE* mt = nullptr) {
        if (m_mt && m_mt != mt) {
            FreeMediaTypeContents(*m_mt);
            CoTaskMemFree(m_mt);
        }
        m_mt = mt;
    }
    AM_MEDIA_TYPE** put() {
        reset();
        return &m_mt;
    }

private:
    AM_MEDIA_TYPE* m_mt = nullptr;
};

// An AM_MEDIA_TYPE record owned by value (a connection type, a copy), whose
// contents are freed on scope exit.
class ScopedMediaTypeValue {
public:
    ScopedMediaTypeValue() = default;
    ~ScopedMediaTypeValue() { FreeMediaTypeContents(m_mt); }
    ScopedMediaTypeValue(const ScopedMediaTypeValue&) = delete;
    ScopedMediaTypeValue& operator=(const ScopedMediaTypeValue&) = delete;
    AM_MEDIA_TYPE* get() { return &m_mt; }
    AM_MEDIA_TYPE& operator*() { return m_mt; }
    AM_MEDIA_TYPE* operator->() { return &m_mt; }

private:
    AM_MEDIA_TYPE m_mt = {};
};
