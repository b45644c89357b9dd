// The bodies the reader fuzz targets share: the signature test and the load of one input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "base/exceptions.h"
#include "base/streams.h"

namespace lx::fuzz {

// Reads the input with image: the signature test never raises and puts the stream back (its
// answer goes to *signature when asked for); true when the input loads, false when it raises
// the library's exception.
template <class R>
bool LoadReader(R& image, const uint8_t* data, size_t size, bool* signature = nullptr) {
    TReadOnlyMemoryStream stream(data, size);
    const bool accepted = R::CanLoad(stream);
    if (signature) *signature = accepted;
    if (stream.Position() != 0) std::abort();
    try {
        image.LoadFromStream(stream);
    } catch (const Exception&) {
        return false;
    }
    return true;
}

// Reads the input with a fresh R from memory; whatever it raises is caught.
template <class R>
void LoadAnyway(const uint8_t* data, size_t size) {
    try {
        TReadOnlyMemoryStream stream(data, size);
        R image;
        image.LoadFromStream(stream);
    } catch (const std::exception&) {
    }
}

// A loaded image has a store behind every pixel (a bitmap without one reads $1FFFFFFF).
template <class R>
void CheckPixelStores(R& image) {
    for (int32_t y = 0; y < image.GetHeight(); y += 7)
        for (int32_t x = 0; x < image.GetWidth(); x += 5)
            if (image.GetPixel(x, y) == 0x1FFFFFFF) std::abort();
}

}  // namespace lx::fuzz
