// A fixture for tests of one of the capture pin's interfaces: a fresh filter from
// the class factory for each test, with its pin and that interface of the pin.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include "capture_pin_probe.h"
#include "log_levels.h"

template <class Interface, const IID& kIid>
class CapturePinFixture : public ::testing::Test {
protected:
    void SetUp() override {
        TestHost();
        ASSERT_EQ(CreateCaptureFilter(&m_capture), S_OK);
        m_pin = m_capture.pin;
        ASSERT_EQ(static_cast<IPin*>(m_pin)->QueryInterface(
                      kIid, reinterpret_cast<void**>(m_interface.GetAddressOf())),
                  S_OK);
    }
    CMediaType& Current() { return CaptureStreamProbe::CurrentType(*m_pin); }

    CaptureFilter m_capture;
    CCaptureStream* m_pin = nullptr;
    Microsoft::WRL::ComPtr<Interface> m_interface;
};
