// wuffs as a peer of our decoders, built from its single-file release when the
// build found it (LX_HAVE_WUFFS); otherwise Available() is false and the
// benchmarks leave the wuffs peer out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wuffspeer {

bool Available();
// The pixel buffers come zero-filled from the side-by-side allocator (lxbench::PeerMalloc),
// reused between runs under its reuse policy.
// Decodes a PNG file held in memory into a zero-filled buffer, the way our
// decoder stores it: indices for indexed images, blue-green-red bytes otherwise.
// With verifyChecksums false the chunk CRCs and the Adler-32 are not checked.
// False when wuffs refuses the file.
bool DecodePng(const uint8_t* data, size_t size, bool verifyChecksums);
// Decodes every frame of a GIF file held in memory onto one canvas of palette
// indices, zero-filled per call. False when wuffs refuses the file.
bool DecodeGif(const uint8_t* data, size_t size);
// Decodes a JPEG file held in memory into a zero-filled buffer of
// blue-green-red bytes. False when wuffs refuses the file.
bool DecodeJpeg(const uint8_t* data, size_t size);

}  // namespace wuffspeer
