// Torn frames as a client receives them: the capture filter or the capture device
// over a TearScene that covers the primary monitor, in a graph without a reference
// clock (source -> SampleGrabber -> NullRenderer), each delivered sample counted
// the moment it arrives; nothing is kept.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <gtest/gtest.h>

#include <string>

#include "capture_module.h"
#include "common/com_apartment.h"
#include "device_helpers.h"
#include "tear_scene.h"

enum class TearSource { Filter, Device };

struct TearGraphCase {
    const char* name;
    TearSource source;
    GUID subtype;
    REFERENCE_TIME frameTime;
};

struct TearGraphResult {
    std::string failure;  // empty when the graph ran and delivered every frame
    TearCounter counter;
    double seconds = 0;  // from the first frame to the last
};

// Captures the primary monitor at its size with the pointer drawn (kept off the
// band), until `frames` samples were delivered. The device reads its settings
// from the store, which the caller prepares (ScopedDeviceSettings).
TearGraphResult CountTearsInGraph(const CaptureModule& module, const TearGraphCase& c,
                                  size_t frames);
// The same as a test: every frame arrived and none is torn or unreadable, and the
// scene moved between most of them (else no tear could have shown).
void ExpectWholeFramesInGraph(const CaptureModule& module, const TearGraphCase& c, size_t frames);

// The fixture of a table of such cases: the module, and the device's settings
// emptied for the test.
class CaptureTearTest : public ::testing::TestWithParam<TearGraphCase> {
protected:
    ScopedComApartment m_com;
    ScopedDeviceSettings m_settings;
    CaptureModule m_module;
};
std::string TearGraphCaseName(const ::testing::TestParamInfo<TearGraphCase>& info);
