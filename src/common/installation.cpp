/*
 * Derives Installation's key B from its stored two-hex-digit text.
 */
#include "common/installation.h"

#include "common/unscramble.h"

namespace qvn {

quint8 Installation::KeyB() const
{
    return KeyByteFromText(KeyByteText);
}

}  // namespace qvn
