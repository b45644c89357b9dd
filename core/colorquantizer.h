// Octree colour quantiser: reduces the colours of an image to a palette of at most MaxColors entries.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/lxbitmap.h"

namespace lx {

class TOctreeNode;
// One list head per tree level: the inner nodes that can still be reduced, newest first.
using TReducibleNodes = std::array<TOctreeNode*, 8>;

class TOctreeNode {
public:
    TOctreeNode(int32_t level, int32_t colorBits, int32_t& leafCount, TReducibleNodes& reducibleNodes);
    ~TOctreeNode();
    TOctreeNode(const TOctreeNode&) = delete;
    TOctreeNode& operator=(const TOctreeNode&) = delete;

    bool IsLeaf = false;
    int32_t PixelCount = 0;
    // 64-bit so that a leaf holding millions of bright pixels cannot overflow its sums.
    int64_t RedSum = 0, GreenSum = 0, BlueSum = 0;
    TOctreeNode* Next = nullptr;  // next node in the reducible list of this level
    std::array<std::unique_ptr<TOctreeNode>, 8> Children;
};

class TColorQuantizer {
public:
    TColorQuantizer(int32_t maxColors, int32_t colorBits);
    ~TColorQuantizer();
    TColorQuantizer(const TColorQuantizer&) = delete;
    TColorQuantizer& operator=(const TColorQuantizer&) = delete;

    // Adds every pixel of the bitmap (rows from the top, pixels from the left); always true.
    bool ProcessImage(TLxBitmap* bitmap);
    // Adds one colour and keeps the tree within MaxColors leaves, as ProcessImage does per pixel.
    void AddPixel(uint8_t r, uint8_t g, uint8_t b);
    void AddColor(std::unique_ptr<TOctreeNode>& node, uint8_t r, uint8_t g, uint8_t b, int32_t colorBits, int32_t level,
                  int32_t& leafCount, TReducibleNodes& reducibleNodes);
    void ReduceTree(int32_t colorBits, int32_t& leafCount, TReducibleNodes& reducibleNodes);
    // Writes LeafCount entries (blue in the low byte, red in bits 16-23) in tree order;
    // elements is the room in colors.
    void GetColorTable(TColor* colors, int32_t elements) const;
    int32_t GetLeafCount() const { return LeafCount; }

    std::unique_ptr<TOctreeNode> Tree;
    int32_t LeafCount = 0;
    TReducibleNodes ReducibleNodes{};
    int32_t MaxColors;
    int32_t ColorBits;

private:
    // AddColor, returning the leaf that took the colour.
    TOctreeNode* AddToLeaf(std::unique_ptr<TOctreeNode>& node, uint8_t r, uint8_t g, uint8_t b, int32_t colorBits, int32_t level,
                           int32_t& leafCount, TReducibleNodes& reducibleNodes);
    uint32_t FReductions = 0;  // reductions so far
};

}  // namespace lx
