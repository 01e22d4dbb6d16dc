/*
 * Scales colour bytes by their pixel's alpha, skipping opaque pixels, which would not change.
 */
#include "picture/Premultiply.h"

void premultiplyRgba(uchar* row, int width)
{
    for (int x = 0; x < width; ++x, row += 4) {
        const unsigned a = row[3];
        if (a == 255)
            continue;
        // Exact rounding of c × a / 255.
        for (int c = 0; c < 3; ++c) {
            // Colour 200 at alpha 128: t is 25728, the result 100.
            const unsigned t = row[c] * a + 128;
            row[c] = uchar((t + (t >> 8)) >> 8);
        }
    }
}
