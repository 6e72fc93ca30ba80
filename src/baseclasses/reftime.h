// A REFERENCE_TIME (100 ns units) with millisecond conversions. Plain value type:
// no locking, no allocation.
#pragma once

#include <windows.h>
#include <strmif.h>

#define MILLISECONDS_TO_100NS_UNITS(ms) (((LONGLONG)(ms)) * 10000)

class CRefTime {
public:
    REFERENCE_TIME m_time = 0;

    CRefTime() = default;
    // The LONG form is milliseconds; the REFERENCE_TIME form is 100 ns units.
    CRefTime(LONG msecs) : m_time(MILLISECONDS_TO_100NS_UNITS(msecs)) {}
    CRefTime(REFERENCE_TIME rt) : m_time(rt) {}

    operator REFERENCE_TIME() const { return m_time; }

    CRefTime& operator=(const CRefTime& rt) = default;
    CRefTime(const CRefTime& rt) = default;
    CRefTime& operator+=(const CRefTime& rt) {
        m_time += rt.m_time;
        return *this;
    }

    // Truncates toward zero; a time beyond the LONG range saturates.
    LONG Millisecs() const {
        LONGLONG ms = m_time / 10000;
        if (ms > MAXLONG) return MAXLONG;
        if (ms < -MAXLONG - 1) return -MAXLONG - 1;
        return static_cast<LONG>(ms);
    }
};
