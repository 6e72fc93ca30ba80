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

namespace {

// The Unix path of a Windows path when running under Wine; empty elsewhere.
std::string UnixPath(const std::wstring& path) {
    using WineUnixName = char*(CDECL*)(LPCWSTR);
    auto toUnix = reinterpret_cast<WineUnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix) return {};
    char* unix = toUnix(path.c_str());
    if (!unix) return {};
    std::string result(unix);
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

// Runs a shell command on the Linux side and returns what it printed, read from a
// file that appears only once the command is done (start /unix does not wait).
bool RunUnix(const std::string& command, const std::wstring& outputPath, std::string* output) {
    const std::string out = UnixPath(outputPath);
    if (out.empty()) return false;
    DeleteFileW(outputPath.c_str());
    const std::string script =
        command + " > '" + out + ".tmp' 2>&1; mv '" + out + ".tmp' '" + out + "'";
    std::wstring line = L"start.exe /unix /bin/sh -c \"";
    line += std::wstring(script.begin(), script.end());
    line += L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    const UniqueHandle thread(pi.hThread);
    const UniqueHandle process(pi.hProcess);
    WaitForSingleObject(process.get(), 30000);
    for (int i = 0; i < 600; ++i) {
        const UniqueFile file(CreateFileW(outputPath.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) {
            char buffer[4096];
            DWORD got = 0;
            output->clear();
            while (ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr) && got)
                output->append(buffer, got);
            return true;
        }
        Sleep(50);
    }
    return false;
}

std::map<std::string, std::string> KeyValues(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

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

    const std::string unixAvi = UnixPath(aviPath);
    if (unixAvi.empty()) GTEST_SKIP() << "not under Wine: no ffprobe on this side";
    std::string probe;
    ASSERT_TRUE(
        RunUnix("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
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
    ASSERT_TRUE(RunUnix("ffmpeg -v error -i '" + unixAvi +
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
