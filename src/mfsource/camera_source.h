// The camera's Media Foundation media source, as the Frame Server runs a custom
// source and as any in-process client reads one: COM glue over the stream and
// the feed. Its methods take its lock, call the stream and return; its event
// queue and its state (stopped, started, shut down) are all it keeps. Every
// method after Shutdown answers MF_E_SHUTDOWN.
#pragma once

#include <wrl/client.h>

#include <memory>
#include <vector>

#include "baseclasses/unknown.h"
#include "common/critsec.h"
#include "mfsource/camera_format.h"
#include "mfsource/camera_stream.h"
#include "mfsource/frame_feed.h"
#include "mfsource/mf_declarations.h"
#include "mfsource/mf_platform.h"

// What a source is made from.
struct CameraSourceSetup {
    const MfPlatform* platform = nullptr;  // borrowed; outlives the source
    std::shared_ptr<FrameFeed> feed;       // null: no writer, ever
    // The size and rate offered first while no writer publishes (a writer's own
    // come first when one does at creation): the device's stored settings.
    CameraPreference preference;
};

class CCameraSource : public CUnknown,
                      public IMFMediaSourceEx,
                      public IMFGetService,
                      public IKsControl {
public:
    // The factory template's creation work: the object with no reference taken,
    // or null with *result saying why. No aggregation.
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result, CameraSourceSetup setup);
    ~CCameraSource() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** out) override;

    // IMFMediaEventGenerator
    STDMETHODIMP GetEvent(DWORD flags, IMFMediaEvent** event) override;
    STDMETHODIMP BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override;
    STDMETHODIMP EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override;
    STDMETHODIMP QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                            const PROPVARIANT* value) override;
    // IMFMediaSource: a live source; no seek, no pause, no end of stream.
    STDMETHODIMP GetCharacteristics(DWORD* characteristics) override;
    STDMETHODIMP CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) override;
    STDMETHODIMP Start(IMFPresentationDescriptor* descriptor, const GUID* timeFormat,
                       const PROPVARIANT* startPosition) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Shutdown() override;
    // IMFMediaSourceEx
    STDMETHODIMP GetSourceAttributes(IMFAttributes** attributes) override;
    STDMETHODIMP GetStreamAttributes(DWORD streamId, IMFAttributes** attributes) override;
    STDMETHODIMP SetD3DManager(IUnknown* manager) override;
    // IMFGetService: no services.
    STDMETHODIMP GetService(REFGUID service, REFIID riid, void** object) override;
    // IKsControl: no camera controls (ERROR_SET_NOT_FOUND, as the KS framework
    // answers); the feed's own properties from the publisher (FrameFeed::SetProperty).
    STDMETHODIMP KsProperty(PKSPROPERTY property, ULONG propertyLength, void* data,
                            ULONG dataLength, ULONG* returned) override;
    STDMETHODIMP KsMethod(PKSMETHOD method, ULONG methodLength, void* data, ULONG dataLength,
                          ULONG* returned) override;
    STDMETHODIMP KsEvent(PKSEVENT event, ULONG eventLength, void* data, ULONG dataLength,
                         ULONG* returned) override;

    // The offered formats in the order of the stream descriptor's types.
    const std::vector<CameraFormat>& Menu() const { return m_menu; }
    // The stream, for tests that count what it delivered; null after Shutdown.
    Microsoft::WRL::ComPtr<CCameraStream> Stream() const;

private:
    enum class State { kStopped, kStarted, kShutdown };

    explicit CCameraSource(const MfPlatform* platform);
    HRESULT Initialize(CameraSourceSetup setup);
    HRESULT BuildDescriptor(IMFAttributes* streamAttributes);
    // The format and selection of a client's presentation descriptor.
    HRESULT ReadSelection(IMFPresentationDescriptor* descriptor, bool* selected,
                          CameraFormat* format, DWORD* typeIndex) const;

    const MfPlatform* m_platform;
    bool m_mfStarted = false;
    mutable CCritSec m_lock;
    State m_state = State::kStopped;                            // guarded by m_lock
    bool m_streamActive = false;                                // guarded; selected and running
    bool m_streamAnnounced = false;                             // guarded; MENewStream sent once
    std::vector<CameraFormat> m_menu;                           // set once
    std::vector<Microsoft::WRL::ComPtr<IMFMediaType>> m_types;  // set once; m_menu's types
    Microsoft::WRL::ComPtr<IMFMediaEventQueue> m_queue;         // set once
    Microsoft::WRL::ComPtr<IMFPresentationDescriptor> m_descriptor;  // guarded
    Microsoft::WRL::ComPtr<IMFAttributes> m_attributes;              // set once
    Microsoft::WRL::ComPtr<IUnknown> m_d3dManager;                   // guarded; kept, not used
    Microsoft::WRL::ComPtr<CCameraStream> m_stream;                  // guarded; null after Shutdown
    std::shared_ptr<FrameFeed> m_feed;                               // guarded; null after Shutdown
};
