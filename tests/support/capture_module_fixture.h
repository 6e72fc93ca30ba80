// A fixture base for tests that drive the built module as a host does: COM, the
// module loaded with LoadLibrary, and its capture filter made afresh for each test.
// While the module makes no filter (E_NOTIMPL) the test is skipped.
#pragma once

#include <gtest/gtest.h>

#include "capture_module.h"
#include "graph_helpers.h"

template <class Base = ::testing::Test>
class CaptureModuleFixture : public Base {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_module.Loaded()) << "LoadLibrary of the module failed: " << GetLastError();
        HRESULT hr = m_capture.Create(m_module);
        if (hr == E_NOTIMPL) GTEST_SKIP() << "the module does not create its filter yet";
        ASSERT_EQ(S_OK, hr) << Hex(hr);
    }
    // After CaptureModuleFixture::SetUp in a derived SetUp: true when it failed or
    // skipped, so that the rest of the setup is not run.
    bool SetUpStopped() const {
        return ::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped();
    }

    ScopedComApartment m_com;
    CaptureModule m_module;
    CapturePin m_capture;
};
