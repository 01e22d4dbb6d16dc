/*
 * Limits each side separately for a target, but keeps proportions without one.
 */
#include "picture/DecodedSize.h"

#include "picture/PictureProtocol.h"

QSize decodedSize(QSize source, QSize target)
{
    const QSize largest(kLargestBitmapSide, kLargestBitmapSide);
    if (target.isEmpty()) {
        if (source.width() <= kLargestBitmapSide && source.height() <= kLargestBitmapSide)
            return source;
        // A very thin picture's short side could round to zero.
        return source.scaled(largest, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    }
    return source.boundedTo(target).boundedTo(largest);
}
