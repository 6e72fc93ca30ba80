// Fixtures for tests of the capture pin: a fresh filter from the class factory for
// each test, with its pin, and for tests of one of the pin's interfaces, that too.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include "capture_pin_probe.h"
#include "log_levels.h"

class CapturePinFixture : public ::testing::Test {
protected:
    void SetUp() override {
        TestHost();
        ASSERT_EQ(CreateCaptureFilter(&m_capture), S_OK);
        m_pin = m_capture.pin;
    }
    CMediaType& Current() { return CaptureStreamProbe::CurrentType(*m_pin); }

    CaptureFilter m_capture;
    CCaptureStream* m_pin = nullptr;
};

template <class Interface, const IID& kIid>
class CapturePinInterfaceFixture : public CapturePinFixture {
protected:
    void SetUp() override {
        CapturePinFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(static_cast<IPin*>(m_pin)->QueryInterface(
                      kIid, reinterpret_cast<void**>(m_interface.GetAddressOf())),
                  S_OK);
    }

    Microsoft::WRL::ComPtr<Interface> m_interface;
};
