// Every text qvcamera prints, in one place, so tests compare against these.
#pragma once

// The adjacent literals join into one string, and each source line carries its own \n, the last
// one too, so the text ends its own last line. The second column starts at the same character
// throughout; a longer option name would shift it.
inline constexpr wchar_t kCameraUsage[] =
    L"usage: qvcamera [COMMAND]\n"
    L"  (none)        publish the desktop as the camera \"QVScreenCapture Camera\" until Ctrl+C\n"
    L"                or logoff: what the capture device's settings say (qvdevice set ...)\n"
    L"                goes into the camera's frame ring, and Windows 11 lists the camera in\n"
    L"                every Media Foundation app (the Camera app, Settings > Cameras, Teams)\n"
    L"                while qvcamera runs\n"
    L"  --install     add the camera for good (it stays across logons and restarts) and\n"
    L"                start the publisher at every logon (Windows 11, build 22000 or later)\n"
    L"  --uninstall   remove that camera and the start at logon, and stop the publisher\n"
    L"  --status      what is installed and whether a publisher runs\n"
    L"  --logon       publish without a console window (what the start at logon runs)\n"
    L"  --help        this text\n";

// The trailing space is part of the prefix: the message follows directly. Most texts below are
// such fragments, with the spaces and punctuation they need at their edges.
inline constexpr wchar_t kPrefix[] = L"qvcamera: ";
// Followed by the build number and kNoApiTail or kNoInstallTail.
inline constexpr wchar_t kNoApiHead[] =
    L"the Windows virtual camera needs Windows 11 (build 22000 or later); this is build ";
// Starts with a comma because it continues the build number: "... this is build 19045, so no app
// lists the camera: ...".
inline constexpr wchar_t kNoApiTail[] =
    L", so no app lists the camera: its frames go only to readers of this session's ring";
// The other ending of the same sentence, for a command that stops there instead of publishing.
inline constexpr wchar_t kNoInstallTail[] = L"; nothing was installed";
// A whole sentence, unlike kNoApiHead: no build number goes into it.
inline constexpr wchar_t kNoApiUninstall[] =
    L"this Windows has no virtual camera (it needs Windows 11, build 22000 or later) to remove";

// With the feed's text between the two fragments the line reads "publishing 1280x720 nv12 at 30
// fps into the camera's ring of this session".
inline constexpr wchar_t kPublishing[] = L"publishing ";
inline constexpr wchar_t kIntoSession[] = L" into the camera's ring of this session";
inline constexpr wchar_t kIntoGlobal[] = L" into the camera's ring, for the Frame Server";
// Begins with a semicolon, so it can only end a line that something else began.
inline constexpr wchar_t kStopHint[] = L"; Ctrl+C stops";
inline constexpr wchar_t kMovedGlobal[] =
    L"the camera's media source made its ring: publishing there now";
inline constexpr wchar_t kSessionCamera[] = L"the camera is listed while qvcamera runs";
inline constexpr wchar_t kSystemCameraFed[] = L"publishing for the installed camera";
// A count goes between this and kFrames: "stopped after 300 frames".
inline constexpr wchar_t kStopped[] = L"stopped after ";
inline constexpr wchar_t kFrames[] = L" frames";

// The parenthesis opened here is closed by kBusyTail, with the process number between: "another
// publisher (process 4120) writes ...". Change the two together.
inline constexpr wchar_t kBusyHead[] = L"another publisher (process ";
inline constexpr wchar_t kBusyTail[] = L") writes the camera's ring already";
inline constexpr wchar_t kOthersLetIn[] =
    L"a section named like the camera's ring lets other users in; not publishing into it: ";
// Ends in a colon and a space, as do the other failure texts of this kind: the cause is appended.
inline constexpr wchar_t kRingFailed[] = L"cannot make the camera's ring: ";
inline constexpr wchar_t kRingTaken[] = L"the camera's ring was taken over; stopping";
inline constexpr wchar_t kNoUser[] = L"cannot read this user's identity: ";
inline constexpr wchar_t kCameraFailed[] =
    L"the virtual camera could not be started, so no app lists it (publishing for this session "
    L"only): ";
inline constexpr wchar_t kNote[] = L"note: ";

inline constexpr wchar_t kInstallFailed[] = L"the camera could not be installed: ";
// The word "error" is already here, so what follows is the bare status number.
inline constexpr wchar_t kLogonFailed[] = L"the start at logon could not be written: error ";
inline constexpr wchar_t kInstalled[] =
    L"installed \"QVScreenCapture Camera\" for this user: apps list it from now on, and the "
    L"publisher starts at every logon; run qvcamera --logon (or log on again) to publish now";
inline constexpr wchar_t kRemoveFailed[] = L"the installed camera could not be removed: ";
inline constexpr wchar_t kUninstalled[] =
    L"uninstalled: no camera of qvcamera's stays, and nothing starts at logon";
inline constexpr wchar_t kStoppedPublisher[] = L"asked the running publisher to stop";

// The argument itself follows, and kSeeHelp, which brings its own leading space, can close the
// line.
inline constexpr wchar_t kUnknownArgument[] = L"unknown argument ";
inline constexpr wchar_t kOneCommand[] = L"one command at a time: ";
inline constexpr wchar_t kSeeHelp[] = L" (see qvcamera --help)";

// --status
inline constexpr wchar_t kStatusBuild[] = L"Windows build ";
// Continues kStatusBuild after the number: "Windows build 22631: the virtual camera is available".
// kStatusNoApi takes the same place where there is none.
inline constexpr wchar_t kStatusApi[] = L": the virtual camera is available";
inline constexpr wchar_t kStatusNoApi[] =
    L": no virtual camera (it needs Windows 11, build 22000 or later)";
inline constexpr wchar_t kStatusInstalled[] = L"installed camera: yes (qvcamera --install)";
inline constexpr wchar_t kStatusNotInstalled[] = L"installed camera: no";
// The command found in the Run value can follow; kStatusNoLogon is the whole line when there is no
// such value.
inline constexpr wchar_t kStatusLogon[] = L"start at logon: ";
inline constexpr wchar_t kStatusNoLogon[] = L"start at logon: no";
// The process number follows, then one of the two ring endings below: "publisher: running as
// process 4120, into this session's ring".
inline constexpr wchar_t kStatusRunning[] = L"publisher: running as process ";
inline constexpr wchar_t kStatusNotRunning[] = L"publisher: not running";
inline constexpr wchar_t kStatusGlobalRing[] = L", into the ring the Frame Server's source reads";
inline constexpr wchar_t kStatusSessionRing[] = L", into this session's ring";
