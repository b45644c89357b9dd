// The one build of stb_image and stb_image_write that the benchmarks compare
// against: every format they read, so each benchmark can use the same copy. Its
// blocks come from the side-by-side allocator, so that stb_image reuses its output
// when ours does.
#include "sidebyside.h"

#define STBI_MALLOC(n) lxbench::PeerMalloc(n)
#define STBI_REALLOC(p, n) lxbench::PeerRealloc(p, n)
#define STBI_FREE(p) lxbench::PeerFree(p)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop
