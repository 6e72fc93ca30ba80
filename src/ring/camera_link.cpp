// The ring's names, its security descriptor text and the owner record.
#include "ring/camera_link.h"

#include <sddl.h>

#include <cstring>
#include <cwctype>
#include <vector>

#include "common/unique_resource.h"
#include "ring/ring_layout.h"

namespace {

// Builds the texts and the fixed-size record through which the ring's two sides find the same
// section. CurrentUserSid supplies the SID text for RingName, RingSddl and MakeRingOwnerRecord;
// ParseRingOwnerRecord checks the record's bytes on the receiving side before it gives out the SID
// and size. RingName and RingSddl insert their SID unchecked, so validation belongs before them.
constexpr wchar_t kSessionPrefix[] = L"Local\\";
constexpr wchar_t kGlobalPrefix[] = L"Global\\";
// The largest section a ring of the layout's bounds can need.
constexpr uint64_t kMaxLayoutBytes =
    kRingPageBytes + uint64_t{kRingMaxSlots} * (uint64_t{kRingMaxFrameBytes} + kRingPageBytes);

}  // namespace

std::wstring RingName(RingScope scope, const std::wstring& ownerSid) {
    return (scope == RingScope::kGlobal ? kGlobalPrefix : kSessionPrefix) +
           std::wstring(kRingNameStem) + ownerSid;
}

std::wstring RingSddl(const std::wstring& ownerSid) {
    // Protected (P): nothing is inherited from the namespace's directory.
    return L"D:P(A;;GRGW;;;" + ownerSid + L")(A;;GR;;;LS)";
}

HRESULT CurrentUserSid(std::wstring* sid) {
    if (!sid) return E_POINTER;
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
        return HRESULT_FROM_WIN32(GetLastError());
    UniqueHandle token(raw);
    DWORD bytes = 0;
    // This call is expected to fail: it only reports the size needed, so bytes is tested instead
    // of the result.
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &bytes);
    if (bytes == 0) return HRESULT_FROM_WIN32(GetLastError());
    std::vector<BYTE> buffer(bytes);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), bytes, &bytes))
        return HRESULT_FROM_WIN32(GetLastError());
    wchar_t* text = nullptr;
    // User.Sid points into buffer, which must therefore stay alive until the conversion is done.
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return HRESULT_FROM_WIN32(GetLastError());
    sid->assign(text);
    LocalFree(text);
    return S_OK;
}

bool IsSidText(const std::wstring& text) {
    if (text.size() < 4 || text.size() > kMaxSidChars || text.compare(0, 2, L"S-") != 0)
        return false;
    // A coarse filter: an S in the middle gets through and is left to the conversion below, while
    // an embedded zero or the x of a hexadecimal number ends here.
    for (wchar_t c : text)
        if (c != L'S' && c != L'-' && !std::iswdigit(c)) return false;
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(text.c_str(), &sid)) return false;
    LocalFree(sid);
    return true;
}

bool MakeRingOwnerRecord(const std::wstring& ownerSid, uint64_t layoutBytes,
                         RingOwnerRecord* record) {
    if (!record || !IsSidText(ownerSid)) return false;
    // Clears the unused tail too, which also supplies the terminator: at most 184 of the 192
    // characters are filled. For S-1-5-19 sidChars is 8 and sid[8] stays 0.
    std::memset(record, 0, sizeof(*record));
    record->version = kRingOwnerRecordVersion;
    record->sidChars = static_cast<uint32_t>(ownerSid.size());
    record->layoutBytes = layoutBytes;
    std::memcpy(record->sid, ownerSid.data(), ownerSid.size() * sizeof(wchar_t));
    return true;
}

bool ParseRingOwnerRecord(const void* data, size_t bytes, std::wstring* ownerSid,
                          uint64_t* layoutBytes) {
    if (!data || bytes != sizeof(RingOwnerRecord)) return false;
    RingOwnerRecord record;
    // Works on a copy, so data needs no particular alignment and the values checked are the values
    // used.
    std::memcpy(&record, data, sizeof(record));
    if (record.version != kRingOwnerRecordVersion) return false;
    // Must come before the next line, which uses sidChars as an index into sid.
    if (record.sidChars == 0 || record.sidChars > kMaxSidChars) return false;
    if (record.sid[record.sidChars] != L'\0') return false;
    if (record.layoutBytes < kRingPageBytes || record.layoutBytes > kMaxLayoutBytes) return false;
    const std::wstring sid(record.sid, record.sidChars);
    if (!IsSidText(sid)) return false;
    // Outputs are written only after every check has passed, and either pointer may be null.
    if (ownerSid) *ownerSid = sid;
    if (layoutBytes) *layoutBytes = record.layoutBytes;
    return true;
}
