// A small reader for the AVI files the recorder writes: headers, the video
// frames' places in the movi list, and one frame's bytes. Used for the summary
// after a recording and by the tests to check what was written. Reads every
// length from the file as untrusted: nothing is read outside the file.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct AviInfo {
    DWORD microSecPerFrame = 0;  // avih
    DWORD totalFrames = 0;       // avih
    DWORD scale = 0;             // strh of the video stream: rate / scale = frames per second
    DWORD rate = 0;
    DWORD length = 0;  // strh, in frames
    LONG width = 0;    // strf BITMAPINFOHEADER
    LONG height = 0;   // negative: top row first
    WORD bitCount = 0;
    DWORD compression = 0;
    std::vector<ULONGLONG> frameOffsets;  // file offsets of the data of every 00db/00dc chunk
    std::vector<DWORD> frameSizes;
    DWORD indexEntries = 0;         // video entries in idx1, 0 without an index
    DWORD segments = 0;             // RIFF AVI and AVIX chunks
    DWORD segmentIndexEntries = 0;  // entries of the ix00 indexes of all segments
    DWORD grandFrames = 0;          // dmlh: frames of the whole file
    ULONGLONG fileSize = 0;
};

// S_OK with *info filled, or a failure with a message saying what is wrong.
HRESULT ReadAviInfo(const std::wstring& path, AviInfo* info, std::wstring* error);

// The bytes of frame index (as listed in info.frameOffsets).
HRESULT ReadAviFrame(const std::wstring& path, const AviInfo& info, size_t index,
                     std::vector<BYTE>* frame);
