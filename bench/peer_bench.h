// The peer the filter is measured against: ffmpeg's gdigrab grabbing the same
// desktop size at the same rate into a null sink, run as a child process in the
// same run. Never links or loads anything of ffmpeg: it only starts the program.
#pragma once

#include <string>

struct PeerResult {
    bool ran = false;
    std::string error;
    std::string command;
    int frames = 0;
    double seconds = 0;  // the capture time asked for
    double rate = 0;     // frames / seconds
    double cpuMsPerFrame =
        0;  // ffmpeg's own user + system time (-benchmark, start-up included) per frame
};

// drawMouse: gdigrab's -draw_mouse, set to what the project's side of the comparison does.
PeerResult RunGdigrab(const std::wstring& ffmpeg, int width, int height, int fps, double seconds,
                      bool drawMouse);
