// Reference counting and QueryInterface for plain COM objects (tools, tests,
// small helpers): list the interfaces, implement their methods, nothing else.
// mingw-w64 has no WRL RuntimeClass. Never hands out an interface it was not
// told about.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <atomic>
#include <new>
#include <utility>

// The interfaces an interface derives from (besides IUnknown), so that an object
// listing IBaseFilter also answers IMediaFilter and IPersist.
template <typename I>
struct ComParents {
    static bool Matches(REFIID) { return false; }
};
template <>
struct ComParents<IMediaFilter> {
    static bool Matches(REFIID riid) { return IsEqualIID(riid, __uuidof(IPersist)); }
};
template <>
struct ComParents<IBaseFilter> {
    static bool Matches(REFIID riid) {
        return IsEqualIID(riid, __uuidof(IMediaFilter)) || IsEqualIID(riid, __uuidof(IPersist));
    }
};
template <>
struct ComParents<IPersistStream> {
    static bool Matches(REFIID riid) { return IsEqualIID(riid, __uuidof(IPersist)); }
};
template <>
struct ComParents<IStream> {
    static bool Matches(REFIID riid) { return IsEqualIID(riid, __uuidof(ISequentialStream)); }
};
template <>
struct ComParents<IFileSinkFilter2> {
    static bool Matches(REFIID riid) { return IsEqualIID(riid, __uuidof(IFileSinkFilter)); }
};

template <typename First, typename... Rest>
class ComObject : public First, public Rest... {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *out = static_cast<IUnknown*>(static_cast<First*>(this));
        } else if (!Find<First, Rest...>(riid, out)) {
            *out = QueryOther(riid);
        }
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    // An interface not in the list (one served by a member object, say); not
    // AddRef'ed here: QueryInterface does that.
    virtual void* QueryOther(REFIID) { return nullptr; }

private:
    template <typename I, typename... More>
    bool Find(REFIID riid, void** out) {
        if (IsEqualIID(riid, __uuidof(I)) || ComParents<I>::Matches(riid)) {
            *out = static_cast<I*>(this);
            return true;
        }
        if constexpr (sizeof...(More) > 0) return Find<More...>(riid, out);
        return false;
    }

    std::atomic<ULONG> m_refs{1};
};

// Creates a ComObject-derived T holding the one first reference; empty when out
// of memory. Not through ComPtr::Attach: mingw-w64's adds a reference.
template <typename T, typename... Args>
Microsoft::WRL::ComPtr<T> MakeComObject(Args&&... args) {
    Microsoft::WRL::ComPtr<T> object;
    *object.GetAddressOf() = new (std::nothrow) T(std::forward<Args>(args)...);
    return object;
}
