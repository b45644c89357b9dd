/*
 * Builds an octree ColorBits levels deep in which each level splits on the next bit of red, green
 * and blue, most significant first, and sums every pixel into the leaf it reaches. When the leaves
 * exceed MaxColors, ReduceTree folds the deepest reducible node's children into it. GetColorTable
 * writes each leaf's average colour. ProcessImage adds pixels as AddPixel would, but remembers
 * each colour's leaf until the next reduction.
 */
#include "core/colorquantizer.h"

#include <vector>

#include "core/pixelrows.h"

namespace lx {

TOctreeNode::TOctreeNode(int32_t level, int32_t colorBits, int32_t& leafCount, TReducibleNodes& reducibleNodes) {
    // A node at depth colorBits is a leaf. Any shallower node is pushed onto the front of its
    // level's list, so with 8 colour bits, levels 0 to 7 use all eight heads.
    IsLeaf = level == colorBits;
    if (IsLeaf) {
        Next = nullptr;
        ++leafCount;
    } else {
        Next = reducibleNodes[static_cast<size_t>(level)];
        reducibleNodes[static_cast<size_t>(level)] = this;
    }
}

TOctreeNode::~TOctreeNode() = default;

TColorQuantizer::TColorQuantizer(int32_t maxColors, int32_t colorBits) : MaxColors(maxColors), ColorBits(colorBits) {
    if (colorBits < 1 || colorBits > 8 || maxColors < 1)
        throw EZelBitMapError("Colour quantiser needs 1 to 8 colour bits and at least one colour");
}

TColorQuantizer::~TColorQuantizer() = default;

void TColorQuantizer::AddPixel(uint8_t r, uint8_t g, uint8_t b) {
    AddColor(Tree, r, g, b, ColorBits, 0, LeafCount, ReducibleNodes);
    while (LeafCount > MaxColors) ReduceTree(ColorBits, LeafCount, ReducibleNodes);
}

bool TColorQuantizer::ProcessImage(TLxBitmap* bitmap) {
    if (!bitmap || bitmap->GetImageSize() == 0 || !bitmap->BitmapData) return true;
    const TBitmapData& store = *bitmap->BitmapData;
    // Colours seen since the last reduction, with the leaf they went to: while no node is
    // reduced, a colour always ends in the same leaf, so its pixels can be added there directly.
    struct Seen {
        TColor Color;
        uint32_t Reductions;
        TOctreeNode* Leaf;
    };
    constexpr size_t kSeenSlots = 1 << 14;
    std::vector<Seen> seen(kSeenSlots, Seen{clNone, 0, nullptr});
    std::vector<TColor> row(static_cast<size_t>(store.Width));
    for (int32_t y = 0; y < store.Height; ++y) {
        DecodeRow(store, y, row.data());
        for (int32_t x = 0; x < store.Width; ++x) {
            const TColor c = row[static_cast<size_t>(x)];
            const uint8_t r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
            // The multiply keeps the top 14 bits, giving one of 16384 slots. Colours that share a
            // slot replace each other.
            Seen& s = seen[(static_cast<uint32_t>(c) * 0x9E3779B1u) >> 18];
            // A hit counts only if no reduction ran since it was stored, because a reduction frees
            // the leaves it merges.
            if (s.Color == c && s.Reductions == FReductions) {
                ++s.Leaf->PixelCount;
                s.Leaf->RedSum += r;
                s.Leaf->GreenSum += g;
                s.Leaf->BlueSum += b;
                continue;
            }
            TOctreeNode* leaf = AddToLeaf(Tree, r, g, b, ColorBits, 0, LeafCount, ReducibleNodes);
            const uint32_t before = FReductions;
            while (LeafCount > MaxColors) ReduceTree(ColorBits, LeafCount, ReducibleNodes);
            // If this pixel triggered a reduction, the leaf just returned may be freed, so nothing
            // is remembered.
            if (FReductions == before) s = Seen{c, FReductions, leaf};
        }
    }
    return true;
}

void TColorQuantizer::AddColor(std::unique_ptr<TOctreeNode>& node, uint8_t r, uint8_t g, uint8_t b, int32_t colorBits, int32_t level,
                               int32_t& leafCount, TReducibleNodes& reducibleNodes) {
    AddToLeaf(node, r, g, b, colorBits, level, leafCount, reducibleNodes);
}

TOctreeNode* TColorQuantizer::AddToLeaf(std::unique_ptr<TOctreeNode>& node, uint8_t r, uint8_t g, uint8_t b, int32_t colorBits, int32_t level,
                                        int32_t& leafCount, TReducibleNodes& reducibleNodes) {
    std::unique_ptr<TOctreeNode>* slot = &node;
    for (;;) {
        if (!*slot) *slot = std::make_unique<TOctreeNode>(level, colorBits, leafCount, reducibleNodes);
        TOctreeNode* n = slot->get();
        if (n->IsLeaf) {
            ++n->PixelCount;
            n->RedSum += r;
            n->GreenSum += g;
            n->BlueSum += b;
            return n;
        }
        const unsigned shift = static_cast<unsigned>(7 - level);
        // For example, at level 0, r = 200, g = 100, b = 130 have bit 7 set to 1, 0 and 1, which
        // gives child 5.
        const unsigned index = ((r >> shift) & 1u) << 2 | ((g >> shift) & 1u) << 1 | ((b >> shift) & 1u);
        slot = &n->Children[index];
        ++level;
    }
}

void TColorQuantizer::ReduceTree(int32_t colorBits, int32_t& leafCount, TReducibleNodes& reducibleNodes) {
    int32_t i = colorBits - 1;
    while (i > 0 && !reducibleNodes[static_cast<size_t>(i)]) --i;
    TOctreeNode* node = reducibleNodes[static_cast<size_t>(i)];
    if (!node) return;  // only the root is left, and it is a leaf already
    ++FReductions;
    reducibleNodes[static_cast<size_t>(i)] = node->Next;
    int64_t redSum = 0, greenSum = 0, blueSum = 0;
    int32_t children = 0;
    for (auto& child : node->Children) {
        if (!child) continue;
        redSum += child->RedSum;
        greenSum += child->GreenSum;
        blueSum += child->BlueSum;
        node->PixelCount += child->PixelCount;
        child.reset();
        ++children;
    }
    node->IsLeaf = true;
    node->RedSum = redSum;
    node->GreenSum = greenSum;
    node->BlueSum = blueSum;
    // For example, merging 3 child leaves into this node lowers the count by 2.
    leafCount = leafCount + 1 - children;
}

namespace {
// Children are visited in index order. index counts every leaf, but only the first elements are
// written.
void CollectLeaves(const TOctreeNode* node, TColor* colors, int32_t elements, int32_t& index) {
    if (!node) return;
    if (node->IsLeaf) {
        if (index < elements) {
            TColor c = 0;
            if (node->PixelCount > 0) {
                const int64_t n = node->PixelCount;
                // Each component is a truncated average: for example, 3 pixels with a red sum of
                // 100 give red 33.
                c = static_cast<TColor>(node->BlueSum / n | (node->GreenSum / n) << 8 | (node->RedSum / n) << 16);
            }
            colors[index] = c;
        }
        ++index;
        return;
    }
    for (const auto& child : node->Children) CollectLeaves(child.get(), colors, elements, index);
}
}  // namespace

void TColorQuantizer::GetColorTable(TColor* colors, int32_t elements) const {
    int32_t index = 0;
    CollectLeaves(Tree.get(), colors, elements, index);
}

}  // namespace lx
