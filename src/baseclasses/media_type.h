// AM_MEDIA_TYPE with ownership (CMediaType) and the free media-type helpers.
// A CMediaType always owns its format block (CoTaskMemAlloc) and its pUnk reference.
#pragma once

#include <windows.h>
#include <dshow.h>

class CMediaType : public AM_MEDIA_TYPE {
public:
    CMediaType();
    explicit CMediaType(const GUID* majortype);
    CMediaType(const AM_MEDIA_TYPE& type);  // deep copy
    CMediaType(const CMediaType& type);     // deep copy
    ~CMediaType();

    // Deep copies. On a failed allocation the object is left without a format block.
    CMediaType& operator=(const CMediaType& type);
    CMediaType& operator=(const AM_MEDIA_TYPE& type);
    HRESULT Set(const CMediaType& type);
    HRESULT Set(const AM_MEDIA_TYPE& type);  // E_OUTOFMEMORY leaves no format block

    // Same major type, subtype, format type and format bytes.
    bool operator==(const CMediaType& type) const;
    bool operator!=(const CMediaType& type) const { return !(*this == type); }

    BOOL IsValid() const { return majortype != GUID_NULL; }

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* type) { majortype = *type; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* type) { subtype = *type; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* type) { formattype = *type; }

    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }
    // 0 means variable-size samples; any other size makes them fixed.
    void SetSampleSize(ULONG size);
    void SetVariableSize() { bFixedSizeSamples = FALSE; }
    void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }

    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Copies length bytes; FALSE (and the old block kept) when no memory.
    BOOL SetFormat(BYTE* format, ULONG length);
    // A block of exactly length bytes: the current one when it already has that
    // size, else a new one. Null when no memory; the old block is then kept.
    BYTE* AllocFormatBuffer(ULONG length);
    // Like AllocFormatBuffer, but keeps the leading bytes of the old block.
    BYTE* ReallocFormatBuffer(ULONG length);
    void ResetFormatBuffer();
    // Zero, then fixed-size samples of size 1.
    void InitMediaType();
    // True when every GUID that partial sets (not GUID_NULL) matches ours.
    bool MatchesPartial(const CMediaType* partial) const;
    bool IsPartiallySpecified() const;
};

// A CoTaskMemAlloc'd deep copy; null when src is null or memory is short.
AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* src);
// Frees the format block, the pUnk reference and the record itself. Null-safe.
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt);
// Frees the format block and pUnk; leaves the record without either.
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt);
// Deep copy into dst (whose old contents are not freed). E_OUTOFMEMORY leaves dst
// without a format block.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src);

// Image size of an uncompressed bitmap: rows padded to 4 bytes, times abs(height).
// For a compressed header, its biSizeImage. 0 for a null header, a negative width
// or a size beyond 32 bits.
DWORD GetBitmapSize(const BITMAPINFOHEADER* header);
// MEDIASUBTYPE_RGB1/4/8/555/24/32 for a BI_RGB header of that bit count
// (16 bits is 555 in BI_RGB); GUID_NULL for anything else.
const GUID GetBitmapSubtype(const BITMAPINFOHEADER* header);
