// The base-class layer against the AVI Mux: a source built on it is muxed into a
// file, which ffprobe (on the Linux side, under Wine) must read back frame for frame.
#include <gtest/gtest.h>

#include <windows.h>
#include <dshow.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "baseclasses/class_factory.h"
#include "common/unique_resource.h"
#include "file_sink.h"
#include "graph_helpers.h"
#include "solid_source.h"
#include "test_paths.h"
#include "unix_side.h"

namespace {

struct AviCase {
    const char* name;
    const GUID* subtype;
    LONG width, height;
    int frames;
};

class AviMux : public ::testing::TestWithParam<AviCase> {};

TEST_P(AviMux, MuxedFileHoldsEveryFrame) {
    const AviCase& c = GetParam();
    const std::wstring aviPath = PathBesideTest(
        std::wstring(L"baseclasses_") + std::wstring(c.name, c.name + strlen(c.name)) + L".avi");
    {
        ScopedComApartment com;
        SolidSourceConfig config;
        config.width = c.width;
        config.height = c.height;
        config.subtypes = {*c.subtype};
        config.frameLimit = c.frames;
        config.frameTime = 400000;
        HRESULT hr = E_FAIL;
        CSolidSource* source = CSolidSource::Create(config, &hr);
        ASSERT_NE(source, nullptr) << Hex(hr);
        ComPtr<IBaseFilter> sourceFilter(source->Filter());
        ComPtr<FileSinkFilter> sink;
        ASSERT_EQ(hr = FileSinkFilter::Create(aviPath, &sink), S_OK) << Hex(hr);
        ComPtr<IBaseFilter> sinkFilter(sink.Get());

        ComPtr<IGraphBuilder> graph;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&graph)),
                  S_OK);
        ComPtr<IBaseFilter> mux;
        ASSERT_EQ(
            CoCreateInstance(CLSID_AviDest, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mux)),
            S_OK);
        ComPtr<IConfigInterleaving> interleaving;
        ASSERT_EQ(mux->QueryInterface(IID_IConfigInterleaving,
                                      reinterpret_cast<void**>(interleaving.GetAddressOf())),
                  S_OK);
        // The only mode Wine's mux streams in.
        ASSERT_EQ(interleaving->put_Mode(INTERLEAVE_FULL), S_OK);
        ASSERT_EQ(graph->AddFilter(sourceFilter.Get(), L"Source"), S_OK);
        ASSERT_EQ(graph->AddFilter(mux.Get(), L"Mux"), S_OK);
        ASSERT_EQ(graph->AddFilter(sinkFilter.Get(), L"File"), S_OK);

        // The mux's output first: connecting it after an input makes it reconnect that input.
        ComPtr<IPin> muxOut = FindPin(mux.Get(), PINDIR_OUTPUT);
        ComPtr<IPin> muxIn = FindPin(mux.Get(), PINDIR_INPUT);
        ASSERT_TRUE(muxOut && muxIn);
        ASSERT_EQ(hr = graph->ConnectDirect(muxOut.Get(), sink->Pin(), nullptr), S_OK) << Hex(hr);
        ASSERT_EQ(hr = graph->ConnectDirect(source->OutputPin(), muxIn.Get(), nullptr), S_OK)
            << Hex(hr);

        ComPtr<IMediaControl> control;
        ASSERT_EQ(graph.As(&control), S_OK);
        hr = control->Run();
        ASSERT_TRUE(SUCCEEDED(hr)) << Hex(hr);
        const DWORD begin = GetTickCount();
        while (sink->EndOfStreams() == 0 && GetTickCount() - begin < 20000) Sleep(10);
        EXPECT_EQ(sink->EndOfStreams(), 1) << "the mux passes our end of stream on";
        EXPECT_EQ(source->Stream()->FramesFilled(), c.frames);
        // Our filter first: the mux takes samples even after its own stop.
        EXPECT_EQ(source->Filter()->Stop(), S_OK);
        EXPECT_EQ(control->Stop(), S_OK);
        EXPECT_GT(static_cast<LONGLONG>(sink->FileSize()),
                  LONGLONG(c.frames) * c.width * c.height * 3);
    }
    EXPECT_EQ(DllCanUnloadNow(), S_OK) << "objects alive: " << CUnknown::ObjectCount();

    const std::string unixAvi = UnixPathOf(aviPath);
    if (unixAvi.empty()) GTEST_SKIP() << "not under Wine: no ffprobe on this side";
    std::string probe;
    ASSERT_TRUE(
        RunOnUnixSide("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                      "stream=codec_name,width,height,nb_read_frames,pix_fmt "
                      "-of default=noprint_wrappers=1 '" +
                          unixAvi + "'",
                      aviPath + L".probe.txt", &probe))
        << "ffprobe did not run";
    auto values = KeyValues(probe);
    EXPECT_EQ(values["codec_name"], "rawvideo") << probe;
    EXPECT_EQ(values["width"], std::to_string(c.width)) << probe;
    EXPECT_EQ(values["height"], std::to_string(c.height)) << probe;
    EXPECT_EQ(values["nb_read_frames"], std::to_string(c.frames)) << probe;
    EXPECT_EQ(values["pix_fmt"], *c.subtype == MEDIASUBTYPE_RGB32 ? "bgra" : "bgr24") << probe;

    // Every pixel of every decoded frame, as RGB triples: one distinct value expected.
    std::string pixels;
    ASSERT_TRUE(RunOnUnixSide("ffmpeg -v error -i '" + unixAvi +
                                  "' -f rawvideo -pix_fmt rgb24 - | "
                                  "xxd -p -c 3 | sort | uniq -c",
                              aviPath + L".pixels.txt", &pixels));
    std::istringstream counted(pixels);
    long count = 0;
    std::string rgb;
    counted >> count >> rgb;
    const SolidSourceConfig colour;
    char expected[8];
    snprintf(expected, sizeof(expected), "%02x%02x%02x", colour.red, colour.green, colour.blue);
    EXPECT_EQ(rgb, expected) << pixels;
    EXPECT_EQ(count, long(c.frames) * c.width * c.height) << pixels;
}

INSTANTIATE_TEST_SUITE_P(Formats, AviMux,
                         ::testing::Values(AviCase{"rgb24", &MEDIASUBTYPE_RGB24, 64, 48, 10},
                                           AviCase{"rgb32", &MEDIASUBTYPE_RGB32, 80, 60, 7}),
                         [](const ::testing::TestParamInfo<AviCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
