/*
 * Turns a raster image into PNG bytes and can write them to disk. writePng calls encodePng, which
 * lays the rows out in one buffer, has zlibCompress pack it and wraps each part in a chunk with
 * its length and checksum. zlibCompress finds repeats through hash chains and sends literals and
 * matches through one BitWriter, which appends to the vector that already holds the stream header.
 * The bit stream has to be finished before the Adler checksum follows it as whole bytes.
 */
#include "png.h"

#include <array>
#include <cstdio>

namespace render {

namespace {

// Fills each byte from its low bit up. It keeps a reference to the output vector, so the vector
// must outlive it, and nothing else may append while a partial byte is pending.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    // Extra bits and headers go least significant bit first.
    void bits(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            acc_ |= ((value >> i) & 1u) << fill_;
            if (++fill_ == 8) flushByte();
        }
    }
    // Huffman codes go most significant bit first.
    void code(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            acc_ |= ((value >> i) & 1u) << fill_;
            if (++fill_ == 8) flushByte();
        }
    }
    // Pads a partial last byte with zero bits; on a byte boundary it adds nothing.
    void finish() {
        if (fill_ > 0) flushByte();
    }

private:
    void flushByte() {
        out_.push_back(static_cast<uint8_t>(acc_));
        acc_ = 0;
        fill_ = 0;
    }
    std::vector<uint8_t>& out_;
    uint32_t acc_ = 0;
    int fill_ = 0;
};

// Writes a literal/length symbol in the fixed code, whose width depends on the range: 150 goes out
// as 0x190 + 6 = 0x196 in 9 bits, and 256 as seven zero bits.
void literal(BitWriter& w, uint32_t v) {
    if (v < 144) w.code(0x30 + v, 8);
    else if (v < 256) w.code(0x190 + (v - 144), 9);
    else if (v < 280) w.code(v - 256, 7);
    else w.code(0xC0 + (v - 280), 8);
}

constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                                   15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                                   67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> kDistBase = {1,    2,    3,    4,    5,    7,     9,     13,
                                                17,   25,   33,   49,   65,   97,    129,   193,
                                                257,  385,  513,  769,  1025, 1537,  2049,  3073,
                                                4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Needs length 3 to 258 and distance 1 to 32768, or the downward scans find no base. Length 20 at
// distance 300 gives symbol 269 with extra 1 in 2 bits, then distance code 16 with extra 43 in 7
// bits.
void match(BitWriter& w, uint32_t length, uint32_t distance) {
    // 258 has an entry of its own without extra bits, while 257 falls to base 227 with 30 in 5
    // extra bits.
    size_t i = kLengthBase.size() - 1;
    while (kLengthBase[i] > length) --i;
    literal(w, 257 + static_cast<uint32_t>(i));
    w.bits(length - kLengthBase[i], kLengthExtra[i]);
    size_t d = kDistBase.size() - 1;
    while (kDistBase[d] > distance) --d;
    w.code(static_cast<uint32_t>(d), 5);
    w.bits(distance - kDistBase[d], kDistExtra[d]);
}

uint32_t adler32(const std::vector<uint8_t>& data) {
    uint32_t a = 1, b = 0;
    for (uint8_t c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// The length field counts only the body, but the CRC covers type and body, hence the joined copy.
// `type` must have at least four characters.
void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
    put32(out, static_cast<uint32_t>(body.size()));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    out.insert(out.end(), typed.begin(), typed.end());
    put32(out, crc32(typed.data(), typed.size()));
}

}  // namespace

// Inverting on entry and exit lets a caller pass an earlier result as `crc` to continue over more
// data; with size 0 it returns `crc` unchanged.
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::vector<uint8_t> zlibCompress(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out = {0x78, 0x01};
    BitWriter w(out);
    w.bits(1, 1);  // final block
    w.bits(1, 2);  // fixed Huffman codes
    constexpr uint32_t kWindow = 32768, kMaxChain = 48, kMinMatch = 3, kMaxMatch = 258;
    constexpr uint32_t kHashSize = 1u << 15;
    // head holds the newest position for each hash and prev links a position to the one before it
    // with the same hash; -1 ends a chain.
    std::vector<int64_t> head(kHashSize, -1);
    std::vector<int64_t> prev(data.size(), -1);
    const auto hashAt = [&](size_t i) {
        return ((uint32_t{data[i]} << 10) ^ (uint32_t{data[i + 1]} << 5) ^ data[i + 2]) & (kHashSize - 1);
    };
    const auto insert = [&](size_t i) {
        // The hash reads three bytes, so the last two positions cannot be entered.
        if (i + 2 >= data.size()) return;
        const uint32_t h = hashAt(i);
        prev[i] = head[h];
        head[h] = static_cast<int64_t>(i);
    };
    size_t i = 0;
    while (i < data.size()) {
        uint32_t bestLength = 0, bestDistance = 0;
        if (i + kMinMatch <= data.size()) {
            int64_t candidate = head[hashAt(i)];
            uint32_t chain = 0;
            const size_t limit = std::min<size_t>(kMaxMatch, data.size() - i);
            // Positions along a chain only get older, so the first one outside the window ends the
            // search. The chain limit trades some compression for bounded time.
            while (candidate >= 0 && i - static_cast<size_t>(candidate) <= kWindow && chain++ < kMaxChain) {
                const size_t c = static_cast<size_t>(candidate);
                // Different bytes can share a hash, so the match is measured byte by byte. It may
                // run past i into itself: ten equal bytes become one literal and a match of length
                // 9 at distance 1.
                uint32_t n = 0;
                while (n < limit && data[c + n] == data[i + n]) ++n;
                if (n > bestLength) {
                    bestLength = n;
                    bestDistance = static_cast<uint32_t>(i - c);
                    if (n == limit) break;
                }
                candidate = prev[c];
            }
        }
        if (bestLength >= kMinMatch) {
            match(w, bestLength, bestDistance);
            // Positions inside the match are entered too, so later data can match from the middle
            // of it. Entering comes after the search, or i would find itself at distance 0.
            for (uint32_t k = 0; k < bestLength; ++k) insert(i + k);
            i += bestLength;
        } else {
            literal(w, data[i]);
            insert(i);
            ++i;
        }
    }
    literal(w, 256);
    w.finish();
    // The checksum is of the uncompressed data, high byte first.
    put32(out, adler32(data));
    return out;
}

std::vector<uint8_t> encodePng(const Image& image) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put32(header, static_cast<uint32_t>(image.width));
    put32(header, static_cast<uint32_t>(image.height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
    chunk(out, "IHDR", header);
    std::vector<uint8_t> raw;
    const size_t row = static_cast<size_t>(image.width) * 3;
    // One filter byte precedes each row: a 4 by 2 image gives 2 * 13 = 26 bytes.
    raw.reserve((row + 1) * image.height);
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0);  // no filter: plots repeat whole runs of pixels, which matching finds
        const auto begin = image.rgb.begin() + static_cast<std::ptrdiff_t>(row * y);
        raw.insert(raw.end(), begin, begin + static_cast<std::ptrdiff_t>(row));
    }
    chunk(out, "IDAT", zlibCompress(raw));
    chunk(out, "IEND", {});
    return out;
}

bool writePng(const std::string& path, const Image& image, std::string& error) {
    const std::vector<uint8_t> bytes = encodePng(image);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = "cannot write '" + path + "'";
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the test so the file is closed even after a short write; it can also
    // fail itself when buffered bytes are flushed.
    if (std::fclose(f) != 0 || !ok) {
        error = "writing '" + path + "' failed";
        return false;
    }
    return true;
}

}  // namespace render
