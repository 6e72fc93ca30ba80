// Where the writer publishes: the global ring the media source made in session 0,
// or a session ring for the readers of the user's session.
#include "ring/ring_publisher.h"

#include <utility>

namespace {

// What the owner is told, once each, when the global ring cannot be taken.
constexpr wchar_t kNoteTooSmall[] =
    L"the camera's media source made its ring for a smaller frame; publishing in this session "
    L"only until it is made again";
constexpr wchar_t kNoteBusy[] =
    L"another publisher writes the camera's ring; publishing in this session only";
constexpr wchar_t kNoteOthersLetIn[] =
    L"a section named like the camera's ring lets others in; not publishing there";
constexpr wchar_t kNoteCannotOpen[] =
    L"the camera's ring cannot be opened; publishing in this session only";

}  // namespace

RingPublisher::RingPublisher(const std::wstring& ownerSid, const RingFormat& format,
                             const RingPublisherNames& names, const RingWriterOptions& options)
    : m_ownerSid(ownerSid), m_format(format), m_names(names), m_options(options) {
    ComputeRingLayout(format, options.slotCount, &m_layout);
}

void RingPublisher::Note(const std::wstring& text) {
    m_notes.push_back(text);
}

std::vector<std::wstring> RingPublisher::TakeNotes() {
    return std::exchange(m_notes, {});
}

HRESULT RingPublisher::TryGlobal(uint32_t* busyOwner) {
    RingSection section;
    HRESULT hr = RingSection::Open(m_names.global, RingAccess::kReadWrite, &section);
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return S_FALSE;
    if (SUCCEEDED(hr)) hr = CheckRingSectionAccess(section.handle(), m_ownerSid);
    std::unique_ptr<FrameRingWriter> writer;
    RingWriterOptions options = m_options;
    if (m_writer) options.framesBefore = m_writer->LastFrameNumber();
    if (SUCCEEDED(hr))
        hr = FrameRingWriter::Claim(std::move(section), m_format, options, &writer, busyOwner);
    if (FAILED(hr)) {
        if (hr != m_lastGlobalRefusal) {
            m_lastGlobalRefusal = hr;
            if (hr == HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER))
                Note(kNoteTooSmall);
            else if (hr == HRESULT_FROM_WIN32(ERROR_BUSY))
                Note(kNoteBusy);
            else if (hr == E_ACCESSDENIED)
                Note(kNoteOthersLetIn);
            else
                Note(kNoteCannotOpen);
        }
        return hr;
    }
    m_writer = std::move(writer);  // the session ring, if any, ends here
    m_scope = RingScope::kGlobal;
    return S_OK;
}

HRESULT RingPublisher::Start(uint32_t* busyOwner) {
    if (m_layout.frameBytes == 0) return E_INVALIDARG;
    m_lastProbe = m_options.platform->now();
    if (TryGlobal(nullptr) == S_OK) return S_OK;

    RingSection section;
    HRESULT hr = RingSection::Create(m_names.session, m_layout.layoutBytes, m_ownerSid,
                                     RingAccess::kReadWrite, &section);
    if (FAILED(hr)) return hr;
    // A section that was there before is only used if it keeps others out.
    if (!section.created()) {
        hr = CheckRingSectionAccess(section.handle(), m_ownerSid);
        if (FAILED(hr)) return hr;
    }
    hr = FrameRingWriter::Claim(std::move(section), m_format, m_options, &m_writer, busyOwner);
    if (FAILED(hr)) return hr;
    m_scope = RingScope::kSession;
    return S_OK;
}

uint8_t* RingPublisher::BeginFrame() {
    return m_writer ? m_writer->BeginFrame() : nullptr;
}

void RingPublisher::EndFrame(int64_t stamp) {
    if (m_writer) m_writer->EndFrame(stamp);
}

bool RingPublisher::Poll() {
    if (!m_writer || m_writer->Superseded()) return false;
    if (m_scope == RingScope::kGlobal) return true;
    const int64_t now = m_options.platform->now();
    if (now - m_lastProbe < kProbePeriod) return true;
    m_lastProbe = now;
    TryGlobal(nullptr);
    return true;
}
