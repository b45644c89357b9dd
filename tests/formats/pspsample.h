// Paint Shop Pro files built by the tests from the format's block layout: the file header,
// the general image attributes, an optional colour palette, and a layer bank whose layers
// carry their channels uncompressed, run-length or deflate coded.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/bytewriter.h"

namespace lx::test::psp {

using Bytes = std::vector<uint8_t>;

inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// Run-length packets: a byte above 127 repeats the next byte (b - 128) times, any other
// byte b is followed by b literal bytes.
inline Bytes PackRLE(const Bytes& data) {
    Bytes out;
    size_t i = 0;
    while (i < data.size()) {
        size_t run = 1;
        while (i + run < data.size() && run < 127 && data[i + run] == data[i]) ++run;
        if (run >= 3) {
            out.push_back(static_cast<uint8_t>(128 + run));
            out.push_back(data[i]);
            i += run;
            continue;
        }
        size_t literal = 0;
        while (i + literal < data.size() && literal < 127 &&
               !(i + literal + 2 < data.size() && data[i + literal] == data[i + literal + 1] && data[i + literal] == data[i + literal + 2]))
            ++literal;
        out.push_back(static_cast<uint8_t>(literal));
        out.insert(out.end(), data.begin() + static_cast<ptrdiff_t>(i), data.begin() + static_cast<ptrdiff_t>(i + literal));
        i += literal;
    }
    return out;
}

inline Bytes PackZlib(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

struct TChannel {
    uint16_t Type = 0;        // 0 composite, 1 red, 2 green, 3 blue
    uint16_t BitmapType = 0;  // 0 image, 1 transparency mask, 2 user mask
    Bytes Data;               // uncompressed, rows of the image's width
    int64_t Uncompressed = -1;  // the length the file states; -1: Data's
    int64_t Packed = -1;        // the compressed length the file states; -1: the packed data's
};

struct TLayer {
    uint8_t Type = 1;  // version 3 takes 0, later versions 0 and 1
    std::string Name = "Layer";
    std::vector<TChannel> Channels;
    int ChannelCount = -1;    // the count the file states; -1: the channels'
    bool Extension = false;   // a block between the layer and the bitmap information (newer files)
};

struct TFile {
    uint16_t Major = 5;
    int32_t Width = 5, Height = 3;
    double Resolution = 72.0;
    uint8_t Metric = 1;  // 2: per centimetre
    uint16_t Compression = 0;
    uint16_t Depth = 24;
    uint8_t Greyscale = 0;
    std::vector<uint32_t> Palette;  // entries 0x00RRGGBB, stored blue, green, red, 0
    int PaletteCount = -1;
    bool PaletteBlock = false;
    std::vector<TLayer> Layers;
    Bytes Before;     // more blocks before the layer bank (made with Block)
    bool Bank = true;

    Bytes Block(uint16_t id, const Bytes& body, uint32_t firstChunk = 0) const {
        Bytes b = {'~', 'B', 'K', 0};
        PutLE16(b, id);
        if (Major == 3) PutLE32(b, firstChunk);
        PutLE32(b, static_cast<uint32_t>(body.size()));
        Append(b, body);
        return b;
    }
    Bytes Chunk(const Bytes& body) const {
        if (Major == 3) return body;
        Bytes b;
        PutLE32(b, static_cast<uint32_t>(body.size() + 4));
        Append(b, body);
        return b;
    }
    Bytes Pack(const Bytes& data) const {
        switch (Compression) {
            case 1: return PackRLE(data);
            case 2: return PackZlib(data);
            default: return data;
        }
    }

    Bytes Make() const {
        Bytes f(32, 0);
        std::memcpy(f.data(), "Paint Shop Pro Image File\n\x1a", 27);
        PutLE16(f, Major);
        PutLE16(f, 0);

        Bytes a;
        PutLE32(a, static_cast<uint32_t>(Width));
        PutLE32(a, static_cast<uint32_t>(Height));
        uint64_t bits;
        std::memcpy(&bits, &Resolution, 8);
        PutLE32(a, static_cast<uint32_t>(bits));
        PutLE32(a, static_cast<uint32_t>(bits >> 32));
        a.push_back(Metric);
        PutLE16(a, Compression);
        PutLE16(a, Depth);
        PutLE16(a, 1);  // planes
        PutLE32(a, Depth == 24 ? 16777216 : 1u << Depth);
        a.push_back(Greyscale);
        PutLE32(a, 0);  // total image size
        PutLE32(a, 0);  // active layer
        PutLE16(a, static_cast<uint32_t>(Layers.size()));
        PutLE32(a, 1);  // graphic contents
        Append(f, Block(0, Chunk(a), 42));

        Append(f, Before);
        if (PaletteBlock) {
            Bytes count;
            PutLE32(count, PaletteCount >= 0 ? static_cast<uint32_t>(PaletteCount) : static_cast<uint32_t>(Palette.size()));
            Bytes p = Chunk(count);
            for (uint32_t e : Palette) {
                p.push_back(static_cast<uint8_t>(e));
                p.push_back(static_cast<uint8_t>(e >> 8));
                p.push_back(static_cast<uint8_t>(e >> 16));
                p.push_back(0);
            }
            Append(f, Block(2, p, 4));
        }
        if (!Bank) return f;
        Bytes bank;
        for (const TLayer& l : Layers) {
            Bytes body;
            Bytes info(115, 0);
            info[0] = l.Type;
            const uint16_t count = static_cast<uint16_t>(l.ChannelCount >= 0 ? l.ChannelCount : static_cast<int>(l.Channels.size()));
            if (Major == 3) {
                Bytes name(256, 0);
                std::memcpy(name.data(), l.Name.data(), l.Name.size());
                Append(body, name);
                Append(body, info);
                PutLE16(body, 1);
                PutLE16(body, count);
            } else {
                Bytes chunk;
                PutLE16(chunk, static_cast<uint32_t>(l.Name.size()));
                chunk.insert(chunk.end(), l.Name.begin(), l.Name.end());
                Append(chunk, info);
                Append(body, Chunk(chunk));
                if (l.Extension) Append(body, Block(33, Bytes(40, 0)));
                Bytes bitmaps;
                PutLE16(bitmaps, 1);
                PutLE16(bitmaps, count);
                Append(body, Chunk(bitmaps));
            }
            for (const TChannel& c : l.Channels) {
                const Bytes packed = Pack(c.Data);
                Bytes ci;
                PutLE32(ci, static_cast<uint32_t>(c.Packed >= 0 ? c.Packed : static_cast<int64_t>(packed.size())));
                PutLE32(ci, static_cast<uint32_t>(c.Uncompressed >= 0 ? c.Uncompressed : static_cast<int64_t>(c.Data.size())));
                PutLE16(ci, c.BitmapType);
                PutLE16(ci, c.Type);
                Bytes cb = Chunk(ci);
                Append(cb, packed);
                Append(body, Block(5, cb, 12));
            }
            Append(bank, Block(4, body, 256 + 115 + 4));
        }
        Append(f, Block(3, bank));
        return f;
    }
};

}  // namespace lx::test::psp
