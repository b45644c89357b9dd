// What the native back ends (GTK 2, GTK 1.2, Win32) share: how a platform
// callback runs the layer's code, and how they walk a form's controls.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <vector>

#include "widgets/widgets.h"

namespace lx::widgets {

// Runs the layer's code for a callback of the platform: an exception is reported
// and never leaves into the platform's own code.
template <class F>
void Guard(F&& f) {
    try {
        f();
    } catch (...) {
        Application().HandleException(std::current_exception());
    }
}

// Every control below the form: its own controls first, then theirs.
inline std::vector<TControl*> AllControls(const TControl& form) {
    std::vector<TControl*> all(form.Controls().begin(), form.Controls().end());
    for (size_t i = 0; i < all.size(); ++i) all.insert(all.end(), all[i]->Controls().begin(), all[i]->Controls().end());
    return all;
}

// The controls' peers point into the form's window: they go with it.
inline void DropControlPeers(const TControl& form) {
    for (TControl* c : AllControls(form)) c->Peer.reset();
}

// How many rows of 4-byte pixels of a part width pixels wide a paint puts through
// its buffer at once: about a megabyte of them, at least one and at most height.
inline int BandRows(int width, int height) {
    constexpr size_t kBandBytes = 1 << 20;
    return static_cast<int>(std::clamp<size_t>(kBandBytes / (4 * static_cast<size_t>(std::max(width, 1))), 1,
                                               static_cast<size_t>(std::max(height, 1))));
}

// The control shows its hint: by its own setting, or else by its parent's (on).
inline bool HintShown(const TControl& c) { return !c.Hint.empty() && (c.ParentShowHint || c.ShowHint); }

// The picture of a tool button from its tool bar's image list; null when it has none.
inline const TBitmap* ToolButtonImage(const TControl& parent, const TToolButton& button) {
    auto* bar = dynamic_cast<const TToolBar*>(&parent);
    if (!bar || !bar->Images || button.ImageIndex < 0 || button.ImageIndex >= bar->Images->Count()) return nullptr;
    return &bar->Images->Get(button.ImageIndex);
}

}  // namespace lx::widgets
