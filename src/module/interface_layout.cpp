// The records that cross between a host and the module, checked when the module
// is built, in each bitness: a host built with other packing or for the other
// bitness's layout would hand over fields at the wrong offsets. No code.
#include <windows.h>
#include <dshow.h>

#include <cstddef>

#include "QVScreenCapture.h"

namespace {

constexpr bool kIs64Bit = sizeof(void*) == 8;

// IQVStatus::SetStatus's middle argument and every pointer in a media type
// follow the process's pointer size; CaptureSettings (checked in the header)
// does not.
static_assert(sizeof(INT_PTR) == sizeof(void*), "INT_PTR is pointer-sized");
static_assert(sizeof(IQVStatus) == sizeof(void*) && sizeof(IModuleHost) == sizeof(void*),
              "the interfaces are a vtable pointer and nothing else");

static_assert(sizeof(AM_MEDIA_TYPE) == (kIs64Bit ? 88 : 72), "AM_MEDIA_TYPE layout");
static_assert(offsetof(AM_MEDIA_TYPE, formattype) == 44, "AM_MEDIA_TYPE layout");
static_assert(offsetof(AM_MEDIA_TYPE, pUnk) == (kIs64Bit ? 64 : 60), "AM_MEDIA_TYPE layout");
static_assert(offsetof(AM_MEDIA_TYPE, cbFormat) == (kIs64Bit ? 72 : 64), "AM_MEDIA_TYPE layout");
static_assert(offsetof(AM_MEDIA_TYPE, pbFormat) == (kIs64Bit ? 80 : 68), "AM_MEDIA_TYPE layout");

// The format block and the stream caps hold no pointers: one layout for both.
static_assert(sizeof(VIDEOINFOHEADER) == 88 && offsetof(VIDEOINFOHEADER, bmiHeader) == 48,
              "VIDEOINFOHEADER layout");
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER layout");
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128, "VIDEO_STREAM_CONFIG_CAPS layout");
static_assert(sizeof(REFERENCE_TIME) == 8 && alignof(VIDEOINFOHEADER) == 8,
              "frame times are 64-bit and 8-aligned in both");

}  // namespace
