// Text objects as the view shows them: each object drawn by the library's own renderer over a copy
// of the part of the background it covers, so the view shows the pixels a conversion run will draw.
#pragma once

#include <vector>

#include "ui/widgets/viewrenderer.h"

class TImageVect;

// One overlay per object of the holder that touches its background; none when the holder has no
// objects or no background.
std::vector<TViewOverlay> RenderObjectOverlays(TImageVect& holder);
