// IAMStreamConfig on the capture pin. For now only the interface's shape; the
// format calls arrive with stream configuration.
#include "filter/capture_stream.h"

STDMETHODIMP CCaptureStream::SetFormat(AM_MEDIA_TYPE*) {
    return E_NOTIMPL;
}

STDMETHODIMP CCaptureStream::GetFormat(AM_MEDIA_TYPE**) {
    return E_NOTIMPL;
}

STDMETHODIMP CCaptureStream::GetNumberOfCapabilities(int*, int*) {
    return E_NOTIMPL;
}

STDMETHODIMP CCaptureStream::GetStreamCaps(int, AM_MEDIA_TYPE**, BYTE*) {
    return E_NOTIMPL;
}
