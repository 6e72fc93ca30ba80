/*
 * Runs ffprobe and a full ffmpeg decode in one shell command and turns the printed key=value lines
 * into a map.
 */
#include "unix_probe.h"

#include "unix_side.h"

bool ProbeOnUnixSide(const std::wstring& path, std::map<std::string, std::string>* values) {
    const std::string file = UnixPathOf(path);
    if (file.empty()) return false;
    std::string text;
    // The unquoted $(...) folds ffmpeg's messages into a single line, so they parse as one
    // "errors" value.
    if (!RunOnUnixSide(
            "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
            "stream=width,height,nb_read_frames,nb_frames,pix_fmt,r_frame_rate,avg_frame_rate:"
            "format=duration "
            "-of default=noprint_wrappers=1 '" +
                file + "'; echo errors=$(ffmpeg -v error -i '" + file +
                "' -f null - 2>&1 | head -c 300)",
            path + L".probe.txt", &text))
        return false;
    *values = KeyValues(text);
    (*values)["output"] = text;
    return true;
}
