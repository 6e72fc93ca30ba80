// AM_MEDIA_TYPE copies and the two small enumerators the sink hands out. The
// caller of every Copy owns the result and frees it with the matching Free.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <vector>

HRESULT CopyMediaTypeInto(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE& source);
void FreeMediaTypeContents(AM_MEDIA_TYPE* type);
// A CoTaskMemAlloc'd copy, as IEnumMediaTypes::Next hands them out; null on failure.
AM_MEDIA_TYPE* CreateMediaTypeCopy(const AM_MEDIA_TYPE& source);
void DeleteMediaTypeCopy(AM_MEDIA_TYPE* type);

// Enumerates a fixed list of media types.
HRESULT CreateMediaTypeEnumerator(const std::vector<AM_MEDIA_TYPE>& types, IEnumMediaTypes** out);
// Enumerates one pin, held with a reference for the enumerator's life.
HRESULT CreatePinEnumerator(IPin* pin, IEnumPins** out);
