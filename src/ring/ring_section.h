// A named section holding a frame ring, mapped into this process: made with the
// ring's DACL or opened, its real size read from the view (VirtualQuery), never
// from what the section holds.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/unique_resource.h"

namespace unique_resource_traits {
struct MappedView {
    using Handle = void*;
    static Handle None() { return nullptr; }
    static bool IsNone(Handle h) { return h == nullptr; }
    static void Free(Handle h) { UnmapViewOfFile(h); }
};
}  // namespace unique_resource_traits
using UniqueView = UniqueResource<unique_resource_traits::MappedView>;

enum class RingAccess { kRead, kReadWrite };

class RingSection {
public:
    RingSection() = default;
    RingSection(RingSection&&) = default;
    RingSection& operator=(RingSection&&) = default;

    bool valid() const { return m_view.valid(); }
    uint8_t* data() const { return static_cast<uint8_t*>(m_view.get()); }
    // The bytes the view holds, from VirtualQuery: what may be read.
    uint64_t bytes() const { return m_bytes; }
    // False when the name held a section already (made by someone else, or earlier).
    bool created() const { return m_created; }
    HANDLE handle() const { return m_mapping.get(); }

    // Makes the section for ownerSid with the ring's DACL, bytes long, or opens
    // the one the name holds (created() false; its size is its own).
    static HRESULT Create(const std::wstring& name, uint64_t bytes, const std::wstring& ownerSid,
                          RingAccess access, RingSection* out);
    // Opens an existing section; HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when
    // there is none, E_ACCESSDENIED when its DACL does not let this user in.
    static HRESULT Open(const std::wstring& name, RingAccess access, RingSection* out);

private:
    HRESULT Map(RingAccess access);

    UniqueHandle m_mapping;
    UniqueView m_view;
    uint64_t m_bytes = 0;
    bool m_created = false;
};

// Whether a section's DACL lets nobody but ownerSid and LocalService in (an
// allowing entry for any other SID, or no DACL at all, fails), so that a writer
// never puts the user's screen into a section another user planted under the name.
HRESULT CheckRingSectionAccess(HANDLE section, const std::wstring& ownerSid);
