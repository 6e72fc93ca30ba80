// What the camera's publisher (qvcamera, in the user's session) and its media
// source (in QVScreenCapture.ax, run by the Frame Server as LocalService in
// session 0, or by any process of the user's session) agree on: the source's
// class, the ring's names and access, and the record that tells the source
// whose ring to read.
//
// Namespaces: a standard user's process cannot create a named section in
// Global\ (SeCreateGlobalPrivilege), and a session-0 service cannot open one
// made in the user's session namespace. So the ring has two homes:
// - Global\QVScreenCapture.FrameRing.<user SID>: made by the media source when it
//   runs in session 0 (LocalService holds the privilege), opened by qvcamera;
// - the user's session namespace, same name: made by qvcamera while no global
//   ring exists, for readers of the session (an in-process client, the tests).
// A writer that finds the global ring moves there and ends the session ring.
// Either way the section's DACL lets the user read and write, LocalService
// read, and nobody else.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// The camera's media source. {2B5577A7-BA9F-453E-A636-632FB3095E89}
inline constexpr CLSID CLSID_QVCameraSource = {
    0x2b5577a7, 0xba9f, 0x453e, {0xa6, 0x36, 0x63, 0x2f, 0xb3, 0x09, 0x5e, 0x89}};
// The name the camera is published under; Windows appends "Windows Virtual Camera".
inline constexpr wchar_t kCameraFriendlyName[] = L"QVScreenCapture Camera";

enum class RingScope {
    kSession,  // the caller's session namespace ("Local\")
    kGlobal,   // "Global\"
};
inline constexpr wchar_t kRingNameStem[] = L"QVScreenCapture.FrameRing.";
// The ring of one user: "Local\QVScreenCapture.FrameRing.S-1-5-21-...".
std::wstring RingName(RingScope scope, const std::wstring& ownerSid);
// The section's security: the owner reads and writes, LocalService reads.
inline constexpr wchar_t kLocalServiceSid[] = L"S-1-5-19";
std::wstring RingSddl(const std::wstring& ownerSid);

// The SID of the user this process runs as, in its string form.
HRESULT CurrentUserSid(std::wstring* sid);
// Whether text is a SID in string form (S-1-...), at most kMaxSidChars long.
bool IsSidText(const std::wstring& text);
inline constexpr size_t kMaxSidChars = 184;

// How qvcamera tells the media source whose ring to read and how large to make
// the global one: a property of this set sent with IMFVirtualCamera::
// SendCameraProperty, which reaches the source's IKsControl::KsProperty as a
// KSPROPERTY_TYPE_SET of id kRingOwnerPropertyId with this record as its data.
// (AddRegistryEntry would carry it too, but needs an administrator.)
// {BF12DA3A-2550-4034-BED5-6721B1516DA9}
inline constexpr GUID kRingOwnerPropertySet = {
    0xbf12da3a, 0x2550, 0x4034, {0xbe, 0xd5, 0x67, 0x21, 0xb1, 0x51, 0x6d, 0xa9}};
inline constexpr ULONG kRingOwnerPropertyId = 1;
inline constexpr uint32_t kRingOwnerRecordVersion = 1;

struct RingOwnerRecord {
    uint32_t version;               // kRingOwnerRecordVersion
    uint32_t sidChars;              // characters of sid before its terminating 0
    uint64_t layoutBytes;           // the section the publisher's format needs
    wchar_t sid[kMaxSidChars + 8];  // the owner's SID, 0-terminated
};
static_assert(sizeof(RingOwnerRecord) == 400, "the record crosses processes as 400 bytes");

// The record for an owner and a layout size; false when the SID is not one.
bool MakeRingOwnerRecord(const std::wstring& ownerSid, uint64_t layoutBytes,
                         RingOwnerRecord* record);
// Reads a record from bytes another process sent: exactly one record, a known
// version, a terminated SID that is one, and a layout size a ring can have.
bool ParseRingOwnerRecord(const void* data, size_t bytes, std::wstring* ownerSid,
                          uint64_t* layoutBytes);
