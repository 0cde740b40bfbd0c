// Signs a .basis file again after an edit, so that what the edit does gets
// past the CRC checks of header validation.
#ifndef TN_TESTS_GRAPHICS_BASIS_SIGN_H
#define TN_TESTS_GRAPHICS_BASIS_SIGN_H

#include <stdint.h>
#include <vector>

#include "graphics/transcoder/basis_file.h"

namespace tnBasisTest
{
    // The data CRC first: it lies under the header CRC. Files shorter than
    // the header stay as they are.
    inline void Sign(std::vector<uint8_t>& f)
    {
        const uint32_t header = tnGraphics::Basis::HEADER_SIZE;
        if (f.size() < header)
            return;
        const uint16_t data_crc = tnGraphics::Basis::Crc16(&f[header], (uint32_t)f.size() - header, 0);
        f[12] = (uint8_t)data_crc;
        f[13] = (uint8_t)(data_crc >> 8);
        const uint16_t header_crc = tnGraphics::Basis::Crc16(&f[8], header - 8, 0);
        f[6] = (uint8_t)header_crc;
        f[7] = (uint8_t)(header_crc >> 8);
    }
}

#endif
