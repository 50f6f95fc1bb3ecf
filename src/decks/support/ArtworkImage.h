#pragma once

// A library item's album art as an image: encoded art (JPEG, PNG) decoded,
// or the largest whole bitmap of an artwork file. Null when there is none.
//
// Threads: any.

#include "model/TWLibraryOutlineItem.h"

#include <QImage>

namespace tw {

QImage artworkToImage(const TWLibraryOutlineItem::Artwork& art);

} // namespace tw
