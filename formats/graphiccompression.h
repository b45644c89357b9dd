// The decompressors of the extended readers, in one include.
#pragma once

#include "formats/decoderbase.h"
#include "formats/faxdecoders.h"
#include "formats/lz77decoder.h"
#include "formats/lzwdecoders.h"
#include "formats/pcddecoder.h"
#include "formats/rledecoders.h"
#include "formats/thunderdecoder.h"
