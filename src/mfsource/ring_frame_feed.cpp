// The ring feed: which ring to read, and the frame copied out of it.
#include "mfsource/ring_frame_feed.h"

#include <new>
#include <utility>

#include "ring/camera_link.h"
#include "ring/ring_section.h"

RingFrameFeed::RingFrameFeed(std::vector<std::wstring> names, const RingPlatform* platform)
    : m_platform(platform ? platform : &RealRingPlatform()), m_names(std::move(names)) {}

std::unique_ptr<RingFrameFeed> RingFrameFeed::ForCurrentUser() {
    std::vector<std::wstring> names;
    std::wstring sid;
    if (SUCCEEDED(CurrentUserSid(&sid))) {
        names = {RingName(RingScope::kSession, sid), RingName(RingScope::kGlobal, sid)};
    }
    return std::unique_ptr<RingFrameFeed>(new (std::nothrow) RingFrameFeed(std::move(names)));
}

void RingFrameFeed::Reopen() {
    const int64_t now = m_platform->now();
    if (m_readerIsMade || now < m_nextOpen) return;
    m_nextOpen = now + kReopenPeriod;
    std::unique_ptr<FrameRingReader> first;
    for (const std::wstring& name : m_names) {
        std::unique_ptr<FrameRingReader> reader;
        if (FAILED(FrameRingReader::Open(name, &reader, m_platform))) continue;
        if (reader->Status().alive) {
            first = std::move(reader);
            break;
        }
        if (!first) first = std::move(reader);
    }
    if (first) {
        m_reader = std::move(first);
        m_after = 0;
    }
}

HRESULT RingFrameFeed::ReadNewest(FeedFrame* frame, FeedState* state) {
    if (!frame || !state) return E_POINTER;
    *state = FeedState::kNoWriter;
    CAutoLock lock(&m_lock);
    if (!m_reader || !m_reader->Status().alive) Reopen();
    if (!m_reader) return S_OK;
    // Only a frame this feed copied into *frame spares the copy.
    const uint64_t after = frame->sequence == m_after ? m_after : 0;
    RingFrameInfo info;
    RingRead read = m_reader->ReadNewest(after, frame->pixels.data(), frame->pixels.size(), &info);
    if (read == RingRead::kTooSmall) {
        const RingWriterStatus status = m_reader->Status();
        if (status.layoutError != RingLayoutError::kOk) return S_OK;
        frame->pixels.resize(status.layout.frameBytes);
        read = m_reader->ReadNewest(after, frame->pixels.data(), frame->pixels.size(), &info);
    }
    switch (read) {
        case RingRead::kFrame:
            frame->format = info.format;
            frame->stamp = info.stamp;
            frame->sequence = info.frameNumber;
            m_after = info.frameNumber;
            *state = FeedState::kFrame;
            return S_OK;
        case RingRead::kNoNewFrame:
            // The writer lives and has shown nothing newer than the frame held.
            if (after != 0) *state = FeedState::kFrame;
            return S_OK;
        default:
            // No writer, or a ring not to be trusted: the next call looks again.
            if (!m_readerIsMade) m_reader.reset();
            return S_OK;
    }
}

HRESULT RingFrameFeed::SetProperty(const KSPROPERTY& property, const void* data, ULONG bytes) {
    if (!IsEqualGUID(property.Set, kRingOwnerPropertySet)) {
        return HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND);
    }
    if (property.Id != kRingOwnerPropertyId || !(property.Flags & KSPROPERTY_TYPE_SET)) {
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    std::wstring sid;
    uint64_t layoutBytes = 0;
    if (!ParseRingOwnerRecord(data, bytes, &sid, &layoutBytes)) return E_INVALIDARG;
    const std::wstring name = RingName(RingScope::kGlobal, sid);
    CAutoLock lock(&m_lock);
    m_names = {name};
    RingSection section;
    HRESULT hr = RingSection::Create(name, layoutBytes, sid, RingAccess::kRead, &section);
    if (FAILED(hr)) {
        // Not allowed to make it here (a process of a user's session): read the
        // ring when the publisher has it.
        m_readerIsMade = false;
        m_reader.reset();
        m_nextOpen = 0;
        return S_OK;
    }
    if (!section.created()) {
        hr = CheckRingSectionAccess(section.handle(), sid);
        if (FAILED(hr)) return hr;
    }
    std::unique_ptr<FrameRingReader> reader(new (std::nothrow)
                                                FrameRingReader(std::move(section), m_platform));
    if (!reader) return E_OUTOFMEMORY;
    m_reader = std::move(reader);
    m_readerIsMade = true;
    m_after = 0;
    return S_OK;
}
