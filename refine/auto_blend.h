// The fusions of CORVANE_REFINE_AUTO: a block's nine sites fused only from
// what the window's frames know that the target's spatial estimate does not.
//
// The search takes only the sites where the mosaic measured the colour.
// Where the scene stands still, or moves so that the target's site lands on
// a site of another colour, its best matches sit a sample beside the scene
// point, and fusing them blurs.  So each searched frame's motion is found
// again at the block's reference: the best of the positions looked at, the
// matches and the positions beside them that the search could not take (and
// the frame's own position).  It is trusted only when it matches clearly
// better than anything the target's own frame offers (a lookalike elsewhere
// in the picture is found in every frame).  A trusted frame gives one value:
// where its motion lands on a measured sample, that sample, fused as the full
// refinement fuses its matches; where it lands on an estimate, that estimate,
// which only averages the noise.  A block with no trusted frame keeps its
// spatial estimate.
#pragma once

#include "refine/blocks.h"

// Fuses the block around (r, c) from the matches of its search, each site
// written at once as refine_block writes it.  Reads the target's plane within
// the reach of refine_block (one more sample around each match, inside the
// frame) and writes only the block's nine sites, so the threaded schedule
// gives the bytes of one thread; every kernel path gives the same bytes.
template <typename T>
void auto_fuse_block(const Channel<T> &ch, int r, int c, const Match *matches);

extern template void auto_fuse_block(const Channel<Plane> &, int, int, const Match *);
extern template void auto_fuse_block(const Channel<Plane16> &, int, int, const Match *);
