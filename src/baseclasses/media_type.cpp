// Media-type ownership and the media-type helpers.
#include "media_type.h"

#include <cstdlib>
#include <cstring>

namespace {

// Gives a media-type record, with its separately allocated format block and counted pUnk, the
// behaviour of a value. The free functions work on plain records: CopyMediaType duplicates and
// FreeMediaType releases, and CMediaType's constructors, assignments and destructor go through
// them. The format pointer and its length are kept in step, and a length without a block counts as
// empty. CopyMediaType overwrites its destination without freeing it, so a record in use is freed
// first, as Set does. The bitmap helpers at the end just read a header.
void ClearFormat(AM_MEDIA_TYPE& mt) {
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
}

// A record may claim a block it does not have; such a block compares as empty.
bool SameFormatBytes(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
    const ULONG lengthA = a.pbFormat ? a.cbFormat : 0;
    const ULONG lengthB = b.pbFormat ? b.cbFormat : 0;
    if (lengthA != lengthB) return false;
    return lengthA == 0 || std::memcmp(a.pbFormat, b.pbFormat, lengthA) == 0;
}

}  // namespace

CMediaType::CMediaType() {
    InitMediaType();
}

CMediaType::CMediaType(const GUID* type) {
    InitMediaType();
    if (type) majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& type) {
    // Set starts by freeing what pbFormat and pUnk hold, so both must be null before it runs.
    InitMediaType();
    Set(type);
}

CMediaType::CMediaType(const CMediaType& type) : AM_MEDIA_TYPE() {
    InitMediaType();
    Set(type);
}

CMediaType::~CMediaType() {
    FreeMediaType(*this);
}

CMediaType& CMediaType::operator=(const CMediaType& type) {
    Set(type);
    return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& type) {
    Set(type);
    return *this;
}

HRESULT CMediaType::Set(const CMediaType& type) {
    return Set(static_cast<const AM_MEDIA_TYPE&>(type));
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& type) {
    // Without this test, self-assignment would free the source before copying it.
    if (&type == this) return S_OK;
    FreeMediaType(*this);
    return CopyMediaType(this, &type);
}

// Sample size, the fixed-size and compression flags and pUnk take no part, so types that differ
// only in those compare equal.
bool CMediaType::operator==(const CMediaType& type) const {
    if (majortype != type.majortype || subtype != type.subtype || formattype != type.formattype)
        return false;
    return SameFormatBytes(*this, type);
}

void CMediaType::SetSampleSize(ULONG size) {
    if (size == 0) {
        // lSampleSize keeps its old value; GetSampleSize answers 0 because of the flag.
        SetVariableSize();
        return;
    }
    bFixedSizeSamples = TRUE;
    lSampleSize = size;
}

BOOL CMediaType::SetFormat(BYTE* format, ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return TRUE;
    }
    if (!format) return FALSE;
    // Copy first: format may point into our own block.
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block) return FALSE;
    std::memcpy(block, format, length);
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return TRUE;
}

// A new block is uninitialised and the old bytes are lost. Length 0 returns null but keeps the
// current block, whereas SetFormat with length 0 drops it.
BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    if (length == 0) return nullptr;
    if (pbFormat && cbFormat == length) return pbFormat;
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block) return nullptr;
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return pbFormat;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    if (length == 0) return nullptr;
    if (pbFormat && cbFormat == length) return pbFormat;
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block) return nullptr;
    // Growing from 40 to 100 bytes copies 40 and leaves the last 60 unset; shrinking from 100 to
    // 40 copies the first 40.
    if (pbFormat) std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return pbFormat;
}

void CMediaType::ResetFormatBuffer() {
    if (pbFormat) CoTaskMemFree(pbFormat);
    ClearFormat(*this);
}

void CMediaType::InitMediaType() {
    std::memset(static_cast<AM_MEDIA_TYPE*>(this), 0, sizeof(AM_MEDIA_TYPE));
    lSampleSize = 1;
    bFixedSizeSamples = TRUE;
}

bool CMediaType::IsPartiallySpecified() const {
    return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}

bool CMediaType::MatchesPartial(const CMediaType* partial) const {
    if (!partial) return true;
    if (partial->majortype != GUID_NULL && partial->majortype != majortype) return false;
    if (partial->subtype != GUID_NULL && partial->subtype != subtype) return false;
    if (partial->formattype != GUID_NULL) {
        if (partial->formattype != formattype) return false;
        // Once partial names a format type, the bytes must match too: if it has no block, ours
        // must be empty as well.
        if (!SameFormatBytes(*partial, *this)) return false;
    }
    return true;
}

AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* src) {
    if (!src) return nullptr;
    auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!pmt) return nullptr;
    if (FAILED(CopyMediaType(pmt, src))) {
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

// The record itself must come from CoTaskMemAlloc, as CreateMediaType's does; for a record on the
// stack or inside another object use FreeMediaType.
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt) {
    if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
    ClearFormat(mt);
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
    if (!dst || !src) return E_POINTER;
    if (dst == src) return S_OK;
    *dst = *src;
    // The struct copy duplicated the pointer, so dst needs its own reference to balance the
    // Release in FreeMediaType.
    if (dst->pUnk) dst->pUnk->AddRef();
    // A record that claims a block it does not have is copied without one.
    if (src->cbFormat == 0 || !src->pbFormat) {
        ClearFormat(*dst);
        return S_OK;
    }
    dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src->cbFormat));
    if (!dst->pbFormat) {
        ClearFormat(*dst);
        return E_OUTOFMEMORY;
    }
    std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
    return S_OK;
}

// For 24 bits, width 5 and height -3, a row has 120 bits, rounded up to 128, or 16 bytes; three
// rows give 48.
DWORD GetBitmapSize(const BITMAPINFOHEADER* header) {
    if (!header) return 0;
    if (header->biCompression != BI_RGB && header->biCompression != BI_BITFIELDS)
        return header->biSizeImage;
    if (header->biWidth < 0) return 0;
    // Row bytes stay below 2^46 and rows at most 2^31, but their product can pass
    // 2^63: test the bound before multiplying.
    const ULONGLONG rowBytes =
        (static_cast<ULONGLONG>(header->biBitCount) * static_cast<ULONGLONG>(header->biWidth) +
         31) /
        32 * 4;
    // Widened before taking the absolute value, since -2^31 has no positive 32-bit counterpart.
    const ULONGLONG rows =
        static_cast<ULONGLONG>(std::llabs(static_cast<LONGLONG>(header->biHeight)));
    // The rows test also prevents a division by zero; a height of 0 falls through and gives size
    // 0.
    if (rows != 0 && rowBytes > MAXDWORD / rows) return 0;
    return static_cast<DWORD>(rowBytes * rows);
}

const GUID GetBitmapSubtype(const BITMAPINFOHEADER* header) {
    // BI_BITFIELDS yields GUID_NULL although GetBitmapSize accepts it: there the colour masks, not
    // the bit count alone, define the pixel layout.
    if (!header || header->biCompression != BI_RGB) return GUID_NULL;
    switch (header->biBitCount) {
        case 1: return MEDIASUBTYPE_RGB1;
        case 4: return MEDIASUBTYPE_RGB4;
        case 8: return MEDIASUBTYPE_RGB8;
        case 16: return MEDIASUBTYPE_RGB555;
        case 24: return MEDIASUBTYPE_RGB24;
        case 32: return MEDIASUBTYPE_RGB32;
        default: return GUID_NULL;
    }
}
