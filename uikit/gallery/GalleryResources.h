#pragma once

// The sample resources the gallery shows the controls with: a main menu, a toolbar with its
// images, an accelerator table, balloon icons and a status picture.

namespace krel::gallery {

enum Ids : int {
    kMainMenu = 100,
    kToolbar = 540,
    kStatusBitmap = 524,
    kBalloonIcons = 534,
    kAccelerators = 100,
};

void RegisterGalleryResources();

} // namespace krel::gallery
