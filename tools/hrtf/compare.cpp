// quendra-hrtf-compare: the two designs held against the measured head by
// the DSP tests' measures (docs/headphones.md, "The choice of design").
//
//   quendra-hrtf-compare [--sofa FILE] [--decoder-taps N]
#include "ambisonic_design.h"
#include "analysis.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace quendra::hrtf;

// Counts the limits one design meets and keeps its worst errors. Time errors arrive in seconds and
// are judged in samples at 48 kHz whatever rate they were read at: 10 microseconds is 0.48 samples
// and passes, 25 is 1.2 and does not.
struct Tally {
    int checks = 0;
    int passed = 0;
    double worstItd = 0.0;  // samples at 48 kHz
    double worstIld = 0.0;  // dB
    void itd(double error) {
        const double samples = std::fabs(error) * 48000.0;
        worstItd = std::max(worstItd, samples);
        ++checks;
        // The comparison adds 1 or 0; an error exactly at the limit passes.
        passed += samples <= 1.0;
    }
    void ild(double error) {
        worstIld = std::max(worstIld, std::fabs(error));
        ++checks;
        passed += std::fabs(error) <= 1.5;
    }
};

}  // namespace

// Returns 2 for a bad command line and 1 when the data cannot be read or a design fails. Once the
// comparison has run it returns 0 however many checks were missed, so a caller has to read the
// printed tallies.
int main(int argc, char** argv) {
    std::string sofa = kDefaultSofaPath;
    DecoderChoices choices;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last, without its value, fails this test and ends in the usage message.
        if (a == "--sofa" && i + 1 < argc) sofa = argv[++i];
        else if (a == "--decoder-taps" && i + 1 < argc) choices.taps = static_cast<size_t>(std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: quendra-hrtf-compare [--sofa FILE] [--decoder-taps N]\n");
            return 2;
        }
    }
    MeasuredHead head;
    std::string error;
    if (!readMeasuredHead(sofa, head, error)) {
        std::fprintf(stderr, "quendra-hrtf-compare: %s\n", error.c_str());
        return 1;
    }
    // The pointer belongs to the cache in equaliserOf. It stays valid to the end because
    // dataFigures below asks for this same head each time.
    const DesignedHead* eq = equaliserOf(head);
    std::vector<float> decoder;
    if (!eq || !designDecoder(head, *eq, choices, decoder, error)) {
        // equaliserOf keeps its own error text to itself, so an empty string here means that step
        // failed, not the decoder.
        std::fprintf(stderr, "quendra-hrtf-compare: %s\n", error.empty() ? "no equaliser" : error.c_str());
        return 1;
    }
    const double rate = head.rate;  // the decoder runs at the data's rate
    // Captures by reference: the decoder must be filled before the first call, and the taps must
    // be those it was designed with.
    auto ambisonic = [&](double azimuth, double elevation) {
        Ears e;
        decodedResponse(decoder, choices.taps, azimuth, elevation, e.left, e.right);
        return e;
    };

    std::printf("Per-voice convolution (48 kHz, the table) against a third-order ambisonic bus (%.1f kHz, %zu-tap decoder)\n",
                rate / 1000.0, choices.taps);
    std::printf("errors against the data: ITD in samples at 48 kHz (limit 1), worst octave ILD in dB (limit 1.5);\n"
                "ambi LF: its ITD read by cross-correlation below 1.5 kHz instead of by onsets, against the data's read so\n\n");
    std::printf("%-32s %8s %8s   %8s %8s %8s   %s\n", "direction", "conv ITD", "conv ILD", "ambi ITD", "ambi LF",
                "ambi ILD", "ambi ILD per octave 0.5 1 2 4 8 16 kHz");
    Tally conv;
    Tally ambi;
    double worstLow = 0.0;
    for (const Place& p : kPlaces) {
        const int a = findDirection(head, p.aAzimuth, p.aElevation);
        // A b of -1 makes dataFigures read one direction alone. The place at azimuth 2.5 instead
        // takes the mean of the figures measured at 0 and 5.
        const int b = p.bAzimuth == kNone ? -1 : findDirection(head, p.bAzimuth, p.bElevation);
        const Figures data = dataFigures(head, a, b);
        // Rendered at responseAt's default of 48 kHz, hence the fixed rate wherever these
        // responses are read; the ambisonic ones are read at the data's rate.
        const Ears c = responseAt(towards(p.azimuth, p.elevation));
        const Ears m = ambisonic(p.azimuth, p.elevation);
        const Figures fc = figuresOf(c.left.data(), c.right.data(), c.left.size(), 48000);
        const Figures fm = figuresOf(m.left.data(), m.right.data(), m.left.size(), rate, eq);
        // Each place adds one time check and six level checks per design, so the 26 places make
        // 182.
        conv.itd(fc.itd - data.itd);
        ambi.itd(fm.itd - data.itd);
        // The low-frequency reading, against the data's read alike (the mean of two for a point between).
        double dataLow = lowFrequencyItd(head.leftOf(a), head.rightOf(a), head.taps, head.rate);
        if (b >= 0) dataLow = (dataLow + lowFrequencyItd(head.leftOf(b), head.rightOf(b), head.taps, head.rate)) / 2.0;
        const double ambiLow = lowFrequencyItd(m.left.data(), m.right.data(), m.left.size(), rate) - dataLow;
        // Kept outside the tallies: this reading is reported but passes or fails nothing.
        worstLow = std::max(worstLow, std::fabs(ambiLow) * 48000.0);
        // The worst octave of this row alone; the tallies hold the worst over all places.
        double cw = 0.0;
        double mw = 0.0;
        std::string bands;
        for (size_t i = 0; i < data.ild.size(); ++i) {
            conv.ild(fc.ild[i] - data.ild[i]);
            ambi.ild(fm.ild[i] - data.ild[i]);
            cw = std::max(cw, std::fabs(fc.ild[i] - data.ild[i]));
            mw = std::max(mw, std::fabs(fm.ild[i] - data.ild[i]));
            char t[16];
            // Signed, unlike the other columns, so a row shows whether the left ear came out too
            // strong or too weak against the right in each octave.
            std::snprintf(t, sizeof t, " %+5.1f", fm.ild[i] - data.ild[i]);
            bands += t;
        }
        std::printf("%-32s %8.2f %8.2f   %8.2f %8.2f %8.2f  %s\n", p.name, std::fabs(fc.itd - data.itd) * 48000, cw,
                    std::fabs(fm.itd - data.itd) * 48000, std::fabs(ambiLow) * 48000, mw, bands.c_str());
    }

    std::printf("\nfront against back, 4-12 kHz, each ear: data, convolution, ambisonic (dB; limit 2 off the data)\n");
    int fbChecks = 0;
    int fbConv = 0;
    int fbAmbi = 0;
    // Front minus back is taken within one ear, so a constant gain in a design cancels out. What
    // is judged is how far that difference strays from the data's: 6 dB in the data against 4.5
    // rendered is 1.5 off and passes. Six pairs and two ears give 12 checks.
    for (const auto& pair : kFrontBackPairs) {
        const Figures df = dataFigures(head, findDirection(head, pair[0], pair[2]), -1);
        const Figures db = dataFigures(head, findDirection(head, pair[1], pair[2]), -1);
        const Ears cf = responseAt(towards(pair[0], pair[2]));
        const Ears cb = responseAt(towards(pair[1], pair[2]));
        const Ears mf = ambisonic(pair[0], pair[2]);
        const Ears mb = ambisonic(pair[1], pair[2]);
        const Figures rcf = figuresOf(cf.left.data(), cf.right.data(), cf.left.size(), 48000);
        const Figures rcb = figuresOf(cb.left.data(), cb.right.data(), cb.left.size(), 48000);
        const Figures rmf = figuresOf(mf.left.data(), mf.right.data(), mf.left.size(), rate, eq);
        const Figures rmb = figuresOf(mb.left.data(), mb.right.data(), mb.left.size(), rate, eq);
        // Index 0 is the left ear, 1 the right.
        const double d[2] = {df.leftHigh - db.leftHigh, df.rightHigh - db.rightHigh};
        const double c[2] = {rcf.leftHigh - rcb.leftHigh, rcf.rightHigh - rcb.rightHigh};
        const double m[2] = {rmf.leftHigh - rmb.leftHigh, rmf.rightHigh - rmb.rightHigh};
        for (int e = 0; e < 2; ++e) {
            ++fbChecks;
            fbConv += std::fabs(c[e] - d[e]) <= 2.0;
            fbAmbi += std::fabs(m[e] - d[e]) <= 2.0;
        }
        std::printf("  %3.0f/%3.0f at %+3.0f: left %+5.1f %+5.1f %+5.1f   right %+5.1f %+5.1f %+5.1f\n", pair[0], pair[1],
                    pair[2], d[0], c[0], m[0], d[1], c[1], m[1]);
    }

    std::printf("\ntimbre over all %zu measured directions, each octave against the unprocessed signal (dB; limit 2)\n",
                head.directions.size());
    std::printf("  %8s %8s %8s\n", "octave", "conv", "ambi");
    int timbreConv = 0;
    int timbreAmbi = 0;
    // Power is summed over all directions and turned to dB only at the end, so a loud direction
    // weighs more than it would in a mean of levels. Each direction is rendered again for every
    // octave, which makes this the longest loop by count of renderings.
    for (double centre : kTimbreCentres) {
        double sc = 0.0;
        double sm = 0.0;
        for (const auto& d : head.directions) {
            const Ears c = responseAt(towards(d.azimuth, d.elevation));
            const Ears m = ambisonic(d.azimuth, d.elevation);
            const double lo = octaveLow(centre);
            // No cap is needed here: the top octave ends at 22627 Hz, below the 24 kHz half rate.
            // The ambisonic side is capped because the data's rate may be lower.
            sc += bandPower(c.left.data(), c.left.size(), 48000, lo, octaveHigh(centre)) +
                  bandPower(c.right.data(), c.right.size(), 48000, lo, octaveHigh(centre));
            sm += bandPower(m.left.data(), m.left.size(), rate, lo, std::min(octaveHigh(centre), rate / 2)) +
                  bandPower(m.right.data(), m.right.size(), rate, lo, std::min(octaveHigh(centre), rate / 2));
        }
        // Divides by directions, not by ears, so the two ears count together. An unprocessed
        // impulse has power 1 in each bin, so 0 dB means each ear carries one half on average.
        const double n = static_cast<double>(head.directions.size());
        const double dc = 10.0 * std::log10(sc / n);
        const double dm = 10.0 * std::log10(sm / n);
        timbreConv += std::fabs(dc) <= 2.0;
        timbreAmbi += std::fabs(dm) <= 2.0;
        std::printf("  %8.0f %+8.2f %+8.2f\n", centre, dc, dm);
    }

    // Time and level checks share one count; front-back and timbre are counted apart, the latter
    // out of eight octaves.
    std::printf("\npassed: convolution %d/%d ITD+ILD, %d/%d front-back, %d/%zu timbre (worst ITD %.2f samples, ILD %.2f dB)\n",
                conv.passed, conv.checks, fbConv, fbChecks, timbreConv, std::size(kTimbreCentres), conv.worstItd,
                conv.worstIld);
    std::printf("        ambisonic   %d/%d ITD+ILD, %d/%d front-back, %d/%zu timbre (worst ITD %.2f samples, ILD %.2f dB)\n",
                ambi.passed, ambi.checks, fbAmbi, fbChecks, timbreAmbi, std::size(kTimbreCentres), ambi.worstItd,
                ambi.worstIld);
    std::printf("        ambisonic ITD below 1.5 kHz by cross-correlation: worst %.2f samples at 48 kHz\n", worstLow);
    return 0;
}
