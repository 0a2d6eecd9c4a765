// A picture of a render: the scene's name, the spectrogram of the mix (log
// frequency) with its colour scale, a lane of event markers, and one level
// strip per output channel, on a common time axis.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "png.h"

namespace render {

// RMS level in dB (floored at -120) of `channel`, in `columns` equal slices.
std::vector<double> levelsDb(const std::vector<float>& interleaved, uint32_t channels,
                             uint32_t channel, int columns);

// Power spectrum in dB of `size` (a power of two) samples from `start` of the
// channel average, Hann-windowed; size/2 bins from 0 Hz up.
std::vector<double> spectrumDb(const std::vector<float>& interleaved, uint32_t channels,
                               size_t start, size_t size);

struct PictureMarker {
    enum class Kind { Start, End, Room };
    Kind kind = Kind::Start;
    double seconds = 0.0;
    std::string label;  // shown for room changes: the room's name
};

struct PictureText {
    std::string title;  // the scene's name, and the room when one was chosen
    std::vector<PictureMarker> markers;
};

// Where each part of the picture lies, so that tests can look at the parts.
struct PictureLayout {
    int width = 0, height = 0;
    int plotLeft = 0, plotWidth = 0;  // the time axis, shared by every part
    int titleTop = 0, titleHeight = 0;
    int spectrumTop = 0, spectrumHeight = 0;
    int scaleLeft = 0, scaleWidth = 0;  // the spectrogram's colour scale, beside it
    int markersTop = 0, markersHeight = 0;
    int stripsTop = 0, stripHeight = 0, stripGap = 0;
};
PictureLayout pictureLayout(uint32_t channels);

// The spectrogram's colours, from its floor (0) to 0 dB (1).
uint32_t heatColour(double fraction);
uint32_t markerColour(PictureMarker::Kind kind);

Image drawPicture(const std::vector<float>& interleaved, uint32_t channels, uint32_t rate,
                  const PictureText& text = {});

// Pictures of equal width one above the other, for comparing by eye.
Image stackPictures(const std::vector<Image>& pictures);

}  // namespace render
