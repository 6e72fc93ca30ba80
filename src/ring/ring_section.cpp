// Named ring sections: made with an explicit DACL, mapped whole, their size
// taken from the view. Never trusts a byte of what they hold.
#include "ring/ring_section.h"

#include <aclapi.h>
#include <sddl.h>

#include "ring/camera_link.h"

namespace {

struct LocalMemory {
    using Handle = void*;
    static Handle None() { return nullptr; }
    static bool IsNone(Handle h) { return h == nullptr; }
    static void Free(Handle h) { LocalFree(h); }
};
using UniqueLocal = UniqueResource<LocalMemory>;

DWORD ViewAccess(RingAccess access) {
    return access == RingAccess::kReadWrite ? FILE_MAP_READ | FILE_MAP_WRITE : FILE_MAP_READ;
}

bool SidMatches(PSID sid, const std::wstring& text) {
    PSID other = nullptr;
    if (!ConvertStringSidToSidW(text.c_str(), &other)) return false;
    const bool same = EqualSid(sid, other) != FALSE;
    LocalFree(other);
    return same;
}

}  // namespace

HRESULT RingSection::Map(RingAccess access) {
    m_view.reset(MapViewOfFile(m_mapping.get(), ViewAccess(access), 0, 0, 0));
    if (!m_view) return HRESULT_FROM_WIN32(GetLastError());
    // What the view holds is what may be read: the section's size rounded up to
    // pages by the system, whatever its first bytes claim.
    MEMORY_BASIC_INFORMATION info = {};
    if (VirtualQuery(m_view.get(), &info, sizeof(info)) != sizeof(info) ||
        info.State != MEM_COMMIT || info.Type != MEM_MAPPED || info.BaseAddress != m_view.get()) {
        m_view.reset();
        return E_UNEXPECTED;
    }
    m_bytes = info.RegionSize;
    return S_OK;
}

HRESULT RingSection::Create(const std::wstring& name, uint64_t bytes, const std::wstring& ownerSid,
                            RingAccess access, RingSection* out) {
    if (!out) return E_POINTER;
    if (bytes == 0 || !IsSidText(ownerSid)) return E_INVALIDARG;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(RingSddl(ownerSid).c_str(),
                                                              SDDL_REVISION_1, &raw, nullptr))
        return HRESULT_FROM_WIN32(GetLastError());
    UniqueLocal descriptor(raw);
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor.get(), FALSE};
    RingSection section;
    SetLastError(ERROR_SUCCESS);
    section.m_mapping.reset(CreateFileMappingW(
        INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE | SEC_COMMIT,
        static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes), name.c_str()));
    if (!section.m_mapping) return HRESULT_FROM_WIN32(GetLastError());
    section.m_created = GetLastError() != ERROR_ALREADY_EXISTS;
    const HRESULT hr = section.Map(access);
    if (FAILED(hr)) return hr;
    *out = std::move(section);
    return S_OK;
}

HRESULT RingSection::Open(const std::wstring& name, RingAccess access, RingSection* out) {
    if (!out) return E_POINTER;
    RingSection section;
    // A writer reads the section's DACL before it puts a frame into it.
    const DWORD rights =
        access == RingAccess::kReadWrite ? ViewAccess(access) | READ_CONTROL : ViewAccess(access);
    section.m_mapping.reset(OpenFileMappingW(rights, FALSE, name.c_str()));
    if (!section.m_mapping) return HRESULT_FROM_WIN32(GetLastError());
    const HRESULT hr = section.Map(access);
    if (FAILED(hr)) return hr;
    *out = std::move(section);
    return S_OK;
}

HRESULT CheckRingSectionAccess(HANDLE section, const std::wstring& ownerSid) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    const DWORD status = GetSecurityInfo(section, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                                         nullptr, nullptr, &dacl, nullptr, &raw);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    UniqueLocal descriptor(raw);
    // No DACL lets everyone in.
    if (!dacl) return E_ACCESSDENIED;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACE_HEADER* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) return E_UNEXPECTED;
        if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            // Denying entries take nothing away from the owner's privacy; any other
            // kind of allowing entry is one this check cannot read.
            if (ace->AceType == ACCESS_DENIED_ACE_TYPE) continue;
            return E_ACCESSDENIED;
        }
        PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        if (!SidMatches(sid, ownerSid) && !SidMatches(sid, kLocalServiceSid)) return E_ACCESSDENIED;
    }
    return S_OK;
}
