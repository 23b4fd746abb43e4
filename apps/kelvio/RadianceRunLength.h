// Check of Radiance HDR run-length data before it reaches the stb decoder,
// whose run-length loop (stb_image 2.27) never ends when the data stops in
// the middle of a scanline.
#pragma once

#include <cstddef>

namespace kelvio {

// True when `data` is a Radiance HDR file whose run-length encoded
// scanlines end before the image is complete. Files it cannot parse are left
// to the decoder (false), which rejects them without looping.
bool radianceRunLengthEndsEarly(const unsigned char* data, std::size_t size);

}  // namespace kelvio
