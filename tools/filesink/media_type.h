// AM_MEDIA_TYPE copies and the two small enumerators the sink hands out. The
// caller of every copy owns the result and frees it (FreeMediaTypeContents, or
// ScopedMediaType for a task-memory record).
#pragma once

#include <windows.h>
#include <dshow.h>

#include <vector>

#include "common/scoped_media_type.h"

HRESULT CopyMediaTypeInto(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE& source);
// A CoTaskMemAlloc'd copy, as IEnumMediaTypes::Next hands them out; null on failure.
AM_MEDIA_TYPE* CreateMediaTypeCopy(const AM_MEDIA_TYPE& source);

// Enumerates a fixed list of media types.
HRESULT CreateMediaTypeEnumerator(const std::vector<AM_MEDIA_TYPE>& types, IEnumMediaTypes** out);
// Enumerates one pin, held with a reference for the enumerator's life.
HRESULT CreatePinEnumerator(IPin* pin, IEnumPins** out);
