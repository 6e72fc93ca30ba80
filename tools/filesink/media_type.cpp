#include "media_type.h"

#include <wrl/client.h>

#include <new>

using Microsoft::WRL::ComPtr;

HRESULT CopyMediaTypeInto(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE& source) {
    if (!target) return E_POINTER;
    *target = source;
    target->pbFormat = nullptr;
    target->cbFormat = 0;
    if (source.cbFormat && source.pbFormat) {
        target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source.cbFormat));
        if (!target->pbFormat) {
            target->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        memcpy(target->pbFormat, source.pbFormat, source.cbFormat);
        target->cbFormat = source.cbFormat;
    }
    if (target->pUnk) target->pUnk->AddRef();
    return S_OK;
}

void FreeMediaTypeContents(AM_MEDIA_TYPE* type) {
    if (!type) return;
    if (type->pbFormat) CoTaskMemFree(type->pbFormat);
    type->pbFormat = nullptr;
    type->cbFormat = 0;
    if (type->pUnk) type->pUnk->Release();
    type->pUnk = nullptr;
}

AM_MEDIA_TYPE* CreateMediaTypeCopy(const AM_MEDIA_TYPE& source) {
    auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!copy) return nullptr;
    if (FAILED(CopyMediaTypeInto(copy, source))) {
        CoTaskMemFree(copy);
        return nullptr;
    }
    return copy;
}

void DeleteMediaTypeCopy(AM_MEDIA_TYPE* type) {
    if (!type) return;
    FreeMediaTypeContents(type);
    CoTaskMemFree(type);
}

namespace {

// IUnknown for an object with one interface; deleted at its last Release.
template <class Interface, const IID& kIid>
class RefCounted : public Interface {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == kIid) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_ref); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG n = InterlockedDecrement(&m_ref);
        if (n == 0) delete this;
        return n;
    }

protected:
    virtual ~RefCounted() = default;

private:
    LONG m_ref = 1;
};

class MediaTypeEnumerator : public RefCounted<IEnumMediaTypes, IID_IEnumMediaTypes> {
public:
    // Deep copies, so the enumerator outlives whoever gave it the list.
    static MediaTypeEnumerator* Create(const std::vector<AM_MEDIA_TYPE>& types) {
        auto* e = new (std::nothrow) MediaTypeEnumerator();
        if (!e) return nullptr;
        for (const AM_MEDIA_TYPE& t : types) {
            AM_MEDIA_TYPE copy = {};
            if (FAILED(CopyMediaTypeInto(&copy, t))) {
                e->Release();
                return nullptr;
            }
            e->m_types.push_back(copy);
        }
        return e;
    }

    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
        if (!types) return E_POINTER;
        if (count > 1 && !fetched) return E_INVALIDARG;
        ULONG n = 0;
        while (n < count && m_next < m_types.size()) {
            types[n] = CreateMediaTypeCopy(m_types[m_next]);
            if (!types[n]) {
                while (n > 0) DeleteMediaTypeCopy(types[--n]);
                if (fetched) *fetched = 0;
                return E_OUTOFMEMORY;
            }
            ++n;
            ++m_next;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        const size_t left = m_types.size() - m_next;
        if (count > left) {
            m_next = m_types.size();
            return S_FALSE;
        }
        m_next += count;
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        m_next = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumMediaTypes** out) override {
        if (!out) return E_POINTER;
        auto* clone = Create(m_types);
        *out = clone;
        if (!clone) return E_OUTOFMEMORY;
        clone->m_next = m_next;
        return S_OK;
    }

private:
    MediaTypeEnumerator() = default;
    virtual ~MediaTypeEnumerator() {
        for (AM_MEDIA_TYPE& t : m_types) FreeMediaTypeContents(&t);
    }
    std::vector<AM_MEDIA_TYPE> m_types;  // owned copies
    size_t m_next = 0;
};

class PinEnumerator : public RefCounted<IEnumPins, IID_IEnumPins> {
public:
    explicit PinEnumerator(IPin* pin) : m_pin(pin) {}

    STDMETHODIMP Next(ULONG count, IPin** pins, ULONG* fetched) override {
        if (!pins) return E_POINTER;
        if (count > 1 && !fetched) return E_INVALIDARG;
        ULONG n = 0;
        if (count > 0 && !m_done) {
            pins[0] = m_pin.Get();
            pins[0]->AddRef();
            m_done = true;
            n = 1;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG count) override {
        if (count == 0) return S_OK;
        const bool had = !m_done;
        m_done = true;
        return (had && count == 1) ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        m_done = false;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumPins** out) override {
        if (!out) return E_POINTER;
        auto* clone = new (std::nothrow) PinEnumerator(m_pin.Get());
        *out = clone;
        if (!clone) return E_OUTOFMEMORY;
        clone->m_done = m_done;
        return S_OK;
    }

private:
    virtual ~PinEnumerator() = default;
    ComPtr<IPin> m_pin;
    bool m_done = false;
};

}  // namespace

HRESULT CreateMediaTypeEnumerator(const std::vector<AM_MEDIA_TYPE>& types, IEnumMediaTypes** out) {
    if (!out) return E_POINTER;
    *out = MediaTypeEnumerator::Create(types);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreatePinEnumerator(IPin* pin, IEnumPins** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) PinEnumerator(pin);
    return *out ? S_OK : E_OUTOFMEMORY;
}
