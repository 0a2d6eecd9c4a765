/*
 * Draws interleaved float audio as one image: a log-frequency spectrogram, event markers and a
 * level strip per channel, above a time axis. drawPicture takes the positions from pictureLayout,
 * paints the background, then lays the parts over it in a fixed order, so a later part covers an
 * earlier one. spectrumDb and levelsDb turn samples into decibels, which heatColour and the bar
 * heights then make visible. Spectrogram, markers and strips share the same plot width, which
 * keeps them aligned in time. No state outlives a call; stackPictures joins finished images.
 */
#include "picture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <string>

namespace render {

namespace {

constexpr int kWidth = 1200;
constexpr int kLeft = 44;  // room for the labels
constexpr int kRight = 60;  // room for the colour scale and the level marks
constexpr int kTitleHeight = 22;
constexpr int kSpectrumHeight = 320;
constexpr int kMarkersHeight = 16;
constexpr int kStripHeight = 56;
constexpr int kGap = 6;
constexpr int kAxis = 22;
constexpr int kScaleWidth = 10;
constexpr size_t kFft = 4096;
constexpr double kLowestHz = 40.0;
// The lowest value that levelsDb and spectrumDb return. The drawing clips sooner: the spectrogram
// at -100 dB and the strips at -60 dB.
constexpr double kFloorDb = -120.0;
constexpr double kSpectrumFloorDb = -100.0;  // the colour scale's foot
constexpr double kStripFloorDb = -60.0;
constexpr uint32_t kBackground = 0x101418;
constexpr uint32_t kGrid = 0x3A4048;
constexpr uint32_t kText = 0xD8DCE0;

// 3×5 glyphs, one row a digit of three bits, top row first.
struct Glyph {
    char c;
    uint16_t rows[5];
};
constexpr Glyph kFont[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 1, 1}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'.', {0, 0, 0, 0, 2}}, {'-', {0, 0, 7, 0, 0}},
    {'k', {4, 5, 6, 5, 5}}, {'s', {0, 3, 6, 1, 6}}, {'z', {0, 7, 1, 2, 7}}, {'d', {1, 1, 7, 5, 7}},
    {'A', {2, 5, 7, 5, 5}}, {'B', {6, 5, 6, 5, 6}}, {'C', {7, 4, 4, 4, 7}}, {'D', {6, 5, 5, 5, 6}},
    {'E', {7, 4, 6, 4, 7}}, {'F', {7, 4, 6, 4, 4}}, {'G', {7, 4, 5, 5, 7}}, {'H', {5, 5, 7, 5, 5}},
    {'I', {7, 2, 2, 2, 7}}, {'J', {1, 1, 1, 5, 7}}, {'K', {5, 5, 6, 5, 5}}, {'L', {4, 4, 4, 4, 7}},
    {'M', {5, 7, 7, 5, 5}}, {'N', {6, 5, 5, 5, 5}}, {'O', {2, 5, 5, 5, 2}}, {'P', {6, 5, 6, 4, 4}},
    {'Q', {2, 5, 5, 6, 3}}, {'R', {6, 5, 6, 5, 5}}, {'S', {3, 4, 2, 1, 6}}, {'T', {7, 2, 2, 2, 2}},
    {'U', {5, 5, 5, 5, 7}}, {'V', {5, 5, 5, 5, 2}}, {'W', {5, 5, 7, 7, 5}}, {'X', {5, 5, 2, 5, 5}},
    {'Y', {5, 5, 2, 2, 2}}, {'Z', {7, 1, 2, 4, 7}}, {'_', {0, 0, 0, 0, 7}}, {':', {0, 2, 0, 2, 0}},
    {'(', {1, 2, 2, 2, 1}}, {')', {4, 2, 2, 2, 4}}, {'/', {1, 1, 2, 4, 4}}, {'+', {0, 2, 7, 2, 0}},
    {'=', {0, 7, 0, 7, 0}}, {',', {0, 0, 0, 2, 4}}, {'?', {7, 1, 2, 0, 2}},
};

const Glyph* glyphOf(char c) {
    for (const Glyph& g : kFont)
        if (g.c == c) return &g;
    // Letters without a small form use the capital one.
    const char big = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Glyph& g : kFont)
        if (g.c == big) return &g;
    return nullptr;
}

// Each glyph doubled: 6×10 pixels, 8 apart.
void text(Image& image, int x, int y, const std::string& s, uint32_t colour) {
    for (char c : s) {
        const Glyph* g = c == ' ' ? nullptr : glyphOf(c);
        // A character without a glyph shows as a question mark and a space just moves on, so the
        // text keeps to 8 pixels a character, the width textWidth counts on.
        if (!g && c != ' ') g = glyphOf('?');
        if (g)
            for (int r = 0; r < 5; ++r)
                for (int b = 0; b < 3; ++b)
                    if (g->rows[r] & (4 >> b))
                        for (int dy = 0; dy < 2; ++dy)
                            for (int dx = 0; dx < 2; ++dx) image.set(x + b * 2 + dx, y + r * 2 + dy, colour);
        x += 8;
    }
}

int textWidth(const std::string& s) { return 8 * static_cast<int>(s.size()); }

// Blends the three 8-bit channels apart; f must lie in 0 to 1, or a result could spill into the
// next channel. Halfway from 0x1F6F8B to 0x9BE564 the red is (31 + 155) / 2 = 93.
uint32_t mixColour(uint32_t a, uint32_t b, double f) {
    const auto ch = [&](int s) {
        const double x = ((a >> s) & 0xFF) * (1 - f) + ((b >> s) & 0xFF) * f;
        return static_cast<uint32_t>(std::lround(x)) << s;
    };
    return ch(16) | ch(8) | ch(0);
}


// In-place radix-2 transform, without dividing by n. The size must be a power of two, because both
// the index reversal and the doubling lengths rest on halving n.
void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        // Adds one to j from its top bit down, so j is i with its bits reversed. With n = 8, i = 1
        // gives j = 4, i = 2 gives 2 and i = 3 gives 6.
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        // Swapping when i < j handles a pair once; a second swap would undo it.
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * 3.141592653589793 / static_cast<double>(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (size_t k = 0; k < len / 2; ++k) {
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

const char* channelName(uint32_t channels, uint32_t c) {
    static const char* five[] = {"L", "R", "C", "LFE", "SL", "SR"};
    static const char* two[] = {"L", "R"};
    if (channels == 6) return five[c];
    if (channels == 2) return two[c];
    return "";
}

std::string seconds(double s) {
    char buf[16];
    std::snprintf(buf, sizeof buf, s < 10 && s != std::floor(s) ? "%.1fs" : "%.0fs", s);
    return buf;
}

}  // namespace

// Dark blue through purple, red and yellow to white.
uint32_t heatColour(double f) {
    static const uint32_t stops[] = {0x000004, 0x2C0B5E, 0x8A226A, 0xD9473A, 0xF9A81E, 0xFCFFA4};
    f = std::clamp(f, 0.0, 1.0) * 5.0;
    // Six stops make five segments. An input of 0.5 becomes 2.5, halfway between stops 2 and 3. An
    // input of 1 becomes 5, and the cap at 4 keeps i + 1 in the table while f - i = 1 still gives
    // the last stop.
    const int i = std::min(4, static_cast<int>(f));
    return mixColour(stops[i], stops[i + 1], f - i);
}

uint32_t markerColour(PictureMarker::Kind kind) {
    switch (kind) {
    case PictureMarker::Kind::Start: return 0x4CD964;
    case PictureMarker::Kind::End: return 0xFF5A4F;
    default: return 0x7FB8FF;
    }
}

PictureLayout pictureLayout(uint32_t channels) {
    PictureLayout l;
    l.width = kWidth;
    l.plotLeft = kLeft;
    l.plotWidth = kWidth - kLeft - kRight;
    l.titleTop = 0;
    l.titleHeight = kTitleHeight;
    l.spectrumTop = kTitleHeight;
    l.spectrumHeight = kSpectrumHeight;
    l.scaleLeft = kLeft + l.plotWidth + 6;
    l.scaleWidth = kScaleWidth;
    l.markersTop = l.spectrumTop + kSpectrumHeight + 2;
    l.markersHeight = kMarkersHeight;
    l.stripsTop = l.markersTop + kMarkersHeight + 2;
    l.stripHeight = kStripHeight;
    l.stripGap = kGap;
    // Two channels give 362 + 2 * 62 + 22 = 508 pixels. The strips come after the other plots, so
    // those stay put whatever the channel count.
    l.height = l.stripsTop + static_cast<int>(channels) * (kStripHeight + kGap) + kAxis;
    return l;
}

std::vector<double> levelsDb(const std::vector<float>& interleaved, uint32_t channels,
                             uint32_t channel, int columns) {
    const size_t frames = channels ? interleaved.size() / channels : 0;
    std::vector<double> out(static_cast<size_t>(columns), kFloorDb);
    for (int col = 0; col < columns; ++col) {
        // Integer bounds tile the frames without gap or overlap: 10 frames in 4 columns split at
        // 0, 2, 5, 7 and 10. With fewer frames than columns some slices are empty and keep the
        // floor.
        const size_t a = frames * col / columns, b = frames * (col + 1) / columns;
        if (b <= a) continue;
        double sum = 0;
        for (size_t i = a; i < b; ++i) {
            const double v = interleaved[i * channels + channel];
            sum += v * v;
        }
        // A constant 1.0 reads 0 dB and a full-scale sine about -3 dB, unlike in spectrumDb, where
        // that sine reads 0.
        const double rms = std::sqrt(sum / static_cast<double>(b - a));
        out[col] = rms > 0 ? std::max(kFloorDb, 20 * std::log10(rms)) : kFloorDb;
    }
    return out;
}

std::vector<double> spectrumDb(const std::vector<float>& interleaved, uint32_t channels,
                               size_t start, size_t size) {
    const size_t frames = channels ? interleaved.size() / channels : 0;
    std::vector<std::complex<double>> a(size);
    double windowSum = 0;
    for (size_t i = 0; i < size; ++i) {
        // The Hann window fades to zero at both ends, which limits the leakage of a tone into
        // distant bins; its sum is kept to make up for the lost level.
        const double w = 0.5 - 0.5 * std::cos(2 * 3.141592653589793 * i / (size - 1));
        windowSum += w;
        double v = 0;
        if (start + i < frames)
            for (uint32_t c = 0; c < channels; ++c) v += interleaved[(start + i) * channels + c];
        // Averaging lets opposite phases cancel, and a tone in just one of two channels reads 6 dB
        // lower.
        a[i] = v / channels * w;
    }
    fft(a);
    std::vector<double> out(size / 2);
    // The upper half of a real signal's transform mirrors the lower, so half the bins suffice. A
    // sine of amplitude A leaves about A * windowSum / 2 in its bin, hence the factor 2 below.
    for (size_t k = 0; k < size / 2; ++k) {
        // A full-scale sine reads 0 dB.
        const double m = 2 * std::abs(a[k]) / windowSum;
        out[k] = m > 0 ? std::max(kFloorDb, 20 * std::log10(m)) : kFloorDb;
    }
    return out;
}

Image drawPicture(const std::vector<float>& interleaved, uint32_t channels, uint32_t rate,
                  const PictureText& info) {
    const PictureLayout l = pictureLayout(channels);
    const int plotWidth = l.plotWidth;
    const int height = l.height;
    const int spectrumTop = l.spectrumTop;
    Image image(kWidth, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < kWidth; ++x) image.set(x, y, kBackground);

    const size_t frames = channels ? interleaved.size() / channels : 0;
    const double total = rate ? static_cast<double>(frames) / rate : 0;
    const auto columnOf = [&](double seconds) {
        // The exact end would fall one column past the plot, so it is held in the last one;
        // without a length everything lands in column 0.
        return total > 0 ? std::clamp(static_cast<int>(plotWidth * seconds / total), 0, plotWidth - 1) : 0;
    };

    text(image, kLeft, l.titleTop + 6, upper(info.title), kText);

    const double nyquist = rate / 2.0;
    // Frequency rises on a log scale from kLowestHz, so low tones and high
    // noise both show.
    const auto rowHz = [&](double fromBottom) {
        // Equal steps up multiply the frequency by equal factors. At a rate of 48000 the bottom is
        // 40 Hz, 160 rows up is about 980 Hz, and 320 rows up is the limit, 24000 Hz.
        return kLowestHz * std::pow(nyquist / kLowestHz, fromBottom / kSpectrumHeight);
    };
    const double binHz = static_cast<double>(rate) / kFft;
    const auto heatOf = [](double db) { return heatColour((db - kSpectrumFloorDb) / -kSpectrumFloorDb); };
    for (int col = 0; col < plotWidth; ++col) {
        // The window is centred on the middle of the column's slice; near the start of the audio
        // it begins at frame 0 instead.
        const size_t centre = frames * (2 * col + 1) / (2 * plotWidth);
        const size_t start = centre > kFft / 2 ? centre - kFft / 2 : 0;
        const auto bins = spectrumDb(interleaved, channels, start, kFft);
        for (int y = 0; y < kSpectrumHeight; ++y) {
            const double fromBottom = kSpectrumHeight - 1 - y;
            const size_t lo = std::min(bins.size() - 1, static_cast<size_t>(std::lround(rowHz(fromBottom) / binHz)));
            // A row covers at least one bin. At 48000 Hz a bin is 11.7 Hz wide: the lowest row
            // takes bin 3 alone, the top row bins 2007 to 2047.
            const size_t hi = std::min(bins.size(), std::max(lo + 1, static_cast<size_t>(std::lround(rowHz(fromBottom + 1) / binHz))));
            double peak = kFloorDb;
            // The peak, not the mean, so a narrow tone still shows where a row spans many bins.
            for (size_t k = lo; k < hi; ++k) peak = std::max(peak, bins[k]);
            image.set(kLeft + col, spectrumTop + y, heatOf(peak));
        }
    }
    const struct {
        double hz;
        const char* label;
    } marks[] = {{100, "100"}, {1000, "1k"}, {10000, "10k"}};
    for (const auto& m : marks) {
        if (m.hz >= nyquist) continue;
        // The inverse of rowHz, so that marks meet their rows: at 48000 Hz the 1000 Hz mark lies
        // 161 rows up, at y = 180.
        const double fromBottom = kSpectrumHeight * std::log(m.hz / kLowestHz) / std::log(nyquist / kLowestHz);
        const int y = spectrumTop + kSpectrumHeight - 1 - static_cast<int>(fromBottom);
        for (int x = kLeft - 4; x < kLeft; ++x) image.set(x, y, kText);
        text(image, 2, y - 5, m.label, kText);
    }
    text(image, 2, spectrumTop, "Hz", kText);

    // The colour scale: 0 dB at the top down to the floor, every 20 dB marked.
    for (int y = 0; y < kSpectrumHeight; ++y) {
        const double db = kSpectrumFloorDb * y / (kSpectrumHeight - 1);
        for (int x = 0; x < kScaleWidth; ++x) image.set(l.scaleLeft + x, spectrumTop + y, heatOf(db));
    }
    for (int db = 0; db >= kSpectrumFloorDb; db -= 20) {
        const int y = spectrumTop + static_cast<int>(std::lround((kSpectrumHeight - 1) * db / kSpectrumFloorDb));
        for (int x = kScaleWidth; x < kScaleWidth + 3; ++x) image.set(l.scaleLeft + x, y, kText);
        text(image, l.scaleLeft + kScaleWidth + 4, std::clamp(y - 5, spectrumTop, spectrumTop + kSpectrumHeight - 10),
             std::to_string(db), kText);
    }
    text(image, l.scaleLeft, l.titleTop + 6, "dB", kText);

    // Events: starts and ends as ticks in their lane; a room change as a
    // line through every part, named in the lane.
    for (const PictureMarker& m : info.markers) {
        const int x = kLeft + columnOf(m.seconds);
        const uint32_t colour = markerColour(m.kind);
        // The line is dotted outside the lane, which leaves the plot behind it visible, and solid
        // within it. Markers have to come after the spectrogram, which would paint over them.
        if (m.kind == PictureMarker::Kind::Room) {
            for (int y = spectrumTop; y < height - kAxis; y += 2)
                if (y < l.markersTop || y >= l.markersTop + kMarkersHeight) image.set(x, y, colour);
            for (int y = l.markersTop; y < l.markersTop + kMarkersHeight; ++y) image.set(x, y, colour);
            text(image, std::min(x + 3, kWidth - textWidth(m.label)), l.markersTop + 3, upper(m.label), colour);
            continue;
        }
        // A start points up from the lane's foot, an end down from its top.
        const bool start = m.kind == PictureMarker::Kind::Start;
        for (int d = 0; d < 7; ++d) {
            const int y = start ? l.markersTop + kMarkersHeight - 1 - d : l.markersTop + d;
            // The half-width shrinks 3, 2, 2, 1, 1, 0, 0 as d grows: a triangle with its base on
            // the lane's edge.
            for (int dx = -(6 - d) / 2; dx <= (6 - d) / 2; ++dx) image.set(x + dx, y, colour);
        }
    }

    for (uint32_t c = 0; c < channels; ++c) {
        const int top = l.stripsTop + static_cast<int>(c) * (kStripHeight + kGap);
        const auto levels = levelsDb(interleaved, channels, c, plotWidth);
        for (int db = -20; db > kStripFloorDb; db -= 20) {
            const int y = top + static_cast<int>(kStripHeight * db / kStripFloorDb);
            for (int x = kLeft; x < kLeft + plotWidth; x += 2) image.set(x, y, kGrid);
        }
        // Full scale, the level nothing should pass.
        for (int x = kLeft; x < kLeft + plotWidth; x += 4) image.set(x, top, kGrid | 0x202020);
        for (int col = 0; col < plotWidth; ++col) {
            // A level of -60 dB or below gives no bar, -30 dB half the strip (28 pixels), and 0 dB
            // or more the full 56.
            const double f = std::clamp((levels[col] - kStripFloorDb) / -kStripFloorDb, 0.0, 1.0);
            const int bar = static_cast<int>(std::lround(f * kStripHeight));
            for (int y = 0; y < bar; ++y)
                image.set(kLeft + col, top + kStripHeight - 1 - y,
                          mixColour(0x1F6F8B, 0x9BE564, static_cast<double>(y) / kStripHeight));
        }
        text(image, 2, top + 2, channelName(channels, c), kText);
        text(image, 2, top + kStripHeight - 12, "-60", kGrid | 0x404040);
        // Level marks on the right: 0 dB at the strip's top, every 20 dB below.
        for (int db = 0; db >= kStripFloorDb; db -= 20) {
            const int y = top + static_cast<int>(std::lround((kStripHeight - 1) * db / kStripFloorDb));
            for (int x = 0; x < 3; ++x) image.set(l.scaleLeft + x, y, kText);
            if (db == 0 || db == kStripFloorDb)
                text(image, l.scaleLeft + 6, std::clamp(y - 5, top, top + kStripHeight - 10),
                     db == 0 ? "0dB" : std::to_string(db), kText);
        }
    }

    const int axisY = height - kAxis + 2;
    // Longer scenes get wider steps: 12 seconds are marked every 2, and 2 seconds every 0.5. The
    // small allowance in the loop keeps the last tick when the total falls a hair short of it.
    const double step = total > 30 ? 10 : total > 8 ? 2 : total > 3 ? 1 : 0.5;
    for (double t = 0; total > 0 && t <= total + 1e-9; t += step) {
        const int x = kLeft + static_cast<int>(plotWidth * t / total);
        // A tick at the very end would stand one pixel outside the plot, so it is pulled in.
        for (int y = axisY; y < axisY + 4; ++y) image.set(std::min(x, kLeft + plotWidth - 1), y, kText);
        const std::string label = seconds(t);
        text(image, std::clamp(x - 4 * static_cast<int>(label.size()), 0, kWidth - 8 * static_cast<int>(label.size())),
             axisY + 6, label, kText);
    }
    return image;
}

Image stackPictures(const std::vector<Image>& pictures) {
    int width = 0, height = 0;
    for (const Image& p : pictures) {
        // The sheet is as wide as the widest picture. A narrower one is set flush left, and an
        // empty list gives a sheet of 0 by 0.
        width = std::max(width, p.width);
        height += p.height;
    }
    Image sheet(width, height);
    int top = 0;
    for (const Image& p : pictures) {
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) sheet.set(x, top + y, p.get(x, y));
        top += p.height;
    }
    return sheet;
}

}  // namespace render
