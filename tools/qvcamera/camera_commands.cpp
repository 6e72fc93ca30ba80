// qvcamera's commands over the frame ring, the feed and the virtual camera.
#include "camera_commands.h"

#include <iomanip>
#include <memory>
#include <sstream>

#include "camera_feed.h"
#include "camera_install.h"
#include "camera_texts.h"
#include "common/unique_resource.h"
#include "ring/camera_link.h"
#include "ring/frame_ring_reader.h"
#include "ring/ring_publisher.h"

namespace {

// While the publisher writes the session ring, the media source may have started
// without knowing whose ring to make: it is told again this often.
constexpr int64_t kOwnerResendPeriod = 50000000;  // 5 s

std::wstring Hex(HRESULT hr) {
    std::wostringstream text;
    text << L"0x" << std::hex << std::setw(8) << std::setfill(L'0')
         << static_cast<unsigned long>(hr);
    return text.str();
}

// Flushed: a publisher runs for hours, and its lines must show when they happen.
void Say(std::wostream& stream, const std::wstring& text) {
    stream << kPrefix << text << L"\n" << std::flush;
}

int Usage(std::wostream& err, const std::wstring& text) {
    Say(err, text + kSeeHelp);
    return kCameraExitUsage;
}

RingPublisherNames NamesFor(const std::wstring& sid) {
    return {RingName(RingScope::kSession, sid), RingName(RingScope::kGlobal, sid)};
}

HRESULT SendOwner(VirtualCamera* camera, const std::wstring& sid, uint64_t layoutBytes) {
    RingOwnerRecord record;
    if (!MakeRingOwnerRecord(sid, layoutBytes, &record)) return E_INVALIDARG;
    return camera->SetSourceProperty(kRingOwnerPropertySet, kRingOwnerPropertyId, &record,
                                     sizeof(record));
}

int Publish(bool logon, const CameraEnvironment& env, std::wostream& out, std::wostream& err) {
    std::wstring sid;
    HRESULT hr = CurrentUserSid(&sid);
    if (FAILED(hr)) {
        Say(err, kNoUser + Hex(hr));
        return kCameraExitFailed;
    }
    std::vector<std::wstring> notes;
    const CameraFeed feed = ReadCameraFeed(&notes);
    for (const std::wstring& note : notes) Say(out, kNote + note);

    RingPublisher ring(sid, feed.format, NamesFor(sid));
    uint32_t busy = 0;
    hr = ring.Start(&busy);
    if (hr == HRESULT_FROM_WIN32(ERROR_BUSY)) {
        Say(err, kBusyHead + std::to_wstring(busy) + kBusyTail);
        return kCameraExitFailed;
    }
    if (hr == E_ACCESSDENIED) {
        Say(err, kOthersLetIn + RingName(RingScope::kSession, sid));
        return kCameraExitFailed;
    }
    if (FAILED(hr)) {
        Say(err, kRingFailed + Hex(hr));
        return kCameraExitFailed;
    }
    // Manual-reset: every publisher of the session sees one --uninstall.
    UniqueHandle uninstall(CreateEventW(nullptr, TRUE, FALSE, StopEventName(sid).c_str()));

    bool cameraFailed = false;
    std::unique_ptr<VirtualCamera> camera;
    if (env.cameras && env.cameras->Available()) {
        // At logon with the camera installed, that camera is the one fed; else a
        // session camera lives as long as this process.
        const bool system = logon && SystemCameraMarked();
        hr = env.cameras->Create(
            system ? MFVirtualCameraLifetime_System : MFVirtualCameraLifetime_Session, &camera);
        if (SUCCEEDED(hr)) hr = camera->Start();
        if (SUCCEEDED(hr)) hr = SendOwner(camera.get(), sid, ring.Layout().layoutBytes);
        if (FAILED(hr)) {
            camera.reset();
            cameraFailed = true;
            Say(err, kCameraFailed + Hex(hr));
        } else {
            Say(out, system ? kSystemCameraFed : kSessionCamera);
        }
    } else {
        Say(err, kNoApiHead + std::to_wstring(env.windowsBuild) + kNoApiTail);
    }
    Say(out, kPublishing + FeedText(feed) +
                 (ring.Scope() == RingScope::kGlobal ? kIntoGlobal : kIntoSession) + kStopHint);

    RingScope scope = ring.Scope();
    int64_t lastSent = RingNow();
    auto betweenFrames = [&] {
        for (const std::wstring& note : ring.TakeNotes()) Say(err, kNote + note);
        if (ring.Scope() != scope) {
            scope = ring.Scope();
            Say(out, kMovedGlobal);
        }
        const int64_t now = RingNow();
        if (camera && scope == RingScope::kSession && now - lastSent >= kOwnerResendPeriod) {
            lastSent = now;
            SendOwner(camera.get(), sid, ring.Layout().layoutBytes);
        }
    };
    std::vector<HANDLE> stops;
    if (env.stop) stops.push_back(env.stop);
    if (uninstall) stops.push_back(uninstall.get());
    uint64_t frames = 0;
    hr = PublishFeed(feed, env.iconModule, &ring, stops, betweenFrames, &frames);
    // A session camera goes with it; an installed one stays for the next logon.
    if (camera) camera->Shutdown();
    camera.reset();
    if (hr == E_ABORT) {
        Say(err, kRingTaken);
        return kCameraExitFailed;
    }
    if (FAILED(hr)) {
        Say(err, kRingFailed + Hex(hr));
        return kCameraExitFailed;
    }
    Say(out, kStopped + std::to_wstring(frames) + kFrames);
    return cameraFailed ? kCameraExitFailed : kCameraExitOk;
}

int Install(const CameraEnvironment& env, std::wostream& out, std::wostream& err) {
    if (!env.cameras || !env.cameras->Available()) {
        Say(err, kNoApiHead + std::to_wstring(env.windowsBuild) + kNoInstallTail);
        return kCameraExitFailed;
    }
    std::unique_ptr<VirtualCamera> camera;
    HRESULT hr = env.cameras->Create(MFVirtualCameraLifetime_System, &camera);
    if (SUCCEEDED(hr)) hr = camera->Start();
    if (FAILED(hr)) {
        Say(err, kInstallFailed + Hex(hr));
        return kCameraExitFailed;
    }
    const LONG status = WriteLogonStart(LogonCommand(env.exePath));
    if (status != ERROR_SUCCESS) {
        // Without its publisher the camera would only ever wait: it goes again.
        camera->Remove();
        Say(err, kLogonFailed + std::to_wstring(status));
        return kCameraExitFailed;
    }
    MarkSystemCamera(true);
    // A system camera outlives its object.
    camera->Shutdown();
    Say(out, kInstalled);
    return kCameraExitOk;
}

int Uninstall(const CameraEnvironment& env, std::wostream& out, std::wostream& err) {
    const bool marked = SystemCameraMarked();
    int result = kCameraExitOk;
    if (env.cameras && env.cameras->Available()) {
        std::unique_ptr<VirtualCamera> camera;
        HRESULT hr = env.cameras->Create(MFVirtualCameraLifetime_System, &camera);
        if (SUCCEEDED(hr)) hr = camera->Remove();
        // Without a mark there may have been nothing to remove.
        if (FAILED(hr) && marked) {
            Say(err, kRemoveFailed + Hex(hr));
            result = kCameraExitFailed;
        }
        if (camera) camera->Shutdown();
    } else {
        Say(out, kNoApiUninstall);
    }
    DeleteLogonStart();
    if (result == kCameraExitOk) MarkSystemCamera(false);
    std::wstring sid;
    if (SUCCEEDED(CurrentUserSid(&sid))) {
        UniqueHandle stop(OpenEventW(EVENT_MODIFY_STATE, FALSE, StopEventName(sid).c_str()));
        if (stop && SetEvent(stop.get())) Say(out, kStoppedPublisher);
    }
    if (result == kCameraExitOk) Say(out, kUninstalled);
    return result;
}

// The ring a publisher writes: the global one if it exists, else the session's.
std::unique_ptr<FrameRingReader> OpenPublishedRing(const std::wstring& sid, RingScope* scope) {
    for (RingScope s : {RingScope::kGlobal, RingScope::kSession}) {
        std::unique_ptr<FrameRingReader> reader;
        if (SUCCEEDED(FrameRingReader::Open(RingName(s, sid), &reader))) {
            *scope = s;
            return reader;
        }
    }
    return nullptr;
}

int Status(const CameraEnvironment& env, std::wostream& out) {
    out << kStatusBuild << env.windowsBuild
        << (env.cameras && env.cameras->Available() ? kStatusApi : kStatusNoApi) << L"\n";
    out << (SystemCameraMarked() ? kStatusInstalled : kStatusNotInstalled) << L"\n";
    std::wstring command;
    if (ReadLogonStart(&command))
        out << kStatusLogon << command << L"\n";
    else
        out << kStatusNoLogon << L"\n";

    std::wstring sid;
    RingScope scope = RingScope::kSession;
    std::unique_ptr<FrameRingReader> reader;
    if (SUCCEEDED(CurrentUserSid(&sid))) reader = OpenPublishedRing(sid, &scope);
    const RingWriterStatus status = reader ? reader->Status() : RingWriterStatus{};
    if (!status.alive) {
        out << kStatusNotRunning << L"\n";
        return kCameraExitOk;
    }
    const RingFormat& f = status.layout.format;
    out << kStatusRunning << status.processId << L", " << f.width << L"x" << f.height << L" "
        << RingSubtypeText(f.subtype) << L" at " << RateText(RateFromFrameTime(f.frameTime))
        << L" fps" << (scope == RingScope::kGlobal ? kStatusGlobalRing : kStatusSessionRing)
        << L"\n";
    return kCameraExitOk;
}

}  // namespace

int RunQvCamera(const std::vector<std::wstring>& args, const CameraEnvironment& env,
                std::wostream& out, std::wostream& err) {
    if (args.size() > 1) return Usage(err, kOneCommand + args[0] + L" " + args[1]);
    const std::wstring command = args.empty() ? L"" : args[0];
    if (command.empty()) return Publish(false, env, out, err);
    if (command == L"--logon") return Publish(true, env, out, err);
    if (command == L"--install") return Install(env, out, err);
    if (command == L"--uninstall") return Uninstall(env, out, err);
    if (command == L"--status") return Status(env, out);
    if (command == L"--help" || command == L"-h" || command == L"/?") {
        out << kCameraUsage;
        return kCameraExitOk;
    }
    return Usage(err, kUnknownArgument + command);
}
