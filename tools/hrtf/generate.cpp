// quendra-hrtf-gen: writes the measured head's table as C++ source.
//
//   quendra-hrtf-gen [--sofa FILE] [--taps N] --out FILE.cpp
//   quendra-hrtf-gen [--sofa FILE] --equaliser     (prints the equaliser's curve)
#include "design.h"
#include "sofa_reader.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace quendra::hrtf;

// A float literal that reads back to the same float.
std::string literal(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
    std::string s = text;
    if (s.find_first_of(".en") == std::string::npos) s += ".0";
    return s + "f";
}

bool writeTable(const std::string& path, const std::string& sofa, const DesignedHead& head) {
    const std::string temporary = path + ".part";
    FILE* f = std::fopen(temporary.c_str(), "w");
    if (!f) return false;
    const size_t directions = head.sets.front().delays.size();
    std::fprintf(f,
                 "// Written by quendra-hrtf-gen from %s: do not edit.\n"
                 "// MIT KEMAR measurements, Bill Gardner and Keith Martin, MIT Media Lab, 1994.\n"
                 "#include \"dsp/hrtf_table.h\"\n\nnamespace quendra::dsp {\n\nnamespace {\n\n",
                 sofa.c_str());
    std::fprintf(f, "const HrtfRing kRings[] = {\n");
    for (const Ring& r : head.rings) std::fprintf(f, "    {%.1ff, %zu, %zu},\n", r.elevation, r.first, r.count);
    std::fprintf(f, "};\n\n");
    for (size_t s = 0; s < head.sets.size(); ++s) {
        const DesignedSet& set = head.sets[s];
        std::fprintf(f, "const float kResponses%zu[] = {\n", s);
        for (size_t d = 0; d < directions; ++d) {
            std::fprintf(f, "   ");
            for (size_t n = 0; n < set.taps; ++n) std::fprintf(f, " %s,", literal(set.responses[d * set.taps + n]).c_str());
            std::fprintf(f, "\n");
        }
        std::fprintf(f, "};\n\nconst float kDelays%zu[] = {\n", s);
        for (size_t d = 0; d < directions; ++d) std::fprintf(f, "%s%s,", d % 8 == 0 ? "\n   " : " ", literal(set.delays[d]).c_str());
        std::fprintf(f, "\n};\n\n");
    }
    std::fprintf(f, "const HrtfRateSet kSets[] = {\n");
    for (size_t s = 0; s < head.sets.size(); ++s)
        std::fprintf(f, "    {%.0fu, kResponses%zu, kDelays%zu},\n", head.sets[s].rate, s, s);
    std::fprintf(f, "};\n\n}  // namespace\n\n");
    std::fprintf(f, "const HrtfTable kMeasuredHead = {%zuu, %zuu, %zuu, kRings, %zuu, kSets};\n\n}  // namespace quendra::dsp\n",
                 head.sets.front().taps, directions, head.rings.size(), head.sets.size());
    const bool ok = std::fclose(f) == 0;
    return ok && std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string sofa = kDefaultSofaPath;
    std::string out;
    bool equaliser = false;
    DesignChoices choices;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sofa" && i + 1 < argc) sofa = argv[++i];
        else if (a == "--out" && i + 1 < argc) out = argv[++i];
        else if (a == "--taps" && i + 1 < argc) choices.taps = static_cast<size_t>(std::atoi(argv[++i]));
        else if (a == "--equaliser") equaliser = true;
        else {
            std::fprintf(stderr, "usage: quendra-hrtf-gen [--sofa FILE] [--taps N] (--out FILE.cpp | --equaliser)\n");
            return 2;
        }
    }
    if (choices.taps < 8 || choices.taps > 64) {
        std::fprintf(stderr, "quendra-hrtf-gen: --taps takes 8 to 64\n");
        return 2;
    }
    MeasuredHead head;
    DesignedHead designed;
    std::string error;
    if (!readMeasuredHead(sofa, head, error) || !designHead(head, choices, designed, error)) {
        std::fprintf(stderr, "quendra-hrtf-gen: %s\n", error.c_str());
        return 1;
    }
    if (equaliser) {
        for (size_t k = 0; k < designed.equaliser.size(); k += 8)
            std::printf("%8.0f Hz %+6.1f dB\n", static_cast<double>(k) * designed.equaliserStep,
                        20.0 * std::log10(designed.equaliser[k]));
        return 0;
    }
    if (out.empty() || !writeTable(out, sofa, designed)) {
        std::fprintf(stderr, "quendra-hrtf-gen: cannot write %s\n", out.empty() ? "(no --out)" : out.c_str());
        return 1;
    }
    return 0;
}
