// The source filter's pin table.
#include "source.h"

#include <new>

#include "source_stream.h"

CSource::CSource(const char* name, IUnknown* outer, CLSID clsid)
    : CBaseFilter(name, outer, &m_cStateLock, clsid) {}

CSource::CSource(const char* name, IUnknown* outer, CLSID clsid, HRESULT* /*phr*/)
    : CBaseFilter(name, outer, &m_cStateLock, clsid) {}

CSource::~CSource() {
    // A filter released while active (its peers let go without stopping it) must end
    // its streaming threads before the pins they run on go.
    if (m_State != State_Stopped) Stop();
    // Each pin's destructor takes itself out of the table.
    while (m_iPins > 0) {
        CSourceStream* last = m_paStreams[m_iPins - 1];
        if (!last) {
            --m_iPins;
            continue;
        }
        delete last;
    }
    delete[] m_paStreams;
}

int CSource::GetPinCount() {
    CAutoLock lock(&m_cStateLock);
    return m_iPins;
}

CBasePin* CSource::GetPin(int n) {
    CAutoLock lock(&m_cStateLock);
    if (n < 0 || n >= m_iPins || !m_paStreams) return nullptr;
    return m_paStreams[n];
}

HRESULT CSource::AddPin(CSourceStream* pin) {
    if (!pin) return E_POINTER;
    CAutoLock lock(&m_cStateLock);
    CSourceStream** table = new (std::nothrow) CSourceStream*[m_iPins + 1];
    if (!table) return E_OUTOFMEMORY;
    for (int i = 0; i < m_iPins; ++i) table[i] = m_paStreams[i];
    table[m_iPins] = pin;
    delete[] m_paStreams;
    m_paStreams = table;
    ++m_iPins;
    IncrementPinVersion();
    return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pin) {
    CAutoLock lock(&m_cStateLock);
    for (int i = 0; i < m_iPins; ++i) {
        if (m_paStreams[i] != pin) continue;
        // Shrinking in place cannot fail; the spare slot is harmless.
        for (int j = i; j + 1 < m_iPins; ++j) m_paStreams[j] = m_paStreams[j + 1];
        --m_iPins;
        if (m_iPins == 0) {
            delete[] m_paStreams;
            m_paStreams = nullptr;
        }
        IncrementPinVersion();
        return S_OK;
    }
    return S_FALSE;
}
