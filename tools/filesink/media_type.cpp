#include "media_type.h"

#include <wrl/client.h>

#include "common/com_object.h"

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

AM_MEDIA_TYPE* CreateMediaTypeCopy(const AM_MEDIA_TYPE& source) {
    ScopedMediaType copy(static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE))));
    if (!copy) return nullptr;
    *copy = AM_MEDIA_TYPE();
    if (FAILED(CopyMediaTypeInto(copy.get(), source))) return nullptr;
    return copy.release();
}

namespace {

class MediaTypeEnumerator : public ComObject<IEnumMediaTypes> {
public:
    ~MediaTypeEnumerator() override {
        for (AM_MEDIA_TYPE& t : m_types) FreeMediaTypeContents(t);
    }

    // Deep copies, so the enumerator outlives whoever gave it the list.
    static ComPtr<MediaTypeEnumerator> Create(const std::vector<AM_MEDIA_TYPE>& types,
                                              size_t next) {
        ComPtr<MediaTypeEnumerator> e = MakeComObject<MediaTypeEnumerator>();
        if (!e) return nullptr;
        e->m_types.reserve(types.size());
        for (const AM_MEDIA_TYPE& t : types) {
            AM_MEDIA_TYPE copy = {};
            if (FAILED(CopyMediaTypeInto(&copy, t))) return nullptr;
            e->m_types.push_back(copy);
        }
        e->m_next = next;
        return e;
    }

    STDMETHODIMP Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
        if (!types) return E_POINTER;
        if (count > 1 && !fetched) return E_INVALIDARG;
        ULONG n = 0;
        while (n < count && m_next < m_types.size()) {
            types[n] = CreateMediaTypeCopy(m_types[m_next]);
            if (!types[n]) {
                while (n > 0) ScopedMediaType drop(types[--n]);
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
        ComPtr<MediaTypeEnumerator> clone = Create(m_types, m_next);
        *out = clone.Detach();
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::vector<AM_MEDIA_TYPE> m_types;  // owned copies
    size_t m_next = 0;
};

class PinEnumerator : public ComObject<IEnumPins> {
public:
    PinEnumerator(IPin* pin, bool done) : m_pin(pin), m_done(done) {}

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
        *out = MakeComObject<PinEnumerator>(m_pin.Get(), m_done).Detach();
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    ComPtr<IPin> m_pin;
    bool m_done;
};

}  // namespace

HRESULT CreateMediaTypeEnumerator(const std::vector<AM_MEDIA_TYPE>& types, IEnumMediaTypes** out) {
    if (!out) return E_POINTER;
    *out = MediaTypeEnumerator::Create(types, 0).Detach();
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreatePinEnumerator(IPin* pin, IEnumPins** out) {
    if (!out) return E_POINTER;
    *out = MakeComObject<PinEnumerator>(pin, false).Detach();
    return *out ? S_OK : E_OUTOFMEMORY;
}
