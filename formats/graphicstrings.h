// Messages of the extended readers, their decompressors and the colour manager, each
// known by its resource name. The texts are part of the readers' behaviour: callers
// and tests compare them, so they stay exactly as written here.
#pragma once

namespace lx::graphicstrings {

// Readers ("%s" is the reader's format label, such as "TIF/TIFF" or "PNG").
inline constexpr const char vxsinvalidimage[] = "Cannot load image. Invalid or unexpected %s image format.";
inline constexpr const char vxsinvalidcolorformat[] = "Invalid color format in %s file.";
inline constexpr const char vxsstreamreaderror[] = "Stream read error in %s file.";
inline constexpr const char vxsunsupportedfeature[] = "Cannot load image. %s not supported for %s files.";
inline constexpr const char vxscompressionscheme[] = "The compression scheme is";
inline constexpr const char vxsplanarsubsampling[] = "Subsampled YCbCr in separate planes is";
inline constexpr const char vxsinvalidcrc[] = "Cannot load image. CRC error found in %s file.";
inline constexpr const char vxscompression[] = "Cannot load image. Compression error found in %s file.";
inline constexpr const char vxsextracompresseddata[] = "Cannot load image. Extra compressed data found in %s file.";
inline constexpr const char vxsinvalidpalette[] = "Cannot load image. Palette in %s file is invalid.";
inline constexpr const char vxsunknowncriticalchunk[] = "Cannot load PNG image. Unexpected but critical chunk detected.";
// First arguments of vxsunsupportedfeature for PSD image data compressed with zlib.
inline constexpr const char vxspsdzip[] = "ZIP compression is";
inline constexpr const char vxspsdzipprediction[] = "ZIP compression with prediction is";
// A save through a reader that cannot write its format ("%s": the file name, then the label).
inline constexpr const char vxswritingunsupported[] = "Cannot save \"%s\": writing %s files is not supported.";

// Colour manager.
inline constexpr const char vxsindexednotsupported[] = "Conversion between indexed and non-indexed pixel formats is not supported.";
inline constexpr const char vxsconversionunsupported[] = "Color conversion failed. Could not find a proper method.";
inline constexpr const char vxsinvalidsampledepth[] = "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.";
inline constexpr const char vxsinvalidpixeldepth[] = "Sample count per pixel does not correspond to the given color scheme.";
inline constexpr const char vxsinvalidsubsampling[] = "Subsampling value is invalid. Allowed are 1, 2 and 4.";
inline constexpr const char vxsverticalsubsamplingerror[] = "Vertical subsampling value must be <= horizontal subsampling value.";

// Progress texts.
inline constexpr const char vxspreparing[] = "Preparing...";
inline constexpr const char vxsloadingdata[] = "Loading data...";
inline constexpr const char vxsupsampling[] = "Upsampling...";
inline constexpr const char vxstransfering[] = "Transfering...";

// Decompressors.
inline constexpr const char vxslz77error[] = "LZ77 decompression error.";

}  // namespace lx::graphicstrings
