// What Media Foundation's camera contract needs and mingw-w64's headers lack,
// declared from Microsoft's documentation: IMFMediaStream2 (mfidl.h), the device
// stream attributes the Frame Server reads (mfidl.h, mfapi.h), the frame source
// types (mfapi.h) and the capture pin's category (ksmedia.h, whose declarations
// clash with strmif.h's, so it is not included). The headers this room includes
// for Media Foundation come through here, in the one order that compiles.
#pragma once

#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfobjects.h>
// After mfidl.h: ks.h's and devicetopology.h's declarations (KSPROPERTY, IKsControl).
#include <devicetopology.h>
#include <ks.h>

#ifndef __IMFMediaStream2_INTERFACE_DEFINED__
#define __IMFMediaStream2_INTERFACE_DEFINED__
// A stream whose state can be set apart from its source's (Windows 8 and later).
MIDL_INTERFACE("C5BC37D6-75C7-46A1-A132-81B5F723C20F")
IMFMediaStream2 : public IMFMediaStream {
    virtual HRESULT STDMETHODCALLTYPE SetStreamState(MF_STREAM_STATE value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamState(MF_STREAM_STATE * value) = 0;
};
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IMFMediaStream2, 0xc5bc37d6, 0x75c7, 0x46a1, 0xa1, 0x32, 0x81, 0xb5, 0xf7, 0x23,
                0xc2, 0x0f)
#endif
#endif

// In a namespace of their own, so that a newer SDK that declares them cannot clash.
namespace mfdecl {
// GUID: the stream's pin category (KS); the Frame Server takes only video capture.
inline constexpr GUID MF_DEVICESTREAM_STREAM_CATEGORY = {
    0x2939e7b8, 0xa62e, 0x4579, {0xb6, 0x74, 0xd4, 0x07, 0x3d, 0xfa, 0xbb, 0xba}};
// UINT32: the stream's 0-based index.
inline constexpr GUID MF_DEVICESTREAM_STREAM_ID = {
    0x11bd5120, 0xd124, 0x446b, {0x88, 0xe6, 0x17, 0x06, 0x02, 0x57, 0xff, 0xf9}};
// UINT32 0 or 1: apps may open the stream in shared mode.
inline constexpr GUID MF_DEVICESTREAM_FRAMESERVER_SHARED = {
    0x1cb378e9, 0xb279, 0x41d4, {0xaf, 0x97, 0x34, 0xa2, 0x43, 0xe6, 0x83, 0x20}};
// UINT32: a mask of MFFrameSourceTypes.
inline constexpr GUID MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES = {
    0x17145fd1, 0x1b2b, 0x423c, {0x80, 0x01, 0x2b, 0x68, 0x33, 0xed, 0x35, 0x88}};
// MFFrameSourceTypes: a colour stream.
inline constexpr UINT32 MFFrameSourceTypes_Color = 0x0001;
// {FB6C4281-0353-11D1-905F-0000C0CC16BA}: PINNAME_VIDEO_CAPTURE.
inline constexpr GUID PINNAME_VIDEO_CAPTURE = {
    0xfb6c4281, 0x0353, 0x11d1, {0x90, 0x5f, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba}};
}  // namespace mfdecl
